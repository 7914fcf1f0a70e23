"""List functions, + and membership over text columns as pandas hands them
over (object arrays of str with None and NaN, `Series.to_numpy()`) and over
`<U` arrays: results equal numpy's routine followed by tolist(), and the
caller's own str objects come back wherever numpy's tolist() gives them."""

import gc
import logging
import math
import re
import sys
import threading

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st
from expression import Expression
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

ENGINE = Expression()

# Short texts (read from their records' heads), long ones (read in place),
# non-ASCII of each width, the empty text, None and NaN.
TEXTS = ["name_000000000001", "ab", "", "ünïcödé text", "日本語のテキスト", "x😀", None, float("nan"),
         "name_000000000002", "z"]


def column(values):
    out = np.empty(len(values), dtype=object)
    out[:] = values
    return out


def nones(values):
    return [None if isinstance(v, (float, np.floating)) and math.isnan(v) else v for v in values]


def assert_same(result, expected, source):
    """Equal, None for NaN as solve gives it, and the caller's str objects
    where numpy's list holds them (a numpy text goes out as a new str equal
    to it, its external form)."""
    assert nones(result) == nones(expected)
    owned = {id(v) for v in source if type(v) is str}
    for got, want in zip(result, expected):
        if id(want) in owned:
            assert got is want, (got, want)


# One element of each kind a column read in place may hold besides str,
# None and NaN: the tables below take the column with one of them too.
ODD = [None, np.float64("nan"), np.float32("nan"), np.str_("t3"), 7, True]
ODD_IDS = ["no odd element", "numpy NaN", "numpy float32 NaN", "numpy text", "int", "bool"]


def with_odd(values, odd):
    x = column(values)
    if odd is not None:
        x[2] = odd
    return x


def shifted(x, k, fill=None):
    if k >= 0:
        return [fill] * min(k, len(x)) + x[: max(len(x) - k, 0)].tolist()
    return x[-k:].tolist() + [fill] * min(-k, len(x))


MASK = np.array([True, False, True, True, False, True, False, True, True, False])

CASES = [
    ("filter(x, m)", lambda x, m: x[m].tolist()),
    ("filter(x, [9, 0, 3, 3])", lambda x, m: x[[9, 0, 3, 3]].tolist()),
    ('append(x, "zz")', lambda x, m: np.append(x, "zz").tolist()),
    ('insert(x, 5, "zz")', lambda x, m: np.insert(x, 5, "zz").tolist()),
    ("insert(x, 0, None)", lambda x, m: np.insert(x, 0, None).tolist()),
    ("delete(x, 5)", lambda x, m: np.delete(x, 5).tolist()),
    ("delete(x, [0, 9, 4])", lambda x, m: np.delete(x, [0, 9, 4]).tolist()),
    ("roll(x, 3)", lambda x, m: np.roll(x, 3).tolist()),
    ("roll(x, -13)", lambda x, m: np.roll(x, -13).tolist()),
    ("shift(x, 3)", lambda x, m: shifted(x, 3)),
    ("shift(x, -4)", lambda x, m: shifted(x, -4)),
    ("shift(x, 30)", lambda x, m: shifted(x, 30)),
    ('shift(x, 3, "zz")', lambda x, m: shifted(x, 3, "zz")),
    ("shift(x, 2, 1.5)", lambda x, m: shifted(x, 2, 1.5)),
    ("concatenate(x, x)", lambda x, m: np.concatenate([x, x]).tolist()),
    ("flip(x)", lambda x, m: np.flip(x).tolist()),
    ("concatenate(flip(x), x, flip(x))", lambda x, m: np.concatenate([x[::-1], x, x[::-1]]).tolist()),
    ('where_np(m, x, "none")', lambda x, m: np.where(m, x, "none").tolist()),
    ('where_np(m, "a", x)', lambda x, m: np.where(m, "a", x).tolist()),
    ("where_np(m, x, flip(x))", lambda x, m: np.where(m, x, np.flip(x)).tolist()),
    ("filter(delete(roll(x, 2), 1), [0, 1, 2, 5])", lambda x, m: np.delete(np.roll(x, 2), 1)[[0, 1, 2, 5]].tolist()),
]


