"""The date module's conversions, offsets and differences by periodicity,
business-day expressions, the business-day test and the retired day-range
count."""

import datetime

import numpy as np
import pytest
from expression import Expression
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import date as m
from conftest import LogRecorder as Recorder, objects
from test_date_functions import NONE_WARNING, NOT_ARRAY, WARNING, same

D = Date
DT = DateTime
LENGTH = "`date` and `period` must have the same length"
DIFF_LENGTH = "`start_date` and `end_date` must have the same length"
PERIODICITY = "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."
DEPRECATED = "Expression Engine 'days_range' is deprecated use 'dates_diff' instead."


# --- Conversions -----------------------------------------------------------------------

@pytest.mark.parametrize("name, args, expected", [
    ("from_iso_format", (None,), None), ("from_iso_format", ("Invalid",), None),
    ("from_iso_format", ("2023-06-30T00:00:00",), D(2023, 6, 30)),
    ("from_iso_format", ("2023-06-30T12:30:45", True), DT(2023, 6, 30, 12, 30, 45)),
    ("from_iso_format", (objects(None, "2023-06-30T00:00:00", "2023-06-30T12:30:45"),), objects(None, D(2023, 6, 30), D(2023, 6, 30))),
    ("to_iso_format", ("20230630",), "2023-06-30"), ("to_iso_format", ("20230630 12:30:45",), "2023-06-30T12:30:45+00:00"),
    ("to_iso_format", (objects(None, "20230630"),), objects(None, "2023-06-30")), ("to_iso_format", ("Invalid",), None),
    ("from_timestamp", (1677776000,), D(2023, 3, 2)), ("from_timestamp", (1677776015, True), DT(2023, 3, 2, 16, 53, 35)),
    ("from_timestamp", (objects(None, 1677776000, "Invalid"),), objects(None, D(2023, 3, 2), None)),
    ("from_timestamp", (np.array([1677776000]),), objects(D(2023, 3, 2))), ("from_timestamp", (float("nan"),), None),
    ("to_timestamp", ("20230630",), 1688083200.0), ("to_timestamp", ("20230630 00:00:15",), 1688083215.0),
    ("to_timestamp", (objects(None, "20230630"),), objects(None, 1688083200.0)), ("to_timestamp", (None,), None),
    ("from_ordinal_days", (1,), "00010101"), ("from_ordinal_days", (365,), "00011231"),
    ("from_ordinal_days", (737792,), "20210102"), ("from_ordinal_days", ("365",), None), ("from_ordinal_days", (None,), None),
    ("from_ordinal_days", (objects(None, 1, 365),), objects(None, "00010101", "00011231")),
    ("from_ordinal_days", (np.array([1, 2]),), np.array(["00010101", "00010102"])),
    ("from_ordinal_days", (1.75,), "00010101"), ("from_ordinal_days", (0,), None), ("from_ordinal_days", (10 ** 30,), None),
    ("to_ordinal_days", ("00010101",), 1), ("to_ordinal_days", ("00011231",), 365), ("to_ordinal_days", ("20230701",), 738702),
    ("to_ordinal_days", ("20230630 12:30:45",), 738701), ("to_ordinal_days", (objects(None, "00010101"),), objects(None, 1)),
    ("from_date_format", ("2023-06-30", "%Y-%m-%d"), D(2023, 6, 30)), ("from_date_format", (None, "%Y-%m-%d"), None),
    ("from_date_format", ("2023/06/30", "%Y/%m/%d", True), DT(2023, 6, 30)),
    ("from_date_format", ("2023/06/30 12:30:45", "%Y/%m/%d %H:%M:%S", True), DT(2023, 6, 30, 12, 30, 45)),
    ("from_date_format", ("2000-01-01 00:00 +0130:30", "%Y-%m-%d %H:%M %z", True), None),
    ("from_date_format", ("2000-01-01 00:00 +01:30:30", "%Y-%m-%d %H:%M %z", True), DT(1999, 12, 31, 22, 29, 30)),
    ("from_date_format", (objects(None, "2023-06-30", "2023/06/30"), "%Y-%m-%d"), objects(None, D(2023, 6, 30), None)),
    ("to_date_format", ("20230630",), "20230630"), ("to_date_format", ("20230630", "%Y/%m/%d"), "2023/06/30"),
    ("to_date_format", ("20230630 12:30:45", "%Y/%m/%d %H:%M:%S"), "2023/06/30 12:30:45"),
    ("to_date_format", (objects(None, "20230630", "invalid"), "%Y-%m-%d"), objects(None, "2023-06-30", None)),
    ("to_ordinal_days", (np.array([]),), np.array([])),
])
def test_conversions(recorder, name, args, expected):
    same(getattr(m, "func_" + name)(*args), expected)


