"""`Date` and `DateTime` (in UTC): Python's date classes with the text forms,
calendar parts and business-day arithmetic of the engine's date component.

A `Date` equals the `DateTime` at 00:00 UTC of its day, and the two hash
alike, so that either finds the other in a set or as a key.
"""

import datetime

from quorvel.core.datetime._engine import native
from quorvel.core.datetime.date_mixin import DateMixin
from quorvel.core.datetime.date_settings import DEFAULT_DATE_TIME_FORMAT

_UTC = datetime.timezone.utc
_FIRST_MINUTE = "FIRST_MINUTE"


def _has_day(value):
    """A date or date-time; pandas' NaT, a missing date, is a datetime that
    equals nothing, itself included, and has no day to show."""
    return isinstance(value, datetime.date) and value == value


class Date(DateMixin, datetime.date):
    """A calendar day, years 1 to 9999."""

    __slots__ = ()

    @classmethod
    def strptime(cls, data, format=None):  # noqa: A002  (Python's own name)
        """The compact form "20250704", or `data` read with a format of
        Python's directives (the day of the moment read, in UTC)."""
        if format is None:
            return native().date_strptime_compact(data, False)
        return native().date_strptime(data, format).date()

    @classmethod
    def fromisoformat(cls, date_string):
        return native().date_fromisoformat(date_string, False)

    @classmethod
    def fromtimestamp(cls, seconds):
        """The day, in UTC, of a moment given in seconds since 1970."""
        return native().date_fromtimestamp(seconds, False)

    @classmethod
    def today(cls):
        """Today in UTC."""
        return native().date_today()

    @staticmethod
    def ensure(value):
        """The `Date` of a date or date-time (the day it shows)."""
        if type(value) is Date:
            return value
        if _has_day(value):
            return Date(value.year, value.month, value.day)
        raise TypeError(f"Date.ensure() needs a date or a date-time, not {type(value).__name__}")

    def strftime(self, format=None):  # noqa: A002
        """Python's strftime; without a format the compact form "20250704"."""
        return native().date_strftime(self, format)

    def isoformat(self):
        return native().date_isoformat(self)

    # Python compares a date subclass with a datetime by the date part alone
    # (3.11); the rule here is the same in every version: equal to a
    # `DateTime` at 00:00 UTC of the day, unequal to other date-times, and
    # not ordered against any date-time.
    def __eq__(self, other):
        if isinstance(other, DateTime):
            return other.__eq__(self)
        if isinstance(other, datetime.datetime):
            return False
        return datetime.date.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = datetime.date.__hash__

    def __lt__(self, other):
        return NotImplemented if isinstance(other, datetime.datetime) else datetime.date.__lt__(self, other)

    def __le__(self, other):
        return NotImplemented if isinstance(other, datetime.datetime) else datetime.date.__le__(self, other)

    def __gt__(self, other):
        return NotImplemented if isinstance(other, datetime.datetime) else datetime.date.__gt__(self, other)

    def __ge__(self, other):
        return NotImplemented if isinstance(other, datetime.datetime) else datetime.date.__ge__(self, other)


class DateTime(DateMixin, datetime.datetime):
    """A moment with microseconds; in UTC unless made with another zone
    (as `now(tzinfo=...)` does, to show the time of that zone)."""

    __slots__ = ()

    def __new__(cls, year, month=None, day=None, hour=0, minute=0, second=0, microsecond=0,
                tzinfo=None, *, fold=0):
        if not isinstance(year, int):
            # Unpickling: the state bytes, then the zone in `month`'s place.
            return super().__new__(cls, year, *(() if month is None else (month,)))
        return super().__new__(cls, year, month, day, hour, minute, second, microsecond,
                               _UTC if tzinfo is None else tzinfo, fold=fold)

    @classmethod
    def strptime(cls, data, format=None):  # noqa: A002
        """The compact form "20250704 12:30:00", or `data` read with a format
        of Python's directives; a %z offset is applied, the result is UTC."""
        if format is None:
            return native().date_strptime_compact(data, True)
        return native().date_strptime(data, format)

    @classmethod
    def fromisoformat(cls, date_string):
        """Python's ISO forms; an offset is applied, the result is UTC."""
        return native().date_fromisoformat(date_string, True)

    @classmethod
    def fromtimestamp(cls, seconds, tz=None):
        """The moment `seconds` after 1970-01-01 00:00 UTC, in UTC (or in `tz`)."""
        moment = native().date_fromtimestamp(seconds, True)
        return moment if tz is None else moment.astimezone(tz)

    @classmethod
    def now(cls, tzinfo=None):
        """Now in UTC; with a zone name of the tz database ("America/New_York")
        or a tzinfo, the same moment shown in that zone."""
        if isinstance(tzinfo, datetime.tzinfo):
            return native().date_now(None)[0].astimezone(tzinfo)
        moment, offset, name = native().date_now(tzinfo)
        if tzinfo is None:
            return moment
        return moment.astimezone(datetime.timezone(datetime.timedelta(seconds=offset), name))

    @staticmethod
    def date_to_date_time(date, mode=_FIRST_MINUTE):
        """The `DateTime` at 00:00 UTC of a date's day ("FIRST_MINUTE")."""
        if mode != _FIRST_MINUTE:
            raise ValueError(f"Unknown mode {mode!r}: the only mode is {_FIRST_MINUTE!r}")
        if not _has_day(date):
            raise TypeError(f"date_to_date_time() needs a date, not {type(date).__name__}")
        return DateTime(date.year, date.month, date.day)

    def date(self):
        return Date(self.year, self.month, self.day)

    def _in_utc(self):
        return self.tzinfo is _UTC or self.tzinfo is None

    def strftime(self, format=None):  # noqa: A002
        """Python's strftime; without a format the compact form "20250704 12:30:00"."""
        if self._in_utc():
            return native().date_strftime(self, format)
        # Another zone: the native forms know only UTC; Python writes the zone.
        return super().strftime(DEFAULT_DATE_TIME_FORMAT if format is None else format)

    def isoformat(self, sep="T", timespec="auto"):
        if sep == "T" and timespec == "auto" and self._in_utc():
            return native().date_isoformat(self)
        return super().isoformat(sep, timespec)

    def _midnight_day(self):
        """(year, month, day) when the moment is 00:00 UTC of that day, else None."""
        moment = self
        if not self._in_utc():
            offset = self.utcoffset()
            if offset:
                moment = datetime.datetime.__sub__(self, offset)
        if moment.hour or moment.minute or moment.second or moment.microsecond:
            return None
        return moment.year, moment.month, moment.day

    def __eq__(self, other):
        if isinstance(other, datetime.date) and not isinstance(other, datetime.datetime):
            return self._midnight_day() == (other.year, other.month, other.day)
        return datetime.datetime.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __hash__(self):
        day = self._midnight_day()
        if day is not None:
            return hash(datetime.date(*day))
        return datetime.datetime.__hash__(self)


# Both classes present themselves under the package that publishes them.
Date.__module__ = DateTime.__module__ = "quorvel.core.datetime"
