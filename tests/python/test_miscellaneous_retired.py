"""The retired functions of the miscellaneous module: display and the
operator-table filters."""

import numpy as np
import pytest
from expression import Expression
from hypothesis import given
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import miscellaneous as m

from conftest import LogRecorder, check, objects

MESSAGES = {
    "display": "Expression Engine 'display' is deprecated, just remove the function.",
    "conditional_display": "Expression Engine 'conditional_display' is deprecated, use 'conditional' or 'map'",
    "where": "Expression Engine 'where' is deprecated, use 'filter'.",
    "sum_where": "Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'.",
    "count_where": "Expression Engine 'count_where' is deprecated, use 'filter' and 'len'",
}


@pytest.fixture
def log(monkeypatch):
    recorder = LogRecorder()
    monkeypatch.setattr(m, "log", recorder)
    return recorder


@pytest.mark.parametrize("function, args, expected", [
    ("display", (None,), None),
    ("display", (12345,), 12345),
    ("display", ("20230606",), "20230606"),
    ("display", (np.array([1, 2, 3]),), np.array([1, 2, 3])),
    ("conditional_display", (10, ">", 5, "greater"), "greater"),
    ("conditional_display", (10, "<", 5, "less"), 10),
    ("conditional_display", (10, ">", 5, 0), 0),
    ("conditional_display", ([10], ">", 5, "x"), "x"),
    ("where", (np.array([]), ">", 1), np.array([])),
    ("where", (objects(1, None, 3), "!=", None), objects(1, 3)),
    ("where", ([1, None, 3], "!=", None), objects(1, 3)),
    ("where", (np.array([1, 2, 3]), ">", 1), np.array([2, 3])),
    ("where", (np.array([1, 2, 3]), "<=", 2), np.array([1, 2])),
    ("where", (np.array([1, 2, 3]), ">", 1, np.array(["a", "b", "c"])), np.array(["b", "c"])),
    ("where", (np.array([1, 2, 3]), ">", 1, ["a", "b", "c"]), np.array(["b", "c"])),
    ("where", (np.array(["a", "x", "c"]), "in", "a, b, c, d, e"), np.array(["a", "c"])),
    ("where", (np.array([1, 2]), "in", "1"), np.array([], dtype=np.int64)),
    ("where", (np.array(["", "a"]), "in", ""), np.array([""])),
    ("sum_where", (np.array([]), ">", 3), 0.0),
    ("sum_where", ([1, 2, 3, 4, 5], ">", 3), 9.0),
    ("sum_where", (np.array([1, 2, 3, 4, 5]), ">", 3), 9.0),
    ("sum_where", (np.array([1, 2, 3, 4, 5]), ">", 3, [6, 7, 8, 9, 10]), 19.0),
    ("sum_where", (np.array([1, 2, 3, 4, 5]), ">", 3, np.array([6, 7, 8, 9, 10])), 19.0),
    ("sum_where", (np.array([1, 2, 3, 4, 5]), ">", 10), 0.0),
    ("sum_where", (np.array([1, 2, 3, 4, 5]), "<=", 10), 15.0),
    ("count_where", (np.array([]), "<=", 3), 0),
    ("count_where", (np.array([1, 2, 3, 4, 5]), ">", 2), 3),
    ("count_where", (np.array([1, 2, 3, 4, 5]), "!=", 2), 4),
    ("count_where", (np.array([1, 2, 3, 4, 5]), "<=", 3), 3),
    ("count_where", (5, ">", 3), 1),
    ("count_where", (5, "<", 3), 0),
    ("count_where", (np.array(["a", "x", "c"]), "in", "a,c"), 2),
])
def test_retired_functions(log, function, args, expected):
    check(getattr(m, f"func_{function}")(*args), expected)
    assert log.deprecations == [MESSAGES[function]]


@pytest.mark.parametrize("operator, operand, replacement, expected", [
    (">", 2, 10, [1, 2, 10]),
    ("!=", 2, 5, [5, 2, 5]),
    ("<=", 2, 2, [2, 2, 3]),
    ("=", 2, 7.9, [1, 7, 3]),
])
def test_conditional_display_changes_the_array_in_place(log, operator, operand, replacement, expected):
    array = np.array([1, 2, 3])
    result = m.func_conditional_display(array, operator, operand, replacement)
    assert array.tolist() == expected and result.tolist() == expected and result.dtype == np.int64


