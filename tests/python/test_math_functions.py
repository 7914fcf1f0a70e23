"""The math module's functions: tables of cases with exact result kinds."""

import math
import re
from statistics import NormalDist

import numpy as np
import pytest
from expression import Expression
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import math as m

NAN, INF = float("nan"), float("inf")
O = object  # marks an expected object array
Z99 = NormalDist().inv_cdf(0.99)


def arr(values, dtype=None):
    return np.array(values, dtype=dtype)


def check(result, expected):
    """Same Python type, same element type, same values (NaN equals NaN)."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray), repr(result)
        assert result.dtype == expected.dtype, (result, expected)
        assert result.shape == expected.shape, (result, expected)
        for got, want in zip(result.tolist(), expected.tolist()):
            check_scalar(got, want)
        if expected.dtype == object:
            assert [type(x) for x in result] == [type(x) for x in expected], (result, expected)
    else:
        assert type(result) is type(expected), (result, expected)
        check_scalar(result, expected)


def check_scalar(got, want):
    if want is None:
        assert got is None
    elif isinstance(want, float) and math.isnan(want):
        assert math.isnan(got)
    elif isinstance(want, float):
        assert got == pytest.approx(want, rel=1e-12, abs=1e-15), (got, want)
        assert math.copysign(1, got) == math.copysign(1, want), (got, want)
    else:
        assert got == want, (got, want)


f64, i64 = np.float64, np.int64

CASES = [
    # cast_float
    ("cast_float", (None,), None),
    ("cast_float", (None, 2), f64(2.0)),
    ("cast_float", (10,), i64(10)),
    ("cast_float", (True,), np.True_),
    ("cast_float", ("10.5",), f64(10.5)),
    ("cast_float", ("True",), None),
    ("cast_float", ("None", 3), f64(3.0)),
    ("cast_float", (INF,), None),
    ("cast_float", (NAN, NAN), f64(NAN)),
    ("cast_float", (arr(["1.1", "2.0", 6, None, False, NAN, INF], O),), arr([1.1, 2.0, 6.0, None, 0.0, None, None], O)),
    ("cast_float", (arr(["1.1", "2.0", 6, None, False, NAN, INF], O), 5), arr([1.1, 2.0, 6.0, 5.0, 0.0, 5.0, 5.0])),
    ("cast_float", (arr([None] * 5, O), 0.0), arr([0.0] * 5)),
    ("cast_float", (arr([]),), arr([])),
    ("cast_float", (arr([1, 2]),), arr([1, 2])),
    # drop_nan
    ("drop_nan", (arr([None, None], O),), arr([])),
    ("drop_nan", (arr([1, "abc", None, "123", False, True], O),), arr([1.0, 123.0, 0.0, 1.0])),
    ("drop_nan", (arr(["abc", "123"]),), arr([123.0])),
    ("drop_nan", (arr([1, 2, 3]),), arr([1, 2, 3])),
    ("drop_nan", (arr([INF, 5, -INF, 5.5, NAN]),), arr([5.0, 5.5])),
    ("drop_nan", ([1.0, 2.0, NAN, None, 3.0, INF],), arr([1.0, 2.0, 3.0])),
    # round and rint
    ("round", (None,), None),
    ("round", (5.123, None), None),
    ("round", (arr([1.0]), None), None),
    ("round", (5,), i64(5)),
    ("round", (123, -2), i64(100)),
    ("round", (-123.123, -2), f64(-100.0)),
    ("round", (1.2345, 2), f64(1.23)),
    ("round", (1.005, 2), f64(1.0)),
    ("round", (1.25, 1), f64(1.2)),
    ("round", (2.5,), f64(2.0)),
    ("round", (arr([1.2345, NAN, None], O), 2), arr([1.23, None, None], O)),
    ("round", (arr([1123, 2173]), -2), arr([1100, 2200])),
    ("round", (INF, 2), f64(INF)),
    ("round", (1.5, 400), f64(1.5)),
    ("round", (123.0, -400), f64(0.0)),
    ("round", (arr([1.5, 2.5]), -2**63), arr([0.0, 0.0])),
    ("round", (arr([1123, -2173]), -2**63), arr([0, 0])),
    ("rint", (5,), f64(5.0)),
    ("rint", ("-5.567",), f64(-6.0)),
    ("rint", (arr(["1.123", "2.567"]),), arr([1.0, 3.0])),
    ("rint", (arr([1.123, None], O),), arr([1.0, None], O)),
    # floor, ceil, fix
    ("floor", (5.123,), f64(5.0)),
    ("ceil", (-5.567,), f64(-5.0)),
    ("fix", (-5.567,), f64(-5.0)),
    ("floor", (5,), i64(5)),
    ("floor", ("5.123", "2"), f64(5.12)),
    ("ceil", (5.123, 2), f64(5.13)),
    ("fix", (-5.567, 2), f64(-5.56)),
    ("floor", (0.29, 2), f64(0.28)),
    ("ceil", (-0.29, 2), f64(-0.28)),
    ("floor", (567.8, -2), f64(500.0)),
    ("ceil", (567.8, -2), f64(600.0)),
    ("floor", (-567.8, -2), f64(-600.0)),
    ("floor", ("5.567", None), None),
    ("floor", (arr([1.0]), None), None),
    ("ceil", (arr([1.2345, NAN, None], O), 2), arr([1.24, None, None], O)),
    ("floor", (arr(["-1.123", "-2.567"]), 2), arr([-1.13, -2.57])),
    ("fix", (arr([INF, -INF]), 2), arr([INF, -INF])),
    ("floor", ("abc", 2), None),
    # clip
    ("clip", (None, -5, 5), None),
    ("clip", (5, 0, 10), f64(5.0)),
    ("clip", (15, None, 10), f64(10.0)),
    ("clip", ("-5", "0", "10"), f64(0.0)),
    ("clip", ("-5", "0", NAN), None),
    ("clip", ("-5", "0", -INF), f64(-INF)),
    ("clip", ("11", INF, "10"), f64(10.0)),
    ("clip", (INF, 0, 10), None),
    ("clip", (arr([-1, None, None, 15], O), 5, 10), arr([5.0, None, None, 10.0], O)),
    ("clip", (arr([-1, 5, 10, 15]), 0), arr([0.0, 5.0, 10.0, 15.0])),
    ("clip", (arr([-0.0, 0.0]), 0, 1), arr([-0.0, 0.0])),
    ("clip", (arr([-0.0, 0.0]), -1, -0.0), arr([-0.0, 0.0])),
    ("clip", (arr([-0.0, 0.0]), 0), arr([0.0, 0.0])),
    ("clip", (arr([-0.0, 0.0]), None, -0.0), arr([-0.0, -0.0])),
    # totals
    ("sum", (None,), f64(0.0)),
    ("sum", (5,), i64(5)),
    ("sum", ("5.123",), f64(5.123)),
    ("sum", (arr([]),), f64(0.0)),
    ("sum", (arr([1, None, 3], O),), f64(4.0)),
    ("sum", (arr(["1", "2", "3"]),), i64(6)),
    ("sum", ([1.0, 2.0, NAN, None],), f64(3.0)),
    ("sum", (arr([INF, -INF]),), None),
    ("prod", (None,), f64(1.0)),
    ("prod", (arr(["-1", "2", "-3", "4"]),), i64(24)),
    ("prod", (arr([0.0, INF]),), None),
    ("prod", (arr([2**53 + 1]),), i64(2**53 + 1)),
    ("prod", (arr([3, 2**61 + 1]),), i64(6917529027641081859)),
    ("prod", (arr([2**62, 2**62, 0]),), i64(0)),
    ("prod", (arr([-2**62, 2]),), i64(-2**63)),
    ("cumsum", (arr([None], O),), arr([0.0])),
    ("cumsum", (arr(["1", "-1", "1"]),), arr([1, 0, 1])),
    ("cumsum", (arr([1.0, 2.0, 3.0, NAN, None], O),), arr([1.0, 3.0, 6.0, 6.0, 6.0])),
    ("cumsum", (5,), arr([5])),
    ("cumsum", (arr([INF, -INF, 1.0]),), arr([INF, None, None], O)),
    ("cumprod", (None,), arr([1.0])),
    ("cumprod", (arr([1, -2, -1]),), arr([1, -2, 2])),
    ("cumprod", (arr([0.0, INF, 2.0]),), arr([0.0, None, None], O)),
    ("diff", (arr([None], O),), arr([])),
    ("diff", (arr([1]),), arr([], dtype=np.int64)),
    ("diff", (arr([1, None, 3, None], O),), arr([-1.0, 3.0, -3.0])),
    ("diff", (arr(["-1", "2", "-3", "4"]),), arr([3, -5, 7])),
    ("diff", (arr([1.0, INF, 3.0]),), arr([-1.0, 3.0])),
    ("diff", (arr([True, False, False]),), arr([True, False])),
    # exponentials and logarithms
    ("exp", (None,), None),
    ("exp", (-INF,), f64(0.0)),
    ("exp", (0,), f64(1.0)),
    ("exp", ("2.5",), f64(12.182493960703473)),
    ("exp", (arr([-2.5, 2.5, None], O),), arr([0.0820849986238988, 12.182493960703473, None], O)),
    ("log", (0,), f64(-INF)),
    ("log", ("-2.5",), None),
    ("log", (arr([0, 1]),), arr([-INF, 0.0])),
    ("log", (arr([1, -1]),), arr([0.0, None], O)),
    ("log2", (8,), f64(3.0)),
    ("log10", (arr([1.0, 100.0, NAN, None], O),), arr([0.0, 2.0, None, None], O)),
    ("log", (arr([]),), arr([])),
    # empty arrays keep the element type each road gives
    ("sqrt", (arr([], np.int64),), arr([])),
    ("abs", (arr([])[::-1],), arr([])),
    ("round", (arr([], np.int64), 2), arr([], np.int64)),
    ("round", (arr([]), 2), arr([])),
    ("clip", (arr([]), 0, 1), arr([])),
    ("diff", (arr([]),), arr([])),
    ("diff", (arr([], np.int64),), arr([], np.int64)),
    # powers and roots
    ("power", (5, None), None),
    ("power", (-5, 3), i64(-125)),
    ("power", ("5.5", "3"), f64(166.375)),
    ("power", (4, 0.5), i64(1)),
    ("power", (2.0, -1), f64(0.5)),
    ("power", (0.0, -1), f64(INF)),
    ("power", (arr([2.0, 3.0, NAN, None], O), 3.0), arr([8.0, 27.0, None, None], O)),
    ("power", (arr(["-1", "-2", "-3", "-4"]), "3"), arr([-1, -8, -27, -64])),
    ("power", (arr([], np.int64), -1), arr([], np.int64)),
    ("square", (1e200,), f64(INF)),
    ("square", (-5,), i64(25)),
    ("square", (arr([1, None, 3, 4], O),), arr([1.0, None, 9.0, 16.0], O)),
    ("sqrt", (-4,), None),
    ("sqrt", (9,), f64(3.0)),
    ("cbrt", (-8,), f64(-2.0)),
    ("cbrt", (arr([8.0, NAN, None], O),), arr([2.0, None, None], O)),
    # absolute values and signs
    ("abs", (-5,), f64(5.0)),
    ("abs", ("-5.5",), f64(5.5)),
    ("abs", (-INF,), f64(INF)),
    ("abs", (arr([-3, 4]),), arr([3.0, 4.0])),
    ("abs", ([-1.0, None],), arr([1.0, None], O)),
    ("sign", (0,), i64(0)),
    ("sign", ("-5.5",), f64(-1.0)),
    ("sign", (arr([-3, 4]),), arr([-1, 1])),
    ("sign", (arr([None, "5", "-5", "5.5", "-5.5"], O),), arr([None, 1.0, -1.0, 1.0, -1.0], O)),
    # extrema
    ("max", (arr([]), "10.0"), 10.0),
    ("min", ([], INF), INF),
    ("max", (arr([None], O), 1), f64(1.0)),
    ("max", ([NAN, 2.0], 1), f64(2.0)),
    ("max", ([INF, 2.0],), f64(INF)),
    ("min", ([-INF, 2.0],), f64(-INF)),
    ("max", (arr([5, 10, 15]),), i64(15)),
    ("min", (arr([-5, -10, -15]),), i64(-15)),
    ("absmax", (arr([-5, -10, -15]),), i64(-15)),
    ("absmax", (arr([None, 5, -5, 5.5, -5.5], O),), f64(5.5)),
    ("absmax", ([INF, 2.0],), f64(2.0)),
    ("absmax", ([-INF],), f64(0.0)),
    # order statistics
    ("percentile", (arr([]), "invalid", "invalid"), 0.0),
    ("percentile", (arr([13, 7, 9.5, 11]), 50), f64(10.25)),
    ("quantile", (arr([13, 7, 9.5, 11]), 0.5, "lower"), f64(9.5)),
    ("percentile", (arr([13, 7, 9.5, 11]), "50", "higher"), f64(11.0)),
    ("quantile", (arr([13, 7, 9.5, 11]), 0.5, "midpoint"), f64(10.25)),
    ("percentile", (arr([13, 7, 9.5, 11]), 50, "nearest"), f64(11.0)),
    ("percentile", (arr([1, 2, 3, 4]), 50, "lower"), i64(2)),
    ("percentile", (arr([1, 2, 3]), 50, "hazen"), f64(2.0)),
    ("quantile", (arr([1, 2, 3]), 0.5, "inverted_cdf"), i64(2)),
    ("percentile", (arr([1, 2, 3]), 50, "averaged_inverted_cdf"), f64(2.0)),
    ("quantile", (arr([1, 2, 3]), 0.5, "closest_observation"), i64(2)),
    ("percentile", (arr([1, 2, 3]), 50, "interpolated_inverted_cdf"), f64(1.5)),
    ("quantile", (arr([1, 2, 3]), 0.5, "weibull"), f64(2.0)),
    ("percentile", (arr([1, 2, 3]), 50, "median_unbiased"), f64(2.0)),
    ("quantile", (arr([1, 2, 3]), 0.5, "normal_unbiased"), f64(2.0)),
    ("median", (arr([None, 7, -5, 5.5, -5.5], O),), f64(0.0)),
    ("median", (arr([7, -5, 5.5, -5.5]),), f64(0.25)),
    ("median", ([1, 2, INF],), f64(1.0)),
    ("median", (arr(["-5.5", "-10.5", "-15.5"]),), f64(-10.5)),
    # averages and dispersion
    ("mean", (arr([None], O),), f64(0.0)),
    ("mean", (arr([]),), 0.0),
    ("std", (arr([1.0, 2.0, NAN, None], O),), f64(0.82915619758885)),
    ("var", (arr([None, 7, -5, 5.5, -5.5], O),), f64(26.74)),
    ("average", (arr([1.0, 2.0, 3.0]), arr([1.0, 2.0, 3.0])), f64(2.3333333333333335)),
    ("average", (arr([5, 10, 15]), arr([3, 0, -3])), f64(10.0)),
    ("average", (arr([6, None, 15], O), arr([3, None, -3], O)), f64(7.0)),
    ("average", (arr([None, -10.5, -15.5], O), arr([3, 1, None], O)), f64(-2.625)),
    ("average", (arr(["5", "15"]), arr(["3", "-3"])), f64(10.0)),
    ("average", (arr([]), arr([1, 2])), 0.0),
    # correlation, moving average, returns
    ("correlate", (arr([1, 2, 3]), arr([1, 2, 3])), arr([14])),
    ("correlate", (arr([None, 2, 3], O), arr([None, 2, 3], O)), arr([13.0])),
    ("correlate", (arr([1, 2, 3]), arr([1, 2, 3]), "full"), arr([3, 8, 14, 8, 3])),
    ("correlate", (arr([1, 2, 3]), arr([1, 2, 3]), "same"), arr([8, 14, 8])),
    ("correlate", (arr([1, 2]), arr([1, 2, 3]), "full"), arr([3, 8, 5, 2])),
    ("ma", (arr([1, 2, 3, 4, 5]), 2), arr([1.5, 2.5, 3.5, 4.5])),
    ("ma", (arr([None, 2, 3, 4, 5], O), 2.9), arr([1.0, 2.5, 3.5, 4.5])),
    ("ma", (arr([1, 2, 3, 4, 5]), 5), arr([3.0])),
    ("return", (arr([]), "invalid"), arr([])),
    ("return", (arr([1, 2, 3, 4, 5]), 0), arr([0.0] * 5)),
    ("return", (arr([-1, -2, -3, -4, -5]), -2), arr([2.0, 2.0, 2.0, 0.0, 0.0])),
    ("return", (arr([None, 2, 3, 4, None], O), 2), arr([0.0, 0.0, 3.0, 2.0, -3.0])),
    ("return", (arr([None, 2, 3, 4, None], O), -2), arr([-3.0, -2.0, 3.0, 0.0, 0.0])),
    ("return", (arr([1.0, 2.0, NAN, None], O), 1), arr([0.0, 1.0, -2.0, 0.0])),
    ("return", (arr([0.0, 1.0, 2.0]), -2**63 + 1), arr([0.0] * 3)),
    ("return", (arr([0.0, 1.0, 2.0]), -2**63), arr([0.0] * 3)),
    ("return", (arr([0.0, 1.0, 2.0]), 2**63 - 1), arr([0.0] * 3)),
    # annualisation, risk conversions, scaling
    ("annualize", (None,), None),
    ("annualize", (10.0,), f64(10.0 * math.sqrt(252 / 5))),
    ("annualize", ("5.0", "1.0"), f64(5.0 * math.sqrt(252))),
    ("annualize", (arr([0.1, NAN, None], O),), arr([0.709929573971954, None, None], O)),
    ("vol_to_var", (0.1,), f64(-0.16448536269514722)),
    ("vol_to_cvar", (0.1,), f64(-0.20627128075074252)),
    ("var_to_vol", (0.1,), f64(-0.06079568319117691)),
    ("vol_to_var", ("0.2", "0.99"), f64(-0.46526957480816816)),
    ("vol_to_cvar", (-0.2, 0.99), f64(0.2 * NormalDist().pdf(Z99) / (1 - 0.99))),
    ("var_to_vol", (arr([0.0, 0.2, -0.2]), 0.99), arr([-0.0, -0.2 / Z99, 0.2 / Z99])),
    ("vol_to_var", (arr([None], O),), arr([None], O)),
    ("scale", (arr([None], O),), arr([1.0])),
    ("scale", (arr([-5]),), arr([-1.0])),
    ("scale", (arr([1.0, 2.0, NAN, None], O),), arr([0.5, 1.0, 0.0, 0.0])),
    ("scale", (arr([-2, -1, 3, 4, 5]),), arr([-1.0, 0.0, 0.0, 0.5, 1.0])),
    ("scale", (arr(["-2", "-1", "3", "4", "5"]), "-2", "2"), arr([-2.0, 0.0, 0.0, 1.0, 2.0])),
    ("scale", (arr([2] * 5),), arr([1.0] * 5)),
    # retired
    ("to_float_fixed", (2.675, 2), 2.67),
    ("to_float_fixed", (0.125, 2), 0.12),
    ("to_float_fixed", ("3.14159", 2.9), 3.14),
    ("to_float_fixed", (-0.04, 1), -0.0),
    ("to_float_fixed", (10, 0), 10.0),
    ("to_float_fixed", ("\u0661\u0662\u0663", 2), 123.0),
    ("to_float_fixed", ("\u0661.\u0665", 2), 1.5),
    ("to_float_fixed", ("\u0967\u0968", 2), 12.0),
    ("to_float_fixed", ("\uff11\uff12", 2), 12.0),
    ("round_down", (4.35, 2), 4.34),
    ("round_up", (4.35, 2), 4.35),
    ("round_down", (-3.14159, 2), -3.15),
    ("round_down", (123, -1), 120.0),
    ("round_up", (123, -1), 130.0),
    ("round_up", (2.7,), 3.0),
    ("round_down", (10, 0), 10.0),
]


@pytest.mark.parametrize("name, args, expected", CASES)
def test_cases(name, args, expected):
    check(getattr(m, "func_" + name)(*args), expected)


ERRORS = [
    ("clip", (5,), ValueError, "One of min_value or max_value must be given."),
    ("clip", ("-5", "invalid", "0"), ValueError, "could not convert string to float: 'invalid'"),
    ("diff", (5,), ValueError, "diff requires input that is at least one dimensional"),
    ("diff", (None,), ValueError, "diff requires input that is at least one dimensional"),
    ("power", (2, -1), ValueError, "Integers to negative integer powers are not allowed."),
    ("max", ([5.5, 10.5], "invalid"), ValueError, "could not convert string to float: 'invalid'"),
    ("max", (5,), TypeError, "object of type 'int' has no len()"),
    ("median", (None,), TypeError, "object of type 'NoneType' has no len()"),
    ("mean", (np.int64(5),), TypeError, "object of type 'numpy.int64' has no len()"),
    ("percentile", (arr([1.0, 2.0]), "invalid"), ValueError, "could not convert string to float: 'invalid'"),
    ("percentile", (arr([1.0, 2.0]), 150), ValueError, "Percentiles must be in the range [0, 100]"),
    ("quantile", (arr([1.0, 2.0]), NAN), ValueError, "Quantiles must be in the range [0, 1]"),
    ("quantile", (arr([1.0, 2.0]), 0.5, "invalid"), ValueError, "'invalid' is not a valid method. Use one of: dict_keys(["),
    ("average", (arr([None, -10.5, -15.5], O), arr([3, None], O)), ValueError, "Value and weights must have the same length."),
    ("average", (arr([1.0]), 5), TypeError, "object of type 'int' has no len()"),
    ("correlate", (arr([1.0]), arr([1.0]), "invalid"), ValueError, "mode must be one of 'valid', 'same', or 'full' (got 'invalid')"),
    ("correlate", (arr([]), arr([1.0])), ValueError, "first array argument cannot be empty"),
    ("ma", (arr([1.0, 2.0]), -1), ValueError, "negative dimensions are not allowed"),
    ("ma", (arr([1.0, 2.0]), 0), ValueError, "v cannot be empty"),
    ("ma", (arr([]), 3), ValueError, "a cannot be empty"),  # the series is looked at first
    ("ma", (arr([], O), 0), ValueError, "a cannot be empty"),
    ("ma", (arr([1.0, 2.0]), 10**12), MemoryError, "the formula would hold more than"),
    ("return", (arr([None, 2, 3], O), "invalid"), ValueError, "invalid literal for int() with base 10: 'invalid'"),
    ("return", (None, 1), TypeError, "object of type 'NoneType' has no len()"),
    ("annualize", (None, "x"), ValueError, "could not convert string to float: 'x'"),
    ("scale", (arr([1.0]), -2, "invalid"), ValueError, "could not convert string to float: 'invalid'"),
    ("to_float_fixed", (1.0, None), TypeError, "%d format: a real number is required, not NoneType"),
    ("to_float_fixed", (1.0, NAN), ValueError, "cannot convert float NaN to integer"),
    ("to_float_fixed", (1.0, INF), OverflowError, "cannot convert float infinity to integer"),
    ("to_float_fixed", (1.0, -1), ValueError, "unsupported format character '-' (0x2d) at index 2"),
    ("to_float_fixed", (None, 2), TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    ("to_float_fixed", ("abc", 2), ValueError, "could not convert string to float: 'abc'"),
    ("to_float_fixed", ("\x1c1.234", 2), ValueError, "could not convert string to float: '\\x1c1.234'"),
    ("round_down", (1.0, None), TypeError, "unsupported operand type(s) for ** or pow(): 'int' and 'NoneType'"),
    ("round_up", (None, 2), TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    ("round_down", ("ab", 1), TypeError, "ufunc 'floor' not supported for the input types"),
    ("round_up", ("ab", 1.5), TypeError, "can't multiply sequence by non-int of type 'float'"),
    ("round", (1, 2, 3), TypeError, "func_round() takes from 1 to 2 positional arguments but 3 were given"),
    ("power", (1,), TypeError, "func_power() missing 1 required positional argument: 'exponent'"),
]


@pytest.mark.parametrize("name, args, error, text", ERRORS)
def test_errors(name, args, error, text):
    with pytest.raises(error) as raised:
        getattr(m, "func_" + name)(*args)
    assert str(raised.value).startswith(text)


def test_formula_names_of_the_module():
    names = [n for n in base.get_names() if base.get_functions()[n] is getattr(m, "func_" + n, None)]
    assert len(names) == 45  # 44 functions and shift_, the list module's shift under a second name
    assert "shift_" in names and base.get_functions()["shift_"] is base.get_functions()["shift"]
    for helper in ("float_vectorize", "cast_int", "float_equals", "Logger", "shift"):
        assert helper not in names
    assert base.get_functions()["log"] is m.func_log


@pytest.mark.parametrize("formula, variables, expected", [
    ("round((1 + 1.5) / 2, 1)", {}, 1.2),
    ("round(a, 'b')", {"a": 1.23456, "b": 3}, 1.235),
    ("1 + round(a, 1)", {"a": 1.2345}, 2.2),
    ("cast_float(X, 1.0)", {"X": NAN}, 1.0),
    ("exp(1.0)", {}, 2.718281828459045),
    ("sum(x)", {"x": [1, 2, 4]}, 7),
    ("percentile(x, 50)", {"x": [13, 7, 9.5, 11]}, 10.25),
    ("return(x, 1)", {"x": [1, 2, 3]}, [0.0, 1.0, 1.0]),
    ("return(x, w)", {"x": np.arange(5.0), "w": -2**63 + 1}, [0.0] * 5),
    ("round(x, d)", {"x": [1.5, 2.5], "d": -2**63}, [0.0, 0.0]),
    ("clip(x, 0)", {"x": [-1, 2]}, [0.0, 2.0]),
])
def test_formulas(formula, variables, expected):
    assert Expression().solve(formula, variables) == expected


def test_keywords_of_direct_calls():
    check(m.func_max(arr([None], O), default=1), f64(1.0))
    check(m.func_annualize(5.0, horizon=1.0, year_base=252), f64(5.0 * math.sqrt(252)))
    check(m.func_average(arr([5, 10, 15]), weights=arr([3, 1, 1])), f64(8.0))


def test_retired_functions_log_once_even_when_failing(monkeypatch):
    messages = []
    monkeypatch.setattr(m.log, "deprecated", lambda *a, **k: messages.append((a, k)))
    assert m.func_round_up(3.14159, 2) == 3.15
    with pytest.raises(TypeError):
        m.func_round_down(None, 1)
    with pytest.raises(ValueError):
        m.func_to_float_fixed(1.0, -1)
    assert messages == [
        (("Expression Engine 'round_up' is deprecated use 'ceil' instead.",), {}),
        (("Expression Engine 'round_down' is deprecated use 'floor' instead.",), {}),
        (("Expression Engine 'to_float_fixed' is deprecated use 'round' instead.",), {}),
    ]


def test_inputs_are_not_modified():
    value = arr([1.5, NAN, -2.0])
    for name in ("cast_float", "drop_nan", "round", "floor", "abs", "cumsum", "diff", "scale", "exp"):
        getattr(m, "func_" + name)(value)
    assert value[0] == 1.5 and math.isnan(value[1]) and value[2] == -2.0


def test_integer_overflow_raises_instead_of_wrapping():
    big = arr([2**62, 2**62])
    for call in (lambda: m.func_sum(big), lambda: m.func_cumsum(big), lambda: m.func_square(2**40),
                 lambda: m.func_power(10, 30), lambda: m.func_prod(big), lambda: m.func_prod(arr([-2**63, -1]))):
        with pytest.raises(OverflowError):
            call()


# The numeric reading keeps bools (pandas does); numpy rounds them at
# precision 0 (its float16 [1., 0.], here float64) and cannot store a scaled
# float64 back as bool at any other.
BOOL_VALUES = {
    "array": np.array([True, False]),
    "array of bytes 255 and 0": np.frombuffer(bytes([255, 0]), np.bool_),
    "objects": np.array([True, False], dtype=object),
    "list": [True, False],
    "empty": np.array([], dtype=bool),
    "scalar": True,
    "numpy scalar": np.True_,
}


@pytest.mark.parametrize("value", BOOL_VALUES.values(), ids=BOOL_VALUES.keys())
@pytest.mark.parametrize("precision", [1, -1, 3, "2"])
def test_round_of_bools_to_a_precision_raises_as_numpy_does(value, precision):
    ufunc = "divide" if int(precision) < 0 else "multiply"
    message = re.escape(f"Cannot cast ufunc '{ufunc}' output from dtype('float64') to dtype('bool')")
    with pytest.raises(TypeError, match=message):
        np.round(np.asarray(value, dtype=bool), int(precision))
    with pytest.raises(TypeError, match=message):
        m.func_round(value, precision)
    with pytest.raises(TypeError, match=message):
        Expression().solve("round(a, p)", {"a": value, "p": precision})


@pytest.mark.parametrize("value", BOOL_VALUES.values(), ids=BOOL_VALUES.keys())
def test_round_of_bools_at_precision_zero_gives_numpys_values(value):
    expected = np.round(np.asarray(value, dtype=bool), 0).astype(float).tolist()
    result = m.func_round(value, 0)
    assert np.asarray(result).tolist() == expected
    assert Expression().solve("round(a, 0)", {"a": value}) == expected
    assert Expression().solve("round(a)", {"a": value}) == expected


def test_round_of_bools_with_none_reads_them_as_numbers():
    # None among them makes pandas read floats, which round at any precision
    assert m.func_round(np.array([True, None], dtype=object), 1).tolist() == [1.0, None]
