"""Columns with missing values (None, NaN, NaT) through chains of steps inside
a formula: text routines one into another, round and cast_float read by
where_np, date parts and business days over datetime64 columns. Each result,
and each warning logged, must be what the same steps give element by element:
each step a direct call over a layout the in-place reading does not take, its
result handed to the next as a Python object array."""

import datetime

import numpy as np
import pandas as pd
import pytest
from expression import Expression
from hypothesis import given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import date as dates
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.functions import math
from quorvel.sdk.engines.expression.functions import string as strings
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

CHARS = st.sampled_from("ab AZ\t\x00ßİé\ud800\U0001F600 ")
MISSING = st.one_of(st.none(), st.just(float("nan")))
ITEMS = st.lists(st.one_of(st.text(CHARS, max_size=6), MISSING), min_size=1, max_size=9)


def strided(array):
    """The same items in a layout the in-place reading does not take."""
    return np.repeat(array, 2, axis=-1)[..., ::2]


def by_steps(value, *steps):
    """The steps as direct calls, each over a strided copy of the last result."""
    for step in steps:
        value = step(strided(value))
    return value


def outcome(f):
    """f()'s result (dtype, shape, items), or its error's type and text."""
    try:
        result = f()
    except Exception as error:  # noqa: BLE001 - the same failure either way
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        return result.dtype, result.shape, repr(result.tolist())
    return repr(result)


def s(name, *args):
    return lambda value: getattr(strings, "func_" + name)(value, *args)


CHAINS = [
    ("upper(strip(s))", (s("strip"), s("upper"))),
    ("title(strip(s))", (s("strip"), s("title"))),
    ('replace(lower(s), "a", "xy")', (s("lower"), s("replace", "a", "xy"))),
    ('center(upper(s), 7, "*")', (s("upper"), s("center", 7, "*"))),
    ("str_len(upper(s))", (s("upper"), s("str_len"))),
    ('find(swapcase(s), "A")', (s("swapcase"), s("find", "A"))),
    ("is_upper(title(lstrip(s)))", (s("lstrip"), s("title"), s("is_upper"))),
    ("upper(flip(strip(s)))", (s("strip"), np.flip, s("upper"))),
    ("flip(capitalize(rstrip(s)))", (s("rstrip"), s("capitalize"), np.flip)),
]


@pytest.mark.parametrize("formula, steps", CHAINS, ids=[c[0] for c in CHAINS])
@settings(max_examples=30)
@given(items=ITEMS, first=MISSING, last=MISSING)
def test_text_routines_one_into_another_give_the_element_by_element_results(formula, steps, items, first, last):
    engine = Expression()
    for values in (items, [first] + items + [last], [first, last]):
        col = pd.Series(values, dtype=object).to_numpy()
        expected = outcome(lambda: by_steps(col, *steps))
        assert outcome(lambda: evaluate_expression(formula, {"s": col})) == expected
        # solve's list, and the column reversed or strided before the steps.
        assert repr(engine.solve(formula, {"s": col})) == expected[2]
        for view in (col[::-1], col[::2]):
            assert outcome(lambda: evaluate_expression(formula, {"s": view})) == outcome(lambda: by_steps(view, *steps))


@pytest.mark.parametrize("formula, steps", CHAINS[:3], ids=[c[0] for c in CHAINS[:3]])
@settings(max_examples=30)
@given(items=ITEMS)
def test_text_routine_chains_over_many_dimensions(formula, steps, items):
    col = pd.Series(items * 2, dtype=object).to_numpy()
    for shaped in (col.reshape(2, -1), col.reshape(2, 1, -1)[:, :, ::-1]):
        assert outcome(lambda: evaluate_expression(formula, {"s": shaped})) == outcome(lambda: by_steps(shaped, *steps))


FLOATS = st.one_of(st.floats(-1e6, 1e6), st.just(float("nan")), st.just(float("inf")), st.just(-0.0))


def numbers(values):
    return np.array(values, dtype=float)


@pytest.mark.parametrize("precision", [2, 0, -1])
@settings(max_examples=40)
@given(values=st.lists(FLOATS, min_size=1, max_size=40))
def test_round_with_nan_gives_the_general_roads_values(precision, values):
    x = numbers(values)
    # A list takes the wrapper's general road.
    expected = outcome(lambda: math.func_round(values, precision))
    assert outcome(lambda: evaluate_expression(f"round(x, {precision})", {"x": x})) == expected
    assert outcome(lambda: math.func_round(x[::-1], precision)) == outcome(lambda: math.func_round(values[::-1],
                                                                                                   precision))


