from typing import Any  # noqa: F401  (declared types)

import numpy as np  # noqa: F401

from quorvel.core.log import Logger
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import cast_int, float_vectorize  # noqa: F401
from quorvel.sdk.engines.helpers.mathematical import (  # noqa: F401
    annualize,
    float_equals,
    scale,
    var_to_vol,
    vol_to_cvar,
    vol_to_var,
)

log = Logger(name=__name__)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name), and shift_ is the list module's shift.
globals().update(_native._module_functions("math"))
