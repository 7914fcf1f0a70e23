"""A caller's numbers of every numpy integer and float type. The narrow ones
(int8 ... uint32, float32) are read where they lie rather than widened whole
on entry; every answer stays the one their int64 / float64 widening gives:
the statistics against numpy over that widening, and every function of the
table against the same column converted by numpy on entry
(expression_testing.narrow_converted). Their widening, where a routine
needs one, is the engine's memory, taken from the claim."""

import math
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import expression_testing
import table_sweeps as sweeps
from conftest import at_every_vector_width
from expression import Expression
from quorvel.sdk.engines.expression.functions import math as m

ENGINE = Expression()
INTEGERS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
FLOATS = [np.float32, np.float64]
# (a view sparser than every other element is converted by numpy on entry)
LAYOUTS = {"plain": slice(None), "strided": slice(1, None, 2), "reversed": slice(None, None, -1),
           "offset": slice(5, None), "sparse": slice(None, None, -5)}
METHODS = ["linear", "lower", "higher", "nearest", "midpoint", "inverted_cdf", "hazen", "median_unbiased"]


def same(got, want):
    """The same value, bit for bit, of the same numpy type."""
    assert type(got) is type(want), (got, want)
    assert np.asarray(got).tobytes() == np.asarray(want).tobytes(), (got, want)


def widening(a):
    """The column as the engine reads it: int64, uint64 or float64."""
    kind = a.dtype.kind
    return a.astype(np.float64 if kind == "f" else np.uint64 if a.dtype == np.uint64 else np.int64)


