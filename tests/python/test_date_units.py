"""numpy date arrays are dates at every unit: a column of datetime64 values,
at [D] or at any finer unit (pandas hands columns over as [ns] or [us]),
answers in every date function as the texts of its dates do, and NaT as
None. dates_diff counts dates and date texts only: a date-time object (every
element of a column finer than [D]) gives None, and such a column is
counted once read at [D]."""
import logging

import numpy as np
import pandas as pd
import pytest
from expression import Expression
from quorvel.sdk.engines.expression.functions import date as date_module

MOMENTS = ["2024-05-01 10:20:30", None, "2023-12-31 23:59:59", "2024-02-29 00:00:00", "1999-01-04 07:00:00"]

# (formula over `d`, the function called directly with the column first, its other arguments)
CALLS = [
    ("get_year(d)", "func_get_year", ()), ("get_quarter(d)", "func_get_quarter", ()),
    ("get_month(d)", "func_get_month", ()), ("get_month_name(d)", "func_get_month_name", ()),
    ("get_week_of_year(d)", "func_get_week_of_year", ()), ("get_week_of_month(d)", "func_get_week_of_month", ()),
    ("get_day(d)", "func_get_day", ()), ("get_day_name(d)", "func_get_day_name", ()),
    ("get_day_of_week(d)", "func_get_day_of_week", ()), ("get_day_of_year(d)", "func_get_day_of_year", ()),
    ("get_hour(d)", "func_get_hour", ()), ("get_minute(d)", "func_get_minute", ()),
    ("get_second(d)", "func_get_second", ()),
    ("get_last_day_of_month(d)", "func_get_last_day_of_month", ()),
    ("get_first_day_of_week(d)", "func_get_first_day_of_week", ()),
    ("get_last_day_of_quarter(d)", "func_get_last_day_of_quarter", ()),
    ("is_last_day_of_year(d)", "func_is_last_day_of_year", ()),
    ("is_first_day_of_month(d)", "func_is_first_day_of_month", ()),
    ("cast_date(d)", "func_cast_date", ()), ("to_iso_format(d)", "func_to_iso_format", ()),
    ("to_timestamp(d)", "func_to_timestamp", ()), ("to_ordinal_days(d)", "func_to_ordinal_days", ()),
    ('to_date_format(d, "%Y/%m/%d %H")', "func_to_date_format", ("%Y/%m/%d %H",)),
    ("date_delta(d, 3)", "func_date_delta", (3,)), ('date_delta(d, -1, "M")', "func_date_delta", (-1, "M")),
    ('dates_diff(d, "20250101")', "func_dates_diff", ("20250101",)),
    ('dates_diff(d, "20240101", "B")', "func_dates_diff", ("20240101", "B")),
    ('dates_diff(d, "20200101", "M")', "func_dates_diff", ("20200101", "M")),
    ("previous_bizday(d)", "func_previous_bizday", ()), ("next_bizday(d)", "func_next_bizday", ()),
    ('is_bday(d, "BR")', "func_is_bday", ("BR",)),
]

# Functions that count dates and date texts, never a date-time object.
DATE_ONLY = {"func_dates_diff"}


def plain(value):
    if isinstance(value, np.ndarray):
        return [plain(item) for item in value.tolist()]
    if isinstance(value, np.generic):
        return value.item()
    return value


def text_of(moment, unit):
    """The compact text of a column's element: the date alone at [D]."""
    if moment is None:
        return None
    stamp = pd.Timestamp(moment)
    return stamp.strftime("%Y%m%d" if unit == "D" else "%Y%m%d %H:%M:%S")


def column(unit):
    """The column as callers hand it over: numpy's own at each unit, pandas'
    at [ns] (2.x) and [us] (3.x)."""
    if unit.startswith("pandas"):
        values = pd.Series(pd.to_datetime(MOMENTS)).to_numpy()
        return values if unit == "pandas ns" else values.astype("datetime64[us]")
    return np.array([m if m is None else np.datetime64(m.replace(" ", "T")) for m in MOMENTS],
                    dtype=f"datetime64[{unit}]")


@pytest.fixture(autouse=True)
def quiet():
    logging.disable(logging.WARNING)  # unreadable dates warn; NaT reads as None
    yield
    logging.disable(logging.NOTSET)


