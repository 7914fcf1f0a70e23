"""Formula functions: texts: case, padding, searching, regular expressions, slicing."""

from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from quorvel.config import settings
from quorvel.core.log import Logger
from quorvel.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id  # noqa: F401
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_int,
    cast_np_array,
    cast_string,
    string_vectorize,
    vectorize,
)

log = Logger(name=__name__)

# The default length of random texts is the setting as it stands now.
_native._set_random_length_default(settings.SIMPLE_UNIQUE_ID_LENGTH)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("string"))
