"""A `Date` equals the `DateTime` at 00:00:00 UTC of its day, and the two
hash alike, as the date component's own `==` and `hash` say. `==`, `!=`,
`in`, `is_in`, `contains` and `unique` follow that rule for single values,
object arrays and numpy date arrays of every unit ([D] and coarser read as
dates, finer ones as date-times, NaT as None), in formulas and in direct
calls; the date classes themselves are the oracle."""
import datetime
import logging

import numpy as np
import pytest
from expression import Expression
from hypothesis import example, given
from hypothesis import strategies as st
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression.functions.date import func_dates_diff
from quorvel.sdk.engines.expression.functions.list import func_unique
from quorvel.sdk.engines.expression.functions.logic import func_contains, func_is_in
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

UNITS = ["Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns"]
COARSE = {"Y", "M", "W", "D"}

# Midnights, moments within a day, the last microsecond before a midnight,
# NaT, repeats and a day before 1970; each unit cuts them as numpy does.
MOMENTS = ["2024-05-01T00:00", "2024-05-01T10:20:30.123456789", None, "2024-04-30T23:59:59.999999999",
           "2024-05-02T00:00", "2024-01-01T00:00", "2024-05-01T00:00", None, "1960-03-01T00:00",
           "2024-05-01T00:00:00.000000001"]


def column(unit, moments=MOMENTS):
    values = np.array([np.datetime64("NaT", "ns") if m is None else np.datetime64(m, "ns") for m in moments],
                      dtype="datetime64[ns]")
    return values.astype(f"datetime64[{unit}]")


def as_date_class(value):
    """A numpy date as the date component has it: numpy's own reading of the
    day or of the microsecond."""
    if np.isnat(value):
        return None
    if np.datetime_data(value.dtype)[0] in COARSE:
        day = value.astype("datetime64[D]").astype(object)
        return Date(day.year, day.month, day.day)
    moment = value.astype("datetime64[us]").astype(object)
    return DateTime(moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second,
                    moment.microsecond)


def elements(values):
    return [as_date_class(v) for v in values]


def text(value):
    """A date value as a formula's result shows it."""
    if value is None:
        return None
    return value.strftime("%Y%m%d" if type(value) is Date else "%Y%m%d %H:%M:%S")


def first_of_each(values):
    """Python's distinct values in order of first appearance, by hash and ==."""
    return list(dict.fromkeys(values))


@pytest.fixture(autouse=True)
def quiet():
    logging.disable(logging.WARNING)
    yield
    logging.disable(logging.NOTSET)


# --- Single values -----------------------------------------------------------------------------

DAY_TEXTS = ["20240501", "20240501 00:00:00", "20240501 00:00:01", "20240430 23:59:59", "20240502",
             "20240502 00:00:00"]


def read(text_):
    return (Date if len(text_) == 8 else DateTime).strptime(text_)


@pytest.mark.parametrize("left", DAY_TEXTS)
@pytest.mark.parametrize("right", DAY_TEXTS)
def test_single_dates_compare_as_the_date_classes_do(left, right):
    a, b = read(left), read(right)
    equal = a == b
    assert (hash(a) == hash(b)) or not equal
    engine = Expression()
    names = {"x": left, "y": right}
    for formula, expected in [
        ("cast_date(x) == cast_date(y)", equal), ("cast_date(x) != cast_date(y)", not equal),
        ("cast_date(x) in [cast_date(y)]", equal), ("cast_date(x) not in [cast_date(y)]", not equal),
        ("cast_date(x) in [cast_date(y), 1, None]", equal),
        ("is_in(cast_date(x), [cast_date(y)])", equal), ("contains([cast_date(y)], cast_date(x))", equal),
        ("len(unique([cast_date(x), cast_date(y)]))", 1 if equal else 2),
    ]:
        assert engine.solve(formula, names) == expected, formula
    # The classes themselves, handed over as they are.
    assert evaluate_expression("a == b", {"a": a, "b": b}) is equal
    assert evaluate_expression("a != b", {"a": a, "b": b}) is (not equal)
    assert evaluate_expression("a in [b]", {"a": a, "b": b}) is equal
    assert evaluate_expression("a in c", {"a": a, "c": np.array([b, None], dtype=object)}) is equal
    assert func_is_in(a, [b]) is equal
    assert func_is_in(np.array([a], dtype=object), np.array([b], dtype=object)).tolist() == [equal]
    assert func_contains(np.array([None, b], dtype=object), a) is equal
    assert func_unique(np.array([a, b, a], dtype=object)).tolist() == first_of_each([a, b, a])


@pytest.mark.parametrize("left, right", [
    ('cast_date("20240501")', 'cast_date("20240501 00:00:00")'),
    ('cast_date("20240501 00:00:00")', 'cast_date("20240501")'),
    ('cast_date("20240501")', 'cast_date("20240502 00:00:00")'),
])
@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_a_date_is_not_ordered_against_a_date_time(left, right, op):
    # Both classes decline the ordering, so Python raises TypeError.
    with pytest.raises(TypeError, match=f"'{op}' not supported between instances of '(Date|DateTime)'"):
        Expression().solve(f"{left} {op} {right}", {})


