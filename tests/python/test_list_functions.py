"""The list functions: tables of cases from Python and through solve, and
property tests against numpy and Python where they define the answer."""

import decimal
import enum
import math
import re

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, example, given, settings, strategies as st
from hypothesis.extra import numpy as hnp
from expression import Expression
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import list as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

A = np.array
O = lambda *v: np.array(list(v), dtype=object)  # noqa: E731
INT5 = A([1, 2, 3, 4, 5])
ROWS = A([[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])
WORDS = O(A(["hello", "world"]), A(["foo", "bar"]))
RAGGED = O(A(["a", "b"]), A(["c", "d", "e"]))
T, F = True, False
CUBE = np.arange(8).reshape(2, 2, 2)
HYPER = np.arange(16.0).reshape(2, 2, 2, 2)
NAMES = ["slice", "where_np", "map", "filter", "shift", "len", "count", "unique", "sort", "top", "bottom", "at",
         "apply", "first", "last", "concatenate", "all", "any", "tile", "repeat", "delete", "insert", "append",
         "resize", "trim", "flip", "roll", "group_by"]


def same(result, expected):
    """Equal values of the same Python type; arrays also of the same dtype and shape."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray), repr(result)
        assert result.dtype == expected.dtype and result.shape == expected.shape, (result, expected)
        for r, e in zip(result.ravel().tolist(), expected.ravel().tolist()):
            assert r == e or (r != r and e != e), (result, expected)
            if expected.dtype == object:
                assert isinstance(r, type(e)) or isinstance(e, type(r)), (result, expected)
    else:
        assert type(result) is type(expected) and repr(result) == repr(expected), (result, expected)


def check(call, expected):
    if isinstance(expected, tuple) and len(expected) == 2 and isinstance(expected[0], type):
        with pytest.raises(expected[0]) as error:
            call()
        if expected[1] is not None:
            assert str(error.value).strip("'\"") == expected[1] or expected[1] in str(error.value)
    else:
        same(call(), expected)


def test_table_holds_every_name_and_the_shift_alias():
    table = base.get_functions()
    for name in NAMES:
        assert table[name] is getattr(m, "func_" + name)
    if "shift_" in table:
        assert table["shift_"] is table["shift"]


CASES = [
    # at, first, last
    ("at", (INT5, 2), np.int64(3)), ("at", (INT5, 7), None), ("at", (INT5, -2), np.int64(4)),
    ("at", (INT5, None), None), ("at", (INT5, "1"), np.int64(2)), ("at", (INT5, True), np.int64(2)),
    ("at", (INT5, 1.9), np.int64(2)), ("at", (INT5, -0.5), np.int64(1)), ("at", (INT5, "a"), None),
    ("at", (ROWS, -1, -1), np.int64(9)), ("at", (ROWS, 1, 2), np.int64(7)), ("at", (ROWS, 2, 1), None),
    ("at", (ROWS, 0), A([0, 1, 2, 3, 4])), ("at", (ROWS, -1, None), A([5, 6, 7, 8, 9])),
    ("at", (WORDS, 0), A(["hello", "foo"])), ("at", (WORDS, -1), A(["world", "bar"])),
    ("at", (WORDS, None), O(None, None)), ("at", (RAGGED, 2), O(None, "e")),
    ("at", (O(), 0), A([])), ("at", (A([[1, None], [3, 4]], dtype=object), 0), A([1, 3])),
    ("at", ("abc", 1), "b"), ("at", ("abc", 5), None), ("at", (A(["hello", "world"]), 0, 1), "e"),
    ("at", (5, 0), None), ("at", (None, 0), None), ("at", ([], 0), None),
    ("at", (INT5,), (TypeError, "func_at() missing 1 required positional argument: 'index_row'")),
    ("first", (INT5,), np.int64(1)), ("last", (INT5,), np.int64(5)), ("first", (WORDS,), A(["hello", "foo"])),
    ("last", (O(A(["hello", "world"]), A(["foo", "bar", "baz"])),), A(["world", "baz"])),
    ("first", (A([]),), None), ("last", (O(None, None),), None), ("first", (A([T, F]),), np.True_),
    ("last", (O(1, "b", True, None, 5.5, "b", 2),), 2),
    ("first", (INT5, INT5), (TypeError, "func_first() takes 1 positional argument but 2 were given")),
    # apply
    ("apply", (ROWS, "at", 0), A([0, 5])), ("apply", (ROWS, "at", 9), O(None, None)),
    ("apply", (ROWS, "at", "1"), A([1, 6])), ("apply", (A([[0, 1, 2, 3, 4]]), "at", 2), A([2])),
    ("apply", (A([]), "at", 0), A([])), ("apply", (WORDS, "len"), A([2, 2])), ("apply", (RAGGED, "len"), A([2, 3])),
    ("apply", (RAGGED, "at", -1), A(["b", "e"])),
    ("apply", (INT5, "does_not_exist"), (KeyError, "Function not found: 'does_not_exist'")),
    ("apply", (A([]), 5), (KeyError, "Function not found: '5'")), ("apply", (5, "len"), (TypeError, None)),
    # group_by
    ("group_by", (["a", "b", "a", "b"], A([1, 2, 3, 4]), "sum"), A([4, 6])),
    ("group_by", (["x", "y", "x"], [10, 20, 30], "mean"), A([20.0, 20.0])),
    ("group_by", (["a", "b", "a", "b"], [1, 5, 3, 2], "max"), A([3, 5])),
    ("group_by", (["a", "a", "a"], A([2**62, 2**62, 0]), "prod"), A([0])),
    ("group_by", (["a", "b", "a", "b", "a"], [1, 5, 3, 2, 7], "median"), A([3.0, 3.5])),
    ("group_by", (["a", "b", "a", "b"], [1, 2, 3, 4], "std"), A([1.0, 1.0])),
    ("group_by", (["a", "b", "a", "b"], [1, 2, 3, 4], "size"), A([2, 2])),
    ("group_by", (["a", "b", "a", "b"], [1, 2, 3, 4], "prod"), A([3, 8])),
    ("group_by", (["a", "b", "a", "b", "a"], [1, None, float("nan"), 4, 7], "mean"), A([2.6666666666666665, 2.0])),
    ("group_by", (["a", None, float("nan"), None, "a"], [1, 2, 3, 4, 7], "mean"), A([4.0, 3.0, 3.0])),
    ("group_by", ([1, "1", 1.0], [1, 2, 3], "sum"), A([3, 3])),
    ("group_by", ([], [], 123), []),
    ("group_by", (["a", "b"], [1], "sum"), (ValueError, "`groups` and `values` must have the same length")),
    ("group_by", (["a"], [1], 123), (TypeError, "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'")),
    ("group_by", (["a"], [1], "cumsum"), (ValueError, "`agg='cumsum'` is not a valid permitted NumPy function name. "
                                          "Examples: 'sum', 'mean', 'max', 'min', 'median', 'std'")),
    # shift
    ("shift", (A([]), 2), O()), ("shift", (INT5, 0), O(1, 2, 3, 4, 5)), ("shift", (INT5, 2), O(None, None, 1, 2, 3)),
    ("shift", (-INT5, -2), O(-3, -4, -5, None, None)), ("shift", (A(list("abcde")), 2, ""), A(["", "", "a", "b", "c"])),
    ("shift", (A([T, F, T, F, T]), 2, False), A([F, F, T, F, T])), ("shift", (O(None, 2, 3, 4, None), -2), O(3, 4, None, None, None)),
    ("shift", (A([3.0, 4, 5, 6, 7, 8, 9, 10]), 2, 99.0), A([99.0, 99, 3, 4, 5, 6, 7, 8])),
    ("shift", (INT5, -2, 0), A([3, 4, 5, 0, 0])), ("shift", (INT5, 7), O(None, None, None, None, None)),
    ("shift", (INT5, -5), O(None, None, None, None, None)), ("shift", (INT5, 2, 0.5), O(0.5, 0.5, 1, 2, 3)),
    ("shift", (A([1, 2, 3]), 1, True), A([1, 1, 2])), ("shift", (A([1.5, 2.5, 3.5]), 1, 0), A([0.0, 1.5, 2.5])),
    ("shift", (A([T, F, T]), 1, 0), O(0, True, False)), ("shift", (A(["ab", "cd", "ef"]), 1, "xyz"), A(["xy", "ab", "cd"])),
    ("shift", (A([[1, 2], [3, 4], [5, 6]]), 1), A([[None, None], [1, 2], [3, 4]], dtype=object)),
    ("shift", (A([1, 2, 3]), 1, A([9])), O(9, 1, 2)), ("shift", (INT5, 2.9), O(None, None, 1, 2, 3)), ("shift", (INT5, "2"), O(None, None, 1, 2, 3)),
    ("shift", (INT5, None), (TypeError, None)), ("shift", ([1], "a"), (ValueError, "invalid literal for int() with base 10: 'a'")),
    ("shift", ([1, 2, 3], 1), (AttributeError, "'list' object has no attribute 'dtype'")),
    ("shift", (None, 1), (AttributeError, "'NoneType' object has no attribute 'dtype'")),
    # filter, map
    ("filter", (A([]), A([])), A([])), ("filter", (INT5, A([F] * 5)), A([], dtype=int)),
    ("filter", (INT5, A([T, F, T, F, T])), A([1, 3, 5])), ("filter", (A(list("abcd")), A([T, F, T, F])), A(["a", "c"])),
    ("filter", (O(None, "b", 3, "d"), A([T, F, T, F])), O(None, 3)), ("filter", (INT5, A([])), A([], dtype=int)),
    ("filter", (INT5, A([T, F, T])), (IndexError, None)), ("filter", (INT5, A([4, 0, 0])), A([5, 1, 1])),
    ("filter", (INT5, [T, F, T, F, T]), A([1, 3, 5])), ("filter", (INT5, 1), np.int64(2)),
    ("filter", (None, A([T])), (TypeError, "'NoneType' object is not subscriptable")),
    ("map", (INT5.copy(),), INT5), ("map", (O(1, None, 3, None, 5), A([F, T, F, T, F]), 0), O(1, 0, 3, 0, 5)),
    ("map", (INT5.copy(), A([T, F, T, F, T]), 100, A([F, T, F, T, F]), 200), A([100, 200, 100, 200, 100])),
    ("map", (A(list("abcd")), A([T, F, T, F]), "z"), A(["z", "b", "z", "d"])),
    ("map", (A([1, 2, 3]), A([T, T, F]), 7, A([F, T, T]), 9), A([7, 9, 9])),
    ("map", (A([1, 2, 3]), A([T, F, F]), 7, A([F, F, T])), A([7, 2, 3])),
    ("map", (A([1, 2, 3]), A([T, F, F]), 2.7), A([2, 2, 3])), ("map", (A([1.0, 2.0]), A([T, F]), None), A([np.nan, 2.0])),
    ("map", (A(["a", "b"]), A([T, F]), "xyz"), A(["x", "b"])), ("map", (A([1, 2, 3]), True, 0), A([0, 0, 0])),
    ("map", (A([1, 2, 3]), False, 0), A([1, 2, 3])), ("map", (A([1, 2, 3]), A([]), 0), (IndexError, None)),
    ("map", (5, A([T]), 0), (TypeError, "'int' object does not support item assignment")),
    # slice, where_np
    ("slice", (INT5, 1, 3), A([2, 3])), ("slice", (INT5, None, None, -2), A([5, 3, 1])), ("slice", (INT5, -2), A([4, 5])),
    ("slice", (INT5, 1.9, "-1"), A([2, 3, 4])), ("slice", (INT5, 10, 20), A([], dtype=int)), ("slice", ("hello", 1, 3), "el"),
    ("slice", ([1, 2, 3], 1), [2, 3]), ("slice", (INT5, "a"), (ValueError, "invalid literal for int() with base 10: 'a'")),
    ("slice", (INT5, 0, 5, 0), (ValueError, "slice step cannot be zero")),
    ("slice", (5, 1), (TypeError, "'int' object is not subscriptable")),
    ("where_np", ([T, F, T], [1, 2, 3], [4, 5, 6]), A([1, 5, 3])), ("where_np", (A([T, F]), A([1, 1]), 2), A([1, 2])),
    ("where_np", (A([T, F, T, F, T]), O(None, 2, 3, 4, 5), A([6, 7, 8, 9, 10])), O(None, 7, 3, 9, 5)),
    ("where_np", (T, 1, 2), A([1])), ("where_np", (F, O(None, 2, 3, 4, 5), A([6, 7, 8, 9, 10])), O(6, 7, 8, 9, 10)),
    ("where_np", (T, None, 5), A([])),
    ("where_np", ([1, 0, 1], [1, 2], [1, 2, 3]), (ValueError, "operands could not be broadcast together with shapes (3,) (2,) (3,)")),
    # len, count, unique, sort, top, bottom
    ("len", (A([]),), 0), ("count", (O(None),), 1), ("len", (RAGGED,), 2), ("count", ("hello",), 5),
    ("len", (7,), (TypeError, "object of type 'int' has no len()")), ("count", (None,), (TypeError, "object of type 'NoneType' has no len()")),
    ("len", (INT5, INT5), (TypeError, "func_len() takes 1 positional argument but 2 were given")),
    ("unique", (A([1, 2, 2, 4, 5]),), A([1, 2, 4, 5])), ("unique", (A([T, F, T, F, T]),), A([T, F])),
    ("unique", (O(None, None, None),), O(None)), ("unique", (O(1, "b", True, None, 5.5, "b", 1),), O(1, "b", None, 5.5)),
    ("unique", (A(["c", "a", "c", "b", "a"]),), A(["c", "a", "b"])),
    ("sort", (A([]),), A([])), ("sort", (A([5, 4, 3, 2, 1]),), INT5), ("sort", (A([T, F, T]),), A([F, T, T])),
    ("sort", (A(list("edcba")),), A(list("abcde"))), ("sort", (None,), A([])), ("sort", (3,), A([3])),
    ("sort", (O(1, "b", True, None, 5.5, "b", 1),), (TypeError, "'<' not supported between instances of 'int' and 'str'")),
    ("sort", (A([2.0, np.nan, 1.0]), "desc", "first"), A([np.nan, 2.0, 1.0])),
    ("sort", (O(3, None, 1), "asc", "first"), O(None, 1, 3)),
    ("top", (INT5, 2), A([5, 4])), ("top", (O(None, -2, -3, -4, -5), 2), O(-2, -3)), ("top", (A([]), 1), A([])),
    ("top", (A([3, 1, 2]), 10), A([3, 2, 1])), ("top", (A([3, 1, 2]), -1), A([3, 2])), ("top", (A([3, 1, 2]), 2.9), A([3, 2])),
    ("top", (A([3, 1, 2]), "2"), A([3, 2])), ("top", (A([3, 1, 2]), 0), A([], dtype=int)),
    ("top", (INT5, "a"), (ValueError, "invalid literal for int() with base 10: 'a'")),
    ("bottom", (A([-1.1, -2.2, -3.3]), 2), A([-3.3, -2.2])), ("bottom", (O(None, 2, 3), 3), O(2, 3, None)),
    ("bottom", (O(None, -2, -3, -4, -5), 2), O(-5, -4)),
    # concatenate, all, any, delete, insert, append
    ("concatenate", (A([1, 2]), A([3, 4])), A([1, 2, 3, 4])), ("concatenate", (A([1]), A([]), A([])), A([1.0])),
    ("concatenate", (A([1, 2, 3]), None, A([4, 5, 6]), "a", 7), A(["1", "2", "3", "4", "5", "6", "a", "7"], dtype="<U32")),
    ("concatenate", (1, 2, 3), A([1, 2, 3])), ("concatenate", (), (ValueError, "need at least one array to concatenate")),
    ("all", (A([T, T, F]),), np.False_), ("all", (A([]),), np.True_), ("all", (O(None, None),), np.False_),
    ("all", (O(1, 2, 3, 4, None),), np.False_), ("all", (None,), np.True_), ("all", (0,), np.False_),
    ("any", (A([T, T, F]),), np.True_), ("any", (A([]),), np.False_), ("any", (O(1, 2, 3, 4, None),), np.True_),
    ("any", (None,), np.False_),
    ("delete", (A([1, 2, 3]), 1), A([1, 3])), ("delete", (A([1, 2, 3]), [1, 2]), A([1])), ("delete", (A([]), 2), A([])),
    ("delete", (INT5, [0, 2, 4]), A([2, 4])), ("delete", (INT5, -1), A([1, 2, 3, 4])),
    ("delete", (INT5, 5), (IndexError, "index 5 is out of bounds for axis 0 with size 5")),
    ("delete", (5, 0), (TypeError, "object of type 'int' has no len()")),
    ("insert", (A([1, 2, 3]), 1, [4, 5]), A([1, 4, 5, 2, 3])), ("insert", (INT5, 5, 6), A([1, 2, 3, 4, 5, 6])),
    ("insert", (INT5, -1, 0), A([1, 2, 3, 4, 0, 5])), ("insert", (A([1.5, 2, 3, 4, 5]), 2, 0), A([1.5, 2, 0, 3, 4, 5])),
    ("insert", (A(["1", 2, 3, 4, 5]), 2, 0), A(["1", "2", "0", "3", "4", "5"], dtype="<U21")), ("insert", (INT5, 2.9, "9"), A([1, 2, 9, 3, 4, 5])),
    ("insert", (A([]), 2, 1), (IndexError, "index 2 is out of bounds for axis 0 with size 0")),
    ("insert", (INT5, "a", 1), (ValueError, "invalid literal for int() with base 10: 'a'")),
    ("append", (A([1, 2, 3]), [4, 5]), A([1, 2, 3, 4, 5])), ("append", (A([]), 2), A([2.0])),
    ("append", (A([1, 2, 3]), "a"), A(["1", "2", "3", "a"], dtype="<U21")), ("append", (None, 2), O(None, 2)),
    ("append", (A([1, 2, 3]), None), O(1, 2, 3, None)),
    # tile, repeat, resize, trim, flip, roll
    ("tile", (A([1, 2, 3]), 2), A([1, 2, 3, 1, 2, 3])), ("tile", (A([]), 2), A([])), ("tile", (A([1, 2]), "2"), A([1, 2, 1, 2])),
    ("tile", (A([[1, 2], [3, 4]]), 2), A([[1, 2, 1, 2], [3, 4, 3, 4]])), ("tile", (A([1]), -1), (ValueError, None)),
    ("repeat", (A([1, 2, 3]), 2), A([1, 1, 2, 2, 3, 3])), ("repeat", (A([]), 2), A([])),
    ("resize", (A([1, 2, 3]), 5), A([1, 2, 3, 1, 2])), ("resize", (INT5, 0), A([], dtype=int)), ("resize", (A([]), 2), A([0.0, 0.0])),
    ("resize", (INT5, -2), (ValueError, "all elements of `new_shape` must be non-negative")),
    ("resize", (INT5, 10**9), (MemoryError, None)), ("tile", (INT5, 10**12), (MemoryError, None)),
    ("tile", (np.zeros((0, 3)), 2**62), (ValueError, "Maximum allowed dimension exceeded")),
    ("tile", (np.zeros((0, 3)), 2**63 - 1), (ValueError, "Maximum allowed dimension exceeded")),
    ("tile", (np.zeros((0, 3)), 2**61), (ValueError, "array is too big; `arr.size * arr.dtype.itemsize` is larger "
                                                     "than the maximum possible size.")),
    ("tile", (np.zeros((3, 0)), 2**63 - 1), np.zeros((3, 0))), ("tile", (np.zeros(0), 2**62), np.zeros(0)),
    ("trim", (A([0, 0, 1, 2, 0, 0]), "fb", 0), A([1, 2])), ("trim", (A([0, 0, 1, 2, 0, 0]), "b", 0), A([0, 0, 1, 2])),
    ("trim", (A([0, 0, 1, 2, 0, 0]), "f", 0), A([1, 2, 0, 0])), ("trim", (A([0, 0, 1, 2, 0, 0]), "F", 0), A([1, 2])),
    ("trim", (A([0, 0, 1, 2, 0, 0]),), A([0, 0, 1, 2, 0, 0])), ("trim", (A([0, 0, 0]), "fb", 0), A([0, 0, 0])),
    ("trim", (O(None, None, 1, None),), O(1)), ("trim", (A([]),), (ValueError, "attempt to get argmax of an empty sequence")),
    ("trim", (A([[0, 0], [1, 2], [0, 0]]), "f", 0), A([[0, 0]])), ("trim", ("abc",), "abc"),
    ("flip", (A([5, 2, 4, 1, 3]),), A([3, 1, 4, 2, 5])), ("flip", (A([[1, 2], [3, 4]]),), A([[4, 3], [2, 1]])),
    ("roll", (INT5, 2), A([4, 5, 1, 2, 3])), ("roll", (INT5, -2), A([3, 4, 5, 1, 2])),
    ("roll", (A([[1, 2], [3, 4]]), 1), A([[4, 1], [2, 3]])), ("roll", (A([[1, 2], [3, 4]]), -1), A([[2, 3], [4, 1]])),
    # items that are arrays: three and four dimensions, expected values from numpy
    ("len", (CUBE,), 2), ("at", (CUBE, 1), CUBE[1]), ("at", (CUBE, -1, 0), CUBE[-1, 0]),
    ("at", (CUBE, 2), None), ("at", (CUBE, 1, 2), None),
    ("first", (CUBE,), CUBE[0]), ("last", (CUBE,), CUBE[-1]), ("slice", (CUBE, 1), CUBE[1:]),
    ("slice", (HYPER, None, None, -1), HYPER[::-1]),
    ("apply", (CUBE, "at", 1), CUBE[:, 1]), ("apply", (HYPER, "len"), A([2, 2])),
    ("filter", (CUBE, A([F, T])), CUBE[A([F, T])]), ("filter", (CUBE, CUBE > 2), CUBE[CUBE > 2]),
    ("filter", (CUBE, A([[T, F], [F, T]])), CUBE[A([[T, F], [F, T]])]), ("filter", (CUBE, A([1, 0, 1])), CUBE[[1, 0, 1]]),
    ("filter", (CUBE, A([[1], [0]])), CUBE[A([[1], [0]])]), ("filter", (CUBE, True), CUBE[True]),
    ("filter", (CUBE, A([[T, F, T]])),
     (IndexError, "boolean index did not match indexed array along axis 0; size of axis is 2 but size of corresponding "
                  "boolean axis is 1")),
    ("where_np", (CUBE > 3, CUBE, A([-1.5, -2])), np.where(CUBE > 3, CUBE, A([-1.5, -2]))),
    ("concatenate", (CUBE, HYPER[0]), np.concatenate([CUBE, HYPER[0]])),
    ("concatenate", (CUBE, np.zeros((1, 2, 3))),
     (ValueError, "all the input array dimensions except for the concatenation axis must match exactly, but along "
                  "dimension 2, the array at index 0 has size 2 and the array at index 1 has size 3")),
    ("shift", (CUBE, 1, 0), A([[[0, 0], [0, 0]], [[0, 1], [2, 3]]])),
    ("tile", (CUBE, 2), np.tile(CUBE, 2)), ("tile", (np.zeros((2, 0, 3)), 2), np.tile(np.zeros((2, 0, 3)), 2)),
    ("flip", (HYPER,), np.flip(HYPER)), ("roll", (CUBE, 3), np.roll(CUBE, 3)),
    ("repeat", (CUBE, 2), np.repeat(CUBE, 2)), ("resize", (CUBE, 3), np.resize(CUBE, 3)),
    ("unique", (HYPER % 3,), np.unique(HYPER % 3)), ("sort", (-HYPER,), np.sort(-HYPER)),
    ("delete", (CUBE, 1), np.delete(CUBE, 1)), ("append", (CUBE, 8), np.append(CUBE, 8)),
    ("all", (CUBE,), np.False_), ("any", (CUBE,), np.True_),
]


@pytest.mark.parametrize("name, args, expected", CASES)
def test_cases(name, args, expected):
    check(lambda: getattr(m, "func_" + name)(*args), expected)


def test_map_writes_into_its_array_and_returns_it():
    x = A([1, 2, 3])
    result = m.func_map(x, A([F, F, T]), 9)
    # A typed array is written in place; the result is a new Python object over the same memory.
    assert x.tolist() == [1, 2, 9] and np.shares_memory(result, x)
    y = A([1, 2, 3])
    with pytest.raises(ValueError):
        m.func_map(y, A([T, F, F]), 7, A([T, F, F]), "z")
    assert y.tolist() == [7, 2, 3]  # the pairs before the failing one stay written


def test_apply_leaves_its_argument_alone():
    words = O(A(["hello", "world"]), A(["foo", "bar"]))
    m.func_apply(words, "at", 0)
    same(m.func_apply(words, "at", 0), A(["hello", "foo"]))


# What apply and at's element-wise road give of a split's pieces: numpy's
# array of the step's result for each text's piece array, as the direct call
# gives it (scalars of one kind, rows of one shape, or a run broken by None,
# another kind or another shape, or numpy's error for ragged rows).
PIECE_STEPS = [
    ('apply(split(x, ","), "first")', lambda p: m.func_first(p)),
    ('apply(split(x, ","), "len")', lambda p: m.func_len(p)),
    ('apply(split(x, ","), "at", 2)', lambda p: m.func_at(p, 2)),
    ('apply(split(x, ","), "map", 0, "zz")', lambda p: m.func_map(p.copy(), 0, "zz")),
    ('apply(split(x, ","), "tile", 2)', lambda p: m.func_tile(p, 2)),
    ('at(split(x, ","), 1)', lambda p: m.func_at(p, 1)),
]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(st.none(), st.text(alphabet="ab,\u00e9", max_size=7)), min_size=1, max_size=8),
       st.sampled_from(["object", "<U"]), st.sampled_from(PIECE_STEPS))
def test_steps_over_split_pieces_make_numpys_array_of_each_result(texts, kind, case):
    formula, step = case
    x = A(texts, dtype=object) if kind == "object" else A(["" if t is None else t for t in texts])
    pieces = [A(("" if t is None else t).split(",")) for t in texts]
    try:
        expected = A([step(p) for p in pieces])
    except ValueError as error:
        with pytest.raises(ValueError, match=re.escape(str(error))):
            evaluate_expression(formula, {"x": x})
        return
    same(evaluate_expression(formula, {"x": x}), expected)


@pytest.mark.parametrize("x, name, args", [
    (A([3, 1, 2]), "tile", (1,)),  # rows of one element
    (A([[1.5, 2.0], [3.0, 4.5]])[:, ::-1], "flip", ()),  # rows read from strided views
    (A([[1, 2], [3, 4]]).T, "sum", ()),
    (A(["ab", "c"]), "upper", ()),
    (O(1, None, 2.5), "cast_string", ()),
    (O(A([1, 2]), A([3.0, 4.0])), "flip", ()),  # rows of two types
    (A([], dtype=np.int64), "tile", (2,)),
    (A([True, False]), "tile", (0,)),  # empty rows
])
def test_apply_is_numpys_array_of_each_direct_result(x, name, args):
    table = base.get_functions()
    same(m.func_apply(x, name, *args), A([table[name](e, *args) for e in x]))


@pytest.mark.parametrize("formula, variables, expected", [
    ('apply(split(s, " "), "at", 1)', {"s": ["hello world", "foo bar"]}, ["world", "bar"]),
    ('apply([[1, 2, 3], [4, 5, 6]], "at", 1)', {}, [2, 5]),
    ('at(concatenate([1, 2], [3, 4]), 3)', {}, 4),
    ("concatenate(1, 2)", {}, [1, 2]),
    ("group_by(g, v, a)", {"g": ["A", "A", "B", "B", "C", "C"], "v": [1, 2, 3, 4, 5, 6], "a": "mean"}, [1.5, 3.5, 5.5]),
    ('filter(a, b in ["x", "y", "z", "w"])', {"a": np.array([], dtype=object), "b": np.array([], dtype=object)}, []),
    ("at(map(x, x > 2, 0), 0) + at(x, 3)", {"x": [1, 2, 3, 4]}, 1),
    ("at(map(x, x == 3, None), 2) == None", {"x": [1, None, 3]}, True),
    ("shift(x, 1, 0) == shift_(x, 1, 0)", {"x": [1, 2]}, [True, True]),
])
def test_through_solve(formula, variables, expected):
    assert Expression().solve(formula, variables) == expected


def test_unknown_applied_name_reaches_solve():
    with pytest.raises(KeyError) as error:
        Expression().solve('apply(x, "nope")', {"x": [1]})
    assert error.value.args[0] == "Function not found: 'nope'"


# --- Against numpy and Python ------------------------------------------------------------

@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0,)])
@pytest.mark.parametrize("reps", [3, 2**40, 2**61, 2**62, 2**63 - 1])
def test_tiling_an_empty_array_gives_the_shape_numpy_gives_or_its_error(shape, reps):
    a = np.zeros(shape)
    try:
        want = np.tile(a, reps)
    except ValueError as error:
        with pytest.raises(ValueError, match=re.escape(str(error))):
            m.func_tile(a, reps)
    else:
        got = m.func_tile(a, reps)
        assert got.shape == want.shape and got.dtype == want.dtype


ints = st.lists(st.integers(-50, 50), max_size=12)
floats = st.lists(st.floats(-1e6, 1e6, allow_nan=False), max_size=40)


@settings(max_examples=60, deadline=None)
@given(ints, st.integers(-15, 15))
def test_reordering_matches_numpy(values, k):
    a = A(values, dtype=np.int64)
    same(m.func_roll(a, k), np.roll(a, k))
    same(m.func_flip(a), np.flip(a))
    same(m.func_tile(a, abs(k)), np.tile(a, abs(k)))
    same(m.func_repeat(a, abs(k)), np.repeat(a, abs(k)))
    same(m.func_resize(a, abs(k)), np.resize(a, abs(k)))
    same(m.func_slice(a, k, None, -1 if k % 2 else 2), a[k::-1 if k % 2 else 2])
    same(m.func_append(a, k), np.append(a, k))
    if -len(values) <= k <= len(values):
        same(m.func_insert(a, k, 99), np.insert(a, k, 99))
    if values and -len(values) <= k < len(values):
        same(m.func_delete(a, k), np.delete(a, k))


repeated_arrays = st.one_of(
    hnp.arrays(st.sampled_from([np.bool_, np.int64, np.float64, np.dtype("<U3")]),
               hnp.array_shapes(min_dims=1, max_dims=2, min_side=0, max_side=5)),
    hnp.arrays(np.int64, st.integers(1, 9)).map(lambda a: a[::-2]),
    hnp.arrays(np.float64, (3, 4)).map(lambda a: a.T),
    st.lists(st.one_of(st.none(), st.integers(), st.text(max_size=2)), max_size=4).map(
        lambda xs: np.array(xs + [None], dtype=object)))


@settings(max_examples=100, deadline=None)
@given(repeated_arrays, st.one_of(st.integers(0, 12), st.integers(1000, 40_000)))
@example(np.arange(3.0), 30_000)
@example(np.array([["ab", "c", ""], ["d", "efg", "h"]]), 9_000)
@example(np.array([True, False, True]), 20_000)
@example(np.arange(12)[::-3], 1)
def test_building_by_repetition_matches_numpy(a, k):
    # Counts past a few thousand cross the block size that repetitions are copied by.
    assume(a.size * k <= 2**16)
    same(m.func_tile(a, k), np.tile(a, k))
    same(m.func_repeat(a, k), np.repeat(a, k))
    same(m.func_resize(a, k), np.resize(a, k))


@settings(max_examples=100, deadline=None)
@given(repeated_arrays, st.integers(-40, 40))
@example(np.arange(6.0)[::-2], 7)
@example(np.array(["ab", "c", "def"]), -1)
def test_roll_moves_the_elements_in_c_order_as_numpy_does(a, k):
    same(m.func_roll(a, k), np.roll(a, k))


@settings(max_examples=100, deadline=None)
@given(hnp.arrays(np.int64, hnp.array_shapes(min_dims=3, max_dims=4, max_side=3), elements=st.integers(-9, 9)),
       st.integers(-4, 4), st.data())
def test_arrays_of_more_dimensions_match_numpy(a, k, data):
    same(m.func_flip(a), np.flip(a))
    same(m.func_roll(a, k), np.roll(a, k))
    same(m.func_tile(a, abs(k)), np.tile(a, abs(k)))
    same(m.func_sort(a), np.sort(a))
    same(m.func_concatenate(a, a[:1]), np.concatenate([a, a[:1]]))
    mask = data.draw(hnp.arrays(np.bool_, a.shape[:data.draw(st.integers(1, a.ndim))]))
    same(m.func_filter(a, mask), a[mask])
    written = a.copy()
    written[mask] = k
    same(m.func_map(a.copy(), mask, k), written)
    if -len(a) <= k < len(a):
        same(m.func_at(a, k), a[k])


@settings(max_examples=60, deadline=None)
@given(st.lists(st.booleans(), min_size=1, max_size=10), st.data())
def test_selection_matches_numpy(mask, data):
    n = len(mask)
    x = A(data.draw(st.lists(st.floats(allow_nan=False), min_size=n, max_size=n)))
    y = A(data.draw(st.lists(st.integers(-9, 9), min_size=n, max_size=n)))
    same(m.func_where_np(A(mask), x, y), np.where(A(mask), x, y))
    same(m.func_filter(x, A(mask)), x[A(mask)])
    written = y.copy()
    written[A(mask)] = 5
    same(m.func_map(y.copy(), A(mask), 5), written)
    same(m.func_concatenate(x, y, mask), np.concatenate([x, y, A(mask)]))


class Level(enum.IntEnum):
    LOW = 300
    HIGH = 301


class Code(enum.StrEnum):
    W5 = "w5w5"


# A caller's odd items, each its own object (a numpy scalar, a Decimal), and
# ordered among one another: every one a number, or every one a text.
ODD_NUMBERS = [Level.LOW, Level.HIGH, np.float64(2.5), np.int64(7), decimal.Decimal("1.25"), float("7.5"),
               int("302"), np.float64(-1.0)]
ODD_TEXTS = [Code.W5, np.str_("npnp"), "".join(["ab", "ab"]), "".join(["zz", "z"])]
odd_columns = st.sampled_from([ODD_NUMBERS, ODD_TEXTS]).flatmap(
    lambda pool: st.lists(st.sampled_from(pool + [None, pd.NaT]), min_size=1, max_size=9)).map(lambda v: O(*v))


def same_objects(result, expected):
    """The same objects in the same places: what numpy's step moved is the
    caller's own (an exact int, float or str, its own value, an equal one)."""
    def flat(v):
        return list(v.ravel()) if isinstance(v, np.ndarray) else v if isinstance(v, list) else [v]

    result, expected = flat(result), flat(expected)

    def same(r, e):
        return r is e or (type(e) in (int, float, str) and type(r) is type(e) and r == e)

    assert len(result) == len(expected) and all(same(r, e) for r, e in zip(result, expected)), (result, expected)


@settings(max_examples=60, deadline=None)
@given(odd_columns, st.data())
def test_moves_hand_back_the_callers_own_objects_as_numpy_does(x, data):
    n = len(x)
    k = data.draw(st.integers(-n, n - 1))
    mask = A(data.draw(st.lists(st.booleans(), min_size=n, max_size=n)))
    y = O(*data.draw(st.permutations(list(x))))
    same_objects(m.func_filter(x, mask), x[mask])
    same_objects(m.func_flip(x), np.flip(x))
    same_objects(m.func_roll(x, k), np.roll(x, k))
    same_objects(m.func_slice(x, k, None, -1), x[k::-1])
    same_objects(m.func_concatenate(x, y), np.concatenate([x, y]))
    same_objects(m.func_where_np(mask, x, y), np.where(mask, x, y))
    same_objects(m.func_append(x, y), np.append(x, y))
    same_objects(m.func_delete(x, k), np.delete(x, k))
    same_objects(m.func_first(x), x[0])
    same_objects(m.func_at(x, k), x[k])
    shifted = np.full(n, None, dtype=object)
    shifted[1:] = x[:-1]
    same_objects(m.func_shift(x, 1), shifted)
    # Orderings over the items present (None and NaT set aside), as Python's
    # stable sort orders them, ties kept in their order.
    items = [v for v in x if v is not None and v is not pd.NaT]
    assume(items)
    # numpy's int64 and a Decimal have no order (Python's sort raises too).
    assume(not (any(isinstance(v, np.integer) for v in items) and any(isinstance(v, decimal.Decimal) for v in items)))
    z = O(*items)
    same_objects(m.func_sort(z), sorted(items))
    same_objects(m.func_sort(z, "desc"), sorted(items, reverse=True))
    formula = evaluate_expression("sort(flip(x))", {"x": z})
    same_objects(formula, sorted(items[::-1]))


LAYOUTS = {
    "contiguous": lambda v: v,
    "reversed": lambda v: np.concatenate([v, v])[::-1][: len(v)],
    "stepped": lambda v: np.repeat(v, 2)[::2],
    "one": lambda v: v[:1],
}


@settings(max_examples=100, deadline=None)
@given(st.integers(1, 70), st.sampled_from(sorted(LAYOUTS)), st.sampled_from(sorted(LAYOUTS)),
       st.sampled_from(sorted(LAYOUTS)), st.sampled_from([np.int64, np.float64]), st.data())
def test_where_np_reads_every_layout_as_numpy(n, lc, lx, ly, y_type, data):
    mask = LAYOUTS[lc](data.draw(hnp.arrays(np.bool_, n)))
    x = LAYOUTS[lx](data.draw(hnp.arrays(np.float64, n, elements=st.floats(allow_nan=True))))
    y = LAYOUTS[ly](data.draw(hnp.arrays(y_type, n, elements=st.integers(-2**63, 2**63 - 1) if y_type is np.int64
                                         else st.floats(allow_nan=True))))
    same(m.func_where_np(mask, x, y), np.where(mask, x, y))
    same(m.func_where_np(mask, y, y[::-1]), np.where(mask, y, y[::-1]))


@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(st.integers(-5, 5), st.floats(allow_nan=False, width=16)), max_size=12),
       st.sampled_from(["asc", "desc"]))