@pytest.mark.parametrize("odd", ODD, ids=ODD_IDS)
@pytest.mark.parametrize("formula, reference", CASES, ids=[c[0] for c in CASES])
def test_moved_elements_are_the_callers_objects(formula, reference, odd):
    x = with_odd(TEXTS, odd)
    assert_same(ENGINE.solve(formula, {"x": x, "m": MASK}), reference(x, MASK), x)


@pytest.mark.parametrize("name, args, reference", [
    ("filter", lambda x: (x, MASK), lambda x: x[MASK]),
    ("delete", lambda x: (x, 5), lambda x: np.delete(x, 5)),
    ("roll", lambda x: (x, 3), lambda x: np.roll(x, 3)),
    ("append", lambda x: (x, "zz"), lambda x: np.append(x, "zz")),
    ("concatenate", lambda x: (x, x), lambda x: np.concatenate([x, x])),
    ("where_np", lambda x: (MASK, x, "none"), lambda x: np.where(MASK, x, "none")),
])
@pytest.mark.parametrize("odd", ODD, ids=ODD_IDS)
def test_direct_calls_give_object_arrays_of_the_callers_objects(name, args, reference, odd):
    x = with_odd(TEXTS, odd)
    result, expected = getattr(lists, "func_" + name)(*args(x)), reference(x)
    assert result.dtype == object
    assert_same(result.tolist(), expected.tolist(), x)
    # every moved element, a numpy scalar too, is the caller's own object
    assert all(got is want for got, want in zip(result.tolist(), expected.tolist()) if want is not None and
               any(want is v for v in x))


@pytest.mark.parametrize("formula, expected", [
    ("first(x)", "name_000000000001"), ("last(x)", "z"), ("at(x, 4)", "日本語のテキスト"), ("at(x, 6)", None),
    ("at(x, 7)", None), ("at(x, -2)", "name_000000000002"), ("at(x, 10)", None), ("count(x)", 10),
])
def test_one_element_is_read_in_place(formula, expected):
    assert ENGINE.solve(formula, {"x": column(TEXTS)}) == expected


def test_a_read_element_leaves_the_column_read_in_place():
    x = column(TEXTS)
    assert ENGINE.solve('filter(x, m) if first(x) + at(x, 3) else x', {"x": x, "m": MASK})[0] is x[0]


@pytest.mark.parametrize("view", [lambda x: x[::-1], lambda x: x[1::3], lambda x: x[:0]],
                         ids=["reversed", "strided", "empty"])
@pytest.mark.parametrize("formula, reference", CASES[:12], ids=[c[0] for c in CASES[:12]])
def test_views_and_empty_columns(view, formula, reference):
    x = view(column(TEXTS))
    m = np.ones(len(x), dtype=bool)
    try:
        expected = [] if formula.startswith("delete") and len(x) == 0 else reference(x, m)  # delete of nothing
    except IndexError:
        # a position outside the empty column: refused as numpy refuses it
        with pytest.raises(IndexError):
            ENGINE.solve(formula, {"x": x, "m": m})
        return
    assert nones(ENGINE.solve(formula, {"x": x, "m": m})) == nones(expected)


@pytest.mark.parametrize("formula, reference", [
    ("delete(x, 2)", lambda x, m: np.delete(x, 2).tolist()),
    ("delete(x, m)", lambda x, m: np.delete(x, m).tolist()),
    ("shift(x, 2)", lambda x, m: shifted(x, 2)),
    ("shift(x, -1)", lambda x, m: shifted(x, -1)),
    ('where_np(m, x, "none")', lambda x, m: np.where(m, x, "none").tolist()),
    ('where_np(m, "a much longer fill", x)', lambda x, m: np.where(m, "a much longer fill", x).tolist()),
    ("where_np(m, x, flip(x))", lambda x, m: np.where(m, x, np.flip(x)).tolist()),
])
@pytest.mark.parametrize("view", [lambda x: x, lambda x: x[::-1], lambda x: x[::2]], ids=["whole", "reversed", "strided"])
def test_padded_texts_shorter_than_their_width(formula, reference, view):
    x = view(np.array(["ab", "", "ünï", "日本", "a\x00b", "long text here", "q", "x😀"], dtype="<U20"))
    m = np.arange(len(x)) % 3 != 1
    assert ENGINE.solve(formula, {"x": x, "m": m}) == reference(x, m)


