"""The math functions held against numpy and Python on generated inputs.

Known difference: exp, log, log2, log10 and cbrt are our own vector
routines, within an ulp of the C library and a few of numpy's, whose vector
routines differ from the C library too."""

import ctypes
import ctypes.util
import decimal
from fractions import Fraction
import math
import threading

import numpy as np
import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays
import expression_testing
from conftest import VECTOR_WIDTHS, at_every_vector_width
from expression import Expression
from quorvel.sdk.engines.expression.functions import math as m

finite = st.floats(allow_nan=False, allow_infinity=False, min_value=-1e12, max_value=1e12)
FLOAT_MAX = np.finfo(float).max
floats_any = st.floats(allow_nan=True, allow_infinity=True, width=64)
float_arrays = arrays(np.float64, st.integers(1, 300), elements=finite)
int_arrays = arrays(np.int64, st.integers(1, 300), elements=st.integers(-10**9, 10**9))
ENGINE = Expression()
DISCRETE = {"inverted_cdf", "closest_observation", "lower", "higher", "nearest"}
methods = st.sampled_from(["inverted_cdf", "averaged_inverted_cdf", "closest_observation", "interpolated_inverted_cdf",
                          "hazen", "weibull", "linear", "median_unbiased", "normal_unbiased", "lower", "higher",
                          "midpoint", "nearest"])


def same(got, want):
    """Bit-for-bit equal values of the same numpy type (NaN equal to NaN)."""
    assert type(got) is type(want), (got, want)
    got_a, want_a = np.asarray(got), np.asarray(want)
    assert got_a.dtype == want_a.dtype and got_a.shape == want_a.shape
    np.testing.assert_array_equal(got_a, want_a, strict=True)


@given(arrays(np.float64, st.integers(0, 400), elements=st.one_of(st.just(math.nan), st.floats(-1e300, 1e300))))
def test_sum_is_numpys_pairwise_nansum(a):
    same(m.func_sum(a), np.nansum(a))


@given(float_arrays)
def test_moments_agree_with_numpy_to_the_bit(a):
    same(m.func_mean(a), np.mean(a))
    same(m.func_var(a), np.var(a))
    same(m.func_std(a), np.std(a))
    same(m.func_average(a), np.average(a))
    same(m.func_median(a), np.median(a))


@given(st.one_of(int_arrays, arrays(np.int64, st.integers(1, 60), elements=st.integers(-2**63, 2**63 - 1))))
def test_integer_moments_agree_with_numpy(a):
    same(m.func_mean(a), np.mean(a))
    same(m.func_var(a), np.var(a))
    same(m.func_std(a), np.std(a))
    same(m.func_average(a), np.average(a))
    same(m.func_median(a), np.median(a))
    if -2**63 <= sum(int(v) for v in a) < 2**63:
        same(m.func_sum(a), np.sum(a))


def zero_filled(a):
    """The numeric cast with its default 0: NaN and infinities become 0."""
    return np.where(np.isfinite(a), a, 0.0)


def same_nansum(a):
    """sum is numpy's nansum, None where that is NaN (infinities of both signs)."""
    want = np.nansum(a)
    if np.isnan(want):
        assert m.func_sum(a) is None
    else:
        same(m.func_sum(a), want)


def column(n, high, dtype):
    rng = np.random.default_rng(n)
    a = rng.integers(-high, high, n + 1)
    if dtype == "float64 with gaps":
        a = a * 0.37
        a[rng.random(n + 1) < 0.01] = np.nan
        a[rng.random(n + 1) < 0.005] = np.inf
        a[rng.random(n + 1) < 0.005] = -np.inf
        return a
    return (np.abs(a) * 4 if dtype is np.uint64 else a).astype(dtype)


@at_every_vector_width
@pytest.mark.parametrize("n", [1, 2, 8191, 8192, 8193, 3 * 8192 + 5, 70_001])
@pytest.mark.parametrize("high", [10**6, 2**62])
@pytest.mark.parametrize("view", [slice(None), slice(None, None, -1), slice(1, None, 3)])
@pytest.mark.parametrize("dtype", [np.int64, np.uint64, np.bool_, "float64 with gaps"])
def test_integer_statistics_over_long_columns(n, high, view, dtype):
    """Integer and bool columns longer than numpy's cast buffer (8192) and its
    pairwise blocks, in every layout, with values beyond float64's integers;
    and float columns with NaN and infinities, which the statistics read as
    the numeric cast's 0 (sum: NaN alone, as numpy's nansum)."""
    a = column(n, high, dtype)[view]
    cast = zero_filled(a) if a.dtype == np.float64 else a
    for ours, theirs in [(m.func_mean, np.mean), (m.func_var, np.var), (m.func_std, np.std),
                         (m.func_average, np.average), (m.func_median, np.median)]:
        same(ours(a), theirs(cast))
    if a.dtype == np.float64:
        same_nansum(a)
        same(m.func_percentile(a, 37), np.percentile(cast, 37))
        return
    exact = sum(int(v) for v in a)
    low, top = (0, 2**64) if dtype is np.uint64 else (-2**63, 2**63)
    if low <= exact < top:
        same(m.func_sum(a), np.sum(a))
    else:
        with pytest.raises(OverflowError):
            m.func_sum(a)