# --- numpy date arrays -------------------------------------------------------------------------

TARGETS = [
    ('cast_date("20240501")', Date(2024, 5, 1)),
    ('cast_date("20240501 00:00:00")', DateTime(2024, 5, 1)),
    ('cast_date("20240501 10:20:30")', DateTime(2024, 5, 1, 10, 20, 30)),
    ('cast_date("20240502")', Date(2024, 5, 2)),
    ('cast_date("19600301 00:00:00")', DateTime(1960, 3, 1)),
]


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("target, value", TARGETS, ids=[t for t, _ in TARGETS])
def test_date_columns_compare_as_the_date_classes_do(unit, target, value):
    values = column(unit)
    items = elements(values)
    engine = Expression()
    names = {"d": values}
    assert engine.solve(f"d == {target}", names) == [e == value for e in items]
    assert engine.solve(f"{target} == d", names) == [value == e for e in items]
    assert engine.solve(f"d != {target}", names) == [e != value for e in items]
    assert engine.solve(f"d in [{target}]", names) == [e in [value] for e in items]
    assert engine.solve(f"d not in [{target}]", names) == [e not in [value] for e in items]
    assert engine.solve(f"{target} in d", names) == (value in items)
    assert engine.solve(f"is_in(d, [{target}, None])", names) == [e in {value, None} for e in items]
    assert engine.solve(f"contains(d, {target})", names) == (value in set(items))
    # The same through the published functions, with the class's value.
    assert func_is_in(values, [value]).tolist() == [e in {value} for e in items]
    assert func_contains(values, value) is (value in set(items))
    assert evaluate_expression("d == t", {"d": values, "t": value}).tolist() == [e == value for e in items]


@pytest.mark.parametrize("unit", UNITS)
def test_unique_of_a_date_column_keeps_the_first_of_equal_dates(unit):
    values = column(unit)
    kept = first_of_each(elements(values))
    assert Expression().solve("unique(d)", {"d": values}) == [text(k) for k in kept]
    got = func_unique(values).tolist()
    assert got == kept and [type(g) for g in got] == [type(k) for k in kept]


@pytest.mark.parametrize("coarse", ["D", "W", "M"])
@pytest.mark.parametrize("fine", ["h", "s", "us", "ns"])
def test_columns_of_two_units_meet_as_dates_and_date_times(coarse, fine):
    # A [D] column against pandas' [ns]: the midnights are the days.
    days, moments = column(coarse), column(fine)
    day_items, moment_items = elements(days), elements(moments)
    engine = Expression()
    names = {"a": days, "b": moments}
    assert engine.solve("a == b", names) == [p == q for p, q in zip(day_items, moment_items)]
    assert engine.solve("a != b", names) == [p != q for p, q in zip(day_items, moment_items)]
    assert engine.solve("a in b", names) == [p in set(moment_items) for p in day_items]
    assert engine.solve("is_in(b, a)", names) == [q in set(day_items) for q in moment_items]
    kept = first_of_each(day_items + moment_items)
    assert engine.solve("unique(concatenate(a, b))", names) == [text(k) for k in kept]
    mixed = np.array(day_items + moment_items, dtype=object)
    assert func_unique(mixed).tolist() == kept


def test_a_pandas_date_column_is_filtered_by_a_date():
    import pandas as pd
    frame = pd.DataFrame({"d": pd.to_datetime(["2024-05-01 00:00", "2024-05-01 10:00", None, "2024-05-02 00:00"])})
    d = frame["d"].to_numpy()  # [ns] (pandas 2) or [us] (pandas 3): date-times either way
    engine = Expression()
    assert engine.solve('d == cast_date("20240501")', {"d": d}) == [True, False, False, False]
    assert engine.solve('d in [cast_date("20240501"), cast_date("20240502")]', {"d": d}) == [True, False, False, True]
    assert engine.solve('is_in(d, [cast_date("20240502")])', {"d": d}) == [False, False, False, True]
    assert engine.solve('contains(d, cast_date("20240502"))', {"d": d}) is True
    assert engine.solve("d == t", {"d": d, "t": np.datetime64("2024-05-01")}) == [True, False, False, False]


# --- Against the date classes, on any values ---------------------------------------------------

ZONES = [datetime.timezone.utc, datetime.timezone(datetime.timedelta(hours=-3)),
         datetime.timezone(datetime.timedelta(hours=5, minutes=30))]
