"""What `Date` and `DateTime` share: the parts of a date, the period
boundaries, offsets, differences and business days, all computed natively on
the calendar day the value shows."""

import collections.abc
import datetime
import operator

from quorvel.core.datetime._engine import native

_PERIODS = ("week", "month", "quarter", "year")
_BOUNDARIES = ("first", "last")


def _whole(number):
    # numpy integers are no `int`, but say through __index__ that they are one.
    if isinstance(number, (int, float)) or not hasattr(type(number), "__index__"):
        return number
    return operator.index(number)


class timedelta(datetime.timedelta):
    """`datetime.timedelta` that also takes integers of other types (numpy's)."""

    __slots__ = ()

    def __new__(cls, days=0, seconds=0, microseconds=0, milliseconds=0, minutes=0, hours=0, weeks=0):
        return super().__new__(cls, _whole(days), _whole(seconds), _whole(microseconds),
                               _whole(milliseconds), _whole(minutes), _whole(hours), _whole(weeks))


class DateMixin:
    """Operations of `Date` and `DateTime`; a `DateTime` answers for its day."""

    __slots__ = ()

    @property
    def quarter(self):
        return native().date_part(self, "quarter")

    @property
    def month_name(self):
        return native().date_part(self, "month_name")

    @property
    def day_name(self):
        return native().date_part(self, "day_name")

    @property
    def day_of_year(self):
        return native().date_part(self, "day_of_year")

    @property
    def week_of_year(self):
        """Seven-day blocks from 1 January: days 1-7 are week 1."""
        return native().date_part(self, "week_of_year")

    @property
    def week_of_month(self):
        """Seven-day blocks from the 1st: days 1-7 are week 1."""
        return native().date_part(self, "week_of_month")

    def delta(self, period, periodicity="D", calendar=None):
        """The `Date` `period` days ("D"), business days ("B"), weeks ("W"),
        months ("M") or years ("Y") later (earlier when negative)."""
        return native().date_delta(self, period, periodicity, calendar)

    def diff(start, end, periodicity="D", calendar=None):  # noqa: N805  (also called as Date.diff(start, end))
        """The signed number of whole periods from `start` to `end`; undoes `delta`."""
        return native().date_diff(start, end, periodicity, calendar)

    def is_business_day(date, calendar=None):  # noqa: N805  (also called as Date.is_business_day(date))
        """Monday to Friday and no holiday of `calendar`."""
        return native().date_is_business_day(date, calendar)

    @staticmethod
    def is_string_date(value):
        """True for a text of the compact date or date-time form that reads as a date."""
        return native().date_is_string_date(value)

    @staticmethod
    def get_date_from_expression(expression, year, month, day=None, calendar=None):
        """With `day`: "previous bizday" or "next bizday" of that day. Without:
        "<n> bizday", "<n> day", "<n> [<Wkd>] bizday after|before <d>th day"
        within the month."""
        return native().date_from_expression(expression, year, month, day, calendar)

    def days_range(start, end):  # noqa: N805  (also called as DateTime.days_range(start, end))
        """The days of [start, end), listed on demand."""
        return DayRange(start, end, False, None)

    def bizdays_range(start, end, calendar=None):  # noqa: N805
        """The business days of [start, end), listed on demand."""
        return DayRange(start, end, True, calendar)


class DayRange(collections.abc.Sequence):
    """The days, or business days, of [start, end) as `Date` values.

    Built on demand: the length is counted natively without listing the days,
    so that a span of millennia costs nothing until its items are read.
    """

    __slots__ = ("_start", "_bizdays", "_calendar", "_length", "_skip")

    def __init__(self, start, end, bizdays, calendar):
        engine = native()
        self._length = engine.date_count_range(start, end, bizdays, calendar)
        self._start = engine.date_delta(start, 0, "D", None)
        self._bizdays = bizdays
        self._calendar = calendar
        # Business day number k (k >= 1) strictly after the start is delta k;
        # the start itself is item 0 only when it is a business day.
        self._skip = 1 if bizdays and not engine.date_is_business_day(start, calendar) else 0

    def __len__(self):
        return self._length

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(self._length))]
        i = operator.index(index)
        if i < 0:
            i += self._length
        if not 0 <= i < self._length:
            raise IndexError("range index out of range")
        if not self._bizdays:
            return native().date_delta(self._start, i, "D", None)
        return native().date_delta(self._start, i + self._skip, "B", self._calendar)

    def __repr__(self):
        kind = "bizdays" if self._bizdays else "days"
        return f"<{kind} range from {self._start.isoformat()}, {self._length} days>"


def _boundary_methods(period, boundary):
    def get(self, *, bizdays=False, calendar=None):
        return native().date_period_boundary(self, period, boundary, bizdays, calendar)

    def test(self, *, bizdays=False, calendar=None):
        return native().date_is_period_boundary(self, period, boundary, bizdays, calendar)

    get.__name__ = f"get_{boundary}_day_of_{period}"
    test.__name__ = f"is_{boundary}_day_of_{period}"
    get.__qualname__ = f"DateMixin.{get.__name__}"
    test.__qualname__ = f"DateMixin.{test.__name__}"
    get.__doc__ = (f"The {boundary} day of the {period} (weeks run Sunday to Saturday) that is no "
                   "holiday of `calendar` and, with `bizdays`, no Saturday or Sunday.")
    test.__doc__ = f"Whether the day is what get_{boundary}_day_of_{period} gives."
    return get, test


for _period in _PERIODS:
    for _boundary in _BOUNDARIES:
        for _method in _boundary_methods(_period, _boundary):
            setattr(DateMixin, _method.__name__, _method)
del _period, _boundary, _method