def test_sort_and_unique_match_python(values, order):
    a = A(values, dtype=object)
    same(m.func_sort(a, order), A(sorted(values, reverse=order == "desc"), dtype=object) if values else O())
    firsts = []
    for v in values:
        if not any(v == f for f in firsts):
            firsts.append(v)
    assert m.func_unique(a).tolist() == firsts


@settings(max_examples=80, deadline=None)
@given(st.lists(st.tuples(st.sampled_from("abc"), st.floats(-1e9, 1e9, allow_nan=False)), min_size=1, max_size=300),
       st.sampled_from(["sum", "mean", "median", "min", "max", "std", "var", "size", "prod"]))
def test_group_by_matches_numpy(pairs, agg):
    labels = [p[0] for p in pairs]
    values = A([p[1] for p in pairs])
    order = list(dict.fromkeys(labels))
    expected = A([getattr(np, agg)(values[A(labels) == g]) for g in order])
    same(m.func_group_by(labels, values, agg), expected)


@settings(max_examples=60, deadline=None)
@given(st.lists(st.tuples(st.sampled_from(["k0", "k1", "k22"]),
                          st.one_of(st.floats(-1e9, 1e9), st.sampled_from([math.nan, math.inf, -math.inf]))),
                min_size=1, max_size=300),
       st.sampled_from(["sum", "mean", "median", "min", "max", "std", "var", "prod"]), st.booleans())
