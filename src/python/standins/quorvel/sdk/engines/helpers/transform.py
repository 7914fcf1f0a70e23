"""Conversions of loosely typed values."""

import numbers


def to_int(value, default=None):
    """`value` as an int, or `default` when it holds no integer.

    Floats are cut toward zero; texts are read as Python reads an int literal;
    a one-element array is read through its element. Never raises.
    """
    try:
        if hasattr(value, "ndim") and hasattr(value, "size"):
            if value.size != 1:
                return default
            value = value.reshape(-1)[0]
        if isinstance(value, (str, bytes)):
            return int(value)
        if isinstance(value, numbers.Real):
            return int(value)
    except (ValueError, TypeError, OverflowError):
        pass
    return default
