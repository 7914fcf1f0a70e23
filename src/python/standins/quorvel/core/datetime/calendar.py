"""Holiday calendars: "BR" and "ANBIMA" hold Brazil's national holidays.

`get_holidays` is the one source of holidays for every business-day
computation. It is looked up on this module at each use, so that a
replacement installed here (`calendar.get_holidays = f`) takes effect at
once; while it is the original function, the native tables answer directly.
"""

from quorvel.core.datetime._engine import native


def get_holidays(code, years=None):
    """The holidays of calendar `code` as {Date: name}.

    `years` is a list of years, one year, or None for the current year (UTC).
    An unknown code raises ValueError: it never means "no holidays".
    """
    return native().date_holidays(code, years)


# The binding recognises the original function by identity.
_native_get_holidays = get_holidays