def test_group_by_of_floats_with_gaps_matches_numpy_over_the_zero_filled_values(pairs, agg, strided):
    # A caller's float column read where its groups lay it: NaN and both
    # infinities count as 0.0, as the numeric cast replaces them.
    labels = A([p[0] for p in pairs] * 2)
    values = A([p[1] for p in pairs] * 2)
    if strided:
        labels, values = labels[::2], values[::2]
    filled = np.where(np.isfinite(values), values, 0.0)
    order = list(dict.fromkeys(labels.tolist()))
    expected = A([getattr(np, agg)(filled[labels == g]) for g in order])
    same(m.func_group_by(labels, values, agg), expected)


@settings(max_examples=60, deadline=None)
@given(st.lists(st.tuples(st.sampled_from("abc"), st.integers(-1000, 1000)), min_size=1, max_size=300),
       st.sampled_from(["mean", "median", "min", "max", "std", "var", "size"]), st.sampled_from([np.int64, bool]))
def test_group_by_of_integers_and_bools_matches_numpy(pairs, agg, dtype):
    # Integers and bools are aggregated as their own type, or as floats where numpy makes them floats.
    labels = [p[0] for p in pairs]
    values = A([p[1] for p in pairs]).astype(dtype)
    order = list(dict.fromkeys(labels))
    expected = A([getattr(np, agg)(values[A(labels) == g]) for g in order])
    same(m.func_group_by(labels, values, agg), expected)