@pytest.mark.parametrize("formula, reference", [
    ("x + y", lambda x, y: x + y), ('x + "_s"', lambda x, y: x + "_s"), ('"p_" + x', lambda x, y: "p_" + x),
    ('x + "ü😀"', lambda x, y: x + "ü😀"), ("x + x", lambda x, y: x + x),
])
def test_joined_texts_match_numpys_object_add(formula, reference):
    texts = [t for t in TEXTS if isinstance(t, str)]
    x, y = column(texts), column(texts[::-1])
    assert ENGINE.solve(formula, {"x": x, "y": y}) == reference(x, y).tolist()


@pytest.mark.parametrize("missing", [None, float("nan")])
def test_joining_a_missing_value_raises_pythons_error(missing):
    x = column(["a", missing])
    with pytest.raises(TypeError) as expected:
        x + "s"
    with pytest.raises(TypeError, match=re.escape(str(expected.value))):
        ENGINE.solve('x + "s"', {"x": x})


@pytest.mark.parametrize("odd", ODD, ids=ODD_IDS)
@pytest.mark.parametrize("formula", ["is_in(x, t)", "x in t", "x not in t"])
@pytest.mark.parametrize("members", [lambda: column(["ab", None, "日本語のテキスト", "q", "t3", "z", 7]),
                                     lambda: np.array(["ab", "q", "x😀", "", "t3"])], ids=["object", "<U"])
def test_membership_of_column_texts(formula, members, odd):
    x, t = with_odd(TEXTS, odd), members()
    found = [(v in set(t.tolist())) if not (isinstance(v, (float, np.floating)) and math.isnan(v)) else False
             for v in x.tolist()]
    assert ENGINE.solve(formula, {"x": x, "t": t}) == ([not f for f in found] if "not" in formula else found)


text_or_missing = st.one_of(st.text(max_size=20), st.none(), st.just(float("nan")))


@settings(max_examples=60)
@given(st.lists(text_or_missing, max_size=30), st.integers(-40, 40), st.data())
def test_moves_match_numpy(values, k, data):
    x = column(values)
    n = len(x)
    m = np.array(data.draw(st.lists(st.booleans(), min_size=n, max_size=n)), dtype=bool)
    v = {"x": x, "m": m, "k": k, "j": k % n if n else 0}
    assert_same(ENGINE.solve("filter(x, m)", v), x[m].tolist(), x)
    assert_same(ENGINE.solve("shift(x, k)", v), shifted(x, k), x)
    assert_same(ENGINE.solve('where_np(m, x, "fill")', v), np.where(m, x, "fill").tolist(), x)
    assert_same(ENGINE.solve("concatenate(x, flip(x))", v), np.concatenate([x, x[::-1]]).tolist(), x)
    if n:
        assert_same(ENGINE.solve("roll(x, k)", v), np.roll(x, k).tolist(), x)
        assert_same(ENGINE.solve("delete(x, j)", v), np.delete(x, k % n).tolist(), x)
        assert_same(ENGINE.solve("insert(x, j, x)", v), np.insert(x, k % n, x).tolist(), x)


@settings(max_examples=60)
@given(st.lists(st.text(max_size=12), max_size=30), st.lists(text_or_missing, max_size=10))
def test_add_and_membership_match_numpy(texts, members):
    x, t = column(texts), column(members)
    assert ENGINE.solve("x + flip(x)", {"x": x}) == (x + x[::-1]).tolist()
    assert ENGINE.solve('x + "é"', {"x": x}) == (x + "é").tolist()
    if len(x):
        assert ENGINE.solve("is_in(x, t)", {"x": x, "t": t}) == np.isin(x, t).tolist()


WIDTHS = st.text(st.sampled_from("a\x00\x7fé\xffĀ日\uffff😀\U0010ffff"), max_size=6)


def python_in(x, t):
    """Python's `in` of each item in the set of t's items, a NaN found
    nowhere (as numpy's isin finds it: the core's values have no identity)."""
    members = set(t.tolist())
    return [not (isinstance(v, float) and math.isnan(v)) and v in members for v in x.tolist()]


