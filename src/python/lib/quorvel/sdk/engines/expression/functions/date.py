"""Formula functions: dates and business days."""

from datetime import time  # noqa: F401  (declared types)
from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from quorvel.core.datetime import Date, DateTime  # noqa: F401
from quorvel.core.datetime.date_mixin import timedelta  # noqa: F401
from quorvel.core.datetime.date_settings import DEFAULT_DATE_FORMAT  # noqa: F401
from quorvel.core.log import Logger
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_date,
    cast_int,
    cast_np_array,
    cast_string,
    vectorize,
)

log = Logger(name=__name__)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("date"))


def _sanitize_value(value: str | float | np.ndarray | None) -> str | None:
    """The date text `value` stands for, or None: a date string as it is, a
    float or float-like text without its ".0", an array by its first element."""
    return _native._days_range_sanitize_value(value)


_sanitize_value.__name__ = _sanitize_value.__qualname__ = "sanitize_value"
func_days_range.sanitize_value = _sanitize_value  # noqa: F821  (bound from the native table above)