@at_every_vector_width
@given(arrays(np.float64, st.integers(1, 300), elements=floats_any), st.sampled_from([1, -1, 2]))
def test_statistics_read_gaps_as_the_casts_zero(a, step):
    """Every statistic over a float column with gaps, in any layout, is
    numpy's over the column the cast fills with 0, to the bit."""
    a = a[::step]
    cast = zero_filled(a)
    for ours, theirs in [(m.func_mean, np.mean), (m.func_var, np.var), (m.func_std, np.std),
                         (m.func_average, np.average), (m.func_median, np.median)]:
        with np.errstate(all="ignore"):
            same(ours(a), theirs(cast))
    same_nansum(a)


@given(st.one_of(arrays(np.uint64, st.integers(1, 40), elements=st.integers(0, 2**64 - 1)),
                 arrays(np.uint64, st.integers(1, 40), elements=st.sampled_from([0, 1, 2**53 + 1, 2**63, 2**64 - 1])),
                 arrays(np.bool_, st.integers(1, 40))), st.sampled_from([1, -1, 3]))
def test_median_of_truths_and_uint64_in_their_own_type(a, step):
    a = a[::step]
    same(m.func_median(a), np.median(a))


def test_median_of_truths_reads_every_non_zero_byte_as_true():
    x = np.frombuffer(bytes([0, 2, 255, 1, 0]), bool)
    for view in (x, x[:4], x[::-1], x[1:]):
        same(m.func_median(view), np.median(view))


@given(float_arrays, arrays(np.float64, 300, elements=st.floats(0.5, 100)))
def test_weighted_average(a, w):
    w = w[: len(a)]
    same(m.func_average(a, w), np.average(a, weights=w))


@given(st.one_of(float_arrays, int_arrays, arrays(np.int64, st.integers(1, 8), elements=st.integers(-3, 3))),
       st.one_of(st.floats(0, 100), st.sampled_from([0.0, 100.0, 50.0, 25.0, 100 / 3])), methods)
def test_percentile_and_quantile(a, q, method):
    same(m.func_percentile(a, q, method), np.percentile(a, q, method=method))
    same(m.func_quantile(a, q / 100, method), np.quantile(a, q / 100, method=method))


class Exact(Fraction):
    """A number numpy's interpolation keeps exact: its differences and its
    products with numpy's float gamma stay fractions."""

    def _exactly(op):
        def run(self, other):
            other = Fraction(float(other)) if isinstance(other, (float, np.floating)) else other
            return Exact(op(Fraction(self), int(other) if isinstance(other, np.integer) else other))
        return run

    __add__, __radd__ = _exactly(Fraction.__add__), _exactly(Fraction.__radd__)
    __sub__, __rsub__ = _exactly(Fraction.__sub__), _exactly(Fraction.__rsub__)
    __mul__, __rmul__ = _exactly(Fraction.__mul__), _exactly(Fraction.__rmul__)


INT64_EDGES = st.sampled_from([-2**63, -2**63 + 1, -2**62, -1, 0, 1, 2**53 + 1, 2**62, 2**63 - 2, 2**63 - 1])


@given(arrays(np.int64, st.integers(1, 12), elements=st.one_of(INT64_EDGES, st.integers(-2**63, 2**63 - 1))),
       st.one_of(st.floats(0, 100), st.sampled_from([0.0, 1e-300, 50.0, 60.0, 100 / 3, 100.0])), methods)
@example(np.array([1704067200 * 10**9, -2**63, 1717200000 * 10**9, 1677628800 * 10**9]), 0.0, "linear")
@example(np.array([-2**63, 2**63 - 1] * 4)[:7], 50.0, "linear")
@example(np.array([-2**63, 2**63 - 1] * 4)[:7], 50.0, "midpoint")
def test_percentile_between_int64_extremes(a, q, method):
    """numpy's answer where its difference of two order statistics fits
    int64; where numpy's wraps, the exact point rounded once (numpy's
    interpolation over exact numbers, then rounded)."""
    with np.errstate(all="ignore"):
        theirs = np.percentile(a, q, method=method)
    # The same steps over Python ints, which do not wrap.
    unwrapped = np.percentile(a.astype(object), q, method=method)
    exact = np.percentile(np.array([Exact(int(v)) for v in a], dtype=object), q, method=method)
    want = theirs
    if method not in DISCRETE and float(unwrapped) != float(theirs):
        want = np.float64(float(exact))
    same(m.func_percentile(a, q, method), want)
    same(m.func_quantile(a, q / 100, method), want)


@given(st.one_of(float_arrays, int_arrays))
def test_running_totals_and_differences(a):
    same(m.func_cumsum(a), np.nancumsum(a))
    same(m.func_diff(a), np.diff(a))
    small = np.clip(a, -3, 3)[:20]
    same(m.func_cumprod(small), np.nancumprod(small))
    same(m.func_prod(small), np.nanprod(small))


