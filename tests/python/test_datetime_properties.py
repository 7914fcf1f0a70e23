"""The date component against Python's `datetime` where Python defines the
answer (text forms, timestamps, calendar arithmetic), and against brute-force
walks over days where the component defines it (business days, periods)."""

import calendar as stdlib_calendar
import datetime
import re
import sys

import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st

from quorvel.core.datetime import Date, DateTime, calendar

UTC = datetime.timezone.utc
FIRST, LAST = datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)

settings.register_profile("dates", deadline=None, max_examples=200)
settings.load_profile("dates")

dates = st.dates(min_value=FIRST.date(), max_value=LAST.date())
# Python 3.11 writes years below 1000 with fewer than four digits on Linux;
# 3.14, the target, always writes four. Texts are compared from year 1000 on.
four_digit_years = st.datetimes(min_value=datetime.datetime(1000, 1, 1), max_value=LAST)
date_times = st.datetimes(min_value=FIRST, max_value=LAST)
recent_dates = st.dates(min_value=datetime.date(2015, 1, 1), max_value=datetime.date(2035, 12, 31))
offsets = st.integers(min_value=-(24 * 60 - 1), max_value=24 * 60 - 1).map(
    lambda minutes: datetime.timezone(datetime.timedelta(minutes=minutes)))

FORMAT_DIRECTIVES = "aAbBcdfHIjmMpSUwWyYzZGuVxX%"
PARSE_DIRECTIVES = "aAbBdfHIjmMpSyYzZ%UWwGVu"
literal = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="%\x00"), min_size=1, max_size=3)


def formats(directives):
    item = st.one_of(st.sampled_from([f"%{d}" for d in directives]), literal)
    return st.lists(item, min_size=1, max_size=8).map("".join)


def as_date_time(value):
    """A Python datetime as the component's DateTime (naive counts as UTC)."""
    if value.tzinfo is not None:
        value = value.astimezone(UTC)
    return DateTime(value.year, value.month, value.day, value.hour, value.minute, value.second, value.microsecond)


def outcome(call):
    try:
        return call()
    except (ValueError, OverflowError, TypeError) as error:
        return type(error)


# --- Text forms ----------------------------------------------------------------


@given(four_digit_years, formats(FORMAT_DIRECTIVES))
@example(datetime.datetime(2023, 1, 1), "%U %W %V %G %j %u %w")
@example(datetime.datetime(2024, 12, 30), "%U %W %V %G %j")
def test_strftime_of_date_times_is_pythons(value, fmt):
    aware = value.replace(tzinfo=UTC)
    assert as_date_time(aware).strftime(fmt) == aware.strftime(fmt)


@given(four_digit_years.map(datetime.datetime.date), formats(FORMAT_DIRECTIVES))
def test_strftime_of_dates_is_pythons(value, fmt):
    assert Date(value.year, value.month, value.day).strftime(fmt) == value.strftime(fmt)


@given(date_times)
def test_small_years_have_four_digits(value):
    moment = as_date_time(value)
    assert moment.strftime("%Y") == f"{value.year:04d}"
    assert moment.strftime() == f"{value.year:04d}{value:%m%d %H:%M:%S}"
    assert moment.date().strftime() == f"{value.year:04d}{value:%m%d}"


@given(four_digit_years, st.one_of(st.none(), offsets), formats(PARSE_DIRECTIVES))
def test_strptime_reads_what_python_reads(value, zone, fmt):
    # Python's parser fails on a repeated directive with a regular-expression
    # error, an accident of its implementation.
    directives = [d for d in fmt.split("%")[1:] if d and d[0] != "%"]
    assume(len({d[0] for d in directives}) == len(directives))
    # 3.13 changed how the ISO directives combine with the others (the
    # engine follows it); an older interpreter is no oracle for them.
    assume(sys.version_info >= (3, 13) or not {"G", "V"} & {d[0] for d in directives})
    text = value.replace(tzinfo=zone).strftime(fmt)
    expected = outcome(lambda: as_date_time(datetime.datetime.strptime(text, fmt)))
    assert outcome(lambda: DateTime.strptime(text, fmt)) == expected


ISO_DIRECTIVES_NEED = "must be used with the ISO week directive '%V' and a weekday directive"


