"""Sorting and de-duplication of arrays, with the engine's native rules."""

from quorvel.core.datetime._engine import native


def np_sort(arr, order="asc", na_position="last"):
    """A stable sort of `arr`, ascending or ("desc") descending, with None and
    NaN gathered at the end or ("first") at the start."""
    return native()._core_call("sort", arr, order, na_position)


def np_unique(arr):
    """The distinct elements of `arr` in order of first appearance, by Python's
    equality and hash (1, 1.0 and True are one value)."""
    return native()._core_call("unique", arr)
