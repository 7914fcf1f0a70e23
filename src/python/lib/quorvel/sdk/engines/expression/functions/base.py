"""The function table: formula names to library functions."""

_functions = None


def get_functions():
    """The table of every library function by formula name, built once."""
    global _functions
    if _functions is None:
        _functions = {}
    return _functions


def get_names():
    """The formula names, in the table's order."""
    return list(get_functions())
