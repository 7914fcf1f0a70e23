"""Formula functions: selection, formatting, single values, CNPJ and ISIN."""

from collections import OrderedDict  # noqa: F401  (declared types)
from typing import Any  # noqa: F401

import numpy as np

from quorvel.core.log import Logger
from quorvel.sdk.brutils.cnpj import CNPJ  # noqa: F401
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import math, string  # noqa: F401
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