def test_conversions_log_only_when_writing(recorder):
    m.func_from_iso_format(None)
    m.func_from_ordinal_days("x")
    assert recorder.warnings == []
    m.func_to_iso_format(None)
    assert recorder.warnings == [NONE_WARNING]
    with pytest.raises(TypeError, match="strftime\\(\\) argument 1 must be str, not int"):
        m.func_to_date_format("20230630", 5)
    with pytest.raises(ValueError, match=NOT_ARRAY):
        m.func_to_iso_format(["20230630"])


dates = st.dates(min_value=datetime.date(1, 1, 1), max_value=datetime.date(9999, 12, 31))


def compact(day):
    return f"{day.year:04}{day.month:02}{day.day:02}"


@given(dates)
def test_conversions_agree_with_python(day):
    text = compact(day)
    assert m.func_to_ordinal_days(text) == day.toordinal()
    assert m.func_from_ordinal_days(day.toordinal()) == text
    assert m.func_to_iso_format(text) == day.isoformat()
    midnight = datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
    assert m.func_to_timestamp(text) == midnight.timestamp()
    assert m.func_from_timestamp(midnight.timestamp()) == day
    assert m.func_to_date_format(text, "%d/%m %j %a") == day.strftime("%d/%m %j %a")


# --- Offsets -------------------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("20230630", 1), D(2023, 7, 1)), (("20230630", "1", "D"), D(2023, 7, 1)), (("20230630", 10.5, "D"), D(2023, 7, 10)),
    (("20230630", -10.5, "D"), D(2023, 6, 20)), (("20230630", 1, "D", "BR"), D(2023, 7, 1)),
    (("20230630", 1, "B"), D(2023, 7, 3)), (("20230630", 10.5, "B"), D(2023, 7, 14)), (("20230630", -10, "B"), D(2023, 6, 16)),
    ((D(2023, 6, 30), -5, "B"), D(2023, 6, 23)), ((DT(2023, 6, 30, 12), 1, "B"), D(2023, 7, 3)),
    (("20230614", -10, "B", "BR"), D(2023, 5, 30)), (("20230614", 10, "B", "BR"), D(2023, 6, 28)),
    (("20230630", 2.5, "W"), D(2023, 7, 14)), (("20230630", -2.5, "W"), D(2023, 6, 16)),
    (("20230630", 1, "M"), D(2023, 7, 30)), (("20230630", -2.5, "M"), D(2023, 4, 30)),
    (("20230630", 1, "Y"), D(2024, 6, 30)), (("20230630", -1.5, "Y"), D(2022, 6, 30)),
    ((None, 1), None), (("20230630", None, "X"), None), (("20230630", "invalid"), None), ((20230630, 1), None),
    (("invalid", np.array([1, 2])), None),
    ((objects(None, "20230630", "invalid"), 1, "W"), objects(None, D(2023, 7, 7), None)),
    ((objects(None, D(2023, 6, 14), "invalid"), 1, "B", "BR"), objects(None, D(2023, 6, 15), None)),
    (("20230630", np.array([1, 2, 3])), objects(D(2023, 7, 1), D(2023, 7, 2), D(2023, 7, 3))),
    ((objects(D(2023, 6, 30), "20230701", None, "date", DT(2023, 7, 2, 12), "20230701"), objects(1, 2, 3, 1, 0, None)),
     objects(D(2023, 7, 1), D(2023, 7, 3), None, None, D(2023, 7, 2), None)),
    (("20230630", objects(1, None, 3), "M", "BR"), objects(D(2023, 7, 30), None, D(2023, 9, 30))),
    ((objects(None, None), 1, "INVALID"), objects(None, None)),
    (([], []), np.array([])), ((np.array([]), "20230630"), np.array([])),
    ((["20230630"], [1]), objects(D(2023, 7, 1))),
])
def test_date_delta(recorder, args, expected):
    same(m.func_date_delta(*args), expected)