shiftable = st.one_of(
    ints.map(lambda v: A(v, dtype=np.int64)),
    st.lists(st.sampled_from([0.0, -0.0, 1.5, math.nan, math.inf, -2.0]), max_size=12).map(lambda v: A(v, dtype=float)),
    st.lists(st.booleans(), max_size=12).map(lambda v: A(v, dtype=bool)),
)


def plain(values):
    """A result as solve gives it: non-finite floats become None."""
    return [None if isinstance(v, float) and not math.isfinite(v) else v for v in values]


@settings(max_examples=100, deadline=None)
@given(shiftable, st.integers(-8, 8), st.one_of(st.none(), st.integers(-3, 3), st.floats(-2, 2), st.booleans()))
def test_shift_matches_its_numpy_definition(a, w, fill):
    dtype = a.dtype if np.can_cast(type(fill), a.dtype, casting="safe") else object
    expected = np.empty_like(a, dtype=dtype)
    if w > 0:
        expected[:w] = fill
        expected[w:] = a[:-w]
    elif w < 0:
        expected[w:] = fill
        expected[:w] = a[-w:]
    else:
        expected[:] = a
    same(m.func_shift(a, w, fill), expected)
    # Through solve the result leaves as a list, also as a view of itself, and is read by what follows.
    variables = {"x": a, "w": w, "f": fill}
    engine = Expression()
    assert engine.solve("shift(x, w, f)", variables) == plain(expected.tolist())
    assert engine.solve("flip(shift(x, w, f))", variables) == plain(expected[::-1].tolist())
    assert engine.solve("count(shift(x, w, f))", variables) == len(a)
    if len(a) and dtype == object:
        assert engine.solve("at(shift(x, w, f), -1) == None", variables) == (expected[-1] is None)


