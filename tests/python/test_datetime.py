"""The date component as Python sees it: `quorvel.core.datetime`."""

import datetime
import pickle

import pytest

from quorvel.core import datetime as qdt
from quorvel.core.datetime import Date, DateTime, calendar, date_settings, timedelta

UTC = datetime.timezone.utc


def day(text):
    """A compact date text, or a date-time text, as the class it reads as."""
    return Date.strptime(text) if len(text) == 8 else DateTime.strptime(text)


@pytest.fixture
def holiday_set(monkeypatch):
    """Replaces `get_holidays`: "BR" then holds exactly the given days."""

    def install(*days):
        def replacement(code, years=None):
            if code != "BR":
                raise ValueError(f"unknown calendar {code!r}")
            return {d: "holiday" for d in days if d.year in years}

        monkeypatch.setattr(calendar, "get_holidays", replacement)

    return install


# --- The module and its classes ----------------------------------------------


def test_settings():
    assert (date_settings.DEFAULT_DATE_FORMAT_LEN, date_settings.DEFAULT_DATE_TIME_FORMAT_LEN) == (8, 17)
    assert date_settings.DEFAULT_DATE_FORMAT == "%Y%m%d"
    assert DateTime(2025, 7, 4, 12, 30).strftime(date_settings.DEFAULT_TIME_FORMAT) == "12:30:00"


def test_classes_are_pythons_date_classes():
    d, t = Date(2023, 6, 30), DateTime(2023, 6, 30, 12, 30, 45)
    assert isinstance(d, datetime.date) and isinstance(t, datetime.datetime)
    assert not isinstance(t, Date) and not isinstance(d, datetime.datetime)
    assert t.tzinfo is UTC
    assert t.time() == datetime.time(12, 30, 45) and type(t.time()) is datetime.time
    assert type(t.date()) is Date and t.date() == d
    assert repr(d) == "Date(2023, 6, 30)"


def test_arithmetic_keeps_the_classes():
    t = DateTime(2023, 6, 30, 12)
    assert type(t + timedelta(days=1)) is DateTime and (t + timedelta(days=1)).day == 1
    assert type(Date(2023, 6, 30) + datetime.timedelta(days=1)) is Date
    assert (Date(2023, 7, 1) - Date(2023, 1, 1)).days == 181
    assert DateTime(2023, 6, 30, 12) > DateTime(2023, 6, 30, 11)


def test_timedelta_takes_numpy_integers():
    np = pytest.importorskip("numpy")
    assert timedelta(days=np.int64(3), hours=np.int32(1)) == datetime.timedelta(days=3, hours=1)
    with pytest.raises(TypeError):
        timedelta(days="3")
    with pytest.raises(OverflowError):
        DateTime(9999, 12, 31) + timedelta(days=1)


def test_pickle_and_copy_keep_class_and_zone():
    for value in (Date(2023, 6, 30), DateTime(2023, 6, 30, 1, 2, 3, 4)):
        back = pickle.loads(pickle.dumps(value))
        assert type(back) is type(value) and back == value
    assert pickle.loads(pickle.dumps(DateTime(2023, 1, 1))).tzinfo == UTC


# --- Equality and hashing ----------------------------------------------------


@pytest.mark.parametrize(("a", "b", "equal"), [
    (Date(2023, 6, 30), DateTime(2023, 6, 30), True),
    (Date(2023, 6, 30), DateTime(2023, 6, 30, 0, 0, 0, 1), False),
    (Date(2023, 6, 30), DateTime(2023, 6, 29), False),
    (datetime.date(2023, 6, 30), DateTime(2023, 6, 30), True),
    (Date(2023, 6, 30), datetime.date(2023, 6, 30), True),
    (DateTime(2023, 6, 30, 12), datetime.datetime(2023, 6, 30, 12, tzinfo=UTC), True),
    # The same moment seen from another zone is still midnight UTC.
    (Date(2023, 6, 30), DateTime(2023, 6, 29, 21, tzinfo=datetime.timezone(datetime.timedelta(hours=-3))), True),
    # Plain datetime keeps its own rule: a date is never equal to it.
    (Date(2023, 6, 30), datetime.datetime(2023, 6, 30, tzinfo=UTC), False),
])
def test_equality_between_dates_and_date_times(a, b, equal):
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is not equal and (b != a) is not equal
    if equal:
        assert hash(a) == hash(b)


def test_date_and_midnight_date_time_are_one_key():
    assert len({Date(2023, 6, 30), DateTime(2023, 6, 30), datetime.date(2023, 6, 30)}) == 1
    assert {Date(2023, 6, 30): 1}[DateTime(2023, 6, 30)] == 1


@pytest.mark.parametrize("other", [DateTime(2023, 7, 1), datetime.datetime(2023, 7, 1)])
def test_dates_and_date_times_do_not_order(other):
    for compare in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b):
        with pytest.raises(TypeError):
            compare(Date(2023, 6, 30), other)
        with pytest.raises(TypeError):
            compare(other, Date(2023, 6, 30))
    assert Date(2023, 6, 30) < Date(2023, 7, 1) and Date(2023, 6, 30) >= datetime.date(2023, 6, 30)


# --- Text forms --------------------------------------------------------------