@given(arrays(np.int64, st.integers(0, 70), elements=st.one_of(st.integers(-3, 3), st.integers(-2**63, 2**63 - 1))))
def test_integer_product_is_exact_or_refused(a):
    exact = math.prod(int(x) for x in a)
    if -2**63 <= exact < 2**63:
        same(m.func_prod(a), np.int64(exact))
    else:
        with pytest.raises(OverflowError):
            m.func_prod(a)


@at_every_vector_width
@given(arrays(np.float64, st.integers(1, 50), elements=floats_any))
def test_cube_root_within_one_unit_of_the_exact_root(a):
    """numpy's cbrt is the C library's, up to 3 units off: the reference is the
    long double root rounded to a double, and ours is within half a unit of
    the exact root."""
    got = m.func_cbrt(a)
    want = np.array([cbrt_within_half_an_ulp(x) for x in a])
    if isinstance(got, np.ndarray) and got.dtype == object:
        got = np.array([np.nan if x is None else x for x in got])
    assert np.array_equal(np.isnan(got), np.isnan(want))
    finite_both = ~np.isnan(want)
    units = np.abs(got[finite_both].view(np.int64) - want[finite_both].view(np.int64))
    assert units.max(initial=0) <= 1, (a, got, want)


@at_every_vector_width
@given(finite, st.integers(-8, 12))
def test_round_is_numpys_round(x, d):
    same(m.func_round(x, d), np.round(np.float64(x), d))


@given(finite, st.integers(-6, 8), st.sampled_from([(m.func_floor, np.floor), (m.func_ceil, np.ceil), (m.func_fix, np.fix)]))
def test_floor_ceil_fix_at_a_precision(x, p, pair):
    ours, routine = pair
    if p == 0:
        same(ours(x, p), routine(np.float64(x)))
    else:
        scale = 10 ** p
        same(ours(x, p), np.true_divide(routine(np.multiply(np.float64(x), scale)), scale))


@at_every_vector_width
@given(float_arrays, st.one_of(st.none(), finite), st.one_of(st.none(), finite))
def test_clip_is_numpys_clip(a, lo, hi):
    assume(lo is not None or hi is not None)
    same(m.func_clip(a, lo, hi), np.clip(a, lo, hi))


@given(float_arrays)
def test_exact_elementwise_routines(a):
    for ours, routine in ((m.func_rint, np.rint), (m.func_square, np.square), (m.func_abs, np.fabs),
                          (m.func_sign, np.sign), (m.func_sqrt, np.sqrt)):
        want = routine(a)
        if np.isnan(want).any():
            want = want.astype(object)
            want[np.isnan(want.astype(float))] = None
        got = ours(a)
        assert got.dtype == want.dtype
        assert [x is None for x in got] == [x is None for x in want]
        np.testing.assert_array_equal(np.where(got == None, 0.0, got).astype(float),  # noqa: E711
                                      np.where(want == None, 0.0, want).astype(float))  # noqa: E711


# ---- exp, the logarithms and cbrt: our vector routines ------------------------------

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("exp", "log", "log2", "log10"):
    getattr(LIBM, _name).restype, getattr(LIBM, _name).argtypes = ctypes.c_double, [ctypes.c_double]
LIBM.cbrtl.restype, LIBM.cbrtl.argtypes = ctypes.c_longdouble, [ctypes.c_longdouble]


def cbrt_within_half_an_ulp(x):
    """The C library's double cbrt is up to 3 ulps off; its long double one
    rounds to the nearest double but for ties of rounding twice."""
    return float(LIBM.cbrtl(x))


VECTOR = [(m.func_exp, np.exp, LIBM.exp), (m.func_log, np.log, LIBM.log), (m.func_log2, np.log2, LIBM.log2),
          (m.func_log10, np.log10, LIBM.log10), (m.func_cbrt, np.cbrt, cbrt_within_half_an_ulp)]
VECTOR_IDS = ["exp", "log", "log2", "log10", "cbrt"]
SUBNORMAL_MAX = float.fromhex("0x0.fffffffffffffp-1022")
EDGES = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, SUBNORMAL_MAX]  # every routine computes these apart


def as_returned(numbers):
    """Results as the functions give them: NaN becomes none (an object array)."""
    numbers = np.asarray(numbers, dtype=np.float64)
    if not np.isnan(numbers).any():
        return numbers
    out = numbers.astype(object)
    out[np.isnan(numbers)] = None
    return out