WHERE = [
    ("where_np(c, round(x, 2), y)", lambda c, x, y: lists.func_where_np(c, math.func_round(x, 2), y)),
    ("where_np(c, y, round(x, 2))", lambda c, x, y: lists.func_where_np(c, y, math.func_round(x, 2))),
    ("where_np(c, round(x, 2), round(y, 1))",
     lambda c, x, y: lists.func_where_np(c, math.func_round(x, 2), math.func_round(y, 1))),
    ("where_np(c, cast_float(x), y)", lambda c, x, y: lists.func_where_np(c, math.func_cast_float(x), y)),
    ("where_np(c, flip(round(x, 2)), y)", lambda c, x, y: lists.func_where_np(c, np.flip(math.func_round(x, 2)), y)),
    ("where_np(c, round(x, 2), 0.5)", lambda c, x, y: lists.func_where_np(c, math.func_round(x, 2), 0.5)),
    ("where_np(c, round(x, 2), 3)", lambda c, x, y: lists.func_where_np(c, math.func_round(x, 2), 3)),
    ("where_np(slice(c, 0, None, 2), slice(round(x, 2), None, None, -2), slice(y, 0, None, 2))",
     lambda c, x, y: lists.func_where_np(c[::2], math.func_round(x, 2)[::-2], y[::2])),
]


@pytest.mark.parametrize("formula, steps", WHERE, ids=[w[0] for w in WHERE])
@settings(max_examples=40)
@given(rows=st.lists(st.tuples(st.booleans(), FLOATS, FLOATS), min_size=1, max_size=40))
def test_where_np_over_numbers_with_none_gives_the_element_by_element_results(formula, steps, rows):
    c = np.array([r[0] for r in rows])
    x, y = numbers([r[1] for r in rows]), numbers([r[2] for r in rows])
    # The direct calls hand where_np Python object arrays, read element by element.
    expected = outcome(lambda: steps(c, x, y))
    assert outcome(lambda: evaluate_expression(formula, {"c": c, "x": x, "y": y})) == expected
    # solve's list holds None for a number that is not finite.
    assert repr(Expression().solve(formula, {"c": c, "x": x, "y": y})) == repr(
        [None if isinstance(v, float) and not np.isfinite(v) else v for v in steps(c, x, y).tolist()])


REDUCED = [("sum", ()), ("max", ()), ("cumsum", ()), ("round", (1,))]


@pytest.mark.parametrize("name, args", REDUCED)
@pytest.mark.parametrize("packed", ["round(x, 2)", "flip(round(x, 0))", "shift(flip(i), 1)"])
@settings(max_examples=30)
@given(values=st.lists(FLOATS, min_size=1, max_size=30))
def test_numbers_with_none_read_by_the_math_functions_as_element_by_element(name, args, packed, values):
    x = numbers(values)
    i = np.arange(len(values), dtype=np.int64) * 3 - 7
    function = getattr(math, "func_" + name)
    formula = name + "(" + ", ".join([packed] + [str(a) for a in args]) + ")"
    made = evaluate_expression(packed, {"x": x, "i": i})  # a Python object array, read element by element
    assert outcome(lambda: evaluate_expression(formula, {"x": x, "i": i})) == outcome(lambda: function(made, *args))


def test_where_np_with_a_number_of_another_kind_keeps_numpys_result():
    x = np.array([150.5, 3.0, np.nan, -200.0, 101.0])
    for formula, expected in [("where_np(x > 100, x, 0)", np.where(x > 100, x, 0)),
                              ("where_np(x > 100, 7, x)", np.where(x > 100, 7, x)),
                              ("where_np(x > 100, flip(x), 0)", np.where(x > 100, x[::-1], 0)),
                              ("where_np(x > 100, 1, 0)", np.where(x > 100, 1, 0))]:
        result = evaluate_expression(formula, {"x": x})
        assert result.dtype == expected.dtype and repr(result.tolist()) == repr(expected.tolist())


class Recorder:
    def __init__(self):
        self.warnings = []

    def warning(self, text):
        self.warnings.append(text)


DAYS = st.lists(st.one_of(st.none(), st.dates(datetime.date(1990, 1, 1), datetime.date(2060, 12, 31))), min_size=1,
                max_size=12)
# get_hour of a date ([D]) is None: a column of missing results only.
DATE_FUNCTIONS = [("get_year", ()), ("get_week_of_month", ()), ("get_hour", ()), ("is_bday", ("BR",)), ("is_bday", ())]


@pytest.mark.parametrize("name, args", DATE_FUNCTIONS)
@pytest.mark.parametrize("unit", ["ns", "D"])
@settings(max_examples=30)
@given(days=DAYS)
def test_date_functions_over_nat_give_the_element_by_element_results_and_warnings(name, args, unit, days):
    from quorvel.sdk.engines.expression.functions import base

    original = base.log
    try:
        compare_dates(base, name, args, unit, days)
    finally:
        base.log = original


def compare_dates(base, name, args, unit, days):
    column = np.array([np.datetime64("NaT", "s") if d is None else np.datetime64(d) + np.timedelta64(37, "s")
                       for d in days], dtype=f"datetime64[{unit}]")
    function = getattr(dates, "func_" + name)
    for view in (column, column[::-1], column[::2]):
        expected_log, log = Recorder(), Recorder()
        base.log = expected_log
        # numpy.array of the results of each element, as vectorize assembles them.
        expected = outcome(lambda: np.array([function(item, *args) for item in view]))
        base.log = log
        assert outcome(lambda: function(view, *args)) == expected
        assert log.warnings == expected_log.warnings
        log.warnings.clear()
        formula = name + "(" + ", ".join(["d"] + ['"' + a + '"' for a in args]) + ")"
        assert outcome(lambda: evaluate_expression(formula, {"d": view})) == expected
        assert log.warnings == expected_log.warnings