# Long texts of one length that differ only at their far end: equal lengths
# and heads, in each width.
LONG = [p * 40_000 + e for p in ("ab", "éü", "日本", "😀x") for e in ("1", "2")]
KINDS = {
    "pandas object": lambda v: pd.Series(v, dtype=object).to_numpy(),
    "pandas strings to object": lambda v: pd.Series(v, dtype="string").to_numpy(dtype=object, na_value=None),
    "<U, shorter than its width": lambda v: np.array([t for t in v if isinstance(t, str)], dtype="<U90000"),
    "object, strided": lambda v: column(v + v)[::2],
    "object, reversed": lambda v: column(v)[::-1],
}
MEMBERS = {
    "object": lambda v: column(v),
    "<U": lambda v: np.array([t for t in v if isinstance(t, str)]),
    "pandas object": lambda v: pd.Series(v, dtype=object).to_numpy(),
}


@pytest.mark.parametrize("formula", ["is_in(x, t)", "x in t", "x not in t", "contains(t, x)"])
@pytest.mark.parametrize("members", MEMBERS.values(), ids=MEMBERS.keys())
@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("values, wanted", [
    (TEXTS, ["ab", None, "日本語のテキスト", "x😀", "", "name_000000000002", float("nan"), "zz"]),
    (LONG + ["ab", None, float("nan")], [LONG[1], LONG[2], LONG[7], LONG[4][:-1] + "3", "ab" * 40_001, None]),
    # A few members compared one by one, and many hashed.
    (TEXTS, ["ab", "z"]),
    (TEXTS, [f"name_{k:012d}" for k in range(300)] + ["ünïcödé text"]),
], ids=["short", "long", "two members", "many members"])
def test_membership_of_columns_as_callers_hand_them_over(values, wanted, kind, members, formula):
    x, t = kind(list(values)), members(list(wanted))
    found = python_in(x, t)
    expected = [not f for f in found] if "not" in formula else found
    assert ENGINE.solve(formula, {"x": x, "t": t}) == expected
    assert evaluate_expression(formula, {"x": x, "t": t}).tolist() == expected


@settings(max_examples=150)
@given(st.lists(WIDTHS | st.none() | st.just(float("nan")), min_size=1, max_size=30), st.data())
def test_membership_compares_code_points_whatever_width_holds_them(values, data):
    """Members and items of every width (a column's str at their narrowest,
    `<U` elements at four bytes), some of them drawn from the column."""
    texts = [v for v in values if isinstance(v, str)]
    wanted = data.draw(st.lists(st.sampled_from(texts) | WIDTHS, max_size=12) if texts else st.lists(WIDTHS, max_size=12))
    width = max([len(t) for t in texts + wanted] + [1]) + 3
    for x in (column(values), np.array(texts, dtype=f"<U{width}")):
        for t in (column(wanted), np.array(wanted, dtype=f"<U{width}")):
            if not len(x):
                continue
            found = python_in(x, t)
            assert ENGINE.solve("is_in(x, t)", {"x": x, "t": t}) == found
            assert ENGINE.solve("x not in t", {"x": x, "t": t}) == [not f for f in found]


@settings(max_examples=80)
@given(st.lists(WIDTHS, min_size=1, max_size=40), WIDTHS)
def test_joined_texts_are_pythons_own_str_and_feed_the_next_step(texts, suffix):
    """Each joined text in the narrowest form that holds it, as Python's + makes
    it (the same size, equal and hashing alike), then read by what follows."""
    x, y = column(texts), column(texts[::-1])
    v = {"x": x, "y": y, "s": suffix}
    # Python's + per element (numpy's object add would read s as a <U scalar, NULs at its end dropped).
    for formula, expected in [("x + y", (x + y).tolist()), ("x + s", [t + suffix for t in texts]),
                              ("s + x", [suffix + t for t in texts])]:
        got = ENGINE.solve(formula, v)
        assert got == expected
        # Sizes of fresh copies (a str Python has encoded keeps its UTF-8
        # too), past one code point (Python shares those of one, and "").
        fresh = [e.encode("utf-32-le").decode("utf-32-le") for e in expected]
        assert [sys.getsizeof(g) for g in got if len(g) > 1] == [sys.getsizeof(e) for e in fresh if len(e) > 1]
        assert len(set(got) | set(expected)) == len(set(expected))
    joined = (x + y).tolist()
    assert ENGINE.solve("upper(x + y)", v) == np.char.upper(np.array(joined, dtype=str)).tolist()
    assert ENGINE.solve("sort(x + y)", v) == sorted(joined)
    assert ENGINE.solve("unique(x + y)", v) == list(dict.fromkeys(joined))  # pandas.unique before 3 stops at a NUL
    assert ENGINE.solve("x + y == y + x", v) == [a + b == b + a for a, b in zip(texts, texts[::-1])]