@pytest.mark.parametrize("args, message", [
    ((np.array(["20230630", "20230701"]), [1]), LENGTH),
    ((objects(D(2023, 6, 30), D(2023, 7, 1), D(2023, 7, 2)), [1, 2.0, "3"], "Y"), "`period` array cannot have string type"),
    (("20230630", 1, "INVALID"), PERIODICITY),
])
def test_date_delta_errors(args, message):
    with pytest.raises(ValueError) as error:
        m.func_date_delta(*args)
    assert str(error.value) == message


def br_holidays(first_year, last_year, added=()):
    from quorvel.core.datetime import calendar as holiday_calendar

    days = set(holiday_calendar.get_holidays("BR", list(range(first_year, last_year + 1)))) | set(added)
    return np.array(sorted(days), dtype="datetime64[D]")


def numpy_delta(day, n, holidays):
    """The n-th business day strictly after (before) the day, read by busday_offset:
    rolling a day off the calendar back (forward) first gives the same count."""
    if n == 0:
        return day
    roll = "backward" if n > 0 else "forward"
    return np.busday_offset(np.datetime64(day, "D"), n, roll=roll, holidays=holidays).astype(object)


def numpy_diff(start, end, holidays):
    """Business days in (start, end] going forwards, [end, start) backwards."""
    one = np.timedelta64(1, "D")
    first, last = np.datetime64(start, "D"), np.datetime64(end, "D")
    if last >= first:
        return int(np.busday_count(first + one, last + one, holidays=holidays))
    return -int(np.busday_count(last, first, holidays=holidays))


recent = st.dates(min_value=datetime.date(1950, 1, 1), max_value=datetime.date(2049, 12, 31))


@given(st.lists(st.tuples(recent, recent), min_size=1, max_size=12), st.integers(-3000, 3000), st.booleans())
def test_business_days_agree_with_numpy(pairs, n, with_calendar):
    # 3000 business days reach about twelve years either side of the dates drawn.
    holidays = br_holidays(1935, 2065) if with_calendar else []
    calendar = "BR" if with_calendar else None
    starts, ends = [a for a, _ in pairs], [b for _, b in pairs]
    texts = np.array([compact(d) for d in starts])
    expected = [numpy_delta(d, n, holidays) for d in starts]
    assert list(m.func_date_delta(texts, n, "B", calendar)) == expected
    assert m.func_date_delta(texts[0], n, "B", calendar) == expected[0]
    counts = [numpy_diff(a, b, holidays) for a, b in pairs]
    assert m.func_dates_diff(texts, np.array([compact(d) for d in ends]), "B", calendar).tolist() == counts
    assert Expression().solve('date_delta(d, n, "B", c)', {"d": texts, "n": n, "c": calendar}) == [
        compact(d) for d in expected]


# Runs of holidays longer than a week, holidays on weekends and side by side.
DENSE = [datetime.date(2024, 3, 4) + datetime.timedelta(days=k) for k in range(40)] + [
    datetime.date(2024, 5, 3), datetime.date(2024, 5, 4), datetime.date(2024, 5, 6), datetime.date(2024, 9, 9),
    datetime.date(2024, 9, 10), datetime.date(2024, 9, 14)]


