"""sort, top, bottom and unique over texts, bools, uint64 and arrays of more
dimensions, compared with numpy's stable sort, pandas.unique and Python's
order of str: `<U` arrays with texts shorter than their width, object
columns of str with None and NaN (the caller's own str objects handed
back), code points past ASCII and the basic plane, views; object columns of
other objects (Decimals, fractions, tuples, bytes, durations, an object with
its own <) ordered by the host's own comparison."""

import datetime
import decimal
import math
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from hypothesis import example, given, settings, strategies as st
from hypothesis.extra import numpy as hnp
from expression import Expression
from quorvel.sdk.engines.expression.functions import list as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression


# Before pandas 3, pandas.unique compares texts only up to their first NUL
# ("" and "\0a" are one): there the oracle is the first of each by Python's ==.
PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3


def unique_as_pandas(a):
    """pandas.unique of a flat array of texts, bools or integers, as a list."""
    return pd.unique(a).tolist() if PANDAS_3 else list(dict.fromkeys(a.tolist()))


# Shared prefixes, NULs inside and at the end, two- and four-byte code points.
PIECES = ["", "a", "b", "ab", "name_", "\0", "é", "ÿ", "Ā", "中", "\uffff", "😀", "\U0010ffff", "0123456789"]
texts = st.lists(st.sampled_from(PIECES), max_size=5).map("".join)
missing = st.sampled_from([None, math.nan])

VIEWS = {"whole": lambda a: a, "reversed": lambda a: a[::-1], "stepped": lambda a: a[::2]}


def stable(values, descending=False, missing_first=False):
    """The sort's definition: None and NaN set aside in their order, the rest in Python's stable order."""
    gone = [v for v in values if v is None or v != v]
    kept = sorted((v for v in values if not (v is None or v != v)), reverse=descending)
    return gone + kept if missing_first else kept + gone


def marked(values):
    """Values with NaN made comparable."""
    return [("nan",) if isinstance(v, float) and v != v else v for v in values]


def firsts(values):
    seen, out = set(), []
    for v in marked(values):
        key = (type(v), v)
        if key not in seen:
            seen.add(key)
            out.append(v)
    return out


@settings(max_examples=150, deadline=None)
@given(st.lists(texts, max_size=200), st.integers(0, 3), st.sampled_from(sorted(VIEWS)),
       st.sampled_from(["asc", "desc"]), st.integers(-3, 12))
@example(["b", "a"] * 40, 0, "whole", "asc", 3)
def test_fixed_width_texts_sort_and_deduplicate_as_numpy(values, extra, view, order, count):
    """Wider than the longest text; long enough for the sort by chunks of code points."""
    longest = max((len(v) for v in values), default=0)
    a = VIEWS[view](np.array(values, dtype=f"<U{longest + extra + 1}"))
    expected = np.sort(a, kind="stable").tolist()
    if order == "desc":
        expected.reverse()  # equal elements of a text array are alike
    got = m.func_sort(a, order)
    assert got.dtype == a.dtype and got.tolist() == expected
    assert m.func_top(a, count).tolist() == np.sort(a, kind="stable")[::-1].tolist()[:count]
    assert m.func_bottom(a, count).tolist() == expected[:count] if order == "asc" else True
    got = m.func_unique(a)
    assert got.dtype == a.dtype and got.tolist() == unique_as_pandas(a)


@settings(max_examples=60, deadline=None)
@given(hnp.arrays(np.dtype("<U4"), hnp.array_shapes(min_dims=2, max_dims=3, min_side=0, max_side=70),
                  elements=st.sampled_from(["", "a", "ab", "é", "😀", "a\0b", "zz"])),
       st.booleans())
def test_texts_of_more_dimensions_sort_along_the_last_axis(a, transposed):
    a = a.T if transposed else a
    assert m.func_sort(a).tolist() == np.sort(a, axis=-1, kind="stable").tolist()
    assert m.func_sort(a, "desc").tolist() == np.sort(a, axis=-1, kind="stable")[..., ::-1].tolist()
    assert m.func_unique(a).tolist() == unique_as_pandas(a.ravel())