@settings(max_examples=60)
@given(st.lists(st.tuples(st.sampled_from(["a", "b", "ünï", "", "nan", "日本", "a\x00", "\x00"]) | st.none() |
                          st.just(float("nan")),
                          st.floats(-1e6, 1e6)), min_size=1, max_size=30),
       st.sampled_from(["sum", "mean", "median", "min", "max", "std", "var", "size", "prod"]))
def test_group_by_over_columns_matches_the_labels_given_as_a_list(pairs, agg):
    # A list of labels takes the element by element road: the column, read in
    # place, and its <U form must give the same groups in the same order ("a\0"
    # is "a" in the text array of the labels).
    labels, values = [p[0] for p in pairs], np.array([p[1] for p in pairs], dtype=float)
    texts = [v if isinstance(v, str) else None if v is None else "nan" for v in labels]
    expected = ENGINE.solve(f'group_by(g, v, "{agg}")', {"g": texts, "v": values.tolist()})
    assert ENGINE.solve(f'group_by(g, v, "{agg}")', {"g": column(labels), "v": values}) == expected
    if None not in labels:
        assert ENGINE.solve(f'group_by(g, v, "{agg}")', {"g": np.array(texts), "v": values}) == expected


@pytest.mark.parametrize("odd", ODD, ids=ODD_IDS)
@pytest.mark.parametrize("name", ["str_len", "upper", "is_upper", "cast_float"])
def test_apply_over_a_column_is_numpys_array_of_the_results(name, odd):
    # Numbers of one kind with None among them are held packed as numpy's
    # scalars: the same elements, of the same types, as numpy's array.
    from quorvel.sdk.engines.expression.functions import base

    x = with_odd(TEXTS, odd)
    function = base.get_functions()[name]
    expected = np.array([function(item) for item in x])
    result = lists.func_apply(x, name)
    assert result.dtype == expected.dtype
    assert repr(result.tolist()) == repr(expected.tolist())
    assert repr(ENGINE.solve(f'apply(x, "{name}")', {"x": x})) == repr(ENGINE._solve(f'apply(x, "{name}")', {"x": x}))


@pytest.mark.parametrize("agg", ["size", "sum", "max", "median", "mean"])
@pytest.mark.parametrize("labels", [pd.Series(["a", "b", np.nan, "a"]).to_numpy(), column(["a", None, "b", "a", 7]),
                                    column(["a", np.float64("nan"), np.str_("b"), "a", True])],
                         ids=["pandas NaN", "None and an int", "numpy NaN, text and a truth"])
def test_group_by_with_one_column_as_labels_and_values(labels, agg):
    # The labels are read as texts first, the values as numbers after: the
    # second reading of the same column must not take the first's texts away.
    expected = ENGINE._solve(f'group_by(x, x, "{agg}")', {"x": labels})
    assert repr(ENGINE.solve(f'group_by(x, x, "{agg}")', {"x": labels})) == repr(expected)
    assert repr(lists.func_group_by(labels, labels, agg).tolist()) == repr(np.asarray(expected).tolist())


def test_group_by_of_pandas_labels_and_values_in_one_column_counts_nan_as_its_label():
    x = pd.Series(["a", "b", np.nan, "a"]).to_numpy()
    assert ENGINE.solve('group_by(x, x, "size")', {"x": x}) == [2, 1, 1]


# --- Object columns of any objects: moved as the objects themselves ---------------------

class Tag:
    """An object the engine has no kind for."""


MIXED = [1, 2.5, "text past eight bytes", None, Tag(), (1, 2), 10**30, "ab"]
MOVES = [
    ("filter(x, m)", lambda x, m: x[m]),
    ('append(x, "zz")', lambda x, m: np.append(x, "zz")),
    ('insert(x, 2, "zz")', lambda x, m: np.insert(x, 2, "zz")),
    ("delete(x, 1)", lambda x, m: np.delete(x, 1)),
    ("roll(x, 3)", lambda x, m: np.roll(x, 3)),
    ("flip(x)", lambda x, m: np.flip(x)),
    ("concatenate(x, x)", lambda x, m: np.concatenate([x, x])),
    ('where_np(m, x, "none")', lambda x, m: np.where(m, x, "none")),
]