def assert_same_bits(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape, (got, want)
    assert [v is None for v in got.ravel()] == [v is None for v in want.ravel()]
    numbers = [v is not None for v in want.ravel()]
    a = np.asarray(got.ravel()[numbers], dtype=np.float64)
    b = np.asarray(want.ravel()[numbers], dtype=np.float64)
    assert a.view(np.int64).tolist() == b.view(np.int64).tolist(), (a, b)


@at_every_vector_width
@pytest.mark.parametrize("ours, _numpy, libm", VECTOR, ids=VECTOR_IDS)
def test_edges_are_the_c_librarys(ours, _numpy, libm):
    """Zeros, infinities, NaN, subnormals, overflow, underflow and the exact
    points (exp(0) == 1, log(1) == 0, log2 of powers of 2, log10 of powers of
    10, cbrt of cubes) come out as the C library gives them, in arrays and
    one at a time."""
    logarithm = [1.0, -1.0, -2.2250738585072014e-308, -1e308]
    exact = {m.func_exp: [709.782712893384, 709.7827128933841, 710.0, 1e308, -708.0000000000001, -740.0,
                          -745.1332191019411, -745.1332191019412, -746.0, -1e308],
             m.func_log: logarithm, m.func_log2: logarithm + [2.0 ** k for k in range(-1074, 1024, 7)],
             m.func_log10: logarithm + [10.0 ** k for k in range(23)],
             m.func_cbrt: [1.7976931348623157e308, -1e308] + [float(c) ** 3 for c in range(-30, 31)]
             + [2.0 ** k for k in range(-1074, 1024, 3)]}
    edges = EDGES + exact[ours]
    want = as_returned([libm(x) for x in edges])
    assert_same_bits(ours(np.array(edges)), want)
    for x, w in zip(edges, want):
        got = ours(x)
        assert (got is None) if w is None else (type(got) is np.float64 and got.tobytes() == np.float64(w).tobytes())


any_doubles = arrays(np.float64, st.integers(0, 40), elements=st.floats(width=64))


@at_every_vector_width
@settings(max_examples=150, deadline=None)
@given(any_doubles)
def test_vector_routines_within_an_ulp_in_every_layout(a):
    """Within 1 ulp of the C library (all but correctly rounded; for cbrt its
    long double routine), over the whole double range (numpy's vector
    routines are a few ulps off, and no reference here);
    each number gives the same bits alone, in a strided or reversed view,
    as a 0-d array and inside an operator chain (a large array)."""
    big = np.resize(a, 5000) if a.size else a
    for ours, _numpy, libm in VECTOR:
        got = ours(a)
        want = as_returned([libm(x) for x in a])
        assert got.dtype == want.dtype
        numbers = np.array([v is not None for v in want], dtype=bool)
        assert [v is None for v in got] == [v is None for v in want]
        if numbers.any():
            g, w = got[numbers].astype(np.float64), want[numbers].astype(np.float64)
            np.testing.assert_array_max_ulp(g, w, maxulp=1)
        assert_same_bits(ours(a[::-1]), got[::-1])
        assert_same_bits(ours(np.repeat(a, 2)[::2]), got)
        for k in range(min(a.size, 5)):
            for one in (a[k], float(a[k]), np.array(a[k])):
                alone = ours(one)
                assert (alone is None) if got[k] is None else alone.tobytes() == np.float64(got[k]).tobytes()
        name = ours.__name__.removeprefix("func_")
        # solve gives infinities back as none too
        assert ENGINE.solve(f"{name}(x * 1)", {"x": big}) == ENGINE.solve("r", {"r": ours(big)})


def test_a_chosen_vector_width_holds_for_its_call_on_its_thread_alone():
    """Loops run on the calling thread, and the engine lets other threads run
    meanwhile: their calls keep the widest loops. A nested call cannot widen
    the width, and the width returns when the call ends, raising or not."""
    widest = VECTOR_WIDTHS[-1]

    def here_and_on_another_thread():
        seen = []
        other = threading.Thread(target=lambda: seen.append(expression_testing.vector_width()))
        other.start()
        other.join()
        return expression_testing.vector_width(), seen[0]

    for width in VECTOR_WIDTHS:
        assert expression_testing.at_vector_width(width, here_and_on_another_thread) == (width, widest)
        assert expression_testing.at_vector_width(
            width, expression_testing.at_vector_width, widest, expression_testing.vector_width) == width
        with pytest.raises(ZeroDivisionError):
            expression_testing.at_vector_width(width, lambda: 1 / 0)
        assert expression_testing.vector_width() == widest
    with pytest.raises(ValueError, match="no vector width named 'sse9'"):
        expression_testing.at_vector_width("sse9", expression_testing.vector_width)


def exact_value(routine, x):
    """routine(x) to 50 digits, from the exact value of the double x."""
    with decimal.localcontext(prec=50):
        d = decimal.Decimal(x)
        return {"exp": d.exp, "log": d.ln, "log10": d.log10,
                "log2": lambda: d.ln() / decimal.Decimal(2).ln()}[routine]()


NEAR_SQRT2 = [1.4114050575431552, 1.4036786965654746, 1.3969902411917337]  # f^2's rounding mattered here


@at_every_vector_width
@settings(max_examples=60, deadline=None)
@given(arrays(np.float64, st.integers(1, 20), elements=st.one_of(
    st.floats(0.70, 1.42), st.floats(np.finfo(float).smallest_normal, FLOAT_MAX))))
@example(np.array(NEAR_SQRT2))
def test_vector_routines_within_an_ulp_of_the_exact_value(a):
    """The header's promise against exact arithmetic, at each vector width:
    the baseline build has no fused multiply-add to lean on."""
    exponents = np.log(a)
    for name, inputs in (("log", a), ("log2", a), ("log10", a), ("exp", exponents[np.abs(exponents) <= 708])):
        got = getattr(m, f"func_{name}")(inputs)
        for x, y in zip(inputs.tolist(), got.tolist()):
            error = abs(decimal.Decimal(y) - exact_value(name, x)) / decimal.Decimal(math.ulp(y))
            assert error <= 1, (name, x, y, float(error))


@at_every_vector_width
@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.bool_])
def test_vector_routines_over_integers_read_them_as_doubles(dtype):
    info = np.iinfo(dtype) if dtype is not np.bool_ else None
    values = np.array([0, 1] if info is None else [info.min, -1 if info.min else 0, 0, 1, 2, 10, info.max], dtype=dtype)
    for ours, _numpy, _libm in VECTOR:
        assert_same_bits(ours(values), ours(values.astype(np.float64)))
        assert_same_bits(ours(values[::-1]), ours(values.astype(np.float64))[::-1])