@pytest.mark.parametrize("text, fmt, expected", [
    ("24 2024", "%y %G", ISO_DIRECTIVES_NEED),
    ("2024 2024 01 1", "%Y %G %V %u", DateTime(2024, 1, 1)),
    ("1999 2024 01 7", "%Y %G %V %u", DateTime(2024, 1, 7)),
    ("2020 53 5", "%G %V %u", DateTime(2021, 1, 1)),
    ("2021 53 1", "%G %V %u", "Invalid week: 53"),
    ("9999 52 7", "%G %V %u", "year 10000 is out of range"),
    ("2024 05 1 033", "%G %V %u %j", "Day of the year directive '%j' is not compatible"),
    ("01 05 1", "%U %V %u", "must be used with the ISO year directive '%G'"),
    ("2024 05 1", "%Y %V %u", "is incompatible with the year directive '%Y'"),
    ("2024 05", "%Y %V", "ISO week directive '%V' must be used with the ISO year directive '%G'"),
])
def test_strptime_iso_directives(text, fmt, expected):
    # The rules of Python 3.13 and later, whichever interpreter runs this.
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=re.escape(expected)):
            DateTime.strptime(text, fmt)
    else:
        assert DateTime.strptime(text, fmt) == expected


# Classes of failure are compared, not texts: messages follow Python 3.14,
# and this interpreter may be older.
@given(st.text("0123456789 :-/.+TZaAmMpPuUJjFfMonJul", max_size=24),
       st.sampled_from(["%Y-%m-%d", "%Y%m%d %H:%M:%S", "%d/%m/%y %I:%M %p", "%b %d %Y", "%j %Y", "%H:%M:%S.%f",
                        "%Y-%m-%dT%H:%M:%S%z", "%a %d %B %Y", "%y%m%d", "%m/%d", "%Y %Z"]))
@example("2023-02-29", "%Y-%m-%d")
@example("20230630 12:30:45 ", "%Y%m%d %H:%M:%S")
@example("2023-06-30T12:30:45+25:00", "%Y-%m-%dT%H:%M:%S%z")
def test_strptime_fails_where_python_fails(text, fmt):
    try:
        expected = as_date_time(datetime.datetime.strptime(text, fmt))
    except (ValueError, OverflowError) as error:
        with pytest.raises(type(error)):
            DateTime.strptime(text, fmt)
    else:
        assert DateTime.strptime(text, fmt) == expected


two_digits = st.integers(0, 99).map("{:02d}".format)
offset_forms = st.one_of(
    st.text("+-0123456789:.Zz", max_size=14),
    st.builds(lambda sign, h, c1, m, rest: sign + h + c1 + m + rest, st.sampled_from("+-"), two_digits,
              st.sampled_from(["", ":"]), two_digits,
              st.one_of(st.just(""), st.builds(lambda c, s, f: c + s + f, st.sampled_from(["", ":"]), two_digits,
                                               st.sampled_from(["", ".", ".5", ".123456", ".1234567"])))))


@settings(max_examples=1000)
@given(offset_forms)
@example("+0130:30")
@example("-0130:30")
@example("+01:3030")
@example("+01:30:30.5")
@example("+013030.123456")
@example("+2400")
def test_offsets_are_read_as_python_reads_them(offset):
    text, fmt = "2000-01-01 00:00 " + offset, "%Y-%m-%d %H:%M %z"
    expected = outcome(lambda: as_date_time(datetime.datetime.strptime(text, fmt)))
    assert outcome(lambda: DateTime.strptime(text, fmt)) == expected


@given(date_times, st.one_of(st.none(), offsets), st.sampled_from("T t_ 1"),
       st.sampled_from(["auto", "hours", "minutes", "seconds", "milliseconds", "microseconds"]))
def test_fromisoformat_reads_pythons_isoformat(value, zone, sep, timespec):
    text = value.replace(tzinfo=zone).isoformat(sep, timespec)
    expected = outcome(lambda: as_date_time(datetime.datetime.fromisoformat(text)))
    assert outcome(lambda: DateTime.fromisoformat(text)) == expected


