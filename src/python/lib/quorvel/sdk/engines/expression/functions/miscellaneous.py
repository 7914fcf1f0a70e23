"""Formula functions: selection, formatting, single values, CNPJ and ISIN."""

from collections import OrderedDict
from typing import Any  # noqa: F401

import numpy as np

from quorvel.core.log import Logger
from quorvel.sdk.brutils.cnpj import CNPJ  # noqa: F401
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import _replaceable, math, string  # noqa: F401
from quorvel.sdk.engines.expression.functions.base import vectorize  # noqa: F401
from quorvel.sdk.engines.helpers.algorithms import np_unique  # noqa: F401
from quorvel.sdk.engines.helpers.formater import format_property  # noqa: F401
from quorvel.utils import is_valid_isin  # noqa: F401


def _in_operator(data: np.ndarray, filter: str) -> np.ndarray:  # noqa: A002  (the operand's published name)
    """One boolean per element of `data`: is it one of the comma-separated,
    stripped items of `filter`?"""
    items = {item.strip() for item in filter.split(",")}
    return np.array([element in items for element in data])


ENGINES_EMPTY_CELL = {"value": "-", "format": "S"}
_native._set_empty_cell(ENGINES_EMPTY_CELL)

# The operator table of the retired filters: operator text to a function of
# (data, operand) giving a mask. The native filters hold the same table.
ENGINES_OPERATORS = {
    "=": np.ndarray.__eq__,
    "!=": np.ndarray.__ne__,
    ">": np.ndarray.__gt__,
    "<": np.ndarray.__lt__,
    ">=": np.ndarray.__ge__,
    "<=": np.ndarray.__le__,
    "in": _in_operator,
}

log = Logger(name=__name__)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("miscellaneous"))


def _python_forms():
    # The functions that read a replaceable name, as the steps they take,
    # reading the module's names at each call; they run only while one of
    # those names is replaced.
    def func_is_valid_cnpj(value, check_dv=False):
        return CNPJ(value).is_valid(check_dv=check_dv)

    def func_sanitize_cnpj(value, zfill=True):
        return CNPJ(value).sanitize(zfill=zfill)

    def func_normalize_cnpj(value, zfill=False, errors="raise"):
        return CNPJ(value).normalize(zfill=zfill, errors=errors)

    def func_format_cnpj(value, errors="raise"):
        return CNPJ(value).format(errors=errors)

    def func_cnpj_random(valid_dv=False):
        return str(CNPJ.generate_random(valid_dv))

    def func_is_valid_isin(value, check_digit=True):
        return is_valid_isin(value, check_digit=check_digit)

    def func_generate_cnpj(valid_dv=False):
        log.deprecated("Expression Engine 'generate_cnpj' is deprecated, use 'cnpj_random'.")
        return globals()["func_cnpj_random"](valid_dv)  # the module's name at the call, not the form above

    def func_to_format(value, format):  # noqa: A002  (the published parameter name)
        return None if value is None else format_property(value, format)["value"]

    def func_port_attribute(arr, default=0.0):
        distinct = np_unique(arr)
        if distinct.size == 0:
            return default
        if distinct.size > 1:
            raise ValueError(f"Multiple values in a port attribute: {distinct}.")
        return distinct[0]

    def func_single_value(arr, default=None):
        return arr[0] if np_unique(arr).size == 1 else default

    def func_multiple_text(arr, delimiter=","):
        present = [value for value in OrderedDict.fromkeys(arr) if value is not None]
        texts = string.func_cast_string(np.array(present))
        if len(texts) == 0:
            return "-"
        return (str(delimiter) + " ").join(texts)

    def func_single_number(arr):
        return globals()["func_single_value"](math.func_cast_float(arr), 0.0)

    def func_single_text(arr):
        return globals()["func_single_value"](string.func_cast_string(arr), "-")

    return {
        "func_is_valid_cnpj": (vectorize(func_is_valid_cnpj), ("CNPJ",)),
        "func_sanitize_cnpj": (vectorize(func_sanitize_cnpj), ("CNPJ",)),
        "func_normalize_cnpj": (vectorize(func_normalize_cnpj), ("CNPJ",)),
        "func_format_cnpj": (vectorize(func_format_cnpj), ("CNPJ",)),
        "func_cnpj_random": (func_cnpj_random, ("CNPJ",)),
        "func_is_valid_isin": (vectorize(func_is_valid_isin), ("is_valid_isin",)),
        "func_generate_cnpj": (func_generate_cnpj, ("func_cnpj_random",)),
        "func_to_format": (vectorize(func_to_format), ("format_property",)),
        "func_port_attribute": (func_port_attribute, ("np_unique",)),
        "func_single_value": (func_single_value, ("np_unique",)),
        "func_multiple_text": (func_multiple_text, ("string.func_cast_string",)),
        "func_single_number": (func_single_number, ("func_single_value", "math.func_cast_float")),
        "func_single_text": (func_single_text, ("func_single_value", "string.func_cast_string")),
    }


_replaceable.watch(__name__, _python_forms())