@settings(suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.dates(min_value=datetime.date(2023, 10, 1), max_value=datetime.date(2025, 3, 31)), st.integers(-90, 90))
def test_business_days_over_runs_of_holidays_agree_with_numpy(holidays, day, n):
    holidays(*DENSE)
    known = br_holidays(2022, 2026, DENSE)
    assert m.func_date_delta(compact(day), n, "B", "BR") == numpy_delta(day, n, known)
    other = day + datetime.timedelta(days=n)
    assert m.func_dates_diff(compact(day), compact(other), "B", "BR") == numpy_diff(day, other, known)


# --- Differences ---------------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("20230614", "20230618"), 4), (("20230618", "20230614"), -4), (("20230614", "20230618", "D", "BR"), 4),
    (("20230430", "20230502", "B", "ANBIMA"), 1), (("20230610", "20230619", "B"), 6),
    (("20230614", "20230704", "W"), 2), (("20230614", "20240101", "M"), 6), (("20230401", "20230101", "M"), -3),
    (("20230614", "20320614", "Y"), 9), (("20230101", "20200101", "Y"), -3), (("20230614 10:00:00", "20230618"), 4),
    ((None, "20230618"), None), (("Invalid", "20230614"), None),
    ((None, "20230805", "INVALID"), None), ((np.array([]), "20230805", "INVALID"), np.array([])),
    ((np.array(["20230614", "20230615", "20230616"]), np.array(["20230618"] * 3)), np.array([4, 3, 2])),
    ((objects("20230614", "20230615", D(2023, 6, 16)), D(2023, 6, 18)), np.array([4, 3, 2])),
    (("20230614", ["20230618", "20230619", D(2023, 6, 20)]), np.array([4, 5, 6])),
    ((objects(None, "20230610", "invalid"), "20230619", "B"), objects(None, 6, None)),
    ((objects("20320614", "20230614", "invalid"), "20320614", "Y"), objects(0, 9, None)),
    ((np.array(["20230614"]), "Invalid"), None), ((np.array(["20230614"]), None), None),
])
def test_dates_diff(recorder, args, expected):
    same(m.func_dates_diff(*args), expected)


def test_dates_diff_errors():
    with pytest.raises(ValueError) as error:
        m.func_dates_diff(np.array(["20230614", "20230615"]), np.array(["20230618"]))
    assert str(error.value) == DIFF_LENGTH
    with pytest.raises(ValueError) as error:
        m.func_dates_diff("20230731", "20230805", "INVALID")
    assert str(error.value) == PERIODICITY
    with pytest.raises(TypeError, match="takes from 2 to 4 positional arguments but 5 were given"):
        m.func_dates_diff(1, 2, 3, 4, 5)


@given(dates, dates)
def test_dates_diff_in_days_and_weeks_agrees_with_python(first, second):
    days = (second - first).days
    assert m.func_dates_diff(compact(first), compact(second)) == days
    assert m.func_dates_diff(compact(first), compact(second), "W") == int(days / 7)


# --- Business-day expressions ----------------------------------------------------------------