@given(st.text("0123456789-:T W.+Z,", max_size=32))
@example("2023-06-30T24:00:00")
@example("2023-W53-1")
@example("0001100100")
@example("2020W011xy")
@example("2020-W01x1")
@example("2023-06-30T12:30:45.1234567")
@example("2023-06-30T12:30:45+05:30:15.5")
def test_fromisoformat_fails_where_python_fails(text):
    for ours, pythons in ((DateTime.fromisoformat, datetime.datetime.fromisoformat),
                          (Date.fromisoformat, datetime.date.fromisoformat)):
        try:
            expected = pythons(text)
        except ValueError:
            with pytest.raises(ValueError):
                ours(text)
            continue
        if isinstance(expected, datetime.datetime):
            expected = outcome(lambda: as_date_time(expected))
        assert outcome(lambda: ours(text)) == expected


@given(dates)
def test_fromisoformat_of_date_forms(value):
    year, week, weekday = value.isocalendar()
    for text in (value.isoformat(), value.strftime("%Y%m%d").zfill(8), f"{year:04d}-W{week:02d}-{weekday}",
                 f"{year:04d}W{week:02d}{weekday}"):
        assume(len(text) >= 8)
        assert Date.fromisoformat(text) == datetime.date.fromisoformat(text)


@given(date_times, st.one_of(st.none(), offsets))
def test_isoformat_is_pythons(value, zone):
    aware = value.replace(tzinfo=UTC)
    assert as_date_time(aware).isoformat() == aware.isoformat()
    assert Date(value.year, value.month, value.day).isoformat() == value.date().isoformat()
    assert DateTime.fromisoformat(aware.isoformat()) == aware


# --- Timestamps ------------------------------------------------------------------


@given(st.one_of(st.floats(min_value=-7e10, max_value=3e11, allow_nan=False),
                 st.integers(min_value=-7 * 10**10, max_value=3 * 10**11)))
@example(-62135596800.0)
@example(253402300799.9999995)
@example(0.0000005)
@example(-0.0000015)
@example(1677776015)
def test_fromtimestamp_is_pythons(seconds):
    expected = outcome(lambda: datetime.datetime.fromtimestamp(seconds, UTC))
    assert outcome(lambda: DateTime.fromtimestamp(seconds)) == expected
    if isinstance(expected, datetime.datetime):
        assert Date.fromtimestamp(seconds) == expected.date()


@given(date_times)
@example(datetime.datetime(1987, 1, 1, 0, 0, 0, 1681))
def test_timestamp_is_pythons(value):
    moment = as_date_time(value)
    assert moment.timestamp() == value.replace(tzinfo=UTC).timestamp()


# --- Calendar arithmetic -----------------------------------------------------------


@given(dates)
def test_parts_are_pythons(value):
    ours = Date(value.year, value.month, value.day)
    assert ours.day_of_year == value.timetuple().tm_yday
    assert ours.day_name == value.strftime("%A") and ours.month_name == value.strftime("%B")
    assert ours.weekday() == value.weekday()
    assert ours.week_of_year == (ours.day_of_year - 1) // 7 + 1
    assert ours.week_of_month == (value.day - 1) // 7 + 1
    assert ours.quarter == (value.month + 2) // 3


@given(dates, st.integers(min_value=-4 * 10**6, max_value=4 * 10**6))
def test_day_and_week_offsets_are_pythons(value, n):
    ours = Date(value.year, value.month, value.day)
    for periodicity, days in (("D", n), ("W", 7 * n)):
        expected = outcome(lambda: value + datetime.timedelta(days=days))
        assert outcome(lambda: ours.delta(n, periodicity)) == expected


@given(dates, dates)
def test_day_and_week_differences_are_pythons(a, b):
    days = (b - a).days
    start, end = Date(a.year, a.month, a.day), Date(b.year, b.month, b.day)
    assert Date.diff(start, end, "D") == days
    assert Date.diff(start, end, "W") == int(days / 7)
    assert len(DateTime.days_range(start, end)) == max(days, 0)