@given(int_arrays, st.integers(0, 3))
def test_integer_power(a, e):
    small = np.clip(a, -1000, 1000)
    same(m.func_power(small, e), np.power(small, e))


@given(float_arrays, float_arrays, st.sampled_from(["valid", "same", "full"]))
def test_correlate_and_moving_average(x, y, mode):
    x, y = x[:40], y[:40]
    # numpy's dot sums in its own order: a cancelling sum differs by rounding of its largest terms.
    scale = float(np.abs(x).max() * np.abs(y).max() * len(y)) if len(x) and len(y) else 0.0
    np.testing.assert_allclose(m.func_correlate(x, y, mode), np.correlate(x, y, mode=mode), rtol=1e-9,
                               atol=1e-3 + 1e-14 * scale)
    window = max(1, len(y) // 3)
    np.testing.assert_allclose(m.func_ma(x, window), np.convolve(x, np.ones(window), "valid") / window,
                               rtol=1e-9, atol=1e-3)


@given(int_arrays, int_arrays)
def test_integer_correlate_is_exact(x, y):
    x, y = x[:30] // 1000, y[:30] // 1000
    same(m.func_correlate(x, y, "full"), np.correlate(x, y, mode="full"))


@given(float_arrays, st.integers(-10, 10))
def test_return_is_a_shifted_difference(a, w):
    shifted = np.array([a[i - w] if 0 <= i - w < len(a) else np.nan for i in range(len(a))], dtype=float)
    want = a - shifted
    want[~np.isfinite(want)] = 0.0
    same(m.func_return(a, w), want)


@given(st.floats(allow_nan=False, allow_infinity=False), st.integers(0, 30))
def test_to_float_fixed_is_pythons_fixed_formatting(x, p):
    assert m.func_to_float_fixed(x, p) == float("%.*f" % (p, x))


@at_every_vector_width
@given(st.one_of(float_arrays, int_arrays))
def test_extrema(a):
    same(m.func_max(a), np.nanmax(a))
    same(m.func_min(a), np.nanmin(a))
    lo, hi = np.nanmin(a), np.nanmax(a)
    same(m.func_absmax(a), np.float64(max(hi, lo, key=abs)) if a.dtype == float else max(hi, lo, key=abs))


edge_floats = st.one_of(st.sampled_from([0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, -1.5]), floats_any)
edge_ints = st.one_of(st.sampled_from([-2**63, -2**63 + 1, -1, 0, 2**63 - 1]), st.integers(-2**63, 2**63 - 1))


@at_every_vector_width
@given(st.one_of(arrays(np.float64, st.integers(1, 300), elements=edge_floats),
                 arrays(np.int64, st.integers(1, 300), elements=edge_ints),
                 arrays(np.bool_, st.integers(1, 300))),
       st.integers(0, 3))
def test_extrema_take_numpys_fmax_and_fmin_at_every_position(a, start):
    """NaN is skipped (all NaN gives the default, 0.0); of zeros of both signs the first wins.
    numpy's own choice between zeros depends on its vector width, so the sign
    of a zero extreme is checked against the first-wins rule instead."""
    a = a[start:] if start < len(a) else a
    for routine, reduce in ((m.func_max, np.fmax.reduce), (m.func_min, np.fmin.reduce)):
        got, want = routine(a), reduce(a)
        if a.dtype == np.float64 and np.isnan(want):
            want = np.float64(0.0)
        same(got, want)
        if a.dtype == np.float64:
            zeros = a[a == 0]
            if want == 0 and len(zeros):
                want = zeros[0]
            assert np.signbit(got) == np.signbit(want), (a, got, want)


@given(arrays(np.float64, st.integers(0, 50), elements=floats_any), st.one_of(st.none(), st.just(0.0), st.just(7)))
def test_cast_float_replaces_every_non_finite(a, default):
    got = m.func_cast_float(a, default)
    bad = ~np.isfinite(a)
    if not bad.any():
        same(got, a)
    elif default is None:
        assert got.dtype == object and got.shape == a.shape
        assert [(type(g), g) for g in got] == [(type(None), None) if b else (float, v) for v, b in zip(a.tolist(), bad)]
        # solve hands the same out as a list, None where the number was unusable
        assert Expression().solve("cast_float(x)", {"x": a}) == [None if b else v for v, b in zip(a.tolist(), bad)]
    else:
        same(got, np.where(bad, float(default), a))


# ---- every layout a caller may pass ------------------------------------------------

special = st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -0.0, -1.0, 0.5, 1e300, -1e-300, 2.5, 3.5])
NARROW = [np.float32, np.int32, np.int8, np.uint16, np.uint8, np.bool_]