@settings(max_examples=100, deadline=None)
@given(st.lists(texts, min_size=1, max_size=300), st.integers(0, 3),
       st.sampled_from(["sorted", "reversed", "alike", "last two swapped", "first two swapped"]),
       st.sampled_from(["whole", "reversed", "stepped"]), st.sampled_from(["asc", "desc"]), st.booleans())
@example(["a"] * 70, 2, "alike", "whole", "desc", False)
@example(["a", "b"] * 40, 0, "last two swapped", "whole", "asc", True)
def test_fixed_width_texts_in_order_already_sort_as_numpy(values, extra, arrangement, view, order, rows):
    """Runs that are in order already (sorted either way, all alike) or out of order at one
    pair only; wider than the longest text, views, rows of which some are in order."""
    ordered = sorted(values)
    arranged = {"sorted": ordered, "reversed": ordered[::-1], "alike": [values[0]] * len(values),
                "last two swapped": ordered[:-2] + ordered[-2:][::-1],
                "first two swapped": ordered[:2][::-1] + ordered[2:]}[arrangement]
    a = np.array(arranged, dtype=f"<U{max(len(v) for v in values) + extra + 1}")
    if rows:
        a = np.stack([a, a[::-1], a])
    a = {"whole": a, "reversed": a[..., ::-1], "stepped": a[..., ::2]}[view]
    expected = np.sort(a, axis=-1, kind="stable")
    if order == "desc":
        expected = expected[..., ::-1]  # equal elements of a text array are alike
    got = m.func_sort(a, order)
    assert got.dtype == a.dtype and got.tolist() == expected.tolist()
    descending = np.sort(a, axis=-1, kind="stable")[..., ::-1]
    assert m.func_top(a, 3).tolist() == descending[:3].tolist()
    assert m.func_bottom(a, 3).tolist() == np.sort(a, axis=-1, kind="stable")[:3].tolist()


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(texts, texts, texts, missing), max_size=200), st.sampled_from(["asc", "desc"]),
       st.sampled_from(["first", "last"]), st.integers(-3, 12))
@example(["a\0", "a", None, "a\0", "a", math.nan] * 15, "asc", "first", 5)
@example(["x" * 30 + "b", "x" * 30 + "a", None] * 30, "desc", "last", 2)
def test_object_columns_sort_and_deduplicate_the_callers_own_texts(values, order, na, count):
    """Python's order of str (a text before any longer text it begins, "a" before "a\\0"), None
    and NaN at one end in their order; each result element the caller's own object."""
    x = np.array(values, dtype=object)
    got = m.func_sort(x, order, na).tolist()
    expected = stable(values, order == "desc", na == "first")
    assert marked(got) == marked(expected)
    assert all(g is e or (e is None and g is None) or (g != g and e != e) for g, e in zip(got, expected))
    assert marked(m.func_top(x, count).tolist()) == marked(stable(values, True)[:count])
    assert marked(m.func_bottom(x, count).tolist()) == marked(stable(values)[:count])
    got = m.func_unique(x).tolist()
    assert marked(got) == firsts(values)
    if PANDAS_3:
        assert marked(pd.unique(x).tolist()) == firsts(values)
    by_id = {id(v) for v in values}
    assert all(id(g) in by_id for g in got if isinstance(g, str))


@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(texts, st.none()), min_size=1, max_size=120), st.sampled_from(["asc", "desc"]))
def test_sorted_and_deduplicated_texts_feed_the_next_step(values, order):
    """Results that pick elements of a column are read by what follows, also as views and picked again."""
    engine = Expression()
    variables = {"x": np.array(values, dtype=object), "o": order}
    ordered = stable(values, order == "desc")
    assert engine.solve("sort(x, o)", variables) == ordered
    assert engine.solve("flip(sort(x, o))", variables) == ordered[::-1]
    assert engine.solve("sort(flip(x), o)", variables) == stable(values[::-1], order == "desc")
    assert engine.solve("unique(sort(x, o))", variables) == firsts(ordered)
    assert engine.solve("sort(unique(x), o)", variables) == stable(firsts(values), order == "desc")
    upper = engine.solve("upper(x)", {"x": np.array(ordered, dtype=object)})
    assert engine.solve("upper(sort(x, o))", variables) == upper
    assert engine.solve("first(sort(x, o))", variables) == ordered[0]
    assert engine.solve("count(unique(x))", variables) == len(firsts(values))


