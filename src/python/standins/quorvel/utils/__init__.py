"""General helpers: ISIN codes."""

from quorvel.core.datetime._engine import native


def is_valid_isin(value, check_digit=True):
    """The ISIN form (country, national part, digit); with `check_digit` also its Luhn check digit."""
    return native()._core_call("is_valid_isin", value, check_digit)
