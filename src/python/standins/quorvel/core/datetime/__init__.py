"""The date component: `Date` and `DateTime` (UTC), their text forms, parts
of a date, period boundaries, offsets and differences by periodicity, and
business days of the holiday calendars "BR" and "ANBIMA".

The arithmetic is native; holidays come from `calendar.get_holidays`, which
Python code may replace.
"""

from quorvel.core.datetime import calendar, date_settings
from quorvel.core.datetime.date_mixin import DayRange, timedelta
from quorvel.core.datetime.date_settings import (
    DEFAULT_DATE_FORMAT,
    DEFAULT_DATE_FORMAT_LEN,
    DEFAULT_DATE_TIME_FORMAT,
    DEFAULT_DATE_TIME_FORMAT_LEN,
    DEFAULT_TIME_FORMAT,
)
from quorvel.core.datetime.dates import Date, DateTime

__all__ = [
    "DEFAULT_DATE_FORMAT",
    "DEFAULT_DATE_FORMAT_LEN",
    "DEFAULT_DATE_TIME_FORMAT",
    "DEFAULT_DATE_TIME_FORMAT_LEN",
    "DEFAULT_TIME_FORMAT",
    "Date",
    "DateTime",
    "DayRange",
    "calendar",
    "date_settings",
    "timedelta",
]