NUMBER_ARRAYS = st.one_of(
    st.lists(st.integers(-5, 5), max_size=40).map(lambda v: A(v, dtype=np.int64)),
    # far apart, including a value a hash table might reserve for its empty slots
    st.lists(st.sampled_from([0, 7, 2**40, -2**40, -7046029254386353131, 2**63 - 1, -2**63]),
             max_size=40).map(lambda v: A(v, dtype=np.int64)),
    st.lists(st.sampled_from([0.0, -0.0, 1.5, -2.0, 3.0, math.nan, math.inf, -math.inf]), max_size=40).map(A),
)


def stable_order(values, descending, missing_first):
    """Python's stable sort of the numbers, NaN set aside, as a list of (value, sign) for exact comparison."""
    present = [v for v in values if v == v]
    missing = [v for v in values if v != v]
    ordered = sorted(present, reverse=descending)
    return missing + ordered if missing_first else ordered + missing


def exact(values):
    return [(repr(v), math.copysign(1, v) if isinstance(v, float) else 0) for v in values]


LONG_NUMBER_ARRAYS = st.one_of(
    hnp.arrays(np.int64, st.integers(500, 3000), elements=st.integers(-3, 3)),
    hnp.arrays(np.int64, st.integers(500, 3000),
               elements=st.one_of(st.sampled_from([-2**63, 2**63 - 1, 0, -1]), st.integers(-2**63, 2**63 - 1))),
    hnp.arrays(np.float64, st.integers(500, 3000),
               elements=st.one_of(st.sampled_from([0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, -5e-324]),
                                  st.floats(allow_nan=False, width=16), st.floats(allow_nan=False))),
)