@pytest.mark.parametrize(("call", "expected"), [
    (lambda: Date.strptime("20230704"), Date(2023, 7, 4)),
    (lambda: DateTime.strptime("20240521 14:54:23"), DateTime(2024, 5, 21, 14, 54, 23)),
    (lambda: DateTime.strptime("2023/06/30 12:30:45", "%Y/%m/%d %H:%M:%S"), DateTime(2023, 6, 30, 12, 30, 45)),
    (lambda: DateTime.strptime("2023-06-30", "%Y-%m-%d"), DateTime(2023, 6, 30)),
    (lambda: DateTime.strptime("2023-06-30 12:00 -0300", "%Y-%m-%d %H:%M %z"), DateTime(2023, 6, 30, 15)),
    (lambda: Date.strptime("30/06/2023", "%d/%m/%Y"), Date(2023, 6, 30)),
    (lambda: DateTime.fromisoformat("2023-06-30T12:30:45"), DateTime(2023, 6, 30, 12, 30, 45)),
    (lambda: DateTime.fromisoformat("20230630"), DateTime(2023, 6, 30)),
    (lambda: DateTime.fromisoformat("00010101"), DateTime(1, 1, 1)),
    (lambda: DateTime.fromisoformat("2023-06-30T12:30:45+02:00"), DateTime(2023, 6, 30, 10, 30, 45)),
    (lambda: Date.fromisoformat("2023-W26-5"), Date(2023, 6, 30)),
    (lambda: DateTime.fromtimestamp(1677776015), DateTime(2023, 3, 2, 16, 53, 35)),
    (lambda: Date.fromtimestamp(1677776000), Date(2023, 3, 2)),
    (lambda: DateTime.date_to_date_time(Date(2023, 6, 30), "FIRST_MINUTE").timestamp(), 1688083200.0),
    (lambda: DateTime.strptime("20230630 00:00:15").timestamp(), 1688083215.0),
    (lambda: Date(2023, 6, 30).strftime(), "20230630"),
    (lambda: DateTime(2025, 7, 4, 12, 30).strftime(), "20250704 12:30:00"),
    (lambda: Date(2023, 6, 30).strftime("%Y/%m/%d"), "2023/06/30"),
    (lambda: DateTime(2023, 6, 30, 12, 30, 45).strftime("%Y/%m/%d %H:%M:%S %z %Z"), "2023/06/30 12:30:45 +0000 UTC"),
    (lambda: Date(1, 1, 1).strftime("%Y"), "0001"),
    (lambda: Date(2023, 6, 30).isoformat(), "2023-06-30"),
    (lambda: DateTime(2023, 6, 30, 12, 30, 45).isoformat(), "2023-06-30T12:30:45+00:00"),
    (lambda: DateTime(2023, 6, 30, 12, 30, 45, 5).isoformat(), "2023-06-30T12:30:45.000005+00:00"),
    (lambda: str(DateTime(2023, 6, 30, 12)), "2023-06-30 12:00:00+00:00"),
    (lambda: f"{Date(2023, 6, 30):%d.%m.%Y}", "30.06.2023"),
    (lambda: (Date(2023, 7, 1) - Date.fromisoformat("00010101")).days + 1, 738702),
    (lambda: Date.ensure(DateTime(2023, 6, 30, 23, 59)), Date(2023, 6, 30)),
    (lambda: type(Date.ensure(datetime.date(2023, 6, 30))), Date),
    (lambda: [Date.is_string_date(v) for v in ("20230701", "20230701 10:00:00", "20230701.0", "Any", "20231515", 1.0)],
     [True, True, False, False, False, False]),
])
def test_text_forms(call, expected):
    result = call()
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize(("call", "error", "message"), [
    (lambda: Date.strptime("20231515"), ValueError, None),
    (lambda: Date.strptime("2023-07-04"), ValueError, None),
    (lambda: DateTime.strptime("20230704 25:00:00"), ValueError, None),
    (lambda: DateTime.strptime("2023", "%Y%q"), ValueError, "'q' is a bad directive in format '%Y%q'"),
    (lambda: DateTime.strptime("2023x", "%Y"), ValueError, "unconverted data remains: x"),
    (lambda: DateTime.strptime("00 52", "%U %V"), ValueError, "ISO week directive '%V' must be used with the ISO year "
     "directive '%G' and a weekday directive ('%A', '%a', '%w', or '%u')."),
    (lambda: DateTime.strptime("2023 2023 5", "%Y %G %j"), ValueError, "Day of the year directive '%j' is not compatible "
     "with ISO year directive '%G'. Use '%Y' instead."),
    (lambda: DateTime.strptime(None, "%Y"), TypeError, "strptime() argument 1 must be str, not None"),
    (lambda: DateTime.fromisoformat("Invalid"), ValueError, "Invalid isoformat string: 'Invalid'"),
    (lambda: DateTime.fromisoformat(None), TypeError, "fromisoformat: argument must be str"),
    (lambda: DateTime.fromtimestamp("Invalid"), TypeError, None),
    (lambda: DateTime.fromtimestamp(float("nan")), ValueError, None),
    (lambda: DateTime.fromtimestamp(1e20), OverflowError, None),
    (lambda: DateTime.fromtimestamp(10**400), OverflowError, None),
    (lambda: DateTime.fromtimestamp(-1e12), ValueError, None),
    (lambda: Date(2023, 6, 30).strftime(5), TypeError, None),
    (lambda: DateTime.date_to_date_time(Date(2023, 6, 30), "LAST_SECOND"), ValueError, None),
    (lambda: Date.ensure("20230630"), TypeError, None),
])
def test_text_form_failures(call, error, message):
    with pytest.raises(error) as caught:
        call()
    if message is not None:
        assert str(caught.value) == message


@pytest.mark.parametrize("call", [
    lambda d: Date.strftime(d), lambda d: Date.isoformat(d), lambda d: Date.quarter.fget(d),
    lambda d: Date.is_business_day(d), lambda d: Date.diff(d, Date(2024, 1, 2)), lambda d: Date.delta(d, 1),
    lambda d: Date.days_range(Date(2024, 1, 2), d), Date.ensure, lambda d: DateTime.date_to_date_time(d),
])
def test_pandas_nat_is_no_date_to_the_date_methods(call):
    # A datetime subclass whose fields read 0001-01-01: a missing date, refused as None is.
    pd = pytest.importorskip("pandas")
    with pytest.raises(TypeError, match="NaTType"):
        call(pd.NaT)
    with pytest.raises(TypeError):
        call(None)


def test_long_caller_formats_are_safe():
    fmt = "%Y" * 20000 + "%1024d"
    text = Date(2023, 6, 30).strftime(fmt)
    assert text.startswith("2023" * 20000) and text.endswith("30") and len(text) == 4 * 20000 + 1024


# --- Parts of a date ---------------------------------------------------------


@pytest.mark.parametrize(("text", "part", "expected"), [
    ("20230626", "year", 2023), ("20241231 23:59:59", "year", 2024),
    ("20230315", "quarter", 1), ("20231022 08:45:00", "quarter", 4), ("20230701", "quarter", 3),
    ("20230115", "month", 1), ("20231205 08:45:00", "month", 12),
    ("20230101", "month_name", "January"), ("20231215 08:45:00", "month_name", "December"),
    ("20230101", "week_of_year", 1), ("20230731", "week_of_year", 31), ("20231231 08:45:00", "week_of_year", 53),
    ("20230602", "week_of_month", 1), ("20230630", "week_of_month", 5), ("20230623 08:45:00", "week_of_month", 4),
    ("20230731", "week_of_month", 5),
    ("20230101", "day", 1), ("20231231 08:45:00", "day", 31),
    ("20230101", "day_name", "Sunday"), ("20231230 08:45:00", "day_name", "Saturday"),
    ("20230101", "day_of_year", 1), ("20231231 08:45:00", "day_of_year", 365), ("20240521", "day_of_year", 142),
    ("20240521 14:54:23", "hour", 14), ("20240521 14:54:23", "minute", 54), ("20231231 23:59:50", "second", 50),
])
def test_parts(text, part, expected):
    assert getattr(day(text), part) == expected


@pytest.mark.parametrize(("text", "expected"), [("20230101", 6), ("20231230 08:45:00", 5), ("20240521", 1)])
def test_weekday(text, expected):
    assert day(text).weekday() == expected


# --- Period boundaries -------------------------------------------------------