@pytest.mark.parametrize("formula, reference", MOVES, ids=[f for f, _ in MOVES])
@pytest.mark.parametrize("layout", ["contiguous", "strided", "reversed view"])
def test_moves_of_any_objects_hand_back_the_same_objects_as_numpy(formula, reference, layout):
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression

    base = np.empty(2 * len(MIXED), dtype=object)
    base[::2] = MIXED
    base[1::2] = [f"filler {k}" for k in range(len(MIXED))]
    x = {"contiguous": base[::2].copy(), "strided": base[::2], "reversed view": base[::-2][::-1]}[layout]
    m = np.resize([True, False, True], len(x))
    result, expected = evaluate_expression(formula, {"x": x, "m": m}), reference(x, m)
    assert result.dtype == object and result.shape == expected.shape
    assert all(r is e or (isinstance(e, str) and r == e) for r, e in zip(result, expected))


def test_one_element_of_a_column_of_objects_that_convert_through_python_code():
    import datetime

    zone = datetime.timezone(datetime.timedelta(hours=2))
    x = np.array([datetime.datetime(2020, 1, d, tzinfo=zone) for d in (1, 2, 3)] + ["a", None], dtype=object)
    assert lists.func_at(x, 1) == datetime.datetime(2020, 1, 2, tzinfo=zone)
    assert lists.func_last(x) is None and lists.func_first(x) == x[0] and lists.func_count(x) == 5
    assert lists.func_at(x, 3) == "a"


@pytest.mark.parametrize("late", [None, float("nan"), 7, np.array([1, 2])], ids=["None", "NaN", "int", "array"])
def test_a_column_read_a_block_at_a_time_meets_an_odd_element_past_the_first_block(late):
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression

    x = np.array([f"t{k % 7}" for k in range(3000)], dtype=object)
    x[2500] = late
    t = np.array(["t1", "t3", "zz"], dtype=object)
    expected = [(v in ("t1", "t3", "zz")) if isinstance(v, str) else False for v in x]
    if not isinstance(late, np.ndarray):  # an array is compared element by element
        assert evaluate_expression("is_in(x, t)", {"x": x, "t": t}).tolist() == expected
        assert evaluate_expression("x in t", {"x": x, "t": t}).tolist() == expected
        with pytest.raises(TypeError):
            evaluate_expression('x + "_s"', {"x": x})
    y = x.copy()
    y[2500] = "u"
    joined = evaluate_expression('y + "_s"', {"y": y})
    assert joined.tolist() == [v + "_s" for v in y]


@pytest.mark.parametrize("late", [None, float("nan"), 1.5, "t3"], ids=["None", "NaN", "number", "text"])
def test_unique_of_a_column_read_a_block_at_a_time_is_pandas_unique(late):
    import pandas as pd

    x = np.array([f"t{(k * 7) % 3001}" for k in range(5000)], dtype=object)
    x[[10, 3000]] = None
    x[4000] = late
    got = lists.func_unique(x)
    expected = pd.unique(x)
    assert nones(got.tolist()) == nones(expected.tolist())
    if late != 1.5:  # a number among texts: compared as values, as the host compares them
        assert all(g is e for g, e in zip(got, expected) if isinstance(e, str))


@pytest.mark.parametrize("layout", [lambda x: x, lambda x: x[::-1], lambda x: x[1::3],
                                    lambda x: __import__("pandas").Series(x).to_numpy()],
                         ids=["whole", "reversed", "stepped", "pandas"])
@pytest.mark.parametrize("alphabet", ["ab", "a\0é", "aĀ\0", "a😀\0"], ids=["ascii", "latin-1", "basic plane", "astral"])
def test_sort_of_a_column_read_where_it_lies_is_pythons_stable_order(alphabet, layout):
    """Blocks of 1,024 read at scattered places, texts that agree over several
    chunks of code points and end inside one, ties kept in their order."""
    rng = np.random.default_rng(43)
    stems = ["", "x" * 9, "x" * 9 + alphabet[1] * 5]
    values = [stems[k % 3] + "".join(rng.choice(list(alphabet), size=int(rng.integers(0, 9))))
              for k in range(5000)]
    x = np.array(values, dtype=object)
    x[[7, 1500, 4999]] = [None, float("nan"), None]
    x = layout(x)
    present = [v for v in x if isinstance(v, str)]
    gone = [v for v in x if not isinstance(v, str)]
    for order, na in [("asc", "last"), ("desc", "first")]:
        got = lists.func_sort(x, order, na).tolist()
        ordered = sorted(present, reverse=order == "desc")
        expected = gone + ordered if na == "first" else ordered + gone
        assert nones(got) == nones(expected)
        assert all(g is e for g, e in zip(got, expected) if isinstance(e, str))


