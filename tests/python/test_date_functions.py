"""The date module's functions: casting, the clock, date parts, period
boundaries, conversions, offsets, differences and business days."""

import datetime

import numpy as np
import pytest
from conftest import objects
from expression import Expression
from hypothesis import given
from hypothesis import strategies as st
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import date as m

NOT_ARRAY = "Input value must be a a NumPy array."
WARNING = "Datetime to_date forced to default: {}, {} -> None, <class 'NoneType'>"
NONE_WARNING = WARNING.format("None", "<class 'NoneType'>")
D = Date


def same(result, expected):
    """Equal values of the same type; arrays by element type and items."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray) and result.dtype == expected.dtype
        assert result.tolist() == expected.tolist()
        for got, want in zip(result.tolist(), expected.tolist()):
            assert type(got) is type(want)
    else:
        assert type(result) is type(expected) and result == expected


# --- cast_date and the clock -----------------------------------------------------------

@pytest.mark.parametrize("value, kwargs, expected, logged", [
    ("20230704", {}, D(2023, 7, 4), []),
    ("20240521 14:54:23", {}, DateTime(2024, 5, 21, 14, 54, 23), []),
    ("20240521 14:54:23", {"only_date": True}, D(2024, 5, 21), []),
    (None, {}, None, [NONE_WARNING]),
    ("invalid", {}, None, [WARNING.format("invalid", "<class 'str'>")]),
    ("2023-07-04", {}, None, [WARNING.format("2023-07-04", "<class 'str'>")]),
    ("20231515", {}, None, [WARNING.format("20231515", "<class 'str'>")]),
    (" 20230704", {}, None, [WARNING.format(" 20230704", "<class 'str'>")]),
    (141212, {}, None, [WARNING.format("141212", "<class 'int'>")]),
    (141212, {"default": 1}, 1, ["Datetime to_date forced to default: 141212, <class 'int'> -> 1, <class 'int'>"]),
    (np.array(["20230704", "20230804", "20220704"]), {}, objects(D(2023, 7, 4), D(2023, 8, 4), D(2022, 7, 4)), []),
    (np.array([None, None, None]), {}, objects(None, None, None), [NONE_WARNING] * 3),
    (np.array(["2023-07-04", "invalid", 141212]), {"default": 1}, np.array([1, 1, 1]), None),
    (np.array(["20230704", "invalid", 141212]), {"default": 1}, objects(D(2023, 7, 4), 1, 1), None),
    (np.array([]), {}, np.array([]), []),
])
def test_cast_date(recorder, value, kwargs, expected, logged):
    same(m.func_cast_date(value, **kwargs), expected)
    if logged is not None:
        assert recorder.warnings == logged


def test_cast_date_keeps_date_values_and_refuses_lists(recorder):
    for value in (Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3)):
        assert m.func_cast_date(value) == value
    with pytest.raises(ValueError, match=NOT_ARRAY):
        m.func_cast_date(["20230704"])
    with pytest.raises(TypeError, match="^func_cast_date takes 3 arguments but 4 was given.$"):
        m.func_cast_date(1, 2, 3, 4)
    assert recorder.warnings == []


def test_clock():
    for zone in (None, "America/New_York"):
        assert isinstance(m.func_now(zone), datetime.datetime)
        assert isinstance(m.func_time(zone), datetime.time)
    assert isinstance(m.func_now(), DateTime) and isinstance(m.func_time(), datetime.time)
    today = m.func_today()
    assert type(today) is Date and today.strftime("%Y%m%d")
    with pytest.raises(ValueError, match="unknown time zone"):
        m.func_now("Nowhere/Atlantis")
    with pytest.raises(TypeError):
        m.func_today(1)


# --- Date parts ----------------------------------------------------------------------

@pytest.mark.parametrize("name, value, expected", [
    ("get_year", "20230626", 2023), ("get_year", "20241231 23:59:59", 2024),
    ("get_quarter", "20230315", 1), ("get_quarter", "20231022 08:45:00", 4),
    ("get_month", "20230115", 1), ("get_month", "20231205 08:45:00", 12),
    ("get_month_name", "20230101", "January"), ("get_month_name", "20231215 08:45:00", "December"),
    ("get_week_of_year", "20230101", 1), ("get_week_of_year", "20231231 08:45:00", 53),
    ("get_week_of_year", "20230731", 31),
    ("get_week_of_month", "20230602", 1), ("get_week_of_month", "20230630", 5),
    ("get_week_of_month", "20230623 08:45:00", 4), ("get_week_of_month", "20230731", 5),
    ("get_day", "20230101", 1), ("get_day", "20231231 08:45:00", 31),
    ("get_day_name", "20230101", "Sunday"), ("get_day_name", "20231230 08:45:00", "Saturday"),
    ("get_day_of_week", "20230101", 6), ("get_day_of_week", "20231230 08:45:00", 5),
    ("get_day_of_year", "20230101", 1), ("get_day_of_year", "20231231 08:45:00", 365),
    ("get_hour", "20230101", None), ("get_hour", "20231231 23:59:59", 23),
    ("get_minute", "20230101", None), ("get_minute", "20231231 23:59:59", 59),
    ("get_second", "20230101", None), ("get_second", "20231231 23:59:50", 50),
    ("get_hour", D(2023, 1, 1), None), ("get_second", DateTime(2024, 5, 21, 14, 54, 23), 23),
    ("get_year", None, None), ("get_day_name", "Invalid", None), ("get_second", 20231231, None),
    ("get_year", np.array([None, "20230626", "20241231 23:59:59"], dtype=object), objects(None, 2023, 2024)),
    ("get_second", np.array([None, "20230101", "20231231 23:59:50"], dtype=object), objects(None, None, 50)),
    ("get_month", np.array(["20230115", "20231205"]), np.array([1, 12])),
    ("get_day_name", np.array(["20230101"]), np.array(["Sunday"])),
    ("get_day", np.array([]), np.array([])),
])
def test_date_parts(recorder, name, value, expected):
    same(getattr(m, "func_" + name)(value), expected)


def test_date_parts_log_only_unreadable_values(recorder):
    m.func_get_hour("20230101")
    assert recorder.warnings == []
    m.func_get_year(np.array([None, "x"], dtype=object))
    assert recorder.warnings == [NONE_WARNING, WARNING.format("x", "<class 'str'>")]
    with pytest.raises(ValueError, match=NOT_ARRAY):
        m.func_get_year(["20230626"])
    with pytest.raises(TypeError, match="^func_get_second takes 1 arguments but 2 was given.$"):
        m.func_get_second("20230626", 1)


dates = st.dates(min_value=datetime.date(1, 1, 1), max_value=datetime.date(9999, 12, 31))
date_times = st.datetimes(min_value=datetime.datetime(1, 1, 1), max_value=datetime.datetime(9999, 12, 31, 23, 59, 59))


@given(date_times)
def test_date_parts_agree_with_python(moment):
    text = f"{moment.year:04}{moment.month:02}{moment.day:02} {moment:%H:%M:%S}"
    day = moment.date()
    assert m.func_get_year(text) == day.year and m.func_get_month(text) == day.month
    assert m.func_get_day(text) == day.day and m.func_get_day_of_week(text) == day.weekday()
    assert m.func_get_day_of_year(text) == day.timetuple().tm_yday
    assert m.func_get_quarter(text) == (day.month - 1) // 3 + 1
    assert m.func_get_month_name(text) == f"{day:%B}" and m.func_get_day_name(text) == f"{day:%A}"
    assert m.func_get_week_of_month(text) == (day.day - 1) // 7 + 1
    assert (m.func_get_hour(text), m.func_get_minute(text), m.func_get_second(text)) == (
        moment.hour, moment.minute, moment.second)


# --- Period boundaries -----------------------------------------------------------------

@pytest.mark.parametrize("name, args, expected", [
    ("get_last_day_of_week", (None,), None), ("get_last_day_of_week", ("Invalid",), None),
    ("get_last_day_of_week", ("20230702",), D(2023, 7, 8)), ("get_last_day_of_week", ("20230708 23:59:50",), D(2023, 7, 8)),
    ("get_last_day_of_month", ("20240214",), D(2024, 2, 29)),
    ("get_last_day_of_month", ("20200214", True), D(2020, 2, 28)), ("get_last_day_of_month", ("20200214", False), D(2020, 2, 29)),
    ("get_last_day_of_quarter", ("20231102 23:59:50",), D(2023, 12, 31)), ("get_last_day_of_quarter", ("20230502",), D(2023, 6, 30)),
    ("get_last_day_of_year", ("20230202",), D(2023, 12, 31)),
    ("get_first_day_of_week", ("20230617",), D(2023, 6, 11)), ("get_first_day_of_week", ("20230618",), D(2023, 6, 18)),
    ("get_first_day_of_week", ("20230618", True), D(2023, 6, 19)),
    ("get_first_day_of_month", ("20230114", True), D(2023, 1, 2)), ("get_first_day_of_month", ("20230601", True), D(2023, 6, 1)),
    ("get_first_day_of_quarter", ("20230824", True), D(2023, 7, 3)), ("get_first_day_of_quarter", ("20231114",), D(2023, 10, 1)),
    ("get_first_day_of_year", ("20220214", True), D(2022, 1, 3)), ("get_first_day_of_year", ("20210214", True), D(2021, 1, 1)),
    ("get_first_day_of_year", ("20220214",), D(2022, 1, 1)),
    ("is_last_day_of_week", ("20230610",), True), ("is_last_day_of_week", ("20230611 23:59:50",), False),
    ("is_last_day_of_week", ("20230609", True), True), ("is_last_day_of_week", ("20230610", True), False),
    ("is_last_day_of_month", ("20230930 23:59:50",), True), ("is_last_day_of_month", ("20230929",), False),
    ("is_last_day_of_quarter", ("20210630",), True), ("is_last_day_of_quarter", ("20210615",), False),
    ("is_last_day_of_year", ("20231231", True), False), ("is_last_day_of_year", ("20231229", True), True),
    ("is_first_day_of_week", ("20230611", True), False), ("is_first_day_of_week", ("20230612", True), True),
    ("is_first_day_of_quarter", ("20230401", True), False), ("is_first_day_of_quarter", ("20230403", True), True),
    ("is_first_day_of_year", ("20230101",), True), ("is_first_day_of_year", ("20230101 23:59:50",), True),
    ("is_first_day_of_month", (None,), False), ("is_first_day_of_year", ("Invalid",), False),
    # "BR" holds 1 January and 8 June 2023.
    ("get_first_day_of_year", ("20230214", False, "BR"), D(2023, 1, 2)),
    ("is_first_day_of_year", ("20230101", False, "BR"), False),
    ("is_last_day_of_week", ("20230608", True, "BR"), False),
    ("get_last_day_of_week", (D(2023, 7, 2),), D(2023, 7, 8)),
    ("get_last_day_of_week", (DateTime(2023, 7, 2, 10, 0),), D(2023, 7, 8)),
    ("get_last_day_of_week", (objects(None, "20230702", "20230703 23:59:50", "20230708"),),
     objects(None, D(2023, 7, 8), D(2023, 7, 8), D(2023, 7, 8))),
    ("is_last_day_of_month", (objects(None, "20230929", "20230930 23:59:50"),), np.array([False, False, True])),
    ("get_last_day_of_month", (np.array([]),), np.array([])), ("is_first_day_of_year", (np.array([]),), np.array([])),
])
def test_period_boundaries(recorder, name, args, expected):
    same(getattr(m, "func_" + name)(*args), expected)


@pytest.mark.parametrize("added, name, args, expected", [
    ([D(2023, 7, 7)], "get_last_day_of_week", ("20230702", True, "BR"), D(2023, 7, 6)),
    ([D(2023, 7, 7)], "get_last_day_of_week", ("20230702", False, "BR"), D(2023, 7, 8)),
    ([D(2023, 7, 8)], "get_last_day_of_week", ("20230702", False, "BR"), D(2023, 7, 7)),
    ([D(2023, 7, 8)], "get_last_day_of_week", ("20230702",), D(2023, 7, 8)),
    ([D(2023, 6, 30)], "get_last_day_of_month", ("20230614", False, "BR"), D(2023, 6, 29)),
    ([D(2024, 2, 29)], "get_last_day_of_month", ("20240214", True, "BR"), D(2024, 2, 28)),
    ([D(2023, 12, 29)], "get_last_day_of_year", ("20230202", True, "BR"), D(2023, 12, 28)),
    ([D(2023, 12, 29)], "get_last_day_of_year", ("20230202", False, "BR"), D(2023, 12, 31)),
    ([D(2023, 6, 11)], "get_first_day_of_week", ("20230614", False, "BR"), D(2023, 6, 12)),
    ([D(2023, 6, 19)], "get_first_day_of_week", ("20230618", True, "BR"), D(2023, 6, 20)),
    ([D(2023, 4, 1)], "is_first_day_of_month", ("20230402", False, "BR"), True),
    ([D(2023, 4, 3)], "is_first_day_of_quarter", ("20230404", True, "BR"), True),
    ([D(2023, 3, 31), D(2023, 6, 30), D(2023, 12, 31)], "is_last_day_of_quarter",
     (np.array(["20230330", "20230629", "20231230", "20230331"]), False, "BR"), np.array([True, True, True, False])),
    ([D(2023, 1, 2)], "get_first_day_of_month", ("20230114", False, "BR"), D(2023, 1, 3)),
    ([D(2023, 1, 2)], "is_first_day_of_year", ("20230103", False, "BR"), True),
])
def test_period_boundaries_follow_replaced_holidays(holidays, name, added, args, expected):
    holidays(*added)
    same(getattr(m, "func_" + name)(*args), expected)


def test_period_functions_in_a_formula_and_their_argument_checks():
    assert Expression().solve("get_first_day_of_year('current_date', False)", {"current_date": "20250527"}) == "20250101"
    with pytest.raises(TypeError, match="^func_is_first_day_of_year takes 3 arguments but 4 was given.$"):
        m.func_is_first_day_of_year("20230101", False, None, 1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        m.func_get_last_day_of_week(string_date="20230101")
    same(m.func_get_last_day_of_week("20230702", calendar="BR"), D(2023, 7, 8))
    with pytest.raises(ValueError, match=NOT_ARRAY):
        m.func_get_last_day_of_week(["20230702"])
    with pytest.raises(ValueError, match="Unknown calendar code"):
        m.func_get_last_day_of_week("20230702", True, "XX")