@pytest.mark.parametrize("values, expected", [
    (["b", 1, "a"], TypeError),  # a number among the texts is compared as the host compares
    (["b", 2.5, "a"], TypeError),
    ([None, None, "b", "a"], ["a", "b", None, None]),  # mostly missing: read element by element
])
def test_object_columns_with_other_objects_keep_the_hosts_rules(values, expected):
    x = np.array(values, dtype=object)
    if expected is TypeError:
        with pytest.raises(TypeError, match="'<' not supported"):
            m.func_sort(x)
    else:
        assert m.func_sort(x).tolist() == expected
    assert marked(m.func_unique(x).tolist()) == firsts(values)


class Ranked:
    """An object with only its own <, ordered by rank; its name tells equal ranks apart."""

    def __init__(self, rank, name=""):
        self.rank, self.name = rank, name

    def __lt__(self, other):
        return self.rank < other.rank

    def __repr__(self):
        return f"Ranked({self.rank}, {self.name!r})"


# Each pool holds values that compare equal but are told apart (Decimal("1.0")
# and Decimal("1"), Fraction(1, 2) and 0.5), so stability shows.
OBJECT_POOLS = {
    "decimals": [Decimal("1"), Decimal("1.0"), Decimal("-2.5"), Decimal("1e3"), Decimal("-0"), Decimal("0"), 3, 0.5],
    "fractions": [Fraction(1, 2), Fraction(2, 4), Fraction(-7, 3), 0.5, 1, Decimal("0.5"), Fraction(10**30, 3)],
    "tuples": [(), (1,), (1, 2), (1, 2.0), (0, 9, 9), (1.0,), (True, 2)],
    "bytes": [b"", b"a", b"ab", b"\x00", b"\xff", b"b", np.bytes_(b"a")],
    "timedeltas": [datetime.timedelta(0), datetime.timedelta(days=1), datetime.timedelta(hours=24),
                   datetime.timedelta(microseconds=-1), datetime.timedelta(seconds=1)],
    "own <": [Ranked(2, "p"), Ranked(1, "q"), Ranked(2, "r"), Ranked(0, "s"), Ranked(1, "t")],
}


def objects(values):
    """A one-dimensional object array of `values`, tuples included as elements."""
    x = np.empty(len(values), dtype=object)
    for k, v in enumerate(values):
        x[k] = v
    return x


def same_objects(got, expected):
    """The same elements, each the caller's own object (a float by its value)."""
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g is e or (type(g) is type(e) is float and repr(g) == repr(e)), (got, expected)


@settings(max_examples=60, deadline=None)
@given(st.sampled_from(sorted(OBJECT_POOLS)).flatmap(lambda pool: st.lists(
           st.one_of(st.sampled_from(range(len(OBJECT_POOLS[pool]))).map(lambda k: OBJECT_POOLS[pool][k]),
                     missing), max_size=80)),
       st.sampled_from(["asc", "desc"]), st.sampled_from(["first", "last"]), st.integers(-3, 10))
@example([Decimal("1.0"), Decimal("1")] * 40, "desc", "last", 3)
def test_object_columns_of_other_objects_sort_by_the_hosts_own_less_than(values, order, na, count):
    """Decimals, fractions, tuples, bytes, durations and an object with its own <, as numpy's
    stable sort and Python's sorted() order them: equal elements keep their order either way,
    each element handed back is the caller's own object."""
    x = objects(values)
    same_objects(m.func_sort(x, order, na).tolist(), stable(values, order == "desc", na == "first"))
    present = [v for v in values if not (v is None or v != v)]
    if len(present) == len(values):
        same_objects(m.func_sort(x).tolist(), np.sort(x, kind="stable").tolist())
    same_objects(m.func_top(x, count).tolist(), stable(values, True)[:count])
    same_objects(m.func_bottom(x, count).tolist(), stable(values)[:count])