@pytest.mark.parametrize(("text", "method", "bizdays", "expected"), [
    ("20230702", "get_last_day_of_week", False, Date(2023, 7, 8)),
    ("20230703", "get_last_day_of_week", False, Date(2023, 7, 8)),
    ("20230708 23:59:50", "get_last_day_of_week", False, Date(2023, 7, 8)),
    ("20230614", "get_last_day_of_month", False, Date(2023, 6, 30)),
    ("20230414 23:59:50", "get_last_day_of_month", False, Date(2023, 4, 30)),
    ("20240214", "get_last_day_of_month", False, Date(2024, 2, 29)),
    ("20200214", "get_last_day_of_month", True, Date(2020, 2, 28)),
    ("20200214", "get_last_day_of_month", False, Date(2020, 2, 29)),
    ("20230502", "get_last_day_of_quarter", False, Date(2023, 6, 30)),
    ("20231102 23:59:50", "get_last_day_of_quarter", False, Date(2023, 12, 31)),
    ("20230202", "get_last_day_of_year", False, Date(2023, 12, 31)),
    ("20230614", "get_first_day_of_week", False, Date(2023, 6, 11)),
    ("20230617", "get_first_day_of_week", False, Date(2023, 6, 11)),
    ("20230618", "get_first_day_of_week", False, Date(2023, 6, 18)),
    ("20230614", "get_first_day_of_week", True, Date(2023, 6, 12)),
    ("20230618", "get_first_day_of_week", True, Date(2023, 6, 19)),
    ("20230114", "get_first_day_of_month", False, Date(2023, 1, 1)),
    ("20230114", "get_first_day_of_month", True, Date(2023, 1, 2)),
    ("20230414", "get_first_day_of_month", True, Date(2023, 4, 3)),
    ("20230601", "get_first_day_of_month", True, Date(2023, 6, 1)),
    ("20230824", "get_first_day_of_quarter", False, Date(2023, 7, 1)),
    ("20230824", "get_first_day_of_quarter", True, Date(2023, 7, 3)),
    ("20231114", "get_first_day_of_quarter", True, Date(2023, 10, 2)),
    ("20220214", "get_first_day_of_year", True, Date(2022, 1, 3)),
    ("20210214", "get_first_day_of_year", True, Date(2021, 1, 1)),
    ("20230609", "is_last_day_of_week", False, False),
    ("20230610", "is_last_day_of_week", False, True),
    ("20230611 23:59:50", "is_last_day_of_week", False, False),
    ("20230609", "is_last_day_of_week", True, True),
    ("20230610", "is_last_day_of_week", True, False),
    ("20230930 23:59:50", "is_last_day_of_month", False, True),
    ("20210630", "is_last_day_of_quarter", False, True),
    ("20210615", "is_last_day_of_quarter", False, False),
    ("20231231", "is_last_day_of_year", True, False),
    ("20231229", "is_last_day_of_year", True, True),
    ("20230611", "is_first_day_of_week", False, True),
    ("20230611", "is_first_day_of_week", True, False),
    ("20230612", "is_first_day_of_week", True, True),
    ("20230401", "is_first_day_of_quarter", True, False),
    ("20230403", "is_first_day_of_quarter", True, True),
    ("20230101", "is_first_day_of_year", True, False),
    ("20230102", "is_first_day_of_year", True, True),
])
def test_period_boundaries_without_holidays(text, method, bizdays, expected):
    result = getattr(day(text), method)(bizdays=bizdays, calendar=None)
    assert result == expected
    assert type(result) is type(expected)


# Each row: the holidays of "BR", the day, the method, bizdays, calendar, the answer.
@pytest.mark.parametrize(("holidays", "text", "method", "bizdays", "code", "expected"), [
    ([Date(2023, 7, 7)], "20230702", "get_last_day_of_week", False, "BR", Date(2023, 7, 8)),
    ([Date(2023, 7, 7)], "20230708 23:59:50", "get_last_day_of_week", True, "BR", Date(2023, 7, 6)),
    ([Date(2023, 7, 8)], "20230702", "get_last_day_of_week", False, None, Date(2023, 7, 8)),
    ([Date(2023, 7, 8)], "20230702", "get_last_day_of_week", False, "BR", Date(2023, 7, 7)),
    ([Date(2023, 7, 8)], "20230702", "get_last_day_of_week", True, "BR", Date(2023, 7, 7)),
    ([Date(2023, 6, 8), Date(2023, 6, 9)], "20230608", "is_last_day_of_week", True, "BR", False),
    ([Date(2023, 6, 8), Date(2023, 6, 9)], "20230607", "is_last_day_of_week", True, "BR", True),
    ([Date(2023, 6, 30)], "20230614", "get_last_day_of_month", False, None, Date(2023, 6, 30)),
    ([Date(2023, 6, 30)], "20230614", "get_last_day_of_month", False, "BR", Date(2023, 6, 29)),
    ([Date(2024, 2, 29)], "20240214", "get_last_day_of_month", True, None, Date(2024, 2, 29)),
    ([Date(2024, 2, 29)], "20240214", "get_last_day_of_month", True, "BR", Date(2024, 2, 28)),
    ([Date(2023, 12, 29)], "20230202", "get_last_day_of_year", True, "BR", Date(2023, 12, 28)),
    ([Date(2023, 12, 29)], "20230202", "get_last_day_of_year", False, "BR", Date(2023, 12, 31)),
    ([Date(2023, 12, 31)], "20231230", "is_last_day_of_year", False, "BR", True),
    ([Date(2023, 6, 11)], "20230614", "get_first_day_of_week", False, "BR", Date(2023, 6, 12)),
    ([Date(2023, 6, 19)], "20230618", "get_first_day_of_week", False, "BR", Date(2023, 6, 18)),
    ([Date(2023, 6, 19)], "20230618", "get_first_day_of_week", True, "BR", Date(2023, 6, 20)),
    ([Date(2023, 4, 1)], "20230514", "get_first_day_of_quarter", False, "BR", Date(2023, 4, 2)),
    ([Date(2023, 4, 1)], "20230402", "is_first_day_of_month", False, "BR", True),
    ([Date(2023, 4, 1)], "20230403", "is_first_day_of_month", True, "BR", True),
    ([Date(2023, 4, 3)], "20230414", "get_first_day_of_month", True, "BR", Date(2023, 4, 4)),
    ([Date(2023, 4, 3)], "20230404", "is_first_day_of_quarter", True, "BR", True),
    ([Date(2023, 4, 3)], "20230401", "is_first_day_of_quarter", False, "BR", True),
    ([Date(2023, 3, 31), Date(2023, 6, 30), Date(2023, 12, 31)], "20230330", "is_last_day_of_quarter", False, "BR",
     True),
    ([Date(2023, 3, 31), Date(2023, 6, 30), Date(2023, 12, 31)], "20231230", "is_last_day_of_quarter", False, "BR",
     True),
    ([Date(2023, 3, 31), Date(2023, 6, 30), Date(2023, 12, 31)], "20231231", "is_last_day_of_quarter", False, "BR",
     False),
    ([Date(2023, 1, 1), Date(2023, 1, 2)], "20230114", "get_first_day_of_month", False, "BR", Date(2023, 1, 3)),
    ([Date(2023, 1, 1), Date(2023, 1, 2)], "20230103", "is_first_day_of_year", False, "BR", True),
])
def test_period_boundaries_with_holidays(holiday_set, holidays, text, method, bizdays, code, expected):
    holiday_set(*holidays)
    assert getattr(day(text), method)(bizdays=bizdays, calendar=code) == expected


