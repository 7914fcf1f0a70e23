from collections.abc import Callable  # noqa: F401  (declared types)
from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_np_array,
    float_vectorize,
    get_functions,
    string_vectorize,
)
from quorvel.sdk.engines.helpers.algorithms import np_sort, np_unique  # noqa: F401

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("list"))