def test_conditional_display_gives_the_empty_cell_without_a_replacement(log):
    assert m.func_conditional_display(10, ">", 5) is m.ENGINES_EMPTY_CELL
    # An array without dimensions is an array: numpy's masked assignment of None into its integer.
    with pytest.raises(TypeError, match="not 'NoneType'"):
        m.func_conditional_display(np.array(10), ">", 5)
    # A 0-d array is an array: None is written into it, as numpy's assignment writes it.
    cell = np.array(10, dtype=object)
    assert m.func_conditional_display(cell, ">", 5) is cell and cell.item() is None
    assert m.func_conditional_display(10, "<", 5) == 10
    # A mapping is no result value: the output validation refuses it.
    with pytest.raises(ValueError, match="Invalid type for scalar argument"):
        Expression().solve('conditional_display(x, ">", 5)', {"x": 10})


@pytest.mark.parametrize("function, args, kind, message", [
    ("conditional_display", (10, "==", 5, "x"), KeyError, "'=='"),
    ("where", (np.array([1]), "==", 1), KeyError, "'=='"),
    ("sum_where", (np.array([1]), " >", 1), KeyError, "' >'"),
    ("count_where", (np.array([1]), "==", 1), KeyError, "'=='"),
    ("where", (5, ">", 1), TypeError, "descriptor '__gt__' requires a 'numpy.ndarray' object but received a 'int'"),
    ("where", (np.array(["a"]), "in", None), AttributeError, "'NoneType' object has no attribute 'split'"),
    ("count_where", (5, "in", "5"), TypeError, "iteration over a 0-d array"),
    ("sum_where", (np.array([1, 2]), ">", 0, [1]), IndexError,
     "boolean index did not match indexed array along axis 0; size of axis is 1 but size of corresponding "
     "boolean axis is 2"),
    ("conditional_display", ([1, 2], ">", 0, "x"), ValueError, None),
    ("conditional_display", (np.array([1, 2]), ">", 0, "x"), ValueError, None),
    ("where", (np.array([1]), [">"], 1), TypeError, "unhashable type: 'list'"),
    ("sum_where", (np.array([10**400, 1], dtype=object), ">", 0), OverflowError, "int too large to convert to float"),
])
def test_failures_are_logged_first(log, function, args, kind, message):
    with pytest.raises(kind) as error:
        getattr(m, f"func_{function}")(*args)
    if message is not None:
        assert str(error.value) == message
    assert log.deprecations == [MESSAGES[function]]


def test_argument_count_fails_before_logging(log):
    with pytest.raises(TypeError):
        m.func_where(np.array([1]), ">")
    assert log.deprecations == []


OPERATORS = {"=": np.ndarray.__eq__, "!=": np.ndarray.__ne__, ">": np.ndarray.__gt__, "<": np.ndarray.__lt__,
             ">=": np.ndarray.__ge__, "<=": np.ndarray.__le__}


@given(st.lists(st.floats(-1e6, 1e6, allow_nan=False) | st.integers(-50, 50), max_size=300),
       st.sampled_from(sorted(OPERATORS)), st.integers(-50, 50))
def test_filters_agree_with_numpy(values, operator, operand):
    array = np.array(values, dtype=np.float64)
    mask = OPERATORS[operator](array, operand)
    assert m.func_count_where(array, operator, operand) == len(array[mask])
    assert m.func_sum_where(array, operator, operand) == float(np.sum(array[mask]))
    if len(array):
        check(m.func_where(array, operator, operand), array[mask])


def test_operator_table_and_empty_cell():
    assert list(m.ENGINES_OPERATORS) == ["=", "!=", ">", "<", ">=", "<=", "in"]
    assert m.ENGINES_OPERATORS[">"](np.array([1, 5]), 2).tolist() == [False, True]
    assert m.ENGINES_OPERATORS["in"](np.array(["a", "x", "c"]), "a, b, c, d, e").tolist() == [True, False, True]
    assert m._in_operator(np.array([1, 2]), "1").tolist() == [False, False]
    assert m._in_operator(np.array(["", "a"]), "").tolist() == [True, False]
    assert m.ENGINES_EMPTY_CELL == {"value": "-", "format": "S"}


def test_a_sum_beyond_the_float_range_fails_as_float_does_in_formulas(log):
    from expression import Expression

    with pytest.raises(OverflowError, match="^int too large to convert to float$"):
        Expression().solve('sum_where(x, ">", 0)', {"x": [10**400, 1]})