@pytest.mark.parametrize(("text", "method", "bizdays", "expected"), [
    # 1 January and Corpus Christi (8 June 2023) are holidays of the native "BR".
    ("20230114", "get_first_day_of_month", False, Date(2023, 1, 2)),
    ("20230608", "is_last_day_of_week", True, False),
    ("20230605", "get_last_day_of_week", True, Date(2023, 6, 9)),
    ("20240210", "get_last_day_of_month", True, Date(2024, 2, 29)),
    ("20251231", "get_last_day_of_year", True, Date(2025, 12, 31)),
    ("20250101", "get_first_day_of_year", True, Date(2025, 1, 2)),
])
def test_period_boundaries_with_the_native_calendar(text, method, bizdays, expected):
    assert getattr(day(text), method)(bizdays=bizdays, calendar="BR") == expected


def test_a_period_without_eligible_days_raises(holiday_set):
    holiday_set(*(Date(2023, 6, d) for d in range(12, 17)))
    with pytest.raises(ValueError, match="No business day between 2023-06-11 and 2023-06-17"):
        Date(2023, 6, 14).get_last_day_of_week(bizdays=True, calendar="BR")


def test_period_methods_take_keywords_only():
    with pytest.raises(TypeError):
        Date(2023, 6, 14).get_last_day_of_week(True)


# --- Offsets and differences -------------------------------------------------


@pytest.mark.parametrize(("start", "period", "periodicity", "code", "expected"), [
    (Date(2023, 6, 30), 1, "D", None, Date(2023, 7, 1)),
    (Date(2023, 6, 30), 1, "D", "BR", Date(2023, 7, 1)),
    (Date(2023, 6, 30), -10, "D", None, Date(2023, 6, 20)),
    (Date(2023, 6, 30), 0, "D", None, Date(2023, 6, 30)),
    (Date(2023, 6, 30), 1, "B", None, Date(2023, 7, 3)),
    (Date(2023, 6, 30), 10, "B", None, Date(2023, 7, 14)),
    (Date(2023, 6, 30), -10, "B", None, Date(2023, 6, 16)),
    (Date(2023, 6, 30), -5, "B", None, Date(2023, 6, 23)),
    (DateTime(2023, 6, 30, 12), 1, "B", None, Date(2023, 7, 3)),
    (Date(2023, 6, 14), 5, "B", "BR", Date(2023, 6, 21)),
    (Date(2023, 6, 14), -10, "B", "BR", Date(2023, 5, 30)),
    (Date(2023, 6, 14), 10, "B", "BR", Date(2023, 6, 28)),
    (Date(2024, 2, 9), 1, "B", "BR", Date(2024, 2, 14)),  # Carnival Monday and Tuesday
    (Date(2024, 11, 19), 1, "B", "ANBIMA", Date(2024, 11, 21)),
    (Date(2023, 11, 17), 1, "B", "ANBIMA", Date(2023, 11, 20)),  # 20 November is a holiday from 2024 on
    (Date(2023, 12, 29), 1, "B", "BR", Date(2024, 1, 2)),
    (Date(2023, 6, 30), 2, "W", None, Date(2023, 7, 14)),
    (Date(2023, 6, 30), -2, "W", None, Date(2023, 6, 16)),
    (Date(2023, 6, 30), 1, "M", "BR", Date(2023, 7, 30)),
    (Date(2023, 6, 30), -2, "M", None, Date(2023, 4, 30)),
    (Date(2023, 1, 31), 1, "M", None, Date(2023, 2, 28)),
    (Date(2023, 6, 30), 2, "Y", None, Date(2025, 6, 30)),
    (Date(2024, 2, 29), 1, "Y", None, Date(2025, 2, 28)),
])
def test_delta(start, period, periodicity, code, expected):
    result = start.delta(period=period, periodicity=periodicity, calendar=code)
    assert result == expected and type(result) is Date


@pytest.mark.parametrize(("start", "end", "periodicity", "code", "expected"), [
    ("20230614", "20230618", "D", None, 4),
    ("20230618", "20230614", "D", None, -4),
    ("20230614", "20230614", "D", None, 0),
    ("20230430", "20230502", "B", "ANBIMA", 1),
    ("20230610", "20230619", "B", None, 6),
    ("20230614", "20230704", "W", None, 2),
    ("20230614", "20240101", "M", None, 6),
    ("20230401", "20230101", "M", None, -3),
    ("20230614", "20320614", "Y", None, 9),
    ("20230101", "20200101", "Y", None, -3),
    ("20240101", "20250101", "B", "BR", 253),  # 31 December 2024 counts, 1 January does not
])
def test_diff(start, end, periodicity, code, expected):
    assert Date.diff(Date.strptime(start), Date.strptime(end), periodicity, code) == expected


def test_diff_counts_days_whatever_the_calendar(holiday_set):
    holiday_set(Date(2023, 6, 15), Date(2023, 6, 16))
    assert Date.diff(Date(2023, 6, 14), Date(2023, 6, 18), "D", "BR") == 4
    assert Date.diff(Date(2023, 6, 14), Date(2023, 6, 19), "B", "BR") == 1


@pytest.mark.parametrize("call", [
    lambda: Date.diff(Date(2023, 7, 31), Date(2023, 8, 5), "INVALID", None),
    lambda: Date(2023, 7, 31).delta(1, "d"),
    lambda: Date(2023, 7, 31).delta(1, None),
])
def test_invalid_periodicity(call):
    with pytest.raises(ValueError, match=r"^Invalid periodicity\. Please choose one of the following: D, B, W, M, Y\.$"):
        call()


@pytest.mark.parametrize(("date", "code", "expected"), [
    (Date(2024, 6, 12), None, True),
    (Date(2024, 6, 15), None, False),
    (Date(2026, 5, 1), "BR", False),
    (Date(2026, 1, 2), "BR", True),
    (Date(2026, 1, 12), "BR", True),
    (Date(2025, 3, 4), "ANBIMA", False),  # Carnival Tuesday
    (Date(2025, 4, 18), "BR", False),  # Good Friday
    (Date(2025, 6, 19), "BR", False),  # Corpus Christi
    (Date(2023, 11, 20), "BR", True),
    (Date(2024, 11, 20), "BR", False),
    (DateTime(2024, 6, 12, 23, 59), None, True),
])
def test_is_business_day(date, code, expected):
    assert Date.is_business_day(date, calendar=code) is expected
    assert date.is_business_day(calendar=code) is expected


