"""Display formatting of values by a format code."""

from quorvel.core.datetime._engine import native


def format_property(value, format):  # noqa: A002  (the formatter's own parameter name)
    """The display of `value` under a code, as {"value": text, "format": code}.

    The code is an optional "$", then "N" (thousands by commas), "S" (by
    blanks), "LN" (scaled to K, M, B, T) or "%", then the number of decimals.
    A value that is no number gives its str().
    """
    return {"value": native().helper_format_property(value, format), "format": format}
