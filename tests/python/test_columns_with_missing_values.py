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
from conftest import outcome
from expression import Expression
from hypothesis import given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import date as dates
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.functions import math
from quorvel.sdk.engines.expression.functions import string as strings
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

CHARS = st.sampled_from("ab AZ\t\x00ßİé\ud800\U0001F600 ")
# None and NaN, and the other plain objects a column read in place holds
# among its texts (numpy's NaN of both widths, a numpy text, an int, a truth,
# ASCII bytes).
MISSING = st.one_of(st.none(), st.just(float("nan")),
                    st.sampled_from([np.float64("nan"), np.float32("nan"), np.str_("t\x00"), 7, True, b"b\x00"]))
ITEMS = st.lists(st.one_of(st.text(CHARS, max_size=6), MISSING), min_size=1, max_size=9)


def strided(array):
    """The same items in a layout the in-place reading does not take."""
    return np.repeat(array, 2, axis=-1)[..., ::2]


def by_steps(value, *steps):
    """The steps as direct calls, each over a strided copy of the last result."""
    for step in steps:
        value = step(strided(value))
    return value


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
        # solve's list (solve refuses bytes), and the column reversed or strided before the steps.
        if not any(type(v) is bytes for v in values):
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


# pandas' dates with a gap, `Series.dt.date.to_numpy()`: the gap is pd.NaT, a
# datetime whose fields read 0001-01-01, and a missing date wherever it is read.
NAT_HOLDERS = {
    "object column of dates": lambda gap: np.array([datetime.date(2024, 1, 2), gap], dtype=object),
    "object column of datetimes": lambda gap: np.array([datetime.datetime(2024, 1, 2, 10, 30), gap], dtype=object),
    "list": lambda gap: [datetime.date(2024, 1, 2), gap],
    "single value": lambda gap: gap,
}


@pytest.mark.parametrize("name, args", DATE_FUNCTIONS + [("cast_string", ()), ("cast_date", ())])
@pytest.mark.parametrize("holder", NAT_HOLDERS)
def test_pandas_nat_is_a_missing_date(name, args, holder):
    from quorvel.sdk.engines.expression.functions import base

    assert pd.Series(pd.to_datetime(["2024-01-02", None])).dt.date.to_numpy()[1] is pd.NaT
    function = dict(base.get_functions())[name]
    original = base.log
    try:
        base.log = Recorder()
        nat, none = NAT_HOLDERS[holder](pd.NaT), NAT_HOLDERS[holder](None)
        assert outcome(lambda: function(nat, *args)) == outcome(lambda: function(none, *args))
        if holder != "list":
            formula = name + "(" + ", ".join(["d"] + [f'"{a}"' for a in args]) + ")"
            assert outcome(lambda: evaluate_expression(formula, {"d": nat})) == \
                   outcome(lambda: evaluate_expression(formula, {"d": none}))
    finally:
        base.log = original


def compare_dates(base, name, args, unit, days):
    column = np.array([np.datetime64("NaT", "s") if d is None else np.datetime64(d) + np.timedelta64(37, "s")
                       for d in days], dtype=f"datetime64[{unit}]")
    function = getattr(dates, "func_" + name)
    for view in (column, column[::-1], column[::2]):
        # The same dates as pandas hands them over, NaT where a date is
        # missing (a datetime subclass whose fields read 0001-01-01): the
        # same results, in an object column and one by one.
        stamps = [pd.Timestamp(d) for d in view]
        objects = np.array([s if s is pd.NaT else s.date() if unit == "D" else s.to_pydatetime() for s in stamps],
                           dtype=object)
        assert outcome(lambda: function(objects, *args)) == outcome(lambda: function(view, *args))
        assert [outcome(lambda: function(item, *args)) for item in objects] == \
               [outcome(lambda: function(item, *args)) for item in view]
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


# ---- every producer of numbers or texts with None marks, every reader -----------------
#
# Each producer below holds its result packed (typed elements beside None
# marks) for each element kind it can hold; each reader then takes that result
# in a formula. The element-by-element road is the same reader over the array
# of the elements the producer's own steps give (numpy's steps, or numpy's
# array of the producer's results for one element at a time), which holds no
# marks.

