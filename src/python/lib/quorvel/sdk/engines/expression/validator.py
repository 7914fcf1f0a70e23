"""The value kinds that cross the engine's boundary, their tests and their
conversions."""

import datetime
import decimal

import numpy as np
from lark.tree import Tree

from quorvel.core.datetime import Date, DateTime
from quorvel.core.datetime.date_settings import DEFAULT_TIME_FORMAT
from quorvel.sdk.engines.expression import _native

EXTERNAL_SCALAR_TYPES = (type(None), bool, int, float, str, np.generic)
# A time of day is rendered as "HH:MM:SS" by `sanitize`, so results may hold it.
INTERNAL_SCALAR_TYPES = EXTERNAL_SCALAR_TYPES + (Date, DateTime, Tree, datetime.time)
EXTERNAL_VECTORIAL_TYPES = (list, tuple, np.ndarray)
INTERNAL_VECTORIAL_TYPES = (np.ndarray,)


def _validate_value(value, scalar_types, vectorial_types, key):
    # The test is the engine's, shared with the native road of `solve`: a
    # value of `vectorial_types` fails at its first item not of
    # `scalar_types`, any other value when it is not of `scalar_types`.
    failed = _native.invalid_kind(value, scalar_types, vectorial_types)
    if failed is not None:
        # numpy prints no text past U+10FFFF: the engine's refusal of it instead.
        raise ValueError(f"Invalid type for {failed} argument {key}, {_native.checked_texts(value)}, {type(value)}")


def validate_external_values(dict_values):
    """Refuses the first argument that is no external value."""
    for key, value in dict_values.items():
        _validate_value(value, EXTERNAL_SCALAR_TYPES, EXTERNAL_VECTORIAL_TYPES, key)


def validate_internal_values(*list_values):
    """Refuses the first result that is no internal value."""
    for value in list_values:
        _validate_value(value, INTERNAL_SCALAR_TYPES, INTERNAL_VECTORIAL_TYPES, None)


def validate_values(func):
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper


def sanitize(value):
    """One result scalar as a plain host value; what has none becomes None.
    The engine's rule first, shared with the native road; then what it leaves
    to the host."""
    plain = _native.external_scalar(value)
    if plain is not NotImplemented:
        return plain
    if isinstance(value, decimal.Decimal):
        value = float(value)
        return value if np.isfinite(value) else None
    if isinstance(value, (Date, DateTime)):
        return value.strftime()
    if isinstance(value, datetime.time):
        return value.strftime(DEFAULT_TIME_FORMAT)
    return None


def convert_to_internal_value(value):
    """An argument as formulas see it: containers become numpy arrays."""
    if isinstance(value, EXTERNAL_VECTORIAL_TYPES):
        return np.array(value)
    return value


def convert_to_external_value(value):
    """A result as plain host values: an array becomes a list."""
    if isinstance(value, INTERNAL_VECTORIAL_TYPES):
        return [sanitize(item) for item in _native.checked_texts(value)]
    return sanitize(value)
