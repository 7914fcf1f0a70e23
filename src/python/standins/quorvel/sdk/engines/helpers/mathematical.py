"""Financial and numeric helpers: annualisation, normal value-at-risk
conversions, scaling and a tolerant float comparison.

The work is the engine's native code, the same that the formula functions
use; these functions give it to Python callers. Values are read as float
arrays first; NaN stays NaN.
"""

import numpy as np

from quorvel.core.datetime._engine import native


def _numbers(x):
    if isinstance(x, (int, float, np.number)):
        return np.float64(x)
    return np.asarray(x, dtype=float)


def annualize(x, horizon=5.0, year_base=252.0):
    """`x` measured over `horizon` days, scaled to `year_base` days: x * sqrt(year_base / horizon)."""
    return native().helper_annualize(_numbers(x), float(horizon), float(year_base))


def vol_to_var(x, confidence="0.95"):
    """The normal value at risk of a volatility, at a confidence level given as text."""
    return native().helper_vol_to_var(_numbers(x), confidence)


def vol_to_cvar(x, confidence="0.95"):
    """The normal conditional value at risk of a volatility, at a confidence level given as text."""
    return native().helper_vol_to_cvar(_numbers(x), confidence)


def var_to_vol(x, confidence="0.95"):
    """The volatility of a normal value at risk, at a confidence level given as text."""
    return native().helper_var_to_vol(_numbers(x), confidence)


def scale(x, lower=-1.0, upper=1.0):
    """Non-negative elements onto [0, upper], negative ones onto [lower, 0], each group by its own extent."""
    return native().helper_scale(_numbers(x), float(lower), float(upper))


def float_equals(a, b):
    """Equal as floats within a relative tolerance of 1e-9 and an absolute one of 1e-12."""
    return native().helper_float_equals(float(a), float(b))