days = st.dates(datetime.date(1, 1, 2), datetime.date(9999, 12, 30))
date_values = st.one_of(
    days.map(lambda d: Date(d.year, d.month, d.day)),
    # Midnights in UTC, and the moments that are midnight elsewhere or not at all.
    st.builds(lambda d, zone, seconds: DateTime(d.year, d.month, d.day, tzinfo=datetime.timezone.utc)
              .astimezone(zone) + datetime.timedelta(seconds=seconds),
              days, st.sampled_from(ZONES), st.sampled_from([0, 0, 0, 1, -1, 3 * 3600, -3 * 3600, 86400])),
    st.none())


@given(st.lists(date_values, max_size=8), date_values)
@example([Date(2024, 5, 1), DateTime(2024, 5, 1), DateTime(2024, 4, 30, 21, tzinfo=ZONES[1])], Date(2024, 5, 1))
def test_equality_and_hashing_are_the_date_classes(items, value):
    column_ = np.array(items + [None], dtype=object)[:-1]  # an object array even when empty
    # Python's own answers: == of each element, a set by hash and ==.
    assert evaluate_expression("x == t", {"x": column_, "t": value}).tolist() == [e == value for e in items]
    assert evaluate_expression("x != t", {"x": column_, "t": value}).tolist() == [e != value for e in items]
    assert evaluate_expression("t in x", {"x": column_, "t": value}) is (value in set(items))
    found = [e in set([value]) for e in items]
    assert (func_is_in(column_, [value]).tolist() if items else []) == found
    assert func_contains(column_, value) is (value in set(items))
    kept = func_unique(column_).tolist()
    assert kept == first_of_each(items)
    assert [type(k) for k in kept] == [type(k) for k in first_of_each(items)]


# --- dates_diff counts dates and date texts only ------------------------------------------------

PERIODICITIES = ["D", "B", "W", "M", "Y"]


@pytest.mark.parametrize("periodicity", PERIODICITIES)
@pytest.mark.parametrize("moment", ['cast_date("20230614 10:00:00")', 'cast_date("20230614 00:00:00")', "m"])
@pytest.mark.parametrize("side", ["start", "end"])
def test_dates_diff_of_a_date_time_is_none(periodicity, moment, side):
    engine = Expression()
    names = {"p": periodicity, "m": np.datetime64("2023-06-14T10:00", "ns"), "days": np.array(["20230618"] * 2)}
    pair = (moment, '"20230618"') if side == "start" else ('"20230618"', moment)
    assert engine.solve(f"dates_diff({pair[0]}, {pair[1]}, p)", names) is None
    # Against an array: only a date is repeated, so the whole call is None.
    with_array = (moment, "days") if side == "start" else ("days", moment)
    assert engine.solve(f"dates_diff({with_array[0]}, {with_array[1]}, p)", names) is None
    # A date-time text is read as its day, and so is a date.
    for day in ['"20230614 10:00:00"', 'cast_date("20230614")', "np_day"]:
        pair = (day, '"20230618"') if side == "start" else ('"20230618"', day)
        count = engine.solve(f"dates_diff({pair[0]}, {pair[1]}, p)", {**names, "np_day": np.datetime64("2023-06-14")})
        assert isinstance(count, int), day


@pytest.mark.parametrize("periodicity", PERIODICITIES + ["INVALID"])
@pytest.mark.parametrize("moment", [DateTime(2023, 6, 14, 10), DateTime(2023, 6, 14),
                                    DateTime(2023, 6, 14, 7, tzinfo=ZONES[1]), datetime.datetime(2023, 6, 14)])
def test_dates_diff_called_directly_with_a_date_time(periodicity, moment):
    # No pair of dates reaches the count, so not even the periodicity is checked.
    assert func_dates_diff(moment, "20230618", periodicity) is None
    assert func_dates_diff("20230618", moment, periodicity) is None
    assert func_dates_diff(moment, Date(2023, 6, 18), periodicity) is None
    assert func_dates_diff(moment, np.array(["20230618", "20230619"]), periodicity) is None
    # Element by element: None where a date-time stands.
    if periodicity != "INVALID":
        counted = func_dates_diff(np.array(["20230614", moment, Date(2023, 6, 14)], dtype=object), "20230618",
                                  periodicity)
        day = func_dates_diff("20230614", "20230618", periodicity)
        assert counted.dtype == object and counted.tolist() == [day, None, day]


@pytest.mark.parametrize("unit", UNITS)
def test_dates_diff_of_a_date_column(unit):
    values = column(unit)
    days = [None if e is None else e.strftime("%Y%m%d") for e in elements(values.astype("datetime64[D]"))]
    expected = [None if e is None or unit not in COARSE else func_dates_diff(t, "20240510")
                for e, t in zip(elements(values), days)]
    assert Expression().solve('dates_diff(d, "20240510")', {"d": values}) == expected
    assert func_dates_diff(values, "20240510").tolist() == expected
    # What the README tells pandas users: the column read at [D].
    at_days = values.astype("datetime64[D]")
    assert Expression().solve('dates_diff(d, "20240510")', {"d": at_days}) == [
        None if t is None else func_dates_diff(t, "20240510") for t in days]