@settings(max_examples=40, deadline=None)
@given(LONG_NUMBER_ARRAYS, st.sampled_from(["asc", "desc"]), st.sampled_from(["first", "last"]))
def test_long_typed_sorts_keep_stable_order(a, order, na):
    """Long enough for the sort by bytes of the key: signed zeros and equal numbers keep their order."""
    got = m.func_sort(a, order, na)
    assert got.dtype == a.dtype
    assert exact(got.tolist()) == exact(stable_order(a.tolist(), order == "desc", na == "first"))


@settings(max_examples=100, deadline=None)
@given(NUMBER_ARRAYS, st.sampled_from(["asc", "desc"]), st.sampled_from(["first", "last"]), st.integers(-45, 45))
def test_typed_sort_top_and_unique_keep_stable_order(a, order, na, count):
    values = a.tolist()
    assert exact(m.func_sort(a, order, na).tolist()) == exact(stable_order(values, order == "desc", na == "first"))
    stop = max(count + len(values), 0) if count < 0 else min(count, len(values))
    assert exact(m.func_top(a, count).tolist()) == exact(stable_order(values, True, False)[:stop])
    firsts = []
    for v in values:
        if not any(v == f or (v != v and f != f) for f in firsts):
            firsts.append(v)
    assert exact(m.func_unique(a).tolist()) == exact(firsts)


