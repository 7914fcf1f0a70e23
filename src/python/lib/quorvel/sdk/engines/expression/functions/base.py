# The function table, and the machinery that library functions share: the
# argument-count check, vectorize, the coercion wrappers and the casts. The
# work is native; this module gives it the Python shapes callers rely on.
import functools
import importlib
import inspect  # noqa: F401
import pkgutil  # noqa: F401
from collections.abc import Callable
from typing import Any

import numpy as np
from quorvel.core.datetime import Date, DateTime  # noqa: F401
from quorvel.core.datetime.date_settings import DEFAULT_DATE_FORMAT_LEN, DEFAULT_DATE_TIME_FORMAT_LEN  # noqa: F401
from quorvel.core.log import Logger
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.helpers.transform import to_int  # noqa: F401

log = Logger(name=__name__)

_original_to_int = to_int


def _check_arguments(*args, **kwargs):
    # The first positional argument is the function examined; an empty call
    # fails with the tuple's own IndexError.
    func = args[0]
    _native._check_arguments(func, args[1:], kwargs)


def vectorize(func):
    def wrapper(value, *args, **kwargs):
        _check_arguments(func, value, *args, **kwargs)
        return _native._vectorize_apply(func, value, args, kwargs)

    return wrapper


def float_vectorize(func: Callable, coerce_inf: bool, default: Any, *args, **kwargs) -> float | np.ndarray | None:
    """Applies a given function to a numeric argument coersing the result to a float. Invalid floats will be replaced by `default`."""  # noqa: E501
    return _native._float_vectorize(func, coerce_inf, default, args, kwargs)


def string_vectorize(func: Callable, default: Any, *args, **kwargs) -> str | np.ndarray | None:
    """Applies a given function to a string argument. Invalid strings will be replaced by `default`."""
    return _native._string_vectorize(func, default, args, kwargs)


def cast_np_array(value):
    return _native._cast_np_array(value)


def cast_date(value, default=None, only_date=False):
    return _native._cast_date(value, default, bool(only_date))


def cast_int(value, default=None):
    # `to_int` is read at each call; the native reading stands for the
    # original helper.
    if to_int is not _original_to_int:
        return to_int(value, default=default)
    return _native._cast_int(value, default)


def cast_string(value, default=None):
    return _native._cast_string(value, default)


_FUNCTION_MODULES = ("date", "list", "logic", "math", "miscellaneous", "string")


@functools.cache
def get_functions() -> dict[str, Callable]:
    """Every library function by formula name, in the table's order; the
    function modules are loaded here, the first time."""
    for module in _FUNCTION_MODULES:
        importlib.import_module(f"{__package__}.{module}")
    return _native._function_table()


@functools.cache
def get_names() -> list[str]:
    return list(get_functions())