@pytest.mark.parametrize("late", [7, 1.5, np.array([1])], ids=["int", "number", "array"])
def test_sort_of_a_column_meeting_another_object_past_the_first_block_compares_as_python(late):
    x = np.array([f"t{k % 7}" for k in range(3000)], dtype=object)
    x[2500] = late
    with pytest.raises(TypeError):
        lists.func_sort(x)
    with pytest.raises(TypeError):
        sorted(x)


@pytest.mark.parametrize("other", [None, np.float64(2.5), np.timedelta64(5, "s"), np.complex128(1 + 2j)],
                         ids=["None", "numpy float", "timedelta", "complex"])
@pytest.mark.parametrize("formula", ["shift(x, 1)", 'append(x, "zz")', "filter(x, m)", 'x + "!"', "sort(x)"])
def test_a_result_hands_its_references_to_the_list_and_keeps_counts_whole(formula, other):
    """A routine's result gives its own references to the list it becomes; an
    element only the Python steps render (a timedelta, a complex) takes them
    back first. Either way no object gains or loses a reference."""
    texts = [(f"text {k}" + ".")[:-1] for k in range(6)]  # objects of their own
    x = column(texts[:3] + [other] + texts[3:])
    v = {"x": x, "m": np.arange(len(x)) % 2 == 0}
    owned = texts + ([other] if other is not None else [])  # None's count moves with all Python does
    counts = [sys.getrefcount(o) for o in owned]
    for _ in range(3):
        try:
            expected = ENGINE._solve(formula, v)
        except TypeError:  # + or < meeting the odd element: both roads refuse it
            with pytest.raises(TypeError):
                ENGINE.solve(formula, v)
            continue
        assert ENGINE.solve(formula, v) == expected
        del expected
    gc.collect()
    assert [sys.getrefcount(o) for o in owned] == counts


# A number and a mask whose reading runs the date warnings, and so the
# caller's logging handler, after x was read.
LATE = "len(filter(d, is_empty(get_year(d))))"
LATE_MASK = "is_empty(get_year(d))"
RESIZED = ["filter(x, M)", "roll(x, K)", "delete(x, K - 1)", 'insert(x, K, "zz")', "insert(x, 0, filter(d, M))",
           "shift(x, K)", 'shift(x, K, "zz")', "concatenate(x, filter(d, M))", 'where_np(M, x, "none")',
           "where_np(M, x, flip(x))", "sort(filter(x, M))", "unique(filter(x, M))", "flip(filter(x, M))",
           'filter(x, M) + "!"', "upper(filter(x, M))", "is_in(filter(x, M), d)"]


@pytest.mark.parametrize("formula", RESIZED)
def test_a_column_resized_by_python_code_midway_is_refused(formula):
    """A handler the formula's warnings run resizes the caller's column
    behind numpy's reference check: every routine that reads its items
    refuses, rather than reading the memory numpy freed."""
    x = column([f"text number {k}" for k in range(5000)])
    d = column(["not a date"] * 5000)

    class Resize(logging.Handler):
        def emit(self, record):
            x.resize(200_000, refcheck=False)

    logger = logging.getLogger("quorvel")
    handler = Resize()
    logger.addHandler(handler)
    try:
        with pytest.raises(RuntimeError, match="an object array was resized while a formula read it"):
            ENGINE.solve(formula.replace("K", LATE).replace("M", LATE_MASK), {"x": x, "d": d})
    finally:
        logger.removeHandler(handler)


@pytest.mark.parametrize("formula", ["roll(x, K)", "shift(x, K)", "delete(x, K)",
                                     "concatenate(x, slice(x, 0, K))", "unique(x)"])