@settings(max_examples=100, deadline=None)
@given(st.sampled_from([np.int64, np.int32, np.int8, np.uint8, np.uint16, np.uint32]),
       st.integers(-2**63, 2**63 - 1), st.sampled_from([0, 1, 200, 70000, 2**64]), st.integers(0, 3000),
       st.integers(0, 2**32 - 1), st.sampled_from([slice(None), slice(None, None, 2), slice(None, None, -1)]))
def test_unique_of_integer_columns_is_pandas_unique(dtype, low, span, size, seed, view):
    """First occurrences, in order, of integers as callers pass them: narrow
    and unsigned types, ranges narrow (a table) and wide (a set), views."""
    pd = pytest.importorskip("pandas")
    info = np.iinfo(dtype)
    low = min(max(low, info.min), info.max)
    values = np.random.default_rng(seed).integers(low, min(info.max, low + span), size, dtype=dtype, endpoint=True)
    values = values[view]
    got = m.func_unique(values)
    assert got.dtype == np.int64
    assert got.tolist() == pd.unique(values.astype(np.int64)).tolist()


# A position past int64: insert converts it with int() and numpy.insert
# checks that host int by its own value; map and filter index with it as
# numpy does, for which a host int outside int64 and uint64 is no index.
BEYOND = [np.uint64(2**64 - 1), 2**63, 2**64, -2**63 - 1, np.uint64(2**63), 2**64 - 1]