@pytest.mark.parametrize("unit", ["D", "s", "ms", "us", "ns", "pandas ns", "pandas us"])
@pytest.mark.parametrize("formula, name, extra", CALLS)
def test_a_date_column_answers_as_its_texts_do(formula, name, extra, unit):
    engine = Expression()
    values = column(unit)
    function = getattr(date_module, name)
    if name in DATE_ONLY and unit != "D":
        assert plain(engine.solve(formula, {"d": values})) == [None] * len(MOMENTS)
        assert plain(function(values, *extra)) == [None] * len(MOMENTS)
        values, unit = values.astype("datetime64[D]"), "D"
    texts = [text_of(m, unit) for m in MOMENTS]
    each = [plain(engine.solve(formula, {"d": t})) for t in texts]
    assert plain(engine.solve(formula, {"d": values})) == each
    assert plain(function(values, *extra)) == [plain(function(t, *extra)) for t in texts]


@pytest.mark.parametrize("formula, expected", [
    ('dates_diff(d, "20250101")', [None]),
    ("get_month(d)", [5]),
    ("d", ["20240501 00:00:00"]),
])
@pytest.mark.parametrize("unit", ["h", "s", "ms", "us", "ns"])
def test_sub_day_units_are_date_times(formula, expected, unit):
    d = np.array(["2024-05-01"], dtype=f"datetime64[{unit}]")
    assert Expression().solve(formula, {"d": d}) == expected


@pytest.mark.parametrize("values, expected", [
    (np.array(["2024-05-01", "NaT"], dtype="datetime64[D]"), ["20240501", None]),
    (np.array(["2024-05", "NaT"], dtype="datetime64[M]"), ["20240501", None]),
    (np.array(["2024"], dtype="datetime64[Y]"), ["20240101"]),
    (np.array(["2024-05-01"], dtype="datetime64[W]"), ["20240425"]),  # weeks count from a Thursday
    (np.array([3], dtype="datetime64[2D]"), ["19700107"]),
    (np.array(["1969-12-31T23:59:59.9999995"], dtype="datetime64[ns]"), ["19691231 23:59:59"]),  # toward the past
    (np.array(["0001-01-01T00:00", "9999-12-31T23:59"], dtype="datetime64[m]"),
     ["00010101 00:00:00", "99991231 23:59:00"]),
    (np.array(["2024-05-01T10:20"], dtype=">M8[m]"), ["20240501 10:20:00"]),  # the other byte order
    (np.array(["2024-05-01", "2024-06-01"], dtype="datetime64[s]")[::-1], ["20240601 00:00:00", "20240501 00:00:00"]),
    (np.array([], dtype="datetime64[ns]"), []),
    (np.datetime64("2024-05-01T10:20:30", "ns"), "20240501 10:20:30"),
    (np.datetime64("NaT", "ns"), None),
])
def test_datetime64_values_as_the_engine_reads_them(values, expected):
    assert Expression().solve("d", {"d": values}) == expected


def test_moments_beyond_the_engine_s_years_keep_numpy_s_items():
    # numpy's own items there (an int beyond the years of datetime): nothing
    # is lost or wrapped.
    values = np.array(["10000-01-01", "2024-05-01"], dtype="datetime64[s]")
    assert Expression().solve("d", {"d": values}) == [values.astype(object)[0], "20240501 00:00:00"]


def outcome(action):
    try:
        return action()
    except Exception as error:
        return type(error), str(error)


# A 0-d array meets vectorize as a 0-d text array does: numpy's iteration error.
@pytest.mark.parametrize("values", [
    np.array("2024-05-01T10:00", dtype="datetime64[ns]"),
    np.array([["2024-05-01", "NaT"], ["2023-01-31", "2024-12-01"]], dtype="datetime64[ns]"),
])
def test_other_shapes_answer_as_their_texts_do(values):
    texts = np.array([text_of(None if np.isnat(v) else str(v), "ns") or "" for v in values.ravel()],
                     dtype="<U20").reshape(values.shape)
    for name in ("func_get_month", "func_get_hour"):
        function = getattr(date_module, name)
        assert outcome(lambda: plain(function(values))) == outcome(lambda: plain(function(texts)))


def test_now_knows_the_whole_zone_database():
    import zoneinfo
    engine = Expression()
    assert len(engine.solve('now("Factory")', {})) == 17
    unknown = []
    for zone in sorted(zoneinfo.available_timezones()):
        try:
            engine.solve("now(z)", {"z": zone})
        except ValueError:
            unknown.append(zone)
    assert unknown == []