@pytest.mark.parametrize("pool", sorted(OBJECT_POOLS))
def test_rows_of_other_objects_sort_along_the_last_axis(pool):
    values = OBJECT_POOLS[pool]
    x = np.empty((3, len(values)), dtype=object)
    for r in range(3):
        for c in range(len(values)):
            x[r, c] = values[(c * (r + 2)) % len(values)]
    for a in (x, x[:, ::-1], x[::2, ::2]):
        got, want = m.func_sort(a), np.sort(a, axis=-1, kind="stable")
        assert got.shape == want.shape
        for g, w in zip(got, want):
            same_objects(g.tolist(), w.tolist())


class Raising:
    def __lt__(self, other):
        raise KeyError("no order here")


@pytest.mark.parametrize("values, error, text", [
    ([Raising(), Raising()], KeyError, "no order here"),  # the host's own failure, as it raised it
    ([Decimal(1), "a"], TypeError, "'<' not supported between instances of 'decimal.Decimal' and 'str'"),
    ([b"a", "a"], TypeError, "'<' not supported between instances of 'bytes' and 'str'"),
    ([(1,), (None,)], TypeError, "'<' not supported between instances of 'int' and 'NoneType'"),
    ([Decimal("NaN"), Decimal(1)], decimal.InvalidOperation, None),  # a Decimal NaN is no missing element
    ([1, "a", Decimal(2)], TypeError, "'<' not supported between instances of 'int' and 'str'"),
])
def test_a_failed_comparison_of_objects_propagates_as_the_host_raised_it(values, error, text):
    x = objects(values)
    for call in (lambda: m.func_sort(x), lambda: m.func_top(x, 1), lambda: m.func_bottom(x, 1),
                 lambda: evaluate_expression("sort(x)", {"x": x})):
        with pytest.raises(error, match=None if text is None else re.escape(text)):
            call()
    with pytest.raises(error):
        np.sort(x, kind="stable")


class Resizing:
    """An object whose < shrinks the array it came in and fills it with new objects."""

    def __init__(self, rank):
        self.rank = rank

    def __lt__(self, other):
        if Resizing.victim is not None:
            victim, Resizing.victim = Resizing.victim, None
            victim.resize(1, refcheck=False)
            victim[0] = object()
        return self.rank < other.rank


@pytest.mark.parametrize("shape", [(40,), (4, 10)])
def test_a_less_than_that_resizes_the_callers_array_sorts_what_was_passed(shape):
    """The sort holds its own references to the elements: Python code run by a comparison
    may free the caller's array under it."""
    values = [Resizing(r) for r in np.random.default_rng(3).integers(0, 5, 40)]
    for call, descending in ((m.func_sort, False), (lambda a: m.func_top(a, 50), True)):
        x = np.empty(shape, dtype=object)
        x.ravel()[:] = values
        rows = [list(r) for r in x.reshape(-1, shape[-1])]
        Resizing.victim = x
        got = call(x)
        assert x.shape == (1,)
        want = [sorted(r, key=lambda v: v.rank, reverse=descending) for r in rows]
        for g, w in zip(got.reshape(-1, shape[-1]), want, strict=True):
            same_objects(list(g), w)


UINT64 = st.one_of(st.integers(0, 3), st.sampled_from([2**63 - 1, 2**63, 2**64 - 1]), st.integers(0, 2**64 - 1))


@settings(max_examples=100, deadline=None)
@given(st.one_of(hnp.arrays(np.bool_, hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=40)),
                 hnp.arrays(np.uint64, hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=40),
                            elements=UINT64),
                 hnp.arrays(np.uint64, st.integers(500, 1500), elements=UINT64),
                 hnp.arrays(np.float64, hnp.array_shapes(min_dims=2, max_dims=3, min_side=0, max_side=30),
                            elements=st.sampled_from([0.0, -0.0, 1.5, math.nan, -math.inf]))),
       st.sampled_from(sorted(VIEWS)), st.sampled_from(["asc", "desc"]), st.sampled_from(["first", "last"]))