@pytest.mark.parametrize("position", BEYOND, ids=repr)
def test_insert_past_int64_is_out_of_bounds_by_its_value(position):
    message = re.escape(f"index {int(position)} is out of bounds for axis 0 with size 3")
    for a in (A([10, 20, 30]), A([10, 20, 30], dtype=np.uint8), O(1, None, "x")):
        with pytest.raises(IndexError, match=message):
            np.insert(a, int(position), 1)
        with pytest.raises(IndexError, match=message):
            m.func_insert(a, position, 1)
        with pytest.raises(IndexError, match=message):
            Expression().solve("insert(a, i, 1)", {"a": a, "i": position})


@pytest.mark.parametrize("position", BEYOND, ids=repr)
@pytest.mark.parametrize("formula", ["map(a, i, 1)", "filter(a, i)"])
def test_indexing_past_int64_fails_as_numpys(formula, position):
    def numpy_side():
        a = A([10, 20, 30])
        if formula.startswith("map"):
            a[position] = 1
        return a[position]

    with pytest.raises(Exception) as numpy_error:
        numpy_side()
    direct = (lambda: m.func_map(A([10, 20, 30]), position, 1)) if formula.startswith("map") else (
        lambda: m.func_filter(A([10, 20, 30]), position))
    for call in (direct, lambda: Expression().solve(formula, {"a": A([10, 20, 30]), "i": position})):
        with pytest.raises(numpy_error.type, match=re.escape(str(numpy_error.value))):
            call()