@st.composite
def columns(draw):
    """A column of any numeric type, long enough to cross numpy's cast buffer
    (8192) and pairwise blocks, NaN among the floats, in any layout."""
    dtype = draw(st.sampled_from(INTEGERS + FLOATS))
    size = draw(st.sampled_from([1, 2, 9, 130, 8200, 20_001]))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    if dtype in FLOATS:
        a = (rng.standard_normal(size + 6) * 10.0 ** draw(st.integers(-3, 6))).astype(dtype)
        gaps = draw(st.sampled_from([0, 1, size // 50]))
        a[rng.integers(0, a.size, gaps)] = np.nan
        if draw(st.booleans()):
            a[rng.integers(0, a.size, 3)] = draw(st.sampled_from([0.0, -0.0]))
    else:
        info = np.iinfo(dtype)
        # int64's totals stay within it: the overflow is not this test's
        low, high = max(int(info.min), -2**40), min(int(info.max), 2**40)
        a = rng.integers(low, high, size + 6, endpoint=True).astype(dtype)
    return a[draw(st.sampled_from(list(LAYOUTS.values())))][:size] if size > 1 else a[:1]


@at_every_vector_width
@settings(max_examples=60, deadline=None)
@given(columns(), st.floats(0, 100), st.sampled_from(METHODS))
def test_statistics_of_every_numeric_type_are_their_widenings(a, q, method):
    """numpy's answers over the widening (NaN read as 0 where the routine
    reads it so), and the engine's own over the widened copy, bit for bit."""
    w = widening(a)
    read = np.where(np.isnan(w), 0.0, w) if w.dtype == np.float64 else w
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        numpy = {m.func_mean: np.mean(read), m.func_var: np.var(read), m.func_std: np.std(read),
                 m.func_average: np.average(read), m.func_median: np.median(read),
                 m.func_sum: np.nansum(w) if w.dtype == np.float64 else np.sum(w)}
        if w.dtype == np.float64:
            top, bottom = np.fmax.reduce(w), np.fmin.reduce(w)
            numpy[m.func_max] = np.float64(0.0) if np.isnan(top) else top
            numpy[m.func_min] = np.float64(0.0) if np.isnan(bottom) else bottom
        else:
            numpy[m.func_max], numpy[m.func_min] = np.max(w), np.min(w)
    for routine, want in numpy.items():
        got = routine(a)
        same(got, routine(w))
        if routine in (m.func_max, m.func_min) and got == 0 and (w == 0).any():
            # of zeros of both signs the first met wins (numpy's own pick varies with its vector width)
            assert np.signbit(got) == np.signbit(w[w == 0][0])
            got, want = abs(got), abs(want)
        same(got, want)
    if a.dtype != np.uint64:
        same(m.func_percentile(a, q, method), np.percentile(read, q, method=method))
        same(m.func_quantile(a, q / 100, method), np.quantile(read, q / 100, method=method))
    same(m.func_percentile(a, q, method), m.func_percentile(w, q, method))
    for formula in ("sum(x)", "max(x)", "min(x)", "mean(x)", "std(x)", "median(x)", "percentile(x, 30)", "len(x)"):
        assert ENGINE.solve(formula, {"x": a}) == ENGINE.solve(formula, {"x": w}), formula


@at_every_vector_width
@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64])
def test_integer_sums_over_long_columns_are_exact_or_refused(dtype):
    """The exact total of columns of the extreme values, far beyond one
    cast buffer and the narrow lanes' stretches; int64 and uint64 past their
    range raise as numpy would wrap."""
    info = np.iinfo(dtype)
    for value in (info.min, info.max):
        a = np.full(600_001, value, dtype=dtype)
        exact = int(value) * a.size
        if -2**63 <= exact < 2**63 and dtype != np.uint64 or 0 <= exact < 2**64:
            assert int(m.func_sum(a)) == exact == int(m.func_sum(a[::-1])) + 0
            same(m.func_mean(a), np.mean(widening(a)))
        else:
            with pytest.raises(OverflowError):
                m.func_sum(a)


# ---- every function of the table ---------------------------------------------

NARROW = ["int8", "int16", "int32", "uint8", "uint16", "uint32", "float32"]


def narrow_column(dtype, layout):
    values = [3, 1, 2, 0, 5, 1, 4, 7, 2] if dtype != "float32" else [1.5, -0.25, 3.0, 0.0, 2.75, -1.0, 8.5, 0.5, 2.0]
    column = np.array(values * 2, dtype=dtype)
    if layout == "swapped":  # numpy copies it on entry in its own type, native order
        return column[:9].astype(column.dtype.newbyteorder(">"))
    return column[::2] if layout == "strided" else column[:9]


def described(value):
    """A result as text two roads must agree on (an array's dtype in native order)."""
    if isinstance(value, np.ndarray):
        return f"ndarray {value.dtype.newbyteorder('=').str} {value.shape} {value.tolist()!r}"
    return f"{type(value).__name__} {value!r}"


def outcome(call):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return described(call())
    except Exception as error:  # noqa: BLE001 - the same failure either way
        return f"raises {type(error).__name__}: {error}"


@pytest.mark.parametrize("name", list(sweeps.functions()))
def test_every_function_reads_a_narrow_column_as_its_converted_copy(name):
    """Each function with a narrow column (every narrow type, contiguous,
    strided and byte-swapped) in each argument place: the direct call and
    solve give what they give for the same column converted on entry."""
    if not sweeps.deterministic(name):
        pytest.skip("two calls differ (the clock, random ids)")
    args = sweeps.base_call(name)
    if args is None:
        pytest.skip("no call of it gives a value")
    function = sweeps.functions()[name]
    failures = []
    for place in range(len(args)):
        for dtype in NARROW:
            for layout in ("plain", "strided", "swapped"):
                x = narrow_column(dtype, layout)

                def direct(column, place=place):
                    return function(*[column if k == place else sweeps.as_argument(a) for k, a in enumerate(args)])

                formula = sweeps.call_text(name, ["x" if k == place else sweeps.literal(a) for k, a in enumerate(args)])
                for road, call in (("direct", direct), ("solve", lambda c, f=formula: ENGINE.solve(f, {"x": c}))):
                    ours = outcome(lambda: call(x))
                    theirs = outcome(lambda: expression_testing.narrow_converted(call, x))
                    if ours != theirs:
                        failures.append(f"{road} {formula} over {dtype} {layout}: {ours[:200]} != {theirs[:200]}")
    assert not failures, "\n".join(failures)


def test_a_narrow_column_written_by_a_formula_stays_the_callers():
    """A write widens the column into memory of the engine's own: the
    caller's numbers never change, and later reads see the write."""
    x = np.arange(10, dtype=np.int16)
    kept = x.copy()
    assert ENGINE.solve("sum(map(x, x > 4, 0))", {"x": x}) == 10
    assert np.array_equal(x, kept) and x.dtype == np.int16
    assert math.isclose(ENGINE.solve("mean(x)", {"x": x[::-1]}), 4.5)


@pytest.mark.parametrize("formula", ["sum(cumsum(x)) + max(x)", "median(x) + len(unique(x))"])
def test_a_refusal_at_every_take_over_a_narrow_column_is_the_claims_error_or_the_answer(formula):
    """The widening on first need is taken from the claim like every
    allocation: refused at any take, the formula raises the claim's
    MemoryError, and solved again answers as before."""
    x = np.arange(3000, dtype=np.int16)[::-1]
    answer = ENGINE.solve(formula, {"x": x})
    expression_testing.claim_refuse_take(0)
    ENGINE.solve(formula, {"x": x})
    takes = expression_testing.claim_takes()
    assert takes > 0
    for n in range(1, takes + 1):
        expression_testing.claim_refuse_take(n)
        try:
            assert ENGINE.solve(formula, {"x": x}) == answer, n
        except MemoryError:
            pass
        finally:
            expression_testing.claim_refuse_take(0)
        assert ENGINE.solve(formula, {"x": x}) == answer, n


def takes(formula, x):
    """The claim's takes of solving `formula` over `x` (what the process keeps made first)."""
    ENGINE.solve(formula, {"x": x})
    expression_testing.claim_refuse_take(0)
    ENGINE.solve(formula, {"x": x})
    return expression_testing.claim_takes()


@pytest.mark.parametrize("dtype", NARROW + ["float16"])
def test_a_narrow_columns_widening_is_taken_from_the_claim(dtype):
    """The claim's share counts a narrow column at its own bytes, so the
    widening a routine needs is the engine's memory: one take more than the
    same formula over the column's int64 / float64 copy, wherever the column
    lies (in place, a sparse view or a byte-swapped copy numpy makes in its
    own type). float16, which numpy widens on entry, is taken once there."""
    column = np.arange(3000).astype(dtype)
    for x in (column, column[::-5], column.astype(column.dtype.newbyteorder(">"))):
        for formula in ("sum(x * 2)", "len(concatenate(x, x))", "len(sort(x))"):
            assert takes(formula, x) == takes(formula, widening(x)) + 1, (formula, x.dtype.str, x.strides)