def each(function, *columns):
    """numpy.array of function's results element by element, each as the host
    value an object array of a typed result holds (numpy's astype(object))."""
    return np.array([host(function(*items)) for items in zip(*columns)])


def host(value):
    return value.item() if isinstance(value, np.generic) else value


def shifted(a, window):
    """shift's steps: numpy.empty_like(a, object) (all None), then the moved
    elements by slice assignment, which makes them host values."""
    n = len(a)
    out = np.empty(n, dtype=object)
    gap = min(abs(window), n)
    if window >= 0:
        out[gap:] = a[:n - gap]
    else:
        out[:n - gap] = a[gap:]
    return out


KINDS = {
    "bool": (st.booleans(), np.bool_),
    "int64": (st.integers(-(2**63), 2**63 - 1), np.int64),
    "uint64": (st.one_of(st.integers(0, 2**64 - 1), st.sampled_from([0, 2**63, 2**64 - 1])), np.uint64),
    "float64": (FLOATS, np.float64),
}


def column(draw, kind, size):
    elements, dtype = KINDS[kind]
    return np.array(draw(st.lists(elements, min_size=size, max_size=size)), dtype=dtype)


@st.composite
def shift_of(draw, kind):
    a = column(draw, kind, draw(st.integers(1, 9)))
    window = draw(st.integers(-3, 3))
    return f"shift(a, {window})", {"a": a}, shifted(a, window), lambda: lists.func_shift(a, window)


@st.composite
def where_np_of(draw, kind):
    """where_np picking between a shifted column and a typed or shifted one of the same kind."""
    a = column(draw, kind, draw(st.integers(1, 9)))
    b = column(draw, kind, len(a))
    c = np.array(draw(st.lists(st.booleans(), min_size=len(a), max_size=len(a))))
    window = draw(st.integers(-2, 2))
    x, y = (f"shift(a, {window})", shifted(a, window)), draw(st.sampled_from([("b", b), ("shift(b, 1)", shifted(b, 1))]))
    if draw(st.booleans()):
        x, y = y, x
    items = np.where(c, x[1], y[1])
    direct = {"b": lambda: b, "shift(b, 1)": lambda: lists.func_shift(b, 1),
              f"shift(a, {window})": lambda: lists.func_shift(a, window)}
    return (f"where_np(c, {x[0]}, {y[0]})", {"a": a, "b": b, "c": c}, items,
            lambda: lists.func_where_np(c, direct[x[0]](), direct[y[0]]()))


# Neither NUL nor a letter whose case mapping grows: one element alone has the
# width of its own text, a column the width of its longest (the chains above
# compare those).
TEXTS = st.lists(st.one_of(st.text(st.sampled_from("ab AZ\té\ud800\U0001F600"), max_size=6), st.none()),
                 min_size=1, max_size=9)


@st.composite
def text_routine_of(draw, name, args):
    """A text routine over a column with None, its default None: texts, lengths or truths."""
    s = pd.Series(draw(TEXTS), dtype=object).to_numpy()
    function = getattr(strings, "func_" + name)
    formula = name + "(" + ", ".join(["s"] + [f'"{a}"' for a in args]) + ")"
    return formula, {"s": s}, each(lambda v: function(v, *args), s), lambda: function(s, *args)


@st.composite
def float_routine_of(draw, name, args):
    """round or cast_float over floats: None where the result is not finite."""
    x = numbers(draw(st.lists(FLOATS, min_size=1, max_size=9)))
    function = getattr(math, "func_" + name)
    formula = name + "(" + ", ".join(["x"] + [str(a) for a in args]) + ")"
    return formula, {"x": x}, each(lambda v: function(v, *args), x), lambda: function(x, *args)