@st.composite
def numeric_inputs(draw):
    """An array as callers pass it: wide or narrow element types, values that
    need the wrapper's replacing, and views (strided, reversed, offset), with
    one dimension mostly, sometimes none or two."""
    dtype = draw(st.sampled_from([np.float64, np.int64] + NARROW))
    size = draw(st.sampled_from([0, 1, 7, 300, 2100]))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    base = rng.normal(size=2 * size + 1) * 10.0 ** draw(st.integers(-3, 5))
    for k in draw(st.lists(st.integers(0, 2 * size), max_size=4)):
        base[k] = draw(special)
    if np.dtype(dtype).kind in "iub":
        info = np.iinfo(dtype) if np.dtype(dtype).kind != "b" else None
        # int64's bounds are no floats: ±2**62 stays inside them
        bounds = (0, 1) if info is None else (max(info.min, -2**62), min(info.max, 2**62))
        base = np.clip(np.nan_to_num(base), *bounds).astype(dtype)
        if info is None and draw(st.booleans()):  # truths stored as numpy reads them, not only as 1
            base = (base.view(np.uint8) * np.uint8(draw(st.sampled_from([2, 255])))).view(np.bool_)
    else:
        with np.errstate(over="ignore"):
            base = base.astype(dtype)
    layout = draw(st.sampled_from(["plain", "strided", "reversed", "offset", "0-d", "2-d"]))
    if layout == "strided":
        return base[::2]
    if layout == "reversed":
        return base[::-1][:size]
    if layout == "offset":
        return base[1:size + 1]
    if layout == "0-d":
        return np.array(base[0])
    if layout == "2-d":
        return base[:2 * (size // 2)].reshape(2, -1)
    return base[:size]


def outcome(call):
    """A result with its exact types, or the error's class and text."""
    try:
        result = call()
    except Exception as error:  # the routine's own errors are part of its behaviour
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        return result.dtype, result.shape, [(type(x), repr(x)) for x in result.tolist()]
    return type(result), repr(result)


ELEMENTWISE = [
    (m.func_sqrt, ()), (m.func_log, ()), (m.func_exp, ()), (m.func_abs, ()), (m.func_log2, ()), (m.func_log10, ()),
    (m.func_cbrt, ()), (m.func_rint, ()), (m.func_round, ()), (m.func_round, (2,)), (m.func_round, (-1,)),
    (m.func_clip, (-1.0, 2.0)), (m.func_clip, (None, 0.0)), (m.func_clip, (-0.0, None)), (m.func_clip, (math.nan, 1.0)),
    (m.func_diff, ()), (m.func_sign, ()), (m.func_square, ()), (m.func_floor, ()), (m.func_ceil, ()), (m.func_fix, ()),
]


@settings(max_examples=150, deadline=None)
@given(numeric_inputs(), st.sampled_from(ELEMENTWISE))
def test_elementwise_routines_read_every_layout_as_its_elements(a, routine):
    """An array is its elements, whatever its element type or layout: a
    one-dimensional array gives what the list of its elements gives (the
    element by element road), a zero-dimensional one what its element
    gives, and two dimensions are refused by the reading."""
    function, rest = routine
    if a.ndim == 1:
        assume(a.size > 0)  # an empty list reads as int64, an empty array keeps its type
        reference = a.tolist()
    elif a.ndim == 0:
        reference = a[()]
    else:
        reference = np.ascontiguousarray(a)
    assume(not (a.ndim == 1 and a.dtype == np.bool_ and function is m.func_diff))  # a list of bools is numbers there
    before = a.copy()
    assert outcome(lambda: function(a, *rest)) == outcome(lambda: function(reference, *rest))
    np.testing.assert_array_equal(a, before)  # the caller's array is only read


@given(st.sampled_from([(m.func_sqrt, np.sqrt), (m.func_abs, np.fabs), (m.func_rint, np.rint)]),
       arrays(np.float64, st.integers(0, 3000), elements=st.one_of(special, st.floats(-1e6, 1e6))))
def test_exact_routines_match_numpy_where_numpy_gives_numbers(pair, a):
    ours, routine = pair
    with np.errstate(invalid="ignore"):
        want = routine(a)
    got = ours(a)
    assert [x is None for x in got.tolist()] == np.isnan(want).tolist()
    numbers = ~np.isnan(want)
    assert np.array_equal(np.asarray(got[numbers], dtype=float), want[numbers])
    assert np.array_equal(np.signbit(np.asarray(got[numbers], dtype=float)), np.signbit(want[numbers]))
    assert got.dtype == (np.float64 if numbers.all() else object)


@settings(max_examples=200, deadline=None)
@given(arrays(np.float64, st.integers(0, 700), elements=st.one_of(st.floats(-1e9, 1e9), special)),
       st.booleans(), st.integers(1, 800), st.sampled_from(["plain", "strided", "list"]))
def test_moving_average_is_numpys_convolution_within_a_dot_products_rounding(a, integers, window, layout):
    """Each window is summed on its own (no running total), so a mean is off
    numpy's by no more than the rounding of a sum of its terms, which
    numpy's own dot kernel makes in some order of its choosing."""
    if integers:
        a = np.clip(np.nan_to_num(a, posinf=0.0, neginf=0.0), -1e15, 1e15).astype(np.int64)
    clean = np.where(np.isfinite(a), a, 0.0).astype(float)
    given_as = {"plain": a, "strided": np.repeat(a, 2)[::2], "list": a.tolist()}[layout]
    ones = np.ones(window)
    if a.size == 0:  # numpy refuses the empty series
        with pytest.raises(ValueError, match="a cannot be empty"):
            np.convolve(clean, ones, "valid")
        with pytest.raises(ValueError, match="a cannot be empty"):
            m.func_ma(given_as, window)
    else:
        want = np.convolve(clean, ones, "valid") / window
        got = m.func_ma(given_as, window)
        assert got.dtype == np.float64 and got.shape == want.shape
        scale = np.convolve(np.abs(clean), ones, "valid") / window
        tolerance = max(1e-14, min(window, a.size) * np.finfo(float).eps)
        assert np.all(np.abs(got - want) <= tolerance * scale)


near_the_limit = st.one_of(st.sampled_from([FLOAT_MAX, -FLOAT_MAX, 1e308, -1e308, 0.0, -0.0, 1.0]),
                           st.floats(-FLOAT_MAX, FLOAT_MAX), st.floats(-1e6, 1e6))


@settings(max_examples=200, deadline=None)
@given(arrays(np.float64, st.integers(1, 300), elements=near_the_limit), st.integers(1, 320))
@example(np.array([-1e308, 0, 1e308, 1e308]), 4)
@example(np.array([1e308, 1e308, -1e308, -1e308, 1.0]), 4)
@example(np.full(9, FLOAT_MAX), 9)
def test_moving_average_of_numbers_near_the_float_limit(a, window):
    """Where numpy's sum stays finite, its mean within a sum's rounding; where
    it overflows (numpy gives inf or nan), still the mean, within the same
    rounding of the exact one: the mean of finite numbers is finite."""
    got = m.func_ma(a, window)
    with np.errstate(all="ignore"):
        want = np.convolve(a, np.ones(window), "valid") / window
    assert got.dtype == np.float64 and got.shape == want.shape
    assert np.isfinite(got).all(), (a, got)
    down = 2.0 ** -10  # numbers scaled so that no sum of them overflows
    w = min(window, a.size)
    exact = np.array([math.fsum(a[j:j + w] * down) / window for j in range(a.size - w + 1)])
    want = np.where(np.isfinite(want), want * down, np.broadcast_to(exact, want.shape))
    scale = np.convolve(np.abs(a) * down, np.ones(window), "valid") / window
    tolerance = max(1e-14, w * np.finfo(float).eps)
    assert np.all(np.abs(got * down - want) <= tolerance * scale), (a, got)


@pytest.mark.parametrize("a, window, want", [
    ([-1e308, 0.0, 1e308, 1e308], 4, [2.5e307]),
    ([-0.0, 2.0], 1, [0.0, 2.0]),
    ([-0.0, -0.0, -0.0], 2, [0.0, 0.0]),
    ([-0.0], 3, [0.0, 0.0, 0.0]),
    ([FLOAT_MAX, FLOAT_MAX, FLOAT_MAX], 3, [FLOAT_MAX]),
])
def test_moving_average_signs_and_overflowing_sums(a, window, want):
    """numpy's dot starts each sum from +0.0: no window gives -0.0."""
    got = m.func_ma(np.array(a), window)
    assert [x.hex() for x in got.tolist()] == [x.hex() for x in want]


@pytest.mark.parametrize("window", [3, 20, 200])
def test_moving_average_of_positive_numbers_is_numpys_to_1e_14(window):
    x = np.random.default_rng(window).random(100_000) * 100
    want = np.convolve(x, np.ones(window), "valid") / window
    np.testing.assert_allclose(m.func_ma(x, window), want, rtol=1e-14, atol=0)


@pytest.mark.parametrize("window", [1, 2, 7, 1024, 1500, 5000])
def test_moving_average_across_blocks_reads_each_gap_as_zero(window):
    """A column of many blocks (a block is at least 4096 windows), gaps
    (NaN, infinities) among its numbers and at the blocks' edges: numpy's
    convolution with each gap read as 0, and the same bits over a view of
    the column, the engine's own copy of it and its integers as the
    engine's own or the caller's."""
    rng = np.random.default_rng(window)
    x = rng.standard_normal(20_011) * 100
    x[rng.integers(0, x.size, 60)] = np.nan
    edges = [0, 4095, 4096, 4097, 8191, 8192 + window, x.size - 1]
    x[edges] = [np.inf, -np.inf, np.nan, np.inf, np.nan, -np.inf, np.nan]
    clean = np.where(np.isfinite(x), x, 0.0)
    ones = np.ones(window)
    want = np.convolve(clean, ones, "valid") / window
    got = m.func_ma(x, window)
    scale = np.convolve(np.abs(clean), ones, "valid") / window
    assert got.shape == want.shape
    assert np.all(np.abs(got - want) <= max(1e-14, window * np.finfo(float).eps) * scale)
    assert np.array_equal(m.func_ma(np.repeat(x, 2)[::2], window), got)
    assert ENGINE.solve(f"ma(x * 1, {window})", {"x": x}) == got.tolist()
    k = clean.astype(np.int64)
    assert ENGINE.solve(f"ma(k * 1, {window})", {"k": k}) == m.func_ma(k, window).tolist()


def exactly(value):
    """A float result with its sign of zero, as repr shows it."""
    return type(value), repr(value)


zeros_and_numbers = st.one_of(st.sampled_from([0.0, -0.0, 1.0, -1.0, math.nan, math.inf, -math.inf]), finite)


@settings(max_examples=150, deadline=None)
@given(numeric_inputs(), st.one_of(st.just(50.0), st.floats(0, 100)), methods)
def test_order_statistics_of_every_layout_are_numpys(a, q, method):
    """median, percentile and quantile of arrays as callers pass them are
    numpy's over the elements the numeric reading gives (non-finite ones as
    0.0), signed zeros included."""
    assume(a.ndim == 1 and a.size > 0)
    read = np.asarray(a, dtype=np.float64)
    read = np.where(np.isfinite(read), read, 0.0)
    assert exactly(m.func_median(a)) == exactly(np.median(read))
    if a.dtype == np.float64 or a.dtype == np.float32:
        assert exactly(m.func_percentile(a, q, method)) == exactly(np.percentile(read, q, method=method))


@settings(max_examples=80, deadline=None)
@given(arrays(np.float64, st.integers(1, 2500), elements=zeros_and_numbers), st.floats(0, 100), methods,
       st.sampled_from([slice(None), slice(None, None, 2), slice(None, None, -1)]))
def test_order_statistics_place_signed_zeros_as_numpy_does(a, q, method, view):
    a = a[view]
    assume(a.size > 0)
    read = np.where(np.isfinite(a), a, 0.0)
    assert exactly(m.func_percentile(a, q, method)) == exactly(np.percentile(read, q, method=method))
    assert exactly(m.func_median(a)) == exactly(np.median(read))


@at_every_vector_width
@settings(max_examples=80, deadline=None)
@given(arrays(np.float64, st.integers(1, 3000), elements=st.one_of(
           st.sampled_from([0.0, -0.0, 0.5, 2.5, -2.5, 0.125, 5e-324, 1e200, -1e200, 2.0**52 + 1]),
           st.floats(-1e6, 1e6))),
       st.integers(0, 12), st.one_of(st.none(), finite), st.one_of(st.none(), finite),
       st.sampled_from([slice(None), slice(None, None, 3), slice(None, None, -1)]))
def test_round_and_clip_of_long_finite_arrays_are_numpys(a, decimals, lo, hi, view):
    """Over blocks of every vector width, strided and reversed: numpy's bits."""
    a = a[view]
    same(m.func_round(a, decimals), np.round(a, decimals))
    if lo is not None or hi is not None:
        same(m.func_clip(a, lo, hi), np.clip(a, lo, hi))
        assert [math.copysign(1, x) for x in m.func_clip(a, lo, hi).tolist()] == \
            [math.copysign(1, x) for x in np.clip(a, lo, hi).tolist()]
    assert [math.copysign(1, x) for x in m.func_round(a, decimals).tolist()] == \
        [math.copysign(1, x) for x in np.round(a, decimals).tolist()]


@settings(max_examples=100, deadline=None)
@given(arrays(np.float64, st.integers(2, 5000), elements=st.one_of(
           st.sampled_from([0.0, -0.0, 1.0, -1.0, math.nan, math.inf]), st.floats(-1e3, 1e3))),
       st.lists(st.floats(0, 1), min_size=2, max_size=4), st.integers(0, 2**32 - 1))
def test_selection_leaves_every_position_as_numpys_partition(a, points, seed):
    """The core's selection against numpy.partition, every position bit for
    bit: long arrays, many equal values, zeros of both signs, NaN, and data
    shuffled or already in order. (numpy runs its introselect for two
    positions or more.)"""
    testing = pytest.importorskip("expression_testing")
    order = np.random.default_rng(seed).integers(0, 3)
    if order == 1:
        a = np.sort(a)
    elif order == 2:
        a = np.sort(a)[::-1].copy()
    kth = sorted({int(p * (a.size - 1)) for p in points} | {a.size - 1})
    assume(len(kth) >= 2)
    got = testing.partition(a, kth)
    assert got.view(np.int64).tolist() == np.partition(a, kth).view(np.int64).tolist()