@pytest.mark.parametrize("name, args, expected", [
    ("previous_bizday", ("20240103", "BR"), D(2024, 1, 2)), ("previous_bizday", ("20240101", "BR"), D(2023, 12, 29)),
    ("previous_bizday", ("20240107", "ANBIMA"), D(2024, 1, 5)), ("previous_bizday", ("20241121", "ANBIMA"), D(2024, 11, 19)),
    ("previous_bizday", ("20241118", "BR"), D(2024, 11, 14)), ("previous_bizday", (None, "BR"), None),
    ("previous_bizday", ("2023-06-30",), None), ("previous_bizday", ("20240103 10:00:00", "BR"), D(2024, 1, 2)),
    ("previous_bizday", (np.array(["20240106", None], dtype=object), "ANBIMA"), objects(D(2024, 1, 5), None)),
    ("next_bizday", ("20240608", "ANBIMA"), D(2024, 6, 10)), ("next_bizday", ("20241119", "ANBIMA"), D(2024, 11, 21)),
    ("next_bizday", ("20240712", "BR"), D(2024, 7, 15)), ("next_bizday", (np.array([]),), np.array([])),
    ("nth_bizday", ("15th", 11, 2024, "ANBIMA"), D(2024, 11, 25)), ("nth_bizday", ("1st", 1, 2023, "ANBIMA"), D(2023, 1, 2)),
    ("nth_bizday", ("3rd", 3, 2025, "ANBIMA"), D(2025, 3, 7)), ("nth_bizday", ("9th", 4, 2026, "ANBIMA"), D(2026, 4, 14)),
    ("nth_bizday", ("12th", "6", 2023.0, "ANBIMA"), D(2023, 6, 19)), ("nth_bizday", (None, None, None), None),
    ("nth_bizday", ("1st", "invalid", 2023), None),
    ("nth_bizday", (np.array(["first", "second", "third"]), 11, 2024, "ANBIMA"), objects(D(2024, 11, 1), D(2024, 11, 4), D(2024, 11, 5))),
    ("nth_normal_day", ("15th", 11, 2024, "ANBIMA"), D(2024, 11, 15)), ("nth_normal_day", ("3rd", 1, 2027, "BR"), D(2027, 1, 3)),
    ("bizday_after_specific_day", ("first", "20241119", "ANBIMA"), D(2024, 11, 21)),
    ("bizday_before_specific_day", ("first", "20241119", "ANBIMA"), D(2024, 11, 18)),
    ("bizday_after_specific_day", ("third", "20241231", "ANBIMA"), D(2025, 1, 6)),
    ("bizday_before_specific_day", ("third", "20250101", "ANBIMA"), D(2024, 12, 27)),
    ("bizday_before_specific_day", ("second", "20240801", "ANBIMA"), D(2024, 7, 30)),
    ("bizday_after_specific_day", (None, "20241119", "ANBIMA"), None),
    ("bizday_after_specific_day", ("first", np.array(["20241119"]), "ANBIMA"), None),
    ("bizday_after_specific_weekday", ("first", "Wed", "20241119", "ANBIMA"), D(2024, 11, 27)),
    ("bizday_after_specific_weekday", ("first", "Mon", "20241202", "ANBIMA"), D(2024, 12, 2)),
    ("bizday_after_specific_weekday", ("third", "Tue", "20241219", "ANBIMA"), D(2025, 1, 7)),
    ("bizday_before_specific_weekday", ("first", "Mon", "20241202", "ANBIMA"), D(2024, 11, 25)),
    ("bizday_before_specific_weekday", ("third", "Wed", "20250102", "ANBIMA"), D(2024, 12, 4)),
    ("bizday_before_specific_weekday", ("first", "wed", "20241125", "ANBIMA"), D(2024, 11, 13)),
    ("bizday_after_specific_weekday", (objects("first", None, "third"), "Wed", "20241114", "ANBIMA"),
     objects(D(2024, 11, 27), None, D(2024, 12, 11))),
    ("is_bday", ("20240612",), True), ("is_bday", ("20240615",), False), ("is_bday", ("20260501", "BR"), False),
    ("is_bday", ("invalid",), None), ("is_bday", (True,), None), ("is_bday", (12345678,), None),
    ("is_bday", (np.array(["20240612", "20240615", "20240613"]),), np.array([True, False, True])),
    ("is_bday", (objects("20240612", None, "20240615"),), objects(True, None, False)),
])
def test_business_days(recorder, name, args, expected):
    same(getattr(m, "func_" + name)(*args), expected)


def test_business_day_logging_and_checks(recorder):
    assert m.func_bizday_after_specific_weekday(None, None, None, "ANBIMA") is None
    assert recorder.warnings == [NONE_WARNING]
    assert m.func_bizday_after_specific_day("first", None) is None
    assert m.func_nth_bizday(None, 1, 2024) is None
    assert recorder.warnings == [NONE_WARNING] * 2
    for args, message in [(("1st", 1), "func_nth_bizday takes 4 arguments but 2 was given."),
                          (("1st", 1, 2, 3, 4), "func_nth_bizday takes 4 arguments but 5 was given.")]:
        with pytest.raises(TypeError) as error:
            m.func_nth_bizday(*args)
        assert str(error.value) == message
    with pytest.raises(ValueError, match=NOT_ARRAY):
        m.func_nth_bizday(["first"], 11, 2024)