def test_a_column_resized_by_another_thread_gives_a_result_or_refuses(formula):
    """Another thread resizes the column over and over while long native
    loops give the lock up: each formula ends in its result or the refusal."""
    x = column([f"text number {k}" for k in range(5000)])
    y = np.arange(2_000_000, dtype=float)
    done = threading.Event()

    def resize():
        sizes = [200_000, 5000]
        while not done.is_set():
            x.resize(sizes[0], refcheck=False)
            sizes.reverse()

    worker = threading.Thread(target=resize)
    worker.start()
    try:
        for _ in range(20):
            try:
                ENGINE.solve(formula.replace("K", "(len(filter(y, y > 2)) - 1999990)"), {"x": x, "y": y})
            except RuntimeError as error:
                assert "resized while a formula read it" in str(error)
    finally:
        done.set()
        worker.join()


@pytest.mark.parametrize("fail_at", [0, 1, 2, 99])
@pytest.mark.parametrize("formula", ["filter(x, m)", "shift(x, 1)", 'x + "!"'])
def test_a_list_failing_midway_leaves_every_count_whole(formula, fail_at):
    """The list that takes a result's references over fails while it renders
    an element that is no text, after texts before it were moved in: each
    moved text gets its reference back, and nothing is released twice."""
    import expression_testing as testing

    texts = [(f"text {k}" + ".")[:-1] for k in range(5)]
    x = column([texts[0], texts[1], 1.5, texts[2], 2.5, texts[3], None, texts[4]])
    v = {"x": x, "m": np.ones(len(x), dtype=bool)}
    counts = [sys.getrefcount(o) for o in texts]
    for _ in range(3):
        try:
            out = testing.taken_list_failing(formula, v, fail_at)
        except MemoryError:
            assert fail_at < 3
        except TypeError:  # + meeting a number
            assert "+" in formula
        else:
            assert out is None or out == ENGINE.solve(formula, v)
            del out
    gc.collect()
    assert [sys.getrefcount(o) for o in texts] == counts


@pytest.mark.parametrize("odd", [np.float64("nan"), np.float32("nan"), np.str_("t3"), np.float64(2.5), 7, None],
                         ids=["numpy NaN", "numpy float32 NaN", "numpy text", "numpy float", "int", "None"])
@pytest.mark.parametrize("formula", ["sort(x)", "sort(x, True)", "unique(x)", "shift(x, 1)", "top(x, 3)",
                                     "concatenate(x, y, n)", "concatenate(x, 1.5)", 'x + "!"', 'is_in(x, ["t3"])'])
def test_a_column_with_a_numpy_scalar_or_number_among_its_texts(formula, odd):
    """Texts with another plain object past the first block read (and one
    before it): the result is the Python steps', and its texts the caller's
    own str objects."""
    x = column([(f"t{k % 7}" + ".")[:-1] for k in range(2100)])
    x[3] = x[1500] = odd
    v = {"x": x, "y": column(["other"]), "n": None}
    try:
        expected = ENGINE._solve(formula, v)
    except TypeError:  # + or < meeting the number: both roads refuse it
        with pytest.raises(TypeError):
            ENGINE.solve(formula, v)
        return
    result = ENGINE.solve(formula, v)
    assert repr(result) == repr(expected)
    if isinstance(result, list):
        callers = {id(item) for item in x if type(item) is str}
        moved = [item for item in result if type(item) is str and item in {"t0", "t1", "t2", "t3", "t4", "t5", "t6"}]
        # A numpy text goes out as a new str equal to it (its external form),
        # which the identity test cannot tell from a moved one.
        if "+" not in formula and type(odd) is not np.str_:
            assert all(id(item) in callers for item in moved)


@pytest.mark.parametrize("odds", [[1, 1.0, True], [np.int64(2), 2.0, np.float32(2)], [0, False, -0.0, 0.0],
                                  [7, "7", 7.5, np.uint64(2**63)], [2**70, float(2**70)],
                                  [None, float("nan"), np.float64("nan"), 1]])
def test_unique_of_texts_among_numbers_keeps_the_first_of_each_equal_number(odds):
    x = column([(f"t{k % 5}" + ".")[:-1] for k in range(3000)])
    for j, odd in enumerate(odds):
        x[100 + 577 * j] = odd
    assert repr(ENGINE.solve("unique(x)", {"x": x})) == repr(ENGINE._solve("unique(x)", {"x": x}))