# --- Date expressions --------------------------------------------------------


@pytest.mark.parametrize(("expression", "date", "code", "expected"), [
    ("previous bizday", Date(2024, 1, 3), "BR", Date(2024, 1, 2)),
    ("previous bizday", Date(2024, 1, 1), "BR", Date(2023, 12, 29)),
    ("previous bizday", Date(2024, 1, 7), "ANBIMA", Date(2024, 1, 5)),
    ("previous bizday", Date(2024, 11, 21), "ANBIMA", Date(2024, 11, 19)),
    ("previous bizday", Date(2024, 11, 18), "BR", Date(2024, 11, 14)),
    ("previous bizday", Date(2024, 5, 1), "BR", Date(2024, 4, 30)),
    ("next bizday", Date(2024, 3, 14), "ANBIMA", Date(2024, 3, 15)),
    ("next bizday", Date(2024, 6, 8), "ANBIMA", Date(2024, 6, 10)),
    ("next bizday", Date(2024, 10, 25), "ANBIMA", Date(2024, 10, 28)),
    ("next bizday", Date(2024, 11, 19), "ANBIMA", Date(2024, 11, 21)),
    ("next bizday", Date(2024, 11, 16), None, Date(2024, 11, 18)),
])
def test_previous_and_next_bizday(expression, date, code, expected):
    assert Date.get_date_from_expression(expression, date.year, date.month, date.day, code) == expected


@pytest.mark.parametrize(("expression", "year", "month", "expected"), [
    ("15th bizday", 2024, 11, Date(2024, 11, 25)),
    ("1st bizday", 2023, 1, Date(2023, 1, 2)),
    ("third bizday", 2024, 11, Date(2024, 11, 5)),
    ("7th bizday", 2024, 2, Date(2024, 2, 9)),
    ("3rd bizday", 2025, 3, Date(2025, 3, 7)),  # after Carnival
    ("4th bizday", 2026, 4, Date(2026, 4, 7)),  # after Good Friday
    ("10th bizday", 2023, 10, Date(2023, 10, 16)),
    ("12th bizday", 2023, 6, Date(2023, 6, 19)),
    ("21st bizday", 2025, 9, Date(2025, 9, 29)),
    ("15th day", 2024, 11, Date(2024, 11, 15)),
    ("1st day", 2025, 2, Date(2025, 2, 1)),
    ("first bizday after 19th day", 2024, 11, Date(2024, 11, 21)),
    ("first bizday before 21th day", 2024, 11, Date(2024, 11, 19)),
    ("second bizday after 25th day", 2023, 12, Date(2023, 12, 27)),
    ("second bizday before 25th day", 2023, 12, Date(2023, 12, 21)),
    ("second bizday before 1th day", 2024, 8, Date(2024, 7, 30)),
    ("third bizday after 31th day", 2024, 12, Date(2025, 1, 6)),
    ("third bizday before 1th day", 2025, 1, Date(2024, 12, 27)),
    ("first Wed bizday after 19th day", 2024, 11, Date(2024, 11, 27)),
    ("third Wed bizday after 14th day", 2024, 11, Date(2024, 12, 11)),
    ("first Mon bizday after 2th day", 2024, 12, Date(2024, 12, 2)),
    ("third Tue bizday after 19th day", 2024, 12, Date(2025, 1, 7)),
    ("first wed bizday before 25th day", 2024, 11, Date(2024, 11, 13)),
    ("first Mon bizday before 2th day", 2024, 12, Date(2024, 11, 25)),
    ("third Wed bizday before 2th day", 2025, 1, Date(2024, 12, 4)),
    ("third Thu bizday before 21th day", 2024, 11, Date(2024, 10, 31)),
])
def test_expressions_within_a_month(expression, year, month, expected):
    assert Date.get_date_from_expression(expression, year, month, calendar="ANBIMA") == expected


@pytest.mark.parametrize(("args", "error"), [
    (("23rd bizday", 2024, 2), ValueError),  # February 2024 has 20 business days
    (("31st day", 2023, 6), ValueError),
    (("0th bizday", 2023, 6), ValueError),
    (("first Sat bizday after 1th day", 2023, 6), ValueError),
    (("first  bizday", 2023, 6), ValueError),
    (("next bizday", 2023, 6), ValueError),
    (("first bizday", 2023, 13), ValueError),
    (("first bizday", 10**30, 1), OverflowError),
    (("first bizday", 2023, 6, None, "XX"), ValueError),
    ((5, 2023, 6), TypeError),
    (("previous bizday " + "x" * 100_000, 2023, 6, 1), ValueError),
])
def test_bad_expressions(args, error):
    with pytest.raises(error):
        Date.get_date_from_expression(*args)


# --- Day ranges --------------------------------------------------------------


@pytest.mark.parametrize(("start", "end", "bizdays", "code", "length"), [
    ("20240101", "20241231", False, None, 365),
    ("20240101", "20241231", True, "BR", 252),
    ("20230701", "20230710", True, None, 5),
    ("20230710", "20230701", True, None, 0),
])
def test_day_ranges(start, end, bizdays, code, length):
    a, b = DateTime.fromisoformat(start), DateTime.fromisoformat(end)
    days = DateTime.bizdays_range(a, b, code) if bizdays else DateTime.days_range(a, b)
    assert len(days) == length
    listed = list(days)
    assert len(listed) == length and all(type(d) is Date for d in listed)
    assert listed == sorted(set(listed))
    if bizdays:
        assert all(d.is_business_day(calendar=code) for d in listed)


def test_day_ranges_are_items_on_demand():
    days = DateTime.bizdays_range(DateTime(1, 1, 1), DateTime(9999, 12, 31), "BR")
    assert len(days) > 2_500_000
    # 1 January is a holiday; 31 December 9999 lies past the end.
    assert days[0] == Date(1, 1, 2) and days[-1] == Date(9999, 12, 30)
    assert days[1:3] == [Date(1, 1, 3), Date(1, 1, 4)]
    with pytest.raises(IndexError):
        days[len(days)]


# --- Holidays and the hook ---------------------------------------------------


def test_native_holidays_of_a_year():
    holidays = calendar.get_holidays("BR", years=[2024])
    assert all(type(d) is Date and isinstance(n, str) for d, n in holidays.items())
    assert sorted(holidays) == [
        Date(2024, 1, 1), Date(2024, 2, 12), Date(2024, 2, 13), Date(2024, 3, 29), Date(2024, 4, 21),
        Date(2024, 5, 1), Date(2024, 5, 30), Date(2024, 9, 7), Date(2024, 10, 12), Date(2024, 11, 2),
        Date(2024, 11, 15), Date(2024, 11, 20), Date(2024, 12, 25)]
    assert calendar.get_holidays("ANBIMA", years=[2024]) == holidays
    assert Date(2023, 11, 20) not in calendar.get_holidays("BR", years=[2023])
    assert len(calendar.get_holidays("BR", years=2023)) == 12