def test_is_bday_in_a_formula():
    dates = ["20260110", "20260111", "20260112", "20260501"]
    assert Expression().solve("is_bday(date, calendar)", {"date": dates, "calendar": "BR"}) == [False, False, True, False]


def test_replaced_holidays_reach_offsets_and_expressions(holidays):
    holidays(D(2023, 6, 15), D(2023, 6, 16))
    assert m.func_dates_diff("20230614", "20230619", "B", "BR") == 1
    assert m.func_date_delta("20230614", 1, "B", "BR") == D(2023, 6, 19)
    assert m.func_next_bizday("20230614", "BR") == D(2023, 6, 19)
    assert m.func_dates_diff("20230614", "20230618", "D", "BR") == 4


# --- The retired day-range count ---------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("20230701", "20230701", "D"), 0.0), (("20230701", "20230705", "D"), 4.0), (("20230705", "20230701", "D"), -4.0),
    (("20240101", "20241231", "D", "BR"), 365.0), (("20230701", "20230705", "B"), 2.0), (("20230705", "20230701", "B"), -2.0),
    (("20240101", "20241231", "B", "BR"), 252.0), (("20230705", "20230701.0", "D"), -4.0),
    (("20240101", "20241231.0", "D", "BR"), 365.0), (("20230705", np.array([20230704]), "D"), -1.0),
    (("20230705", np.array([20230710]), "B"), 3.0), (("Any", "Any", "D"), 0), (("20230701",), 0),
])
def test_days_range(monkeypatch, args, expected):
    log = Recorder()
    monkeypatch.setattr(m, "log", log)
    same(m.func_days_range(*args), expected)
    assert log.deprecations == [DEPRECATED]


def test_days_range_refusals(monkeypatch):
    log = Recorder()
    monkeypatch.setattr(m, "log", log)
    with pytest.raises(TypeError, match="argument of type 'int' is not a container or iterable"):
        m.func_days_range("20230701", 20230705)
    with pytest.raises(ValueError, match="counts only the periodicities 'D' and 'B'"):
        m.func_days_range("20230701", "20230705", "W")
    assert log.deprecations == [DEPRECATED] * 2


@given(st.lists(st.tuples(dates, dates), min_size=1, max_size=8), st.sampled_from(["D", "B", "W", "M"]),
       st.integers(-40, 40), st.booleans())
@example([(datetime.date(2020, 1, 1),) * 2, (datetime.date(1, 1, 1),) * 2], "D", -1, False)
def test_arrays_of_date_texts_agree_with_their_elements(pairs, periodicity, period, spoil):
    starts = [compact(a) for a, _ in pairs]
    ends = [compact(b) for _, b in pairs]
    if spoil:
        starts[-1] = "2023-06-30"  # not the compact form: the array is read element by element
    texts, other = np.array(starts), np.array(ends)
    calendar = "BR" if periodicity == "B" else None
    assert m.func_to_iso_format(texts).tolist() == [m.func_to_iso_format(t) for t in starts]
    assert (m.func_dates_diff(texts, other, periodicity, calendar).tolist()
            == [m.func_dates_diff(a, b, periodicity, calendar) for a, b in zip(starts, ends)])
    # A date moved past year 1 or 9999 fails alone and fails its whole array.
    each = [outcome(lambda t=t: m.func_date_delta(t, period, periodicity, calendar)) for t in starts]
    failures = [o for o in each if isinstance(o, BaseException)]
    whole = outcome(lambda: list(m.func_date_delta(texts, period, periodicity, calendar)))
    if failures:
        assert (type(whole), str(whole)) == (type(failures[0]), str(failures[0]))
    else:
        assert whole == each


def outcome(call):
    try:
        return call()
    except (OverflowError, ValueError) as error:
        return error