def test_bools_uint64_and_rows_of_numbers_sort_and_deduplicate_as_numpy(a, view, order, na):
    a = VIEWS[view](a)
    got = m.func_sort(a, order, na)
    assert got.dtype == a.dtype and got.shape == a.shape
    rows = a.reshape(-1, a.shape[-1]) if a.size else a.reshape(0)
    want = [repr(stable(r.tolist(), order == "desc", na == "first")) for r in rows] if a.size else []
    assert [repr(r.tolist()) for r in got.reshape(rows.shape)] == want if a.size else got.size == 0
    if a.dtype != np.float64:
        assert m.func_unique(a).tolist() == unique_as_pandas(a.ravel())


@pytest.mark.parametrize("formula, expected", [
    ("sort(tile([True, False], 3))", [False] * 3 + [True] * 3),
    ("sort(tile([[True, False]], 2))", [[False, False, True, True]]),
    ('sort(tile(["b", "a"], 40), "desc")', ["b"] * 40 + ["a"] * 40),
    ('top(tile(["a", "c", "b"], 30), 4)', ["c"] * 4),
    ("sort(tile([[1.5, -1.0]], 300))", [[-1.0] * 300 + [1.5] * 300]),
    ("unique(tile([18446744073709551615], 3))", [18446744073709551615]),
    ("sort(tile([18446744073709551615], 600))", [18446744073709551615] * 600),
    ("unique(repeat([True, False], 3))", [True, False]),
    ('unique(repeat(["a", "b"], 100))', ["a", "b"]),
])
def test_built_arrays_take_the_typed_roads(formula, expected):
    assert evaluate_expression(formula, {}).tolist() == expected


@settings(max_examples=100, deadline=None)
@given(st.one_of(st.lists(st.integers(-3, 3), max_size=150).map(lambda v: np.array(v, dtype=np.int64)),
                 st.lists(st.sampled_from([2**64 - 1, 0, 2**63]), max_size=150).map(lambda v: np.array(v, np.uint64)),
                 st.lists(st.sampled_from([0.0, -0.0, 1.5, math.nan]), max_size=150).map(np.array),
                 st.lists(st.booleans(), max_size=150).map(lambda v: np.array(v, dtype=bool))),
       st.integers(-5, 5), st.sampled_from(["asc", "desc"]), st.sampled_from(["first", "last"]))
def test_numbers_with_none_from_an_earlier_step_sort_and_deduplicate_as_python(a, w, order, na):
    """shift's result holds the numbers with None where it shifted in nothing."""
    shifted = m.func_shift(a, w)
    values = shifted.tolist()
    got = m.func_sort(shifted, order, na).tolist()
    want = stable(values, order == "desc", na == "first")
    assert [(repr(v), type(v)) for v in got] == [(repr(v), type(v)) for v in want]
    firsts = []
    for v in values:
        if not any(v is f or (v == f and v is not None and f is not None) or (v != v and f != f) for f in firsts):
            firsts.append(v)
    assert [(repr(v), type(v)) for v in m.func_unique(shifted).tolist()] == [(repr(v), type(v)) for v in firsts]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(texts, st.none()), min_size=1, max_size=150), st.sampled_from(["asc", "desc"]),
       st.sampled_from(["first", "last"]))
def test_texts_with_none_from_an_earlier_step_sort_and_deduplicate_as_python(values, order, na):
    """upper's result holds its texts with None where the column had None."""
    engine = Expression()
    x = np.array(values, dtype=object)
    upper = engine.solve("upper(x)", {"x": x})
    variables = {"x": x, "o": order, "a": na}
    assert engine.solve("sort(upper(x), o, a)", variables) == stable(upper, order == "desc", na == "first")
    assert engine.solve("unique(upper(x))", variables) == firsts(upper)
