"""numpy's unsigned integers through the engine: uint64 scalars, lists of
them and uint64 arrays keep their values under numpy 2's rules (NEP 50
promotion, exact comparison with int64), and where numpy would wrap the
engine raises OverflowError instead. The narrower unsigned types are widened
to int64 on entry, so they answer as numpy does for that widened array."""

import itertools
import operator
import re

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from conftest import outcome
from expression import Expression
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.functions import math
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::DeprecationWarning")

engine = Expression()
solve = engine.solve

TOP = 2**64 - 1


class PythonRoad(Expression):
    """Takes the road written in Python: any subclass does."""


# ---- the reported cases -------------------------------------------------------------

@pytest.mark.parametrize("formula, args, expected", [
    ("a", {"a": np.uint64(TOP)}, TOP),
    ("a", {"a": [np.uint64(TOP)]}, [TOP]),
    ("a", {"a": np.array([TOP, 2**63, 0], dtype=np.uint64)}, [TOP, 2**63, 0]),
    ("a - 1", {"a": np.uint64(2**63 + 5)}, 2**63 + 4),
    ("a + 1", {"a": np.uint64(2**63)}, 2**63 + 1),
    ("a", {"a": np.uint32(2**32 - 1)}, 2**32 - 1),
    # Division results that are scalars are host floats, as for every numpy number.
    ("a // 1", {"a": np.uint64(TOP)}, float(TOP)),
    ("a // 2", {"a": np.array([TOP], dtype=np.uint64)}, [TOP // 2]),
    ("a - [1, 2, 3]", {"a": np.uint64(TOP)}, (np.uint64(TOP) - np.array([1, 2, 3])).tolist()),
    ("a == b", {"a": np.uint64(2**53 + 1), "b": np.int64(2**53)}, False),
    ("a > -1", {"a": np.uint64(0)}, True),
    ("a in [b]", {"a": np.uint64(TOP), "b": TOP}, True),
    ("+a", {"a": np.uint64(TOP)}, TOP),
    ("-a", {"a": np.uint64(0)}, 0),
])
def test_uint64_values_keep_their_values(formula, args, expected):
    result = solve(formula, args)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("formula, args", [
    # numpy wraps each of these modulo 2**64.
    ("--a", {"a": np.uint64(TOP)}),
    ("-a", {"a": np.array([0, 1], dtype=np.uint64)}),
    ("a + 1", {"a": np.uint64(TOP)}),
    ("a - 1", {"a": np.array([0], dtype=np.uint64)}),
    ("a * a", {"a": np.uint64(2**32)}),
    ("sum(a)", {"a": np.array([TOP, 1], dtype=np.uint64)}),
    # numpy 2 refuses an int that uint64 cannot hold.
    ("a + -1", {"a": np.uint64(3)}),
])
def test_uint64_wrapping_raises(formula, args):
    with pytest.raises(OverflowError):
        solve(formula, args)


@pytest.mark.parametrize("road", [Expression, PythonRoad])
@pytest.mark.parametrize("value", [[2**63, 1, 0], [TOP, 2**63], [2**63, -1], [2**64, 1]])
def test_lists_of_big_ints_are_numpys_arrays_on_both_roads(road, value):
    result = road().solve("a", {"a": value})
    expected = np.array(value).tolist()
    assert result == expected and [type(v) for v in result] == [type(v) for v in expected]


@pytest.mark.parametrize("count", [-(10**30), 10**30, np.uint64(TOP), np.uint64(2**63)])
def test_text_repetition_by_a_count_past_an_index_raises(count):
    with pytest.raises(OverflowError) as caught:
        solve('a * "b"', {"a": count})
    with pytest.raises(OverflowError) as python:
        "b" * count
    assert str(caught.value) == str(python.value)


def test_text_repetition_by_a_uint64_count():
    assert solve('a * "ab"', {"a": np.uint64(3)}) == "ababab"


# ---- operators against numpy ------------------------------------------------------

OPERATORS = {
    "+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "//": operator.floordiv,
    "%": operator.mod, "==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le,
    ">": operator.gt, ">=": operator.ge,
}
WRAPPING = {"+", "-", "*"}
DIVISIONS = {"/", "//", "%"}

uint64s = st.one_of(st.integers(0, 2**64 - 1), st.sampled_from([0, 1, 2**63 - 1, 2**63, 2**63 + 1, TOP]))
int64s = st.integers(-(2**63), 2**63 - 1)
small_ints = st.integers(-5, 5)


@st.composite
def uint64_operand(draw, size):
    """A uint64 value as callers hand it over: an array (maybe a reversed or
    strided view), a numpy scalar, or a list of numpy scalars."""
    values = draw(st.lists(uint64s, min_size=size, max_size=size))
    form = draw(st.sampled_from(["array", "reversed", "strided", "scalar", "list"]))
    if form == "scalar":
        return np.uint64(values[0])
    if form == "list":
        return [np.uint64(v) for v in values]
    if form == "reversed":
        return np.array(values[::-1], dtype=np.uint64)[::-1]
    if form == "strided":
        return np.array([x for v in values for x in (v, 7)], dtype=np.uint64)[::2]
    return np.array(values, dtype=np.uint64)


@st.composite
def other_operand(draw, size):
    """What meets a uint64 value: another, an int64 or float64 or bool array,
    a narrow unsigned array (widened to int64 on entry), a host int or float."""
    kind = draw(st.sampled_from(["uint64", "int64", "float64", "bool", "uint8", "uint32", "int", "small", "float"]))
    if kind == "uint64":
        return draw(uint64_operand(size))
    if kind == "int64":
        return np.array(draw(st.lists(int64s, min_size=size, max_size=size)), dtype=np.int64)
    if kind == "float64":
        return np.array(draw(st.lists(st.floats(-1e20, 1e20), min_size=size, max_size=size)))
    if kind == "bool":
        return np.array(draw(st.lists(st.booleans(), min_size=size, max_size=size)))
    if kind in ("uint8", "uint32"):
        top = 2**8 - 1 if kind == "uint8" else 2**32 - 1
        return np.array(draw(st.lists(st.integers(0, top), min_size=size, max_size=size)), dtype=kind)
    if kind == "int":
        return draw(st.one_of(uint64s, st.integers(-(2**65), 2**65)))
    if kind == "small":
        return draw(small_ints)
    return draw(st.floats(-1e20, 1e20))


def as_numpy(v):
    """The operand as numpy meets it inside the engine: lists as arrays,
    narrow integer arrays widened to int64."""
    if isinstance(v, list):
        return np.array(v)
    if isinstance(v, np.ndarray) and v.dtype.kind in "iu" and v.dtype.itemsize < 8:
        return v.astype(np.int64)
    return v


def exact(v):
    if isinstance(v, (np.ndarray, list)):
        return np.array([int(x) for x in np.asarray(v).ravel()], dtype=object)
    return int(v)


def numpy_answer(symbol, left, right):
    """What the engine gives: numpy's value with the engine's rules on top (a
    wrap raises OverflowError, a division maps non-finite results to 0.0 and
    gives a host float for a scalar), or the class numpy raises."""
    a, b = as_numpy(left), as_numpy(right)
    try:
        with np.errstate(all="ignore"):
            result = OPERATORS[symbol](a, b)
    except Exception as error:  # noqa: BLE001  (the class is what is compared)
        return type(error)
    result_array = np.asarray(result)
    if symbol in WRAPPING and result_array.dtype.kind in "iu":
        operands_exact = [exact(x) for x in (a, b)]
        truth = OPERATORS[symbol](*operands_exact)
        if (np.asarray(truth, dtype=object).ravel() != result_array.astype(object).ravel()).any():
            return OverflowError
    if symbol in DIVISIONS:
        if result_array.dtype.kind == "f":
            result_array = np.where(np.isfinite(result_array), result_array, 0.0)
        if result_array.ndim == 0:
            return float(result_array)
    if isinstance(result, np.ndarray):
        return result_array.tolist()
    return result_array.item()


@settings(max_examples=300, deadline=None)
@given(st.integers(1, 4).flatmap(lambda n: st.tuples(uint64_operand(n), other_operand(n))),
       st.sampled_from(sorted(OPERATORS)), st.booleans())
def test_operators_follow_numpy(operands, symbol, swap):
    left, right = operands if not swap else operands[::-1]
    expected = numpy_answer(symbol, left, right)
    try:
        got = solve(f"a {symbol} b", {"a": left, "b": right})
    except Exception as error:  # noqa: BLE001
        assert isinstance(expected, type) and isinstance(error, expected), (expected, error)
        return
    assert not isinstance(expected, type), (expected, got)
    assert got == expected, (got, expected)
    assert type(got) is type(expected)
    if isinstance(got, list):
        assert [type(x) for x in got] == [type(x) for x in expected]


# ---- functions against numpy -----------------------------------------------------

@settings(max_examples=150, deadline=None)
@given(st.lists(uint64s, min_size=1, max_size=8), st.sampled_from(["array", "list", "reversed"]))
def test_functions_follow_numpy(values, form):
    a = np.array(values, dtype=np.uint64)
    given_value = {"array": a, "list": [np.uint64(v) for v in values], "reversed": a[::-1].copy()[::-1]}[form]
    checks = {
        "abs(a)": np.fabs(a).tolist(),
        "round(a)": np.round(a).tolist(),
        "max(a)": np.nanmax(a).item(),
        "min(a)": np.nanmin(a).item(),
        "sort(a)": np.sort(a).tolist(),
        'sort(a, "desc")': np.sort(a)[::-1].tolist(),
        "unique(a)": list(dict.fromkeys(values)),
        "mean(a)": np.mean(a).item(),
    }
    for formula, expected in checks.items():
        got = solve(formula, {"a": given_value})
        assert got == expected and type(got) is type(expected), (formula, got, expected)
        if isinstance(got, list):
            assert all(type(x) is type(y) for x, y in zip(got, expected)), formula
    total = sum(values)
    if total <= TOP:
        assert solve("sum(a)", {"a": given_value}) == total
    else:
        with pytest.raises(OverflowError):
            solve("sum(a)", {"a": given_value})


@pytest.mark.parametrize("call, expected", [
    (lambda: math.func_sum(np.array([TOP - 1, 1], dtype=np.uint64)), np.uint64(TOP)),
    (lambda: math.func_max(np.array([TOP, 1], dtype=np.uint64)), np.uint64(TOP)),
    (lambda: math.func_round(np.array([TOP], dtype=np.uint64)), np.array([TOP], dtype=np.uint64)),
    (lambda: math.func_round(np.array([15, 25], dtype=np.uint64), -1), np.array([20, 20], dtype=np.uint64)),
    (lambda: math.func_cumsum(np.array([2**63, 2**62], dtype=np.uint64)), np.array([2**63, 2**63 + 2**62], dtype=np.uint64)),
    (lambda: math.func_square(np.array([2**32 - 1], dtype=np.uint64)), np.array([(2**32 - 1) ** 2], dtype=np.uint64)),
    (lambda: math.func_sign(np.array([0, TOP], dtype=np.uint64)), np.array([0, 1], dtype=np.uint64)),
    (lambda: math.func_diff(np.array([1, TOP], dtype=np.uint64)), np.array([TOP - 1], dtype=np.uint64)),
    (lambda: math.func_median(np.array([TOP, 1, 2**63], dtype=np.uint64)), np.float64(2**63)),
    (lambda: lists.func_sort(np.array([TOP, 0, 2**63], dtype=np.uint64)), np.array([0, 2**63, TOP], dtype=np.uint64)),
    (lambda: lists.func_unique(np.array([TOP, TOP, 1], dtype=np.uint64)), np.array([TOP, 1], dtype=np.uint64)),
    (lambda: lists.func_sort(np.array([[TOP, 0], [5, 2**63]], dtype=np.uint64)),
     np.array([[0, TOP], [5, 2**63]], dtype=np.uint64)),
    # pandas reads ints past int64 as uint64 when none is negative.
    (lambda: math.func_sum([2**63, 1]), np.uint64(2**63 + 1)),
    # Joined with objects, the elements become the host ints they equal.
    (lambda: lists.func_append(np.array([TOP, 1], dtype=np.uint64), np.array([None], dtype=object)),
     np.append(np.array([TOP, 1], dtype=np.uint64), np.array([None], dtype=object))),
])
def test_direct_calls_keep_uint64(call, expected):
    result = call()
    assert type(result) is type(expected)
    if isinstance(expected, np.ndarray):
        assert result.dtype == expected.dtype and result.tolist() == expected.tolist()
    else:
        assert result == expected


@pytest.mark.parametrize("call", [
    lambda: math.func_round(np.array([TOP], dtype=np.uint64), -1),  # numpy rounds up past 2**64 and wraps to 0
    lambda: math.func_diff(np.array([5, 1], dtype=np.uint64)),
    lambda: math.func_cumsum(np.array([TOP, 1], dtype=np.uint64)),
])
def test_direct_calls_raise_where_numpy_wraps(call):
    with pytest.raises(OverflowError):
        call()


# ---- writes into uint64 arrays ------------------------------------------------------

MASK = np.array([True, False, True])


def numpy_write(a, value):
    try:
        a[MASK] = value
    except Exception as error:  # noqa: BLE001
        return type(error)
    return a.tolist()


@settings(max_examples=100, deadline=None)
@given(st.lists(uint64s, min_size=3, max_size=3),
       st.one_of(uint64s, st.integers(-(2**65), 2**65), st.floats(0, 1.8e19), st.builds(np.uint64, uint64s)))
def test_writes_into_uint64_arrays_follow_numpy(values, value):
    expected = numpy_write(np.array(values, dtype=np.uint64), value)
    a = np.array(values, dtype=np.uint64)
    try:
        result = solve("map(a, m, v)", {"a": a, "m": MASK, "v": value})
    except Exception as error:  # noqa: BLE001
        assert isinstance(expected, type) and isinstance(error, expected), (expected, error)
        assert a.tolist() == values
        return
    assert result == expected


# ---- uint64 positions -------------------------------------------------------------

@pytest.mark.parametrize("index", [
    np.uint64(1), np.uint64(2**63), 2**63, -(2**63) - 1, np.array([2, 0], dtype=np.uint64),
    np.array([3], dtype=np.uint64), np.array([2**63], dtype=np.uint64), np.array([], dtype=np.uint64),
    np.array([0, 9, 2, 9, 1], dtype=np.uint64)[::2], np.array([[2, 0], [1, 1]], dtype=np.uint64),
    np.array([2, 0], dtype=np.uint8), np.array([2**63, 1], dtype=np.uint64)[::-1],
])
def test_uint64_positions_index_as_numpys(index):
    a = np.array([10, 20, 30])
    try:
        expected = a[index]
    except Exception as error:  # noqa: BLE001
        with pytest.raises(type(error)):
            lists.func_filter(a, index)
        return
    result = lists.func_filter(a, index)
    assert np.asarray(result).tolist() == np.asarray(expected).tolist()


def test_uint64_positions_past_int64_are_out_of_bounds():
    # numpy casts the positions to intp, so 2**64 - 1 wraps to -1 and picks the last element.
    with pytest.raises(IndexError, match="index 18446744073709551615 is out of bounds"):
        lists.func_filter(np.array([10, 20, 30]), np.array([TOP], dtype=np.uint64))


def test_uint64_positions_past_int64_are_out_of_bounds_for_delete_too():
    with pytest.raises(IndexError, match="index 18446744073709551615 is out of bounds for axis 0 with size 3"):
        lists.func_delete(np.array([10, 20, 30]), np.array([1, TOP], dtype=np.uint64))


# ---- uint64 indices of the list functions -------------------------------------------

def u64(*values):
    return np.array(values, dtype=np.uint64)


COLUMN = u64(3, 1, 2, 5)
# Each index-taking list function with a uint64 index, and numpy's answer for it.
INDEXED = [
    ("delete(a, i)", np.uint64(1), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", u64(1, 2), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", u64(3, 3, 0), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", u64(), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", u64(2).reshape(1, 1), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", np.array(1, dtype=np.uint64), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", [np.uint64(0), np.uint64(3)], lambda a, i: np.delete(a, i)),
    ("delete(a, i)", np.uint64(4), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", np.uint64(TOP), lambda a, i: np.delete(a, i)),
    ("delete(a, i)", 2**64, lambda a, i: np.delete(a, i)),
    ("delete(a, i)", -(2**63) - 1, lambda a, i: np.delete(a, i)),
    ("filter(a, i)", u64(3, 0, 3), lambda a, i: a[i]),
    ("map(a, i, 7)", u64(0, 2), lambda a, i: np.where(np.isin(np.arange(len(a)), i), 7, a).astype(a.dtype)),
    ("at(a, i)", np.uint64(2), lambda a, i: a[int(i)]),
    ("insert(a, i, 9)", np.uint64(1), lambda a, i: np.insert(a, int(i), 9)),
    ("slice(a, i)", np.uint64(1), lambda a, i: a[int(i):]),
    ("roll(a, i)", np.uint64(1), lambda a, i: np.roll(a, int(i))),
    ("tile(a, i)", np.uint64(2), lambda a, i: np.tile(a, int(i))),
    ("repeat(a, i)", np.uint64(2), lambda a, i: np.repeat(a, int(i))),
    ("resize(a, i)", np.uint64(6), lambda a, i: np.resize(a, int(i))),
    ("top(a, i)", np.uint64(2), lambda a, i: np.sort(a)[::-1][:int(i)]),
]


@pytest.mark.parametrize("formula, index, numpy_steps", INDEXED, ids=[f"{f} {i!r}" for f, i, _ in INDEXED])
def test_list_functions_take_uint64_indices_as_numpy(formula, index, numpy_steps):
    name = formula.split("(")[0]
    function = get_functions()[name]
    args = [COLUMN.copy() if a == "a" else index if a == "i" else int(a)
            for a in formula[len(name) + 1:-1].split(", ")]
    calls = [lambda: function(*args)]
    # solve takes one-dimensional arrays only.
    if not isinstance(index, np.ndarray) or index.ndim == 1:
        calls.append(lambda: solve(formula, {"a": COLUMN.copy(), "i": index}))
    try:
        expected = numpy_steps(COLUMN.copy(), index)
    except IndexError as error:
        for call in calls:
            with pytest.raises(IndexError) as caught:
                call()
            assert str(caught.value) == str(error)
        return
    direct = calls[0]()
    assert np.asarray(direct).tolist() == np.asarray(expected).tolist()
    assert np.asarray(direct).dtype == np.asarray(expected).dtype
    if len(calls) > 1:
        assert calls[1]() == np.asarray(expected).tolist()


# ---- uint64 behind None marks -------------------------------------------------------

# shift with its default fill gives objects: the host ints the uint64 values
# equal, with None in the gap, as numpy.empty_like(a, object) and slice
# assignment give; what reads them takes them as those ints.
REPORTED_SHIFTS = [
    ("shift(a, 1)", [3, 1, 2], lambda F, a: F["shift"](a, 1), [None, 3, 1]),
    ("sum(shift(a, 1))", [3, 1, 2], lambda F, a: F["sum"](F["shift"](a, 1)), 4.0),
    ("round(shift(a, 0))", [300, 2, 1000], lambda F, a: F["round"](F["shift"](a, 0)), [300, 2, 1000]),
    ("cumsum(shift(a, 0))", list(range(1, 2001)), lambda F, a: F["cumsum"](F["shift"](a, 0)),
     list(itertools.accumulate(range(1, 2001)))),
    ("shift(a, -1)", [TOP, 2**63, 0], lambda F, a: F["shift"](a, -1), [2**63, 0, None]),
    ("max(shift(a, 0))", [TOP, 2**63], lambda F, a: F["max"](F["shift"](a, 0)), TOP),
    ("cumsum(shift(a, 0))", [2**63, 1], lambda F, a: F["cumsum"](F["shift"](a, 0)), [2**63, 2**63 + 1]),
    ("where_np(a > 1, shift(a, 1), a)", [3, 1, TOP],
     lambda F, a: F["where_np"](a > 1, F["shift"](a, 1), a), [None, 1, 1]),
]


@pytest.mark.parametrize("formula, values, direct, expected", REPORTED_SHIFTS, ids=[r[0] for r in REPORTED_SHIFTS])
def test_shift_over_uint64_keeps_its_values(formula, values, direct, expected):
    a = np.array(values, dtype=np.uint64)
    result = solve(formula, {"a": a})
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, list):
        assert [type(x) for x in result] == [type(x) for x in expected]
    called = direct(get_functions(), a)
    assert np.asarray(called).tolist() == expected
    # The same column, as the host ints it holds, takes the road element by element.
    assert solve(formula, {"a": a.astype(object)}) == result


# Functions of the math, list and logic modules wrapped around a shifted
# uint64 column (numbers with None marks), s in each.
AROUND_SHIFT = [
    *[name + "(s)" for name in (
        "abs", "absmax", "cbrt", "ceil", "cumprod", "cumsum", "diff", "drop_nan", "exp", "fix", "floor", "log",
        "log10", "log2", "max", "mean", "median", "min", "prod", "rint", "round", "round_down", "round_up", "sign",
        "sqrt", "square", "std", "sum", "var", "cast_float", "all", "any", "len", "count", "unique", "sort",
        "flip", "first", "last", "exists", "is_empty")],
    "round(s, -1)", "percentile(s, 50)", "quantile(s, 0.5)", "clip(s, 0, 5)", "power(s, 2)", "ma(s, 2)",
    "top(s, 2)", "bottom(s, 2)", "at(s, 1)", "roll(s, 1)", "slice(s, 1)", "concatenate(s, s)", "append(s, 1)",
    "delete(s, 0)", "insert(s, 0, 7)", "tile(s, 2)", "repeat(s, 2)", "resize(s, 5)", "shift(s, 1)",
    "filter(s, m)", "map(s, m, 0)", "where_np(m, s, 0)", "where_np(m, s, a)", "where_np(m, s, flip(s))",
    "is_in(3, s)", "contains(s, 3)", "s == 3", "upper(s)", "str_len(s)",
]


@pytest.mark.parametrize("template", AROUND_SHIFT)
@settings(max_examples=25, deadline=None)
@given(values=st.lists(uint64s, min_size=1, max_size=8), window=st.integers(-3, 3), data=st.data())
def test_functions_around_a_shifted_uint64_column_read_it_as_its_ints(template, values, window, data):
    a = np.array(values, dtype=np.uint64)
    m = np.array(data.draw(st.lists(st.booleans(), min_size=len(values), max_size=len(values))))
    formula = re.sub(r"\bs\b", f"shift(a, {window})", template)
    # The same column as the host ints it holds: shifted and read element by element.
    for run in (solve, evaluate_expression):
        assert outcome(lambda: run(formula, {"a": a, "m": m})) == \
            outcome(lambda: run(formula, {"a": a.astype(object), "m": m}))