def date_column(draw):
    days = draw(DAYS)
    unit = draw(st.sampled_from(["D", "ns"]))
    # Each value made at the column's unit: numpy deprecates the generic one (a bare NaT).
    return np.array([np.datetime64("NaT", unit) if d is None else np.datetime64(d, unit) for d in days],
                    dtype=f"datetime64[{unit}]")


@st.composite
def date_part_of(draw, name, args):
    """A date part or is_bday over a column with NaT: numbers or truths."""
    d = date_column(draw)
    function = getattr(dates, "func_" + name)
    formula = name + "(" + ", ".join(["d"] + [f'"{a}"' for a in args]) + ")"
    return formula, {"d": d}, each(lambda v: function(v, *args), d), lambda: function(d, *args)


@st.composite
def dates_diff_of(draw):
    d = date_column(draw)
    e = date_column(draw)[:1].repeat(len(d)) if draw(st.booleans()) else date_column(draw)
    e = np.resize(e, len(d))
    return ('dates_diff(d, e, "D")', {"d": d, "e": e},
            each(lambda x, y: dates.func_dates_diff(x, y, "D"), d, e), lambda: dates.func_dates_diff(d, e, "D"))


PRODUCERS = {
    **{f"shift over {kind}": shift_of(kind) for kind in KINDS},
    **{f"where_np over {kind}": where_np_of(kind) for kind in KINDS},
    "upper (texts)": text_routine_of("upper", ()),
    "str_len (int64)": text_routine_of("str_len", ()),
    "find (int64)": text_routine_of("find", ("a",)),
    "is_upper (bool)": text_routine_of("is_upper", ()),
    "round (float64)": float_routine_of("round", (1,)),
    "cast_float (float64)": float_routine_of("cast_float", ()),
    "get_year (int64)": date_part_of("get_year", ()),
    "get_week_of_month (int64)": date_part_of("get_week_of_month", ()),
    "is_bday (bool)": date_part_of("is_bday", ("BR",)),
    "dates_diff (int64)": dates_diff_of(),
}

# What reads a packed result, p in each: the result list and numpy's object
# array themselves, the reductions and the numeric reading behind them,
# where_np, the text routines, and the readers that take its elements as
# values (unpacking).
READERS = ["{p}", "sum({p})", "max({p})", "min({p})", "cumsum({p})", "mean({p})", "round({p}, 1)",
           "cast_float({p})", "where_np(n, {p}, flip({p}))", "where_np(n, {p}, 0)", "at({p}, 0)", "filter({p}, n)",
           "concatenate({p}, {p})", "upper({p})", "str_len({p})", "sort({p})", "unique({p})", "is_in(1, {p})",
           "{p} == 1", "len({p})"]
# The packed result as it is, reversed, and strided.
VIEWS = [("{p}", lambda n: n), ("flip({p})", lambda n: n), ("slice({p}, 1, None, 2)", lambda n: len(range(1, n, 2)))]


@pytest.mark.parametrize("producer", PRODUCERS, ids=list(PRODUCERS))
@settings(max_examples=12)
@given(data=st.data())
def test_every_reader_of_every_packed_result_gives_the_element_by_element_results(producer, data):
    from quorvel.sdk.engines.expression.functions import base

    original = base.log
    base.log = Recorder()  # the date parts' warnings for NaT: compared by the date tests above
    try:
        formula, variables, elements, direct = data.draw(PRODUCERS[producer])
        # The producer itself: numpy's object array of its elements, in a formula and called directly.
        assert outcome(lambda: evaluate_expression(formula, variables)) == outcome(lambda: elements)
        assert outcome(direct) == outcome(lambda: elements)
        for view, length in VIEWS:
            n = np.resize(np.array([True, False, False]), length(len(elements)))
            for reader in READERS:
                packed = reader.format(p=view.format(p=formula))
                plain = reader.format(p=view.format(p="x"))
                given_values = {**variables, "n": n}
                for run in (evaluate_expression, Expression().solve):
                    assert outcome(lambda: run(packed, given_values)) == \
                        outcome(lambda: run(plain, {**given_values, "x": elements})), (packed, run)
    finally:
        base.log = original