@pytest.mark.parametrize(("call", "error"), [
    (lambda: calendar.get_holidays("XX", years=[2024]), ValueError),
    (lambda: calendar.get_holidays("br", years=[2024]), ValueError),
    (lambda: calendar.get_holidays("BR", years=[0]), ValueError),
    (lambda: calendar.get_holidays("BR", years=range(10**12)), ValueError),
    (lambda: Date(2024, 1, 1).delta(0, "B", "XX"), ValueError),
    (lambda: Date(2024, 1, 1).delta(1, "D", "XX"), ValueError),
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar=""), ValueError),
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar=1), TypeError),
])
def test_unknown_calendars_are_errors(call, error):
    with pytest.raises(error):
        call()


def test_a_replaced_get_holidays_takes_effect_at_once(monkeypatch):
    original = calendar.get_holidays
    calls = []

    def with_friday(code, years=None):
        calls.append((code, list(years)))
        holidays = original(code, years=years)
        if 2023 in years:
            holidays[Date(2023, 7, 7)] = "extra"
        return holidays

    monday = Date(2023, 7, 3)
    assert monday.get_last_day_of_week(bizdays=True, calendar="BR") == Date(2023, 7, 7)
    monkeypatch.setattr(calendar, "get_holidays", with_friday)
    assert monday.get_last_day_of_week(bizdays=True, calendar="BR") == Date(2023, 7, 6)
    assert not Date(2023, 7, 7).is_business_day(calendar="BR")
    assert all(code == "BR" and all(isinstance(y, int) for y in years) for code, years in calls)
    monkeypatch.setattr(calendar, "get_holidays", original)
    assert monday.get_last_day_of_week(bizdays=True, calendar="BR") == Date(2023, 7, 7)


@pytest.mark.parametrize(("answer", "error"), [
    ({"2023-07-07": "x"}, TypeError),
    ([Date(2023, 7, 7)], TypeError),
    (None, TypeError),
])
def test_a_replacement_must_map_dates_to_names(monkeypatch, answer, error):
    monkeypatch.setattr(calendar, "get_holidays", lambda code, years=None: answer)
    with pytest.raises(error):
        Date(2023, 7, 3).is_business_day(calendar="BR")


def test_errors_of_a_replacement_reach_the_caller(monkeypatch):
    def broken(code, years=None):
        raise KeyError(code)

    monkeypatch.setattr(calendar, "get_holidays", broken)
    with pytest.raises(KeyError):
        Date(2023, 7, 3).delta(1, "B", "BR")
    assert Date(2023, 7, 3).delta(1, "B", None) == Date(2023, 7, 4)


def test_replacement_keys_may_be_any_date(monkeypatch):
    monkeypatch.setattr(calendar, "get_holidays",
                        lambda code, years=None: {datetime.date(2023, 7, 4): "a", DateTime(2023, 7, 5, 12): 7})
    assert Date(2023, 7, 3).delta(1, "B", "BR") == Date(2023, 7, 6)


# --- Bounds ------------------------------------------------------------------


@pytest.mark.parametrize(("call", "error"), [
    (lambda: Date(2023, 6, 30).delta(10**18, "B"), OverflowError),
    (lambda: Date(2023, 6, 30).delta(-(10**18), "B", "BR"), OverflowError),
    (lambda: Date(2023, 6, 30).delta(10**30, "D"), OverflowError),
    (lambda: Date(2023, 6, 30).delta(2**63 - 1, "M"), OverflowError),
    (lambda: Date(2023, 6, 30).delta(-(2**63), "Y"), OverflowError),
    (lambda: Date(9999, 12, 31).delta(1, "B"), OverflowError),
    (lambda: Date(2023, 6, 30).delta(2.5, "D"), TypeError),
])
def test_huge_counts_raise(call, error):
    with pytest.raises(error):
        call()


def test_spans_of_millennia_count_exactly():
    first, last = Date(1, 1, 1), Date(9999, 12, 31)
    n = Date.diff(first, last, "B", "BR")
    assert first.delta(n, "B", "BR") == last.get_last_day_of_year(bizdays=True, calendar="BR")
    assert Date.diff(first, last, "D", None) == last.toordinal() - 1


# --- The boundary with the engine -------------------------------------------


@pytest.mark.parametrize(("value", "expected"), [
    (Date(2023, 6, 30), Date(2023, 6, 30)),
    (datetime.date(2023, 6, 30), Date(2023, 6, 30)),
    (DateTime(2023, 6, 30, 1, 2, 3, 4), DateTime(2023, 6, 30, 1, 2, 3, 4)),
    (datetime.datetime(2023, 6, 30, 1, 2, 3), DateTime(2023, 6, 30, 1, 2, 3)),
    (datetime.datetime(2023, 6, 30, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=-3))),
     DateTime(2023, 6, 30, 4)),
    (datetime.time(1, 2, 3, 4), datetime.time(1, 2, 3, 4)),
    (datetime.datetime(1, 1, 1), DateTime(1, 1, 1)),
    (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), DateTime(9999, 12, 31, 23, 59, 59, 999999)),
])
def test_values_through_the_core(value, expected):
    import expression_testing as testing

    back = testing.roundtrip(value)
    assert back == expected and type(back) is type(expected)
    if isinstance(back, datetime.datetime):
        # A moment keeps the zone it was shown in; naive and UTC ones are UTC.
        zone = value.tzinfo if value.tzinfo is not None else UTC
        assert back.tzinfo is zone and back.hour == value.hour


def test_a_moment_before_year_one_does_not_enter_the_core():
    import expression_testing as testing

    with pytest.raises(OverflowError):
        testing.roundtrip(datetime.datetime(1, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))))


# --- Clock -------------------------------------------------------------------


def test_now_today_and_time():
    before = datetime.datetime.now(UTC)
    now = DateTime.now(tzinfo=None)
    after = datetime.datetime.now(UTC)
    assert type(now) is DateTime and now.tzinfo is UTC and before <= now <= after
    assert type(Date.today()) is Date and Date.today().strftime(date_settings.DEFAULT_DATE_FORMAT)
    there = DateTime.now(tzinfo="America/New_York")
    assert type(there) is DateTime and there.utcoffset() in (datetime.timedelta(hours=-5), datetime.timedelta(hours=-4))
    assert there.tzname() in ("EST", "EDT") and there.strftime("%Z") == there.tzname()
    assert before <= there <= datetime.datetime.now(UTC)
    assert type(there.time()) is datetime.time
    fixed = DateTime.now(tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
    assert fixed.utcoffset() == datetime.timedelta(hours=2)


@pytest.mark.parametrize(("zone", "error"), [
    ("Nowhere/City", ValueError), ("../../etc/passwd", ValueError), (5, TypeError), ([], TypeError)])
def test_now_refuses_unknown_zones(zone, error):
    with pytest.raises(error):
        DateTime.now(tzinfo=zone)


def test_the_package_exports():
    assert {"Date", "DateTime", "date_settings", "calendar", "timedelta"} <= set(qdt.__all__)


def test_the_package_loads_the_engine_only_when_first_used():
    import subprocess
    import sys

    script = (
        "import sys\n"
        "from quorvel.core.datetime import Date\n"
        "assert 'expression' not in sys.modules\n"
        "assert Date(2023, 6, 30).delta(1, 'B', 'BR') == Date(2023, 7, 3)\n"
        "assert 'expression' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", script], check=True)