@given(dates, st.integers(min_value=-130_000, max_value=130_000))
def test_month_offsets_cut_to_the_months_length(value, n):
    months = value.year * 12 + value.month - 1 + n
    year, month = divmod(months, 12)
    month += 1
    ours = Date(value.year, value.month, value.day)
    if not 1 <= year <= 9999:
        with pytest.raises(OverflowError):
            ours.delta(n, "M")
    else:
        expected = datetime.date(year, month, min(value.day, stdlib_calendar.monthrange(year, month)[1]))
        assert ours.delta(n, "M") == expected
        if n % 12 == 0:
            assert ours.delta(n // 12, "Y") == expected


@given(dates, st.integers(min_value=-5000, max_value=5000), st.sampled_from("DBWMY"),
       st.sampled_from([None, "BR"]))
def test_diff_undoes_delta(value, n, periodicity, code):
    start = Date(value.year, value.month, value.day)
    end = outcome(lambda: start.delta(n, periodicity, code))
    assume(isinstance(end, Date))
    assert Date.diff(start, end, periodicity, code) == n


# --- Business days against a walk over the days -------------------------------------


def holidays_around(value, code):
    if code is None:
        return set()
    return set(calendar.get_holidays(code, years=list(range(value.year - 1, value.year + 2))))


def is_business_day(value, holidays):
    return value.weekday() < 5 and value not in holidays


@given(recent_dates, st.sampled_from([None, "BR", "ANBIMA"]))
def test_business_day_test_is_the_walks(value, code):
    ours = Date(value.year, value.month, value.day)
    assert ours.is_business_day(calendar=code) == is_business_day(value, holidays_around(value, code))


@given(recent_dates, st.integers(min_value=-60, max_value=60), st.sampled_from([None, "BR"]))
def test_business_day_offsets_are_the_walks(value, n, code):
    holidays = holidays_around(value, code)
    walked, left, step = value, abs(n), 1 if n > 0 else -1
    while left:
        walked += datetime.timedelta(days=step)
        left -= is_business_day(walked, holidays)
    start = Date(value.year, value.month, value.day)
    assert start.delta(n, "B", code) == walked
    assert Date.diff(start, Date.ensure(walked), "B", code) == n


@given(recent_dates, st.integers(min_value=0, max_value=80), st.sampled_from([None, "BR"]))
def test_business_day_ranges_are_the_walks(value, length, code):
    holidays = holidays_around(value, code)
    end = value + datetime.timedelta(days=length)
    walked = [value + datetime.timedelta(days=i) for i in range(length)]
    expected = [d for d in walked if is_business_day(d, holidays)]
    listed = DateTime.bizdays_range(DateTime(value.year, value.month, value.day), end, code)
    assert len(listed) == len(expected) and list(listed) == expected


PERIOD_SPANS = {
    "week": lambda d: (d - datetime.timedelta(days=(d.weekday() + 1) % 7),
                       d - datetime.timedelta(days=(d.weekday() + 1) % 7) + datetime.timedelta(days=6)),
    "month": lambda d: (d.replace(day=1), d.replace(day=stdlib_calendar.monthrange(d.year, d.month)[1])),
    "quarter": lambda d: (datetime.date(d.year, (d.month - 1) // 3 * 3 + 1, 1),
                          datetime.date(d.year, (d.month - 1) // 3 * 3 + 3,
                                        stdlib_calendar.monthrange(d.year, (d.month - 1) // 3 * 3 + 3)[1])),
    "year": lambda d: (datetime.date(d.year, 1, 1), datetime.date(d.year, 12, 31)),
}


@given(recent_dates, st.sampled_from(sorted(PERIOD_SPANS)), st.booleans(), st.sampled_from([None, "BR"]))
def test_period_boundaries_are_the_walks(value, period, bizdays, code):
    holidays = holidays_around(value, code)
    first, last = PERIOD_SPANS[period](value)
    eligible = [first + datetime.timedelta(days=i) for i in range((last - first).days + 1)]
    eligible = [d for d in eligible if d not in holidays and not (bizdays and d.weekday() >= 5)]
    ours = Date(value.year, value.month, value.day)
    assert getattr(ours, f"get_first_day_of_{period}")(bizdays=bizdays, calendar=code) == eligible[0]
    assert getattr(ours, f"get_last_day_of_{period}")(bizdays=bizdays, calendar=code) == eligible[-1]
    assert getattr(ours, f"is_first_day_of_{period}")(bizdays=bizdays, calendar=code) == (value == eligible[0])
    assert getattr(ours, f"is_last_day_of_{period}")(bizdays=bizdays, calendar=code) == (value == eligible[-1])