def zone_file_cases(real):
    """Files a zone folder may hold that the zone library cannot read, by name,
    each made from a real zone's file (version 2: a second header and block)."""
    import struct

    def counts(at):
        return dict(zip(["isut", "isstd", "leap", "time", "type", "chars"], struct.unpack(">6L", real[at + 20:at + 44])))

    first = counts(0)
    second = 44 + first["time"] * 5 + first["type"] * 6 + first["chars"] + first["leap"] * 8 + first["isstd"] + first["isut"]
    later = counts(second)
    indices = second + 44 + later["time"] * 8
    types = indices + later["time"]

    def patched(at, value):
        out = bytearray(real)
        out[at] = value
        return bytes(out)

    return {
        "Note": b"a stray note, not a zone\n", "Empty": b"", "HeaderCut": real[:30], "DataCut": real[:len(real) // 2],
        "SecondHeaderCut": real[:second + 20], "NoTypes": b"TZif" + bytes(40),
        "IndexPastTheTypes": patched(indices + later["time"] - 1, later["type"]),
        "AbbreviationPastItsTable": patched(types + 5, later["chars"]),
    }


def test_a_file_of_the_zone_folder_that_is_no_zone_is_a_value_error(tmp_path):
    """The system's zone folder may hold files that are no zone files (a stray
    note in a subfolder, a file cut short or inconsistent, a pipe): the zone
    library asserts the header and trusts the counts and offsets it reads, so
    each is checked before the library reads it. The stray files are laid over
    one subfolder of the system's zone folder in a mount namespace of the
    fresh process's own, so that no other process (another test listing the
    zones, a pipe it would block on) ever sees them."""
    import os
    import shutil
    import subprocess
    import sys
    import textwrap

    folder = "/usr/share/zoneinfo/uclibc" if os.path.isdir("/usr/share/zoneinfo/uclibc") else "/usr/share/zoneinfo"
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--mount", "mount", "-t", "tmpfs", "none", str(tmp_path)], capture_output=True).returncode:
        pytest.skip("no private mount namespace here to lay stray files over the zone folder")
    with open(os.path.join(folder, "America/Sao_Paulo"), "rb") as f:
        cases = zone_file_cases(f.read())
    stray = tmp_path / "stray"
    stray.mkdir()
    for name, content in cases.items():
        (stray / name).write_bytes(content)
    os.mkfifo(stray / "Pipe")
    names = [f"Etc/{name}" for name in [*cases, "Pipe"]]
    code = textwrap.dedent(f"""
        import ctypes
        from quorvel.sdk.engines.expression.functions import date as m
        import expression
        for name in {names!r}:
            for call in (lambda: m.func_now(name), lambda: expression.Expression().solve("now(z)", {{"z": name}})):
                try:
                    call()
                    print(name, "answered")
                except ValueError as error:
                    print(error)
        assert m.func_now("America/Sao_Paulo") is not None
        assert ctypes.CDLL("libstdc++.so.6")._ZSt19uncaught_exceptionsv() == 0
    """)
    result = subprocess.run(["unshare", "--mount", "sh", "-c", 'mount --bind "$1" "$2" && exec "$3" -c "$4"', "-",
                             str(stray), os.path.join(folder, "Etc"), sys.executable, code],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    expected = []
    for name in names:
        magic = name.endswith(("/Note", "/Empty"))  # no TZif header: what zoneinfo says of it, with its name
        message = (f"Invalid TZif file for {name!r}: magic not found" if magic
                   else f"the time-zone database could not be read for {name!r}")
        expected += [message, message]
    assert result.stdout.strip().splitlines() == expected


def tzif(transitions, types, footer, version=b"2"):
    """A zone file: transitions as (UTC second, type index), types as
    (offset east, is daylight, abbreviation bytes); version 2 and later carry
    an empty version 1 block, then the 64-bit one and the footer."""
    import struct

    chars = b"".join(abbreviation + b"\0" for _, _, abbreviation in types)
    at = [sum(len(a) + 1 for _, _, a in types[:i]) for i in range(len(types))]

    def block(time_format, empty=False):
        if empty:
            return struct.pack(">4sc15x6L", b"TZif", version, 0, 0, 0, 0, 1, 1) + bytes(7)
        head = struct.pack(">4sc15x6L", b"TZif", version, 0, 0, 0, len(transitions), len(types), len(chars))
        times = struct.pack(f">{len(transitions)}{time_format}", *(t for t, _ in transitions))
        records = b"".join(struct.pack(">lBB", offset, dst, a) for (offset, dst, _), a in zip(types, at))
        return head + times + bytes(i for _, i in transitions) + records + chars

    if version == b"\0":
        return block("l")
    return block("l", empty=True) + block("q") + b"\n" + footer + b"\n"


# Zone files zic does not write but the format allows, each compared with
# zoneinfo like the database's own: a footer's rule after a last transition
# that disagrees with it, the extensions' quoted names and times of day past
# 24 h and below 0 h, daylight time behind standard time and all year, no
# footer, an abbreviation of 200 letters, and one that is no UTF-8.
HAND_MADE_ZONES = {
    "LastThenRule": tzif([(946684800, 1)], [(0, 0, b"AAA"), (3600, 0, b"BBB")], b"CCC-7"),
    "RuleAlone": tzif([], [(0, 0, b"LMT")], b"<-03>3<-02>,M3.5.0/-1,M10.5.0/0"),
    "FarHours": tzif([(-2**40, 0)], [(-10800, 0, b"AAA")], b"AAA3BBB,J60/1:30,J300/100"),
    "DaylightBehind": tzif([(0, 1), (1000000, 0)], [(0, 0, b"GMT"), (3600, 0, b"IST")],
                           b"IST-1GMT0,M10.5.0,M3.5.0/1"),
    "DaylightAllYear": tzif([(0, 0)], [(-18000, 0, b"EST")], b"EST5EDT,0/0,J365/25"),
    "EmptyFooter": tzif([(0, 1), (10**9, 0)], [(-3600, 0, b"AAA"), (7200, 1, b"BBB")], b""),
    "Version1": tzif([(0, 1), (10**9, 0)], [(-3600, 0, b"AAA"), (7200, 1, b"BBB")], b"", version=b"\0"),
    "LongAbbreviation": tzif([], [(3600, 0, b"A" * 200)], b""),
    "NotUtf8": tzif([], [(3600, 0, b"\xff\xfe\x80")], b""),
}

# The child's comparison: every zone of the folder, at moments before its
# first transition, at its first and last ones, and past them (now, the
# transitions of 2040 and 2100 found to the second, 2100, 9999); a zone
# zoneinfo cannot read is a ValueError naming it, from now(zone) too.
ZONES_AS_ZONEINFO = """
import datetime, json, sys, zoneinfo
import expression, expression_testing as testing
from quorvel.sdk.engines.expression.functions import date as functions
from zoneinfo._common import load_data

UTC = datetime.timezone.utc
def second(*parts):
    return int(datetime.datetime(*parts, tzinfo=UTC).timestamp())
def ours(name, t):
    got = testing.zone_at(name, t * 10**6)
    return got.utcoffset(), got.tzname()
def theirs(zone, t):
    got = datetime.datetime.fromtimestamp(t, zone)
    return got.utcoffset(), got.tzname()

now = int(datetime.datetime.now(UTC).timestamp())
names = sorted(zoneinfo.available_timezones() - {"Factory"})
wrong = []
for name in names:
    try:
        zone = zoneinfo.ZoneInfo(name)
        with open(f"{sys.argv[1]}/{name}", "rb") as f:
            transitions = load_data(f)[1]
    except ValueError:
        for call in (lambda: testing.zone_at(name, now * 10**6), lambda: functions.func_now(name),
                     lambda: expression.Expression().solve("now(z)", {"z": name})):
            try:
                call()
                wrong.append([name, "answered"])
            except ValueError as error:
                if repr(name) not in str(error):
                    wrong.append([name, str(error)])
        continue
    moments = {second(1800, 1, 1), now, second(2100, 1, 1), second(9999, 12, 30)}
    for t in transitions[:2] + transitions[-3:]:
        moments |= {t - 1, t, t + 1}
    for year in (2040, 2100):
        previous = None
        for week in range(54):
            t = second(year, 1, 1) + week * (7 * 86400 + 3607)
            moments.add(t)
            if previous is not None and theirs(zone, previous) != theirs(zone, t):
                low, high = previous, t
                while high - low > 1:
                    middle = (low + high) // 2
                    low, high = (middle, high) if theirs(zone, middle) == theirs(zone, previous) else (low, middle)
                moments |= {low, high}
            previous = t
    moments = sorted(t for t in moments if second(1, 1, 2) <= t <= second(9999, 12, 30))
    wrong += [[name, t, str(ours(name, t)), str(theirs(zone, t))]
              for t in moments if ours(name, t) != theirs(zone, t)]
for name in ("US/Eastern", "Europe/Paris", "Australia/Sydney", "Etc/LastThenRule"):
    before = datetime.datetime.now(UTC)
    there, clock = functions.func_now(name), functions.func_time(name)
    after = datetime.datetime.now(UTC)
    zone = zoneinfo.ZoneInfo(name)
    if (there.utcoffset(), there.tzname()) not in (theirs(zone, before.timestamp()), theirs(zone, after.timestamp())):
        wrong.append([name, "now", str(there)])
    minutes = {m.astimezone(zone).time().replace(second=0, microsecond=0) for m in (before, after)}
    if clock.replace(second=0, microsecond=0) not in minutes:
        wrong.append([name, "time", str(clock)])
print(json.dumps([len(names), wrong]))
"""


@pytest.mark.parametrize("compiled", ["fat", "slim"])
def test_every_zone_answers_as_zoneinfo(tmp_path, compiled):
    """Past a zone's last listed transition its footer's rule governs. The
    system's files (zic's fat ones list transitions to 2037) and the same
    database compiled slim (transitions only as far as the rule cannot tell
    them), each with the hand-made zones, are laid over the zone folder in
    the child's own mount namespace; zoneinfo reads the same folder."""
    import json
    import os
    import shutil
    import subprocess
    import sys

    folder = "/usr/share/zoneinfo/uclibc" if os.path.isdir("/usr/share/zoneinfo/uclibc") else "/usr/share/zoneinfo"
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--mount", "mount", "-t", "tmpfs", "none", str(tmp_path)], capture_output=True).returncode:
        pytest.skip("no private mount namespace here to lay zone files over the zone folder")
    laid = tmp_path / "zones"
    if compiled == "fat":
        # Over the Etc subfolder only: its own files and the hand-made ones.
        shutil.copytree(os.path.join(folder, "Etc"), laid)
        target = os.path.join(folder, "Etc")
        hand_made = laid
    else:
        if shutil.which("zic") is None:
            pytest.skip("no zic here to compile the database slim")
        subprocess.run(["zic", "-b", "slim", "-d", str(laid), "/usr/share/zoneinfo/tzdata.zi"], check=True)
        target = folder
        hand_made = laid / "Etc"
    for name, content in HAND_MADE_ZONES.items():
        (hand_made / name).write_bytes(content)
    result = subprocess.run(["unshare", "--mount", "sh", "-c", 'mount --bind "$1" "$2" && exec "$3" -c "$4" "$5"', "-",
                             str(laid), target, sys.executable, ZONES_AS_ZONEINFO, folder],
                            capture_output=True, text=True, timeout=120, env={**os.environ, "PYTHONTZPATH": folder})
    assert result.returncode == 0, result.stderr
    checked, wrong = json.loads(result.stdout)
    assert checked > 500 and wrong == []


def test_an_unknown_zone_leaves_no_exception_in_flight():
    """The zone library runs on the system's shared C++ runtime, the engine on
    its own: an exception of the one caught by the other would leave the
    shared runtime counting it in flight for the rest of the process."""
    import ctypes

    from quorvel.sdk.engines.expression.functions import date as date_functions

    in_flight = ctypes.CDLL("libstdc++.so.6")._ZSt19uncaught_exceptionsv
    for zone in ("No/Such_Zone", "", "../../etc/passwd", "UTC\0x"):
        with pytest.raises(ValueError, match="unknown time zone"):
            date_functions.func_now(zone)
    assert date_functions.func_now("America/Sao_Paulo") is not None
    assert in_flight() == 0


@pytest.mark.parametrize("seconds", [2**48 - 1, 1e12, -1e12, 9e15, 253402300800, -62135596801, 253402300799.5])
def test_a_timestamp_past_the_calendar_names_its_year_as_python_does(seconds):
    """Far timestamps are out of range before they are counted in
    microseconds (which would overflow), and the error names the year."""
    def outcome(make):
        try:
            return make(seconds)
        except (ValueError, OverflowError) as error:
            return type(error), str(error)

    assert outcome(DateTime.fromtimestamp) == outcome(lambda s: datetime.datetime.fromtimestamp(s, datetime.timezone.utc))
