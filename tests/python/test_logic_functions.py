"""Existence, emptiness and membership tests of the logic module."""

import math

import numpy as np
import pytest
from expression import Expression
from hypothesis import given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import logic as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

from conftest import check, objects, run

NOT_AN_ARRAY = (ValueError, "Input value must be a a NumPy array.")
NAN = float("nan")
INF = float("inf")




@pytest.mark.parametrize("args, expected", [
    ((None,), False),
    ((NAN,), True),
    (("",), True),
    ((objects(None, "a", True, False, 0, 1, -1, 3.14, [], {}, ()),), np.array([False] + [True] * 10)),
    ((np.array([None, "a", True, False, 0, 1, -1, 3.14, {}]),), np.array([False] + [True] * 8)),
    ((np.array([NAN, INF]),), np.array([True, True])),
    ((np.array([], dtype=np.int64),), np.array([])),
    (([],), NOT_AN_ARRAY),
    (([None],), NOT_AN_ARRAY),
    ((1, 2), (TypeError, "func_exists takes 1 arguments but 2 was given.")),
])
def test_exists(args, expected):
    run(m.func_exists, args, expected)


class EmptyText(str):
    pass


@pytest.mark.parametrize("args, expected", [
    ((None,), True),
    (("",), True),
    (({},), True),
    ((EmptyText(),), True),
    ((NAN,), True),
    ((-INF,), True),
    ((np.nan,), True),
    ((np.float64("inf"),), True),
    ((1.0,), False),
    ((0,), False),
    ((False,), False),
    ((0.0,), False),
    ((" ",), False),
    (((),), False),
    (({"a": 1},), False),
    ((objects("", [], {}, None, 1.0, NAN, INF, np.nan, np.inf),),
     np.array([True, True, True, True, False, True, True, True, True])),
    ((objects(0, "", [1], {}, {"a": 1}, None),), np.array([False, True, False, True, False, True])),
    ((np.array([0, "", {}, {"a": 1}, None], dtype=object),), np.array([False, True, True, False, True])),
    ((np.array(["", "a"]),), np.array([True, False])),
    ((np.array([], dtype=object),), np.array([])),
    (([0, "", [1], {}, {"a": 1}, None],), NOT_AN_ARRAY),
    (([],), NOT_AN_ARRAY),
])
def test_is_empty(args, expected):
    run(m.func_is_empty, args, expected)



@given(st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=20))
def test_is_empty_and_exists_over_float_arrays(values):
    # Every element of a float array exists; it is empty exactly when not finite.
    array = np.array(values, dtype=np.float64)
    empty, exists = m.func_is_empty(array), m.func_exists(array)
    if not values:
        assert empty.dtype == exists.dtype == np.float64 and empty.size == exists.size == 0
    else:
        assert empty.dtype == exists.dtype == np.bool_
        assert empty.tolist() == [not math.isfinite(v) for v in values]
        assert exists.tolist() == [True] * len(values)


ABC = np.array(["a", "b", "c"])
NONE_B = objects(None, "b")


@pytest.mark.parametrize("args, expected", [
    ((None, None), (TypeError, "argument of type 'NoneType' is not a container or iterable")),
    (("a", None), (TypeError, None)),
    ((NAN, None), (TypeError, None)),
    ((None, "a"), (TypeError, "'in <string>' requires string as left operand, not NoneType")),
    (("b", NONE_B), True),
    ((NONE_B, "b"), (TypeError, None)),
    ((NONE_B, np.array(["b"])), np.array([False, True])),
    ((NONE_B, objects("b", None)), np.array([True, True])),
    ((1, []), False),
    (("x.0", []), False),
    (("1.5", ["1", "1.5", "2"]), True),
    ((1, np.array([])), False),
    (("x.0", np.array([])), False),
    (("1.5", np.array(["1", "1.5", "2"])), True),
    (("y", "Any"), True),
    (("Any", "o"), False),
    ((ABC, "bc"), np.array([False, True, True])),
    ((np.array(["on", "in", "one"]), "someone is here"), np.array([True, False, True])),
    ((ABC, np.array(["b", "c"])), np.array([False, True, True])),
    ((True, np.array([0, 1])), True),
    ((1, np.array([True])), True),
    (("1", np.array([1, 2])), False),
    ((1, np.array(["1"])), False),
    ((None, objects(None, 1)), True),
    ((None, np.array([1, 2])), False),
    ((NAN, np.array([NAN])), False),
    ((np.array([[1, 2], [3, 4]]), np.array([2, 3])), np.array([[False, True], [True, False]])),
    # Items of a three-dimensional source are rows of arrays: Python's own errors for each test.
    ((np.array([[["a", "b"]]]), "abc"), (TypeError, "'in <string>' requires string as left operand, not numpy.ndarray")),
    ((np.array([[[1, 2]]]), np.array([1])), (TypeError, "unhashable type: 'numpy.ndarray'")),
    ((np.array([[[1, 2]]]), 5), (TypeError, "argument of type 'int' is not a container or iterable")),
    ((np.array([], dtype=object), None), np.array([])),
    (([1], np.array([1])), NOT_AN_ARRAY),
    (([1], None), NOT_AN_ARRAY),
    (("a", objects([1], 2)), (TypeError, "unhashable type: 'list'")),
    (("a",), (TypeError, "func_is_in takes 2 arguments but 1 was given.")),
])
def test_is_in(args, expected):
    run(m.func_is_in, args, expected)


@pytest.mark.parametrize("args, expected", [
    ((None, None), (TypeError, None)),
    ((None, "a"), (TypeError, None)),
    ((None, NAN), (TypeError, None)),
    (("a", None), (TypeError, None)),
    ((NAN, None), (TypeError, None)),
    ((NONE_B, "b"), True),
    (("b", NONE_B), (TypeError, None)),
    ((np.array(["b"]), NONE_B), np.array([False, True])),
    ((objects("b", None), NONE_B), np.array([True, True])),
    (("y", "Any"), False),
    (("Any", "y"), True),
    ((ABC, "bc"), False),
    (("bc", ABC), np.array([False, True, True])),
    (("1.5", np.array(["1", "1.5", "2"])), np.array([True, True, False])),
    ((1, []), NOT_AN_ARRAY),
    (("1.5", ["1", "1.5", "2"]), NOT_AN_ARRAY),
    (([], 1), False),
    ((["1", "1.5", "2"], "1.5"), True),
    ((1, np.array([])), np.array([])),
    (("x.0", np.array([])), np.array([])),
    ((np.array([]), 1), False),
    ((NONE_B, np.array(["b"])), np.array([True])),
    ((NONE_B, objects("b", None)), np.array([True, True])),
    ((ABC, np.array(["b", "c"])), np.array([True, True])),
    ((np.array(["b", "c"]), ABC), np.array([False, True, True])),
    (("a",), (TypeError, "func_contains() missing 1 required positional argument: 'target'")),
])
def test_contains(args, expected):
    run(m.func_contains, args, expected)


def test_keywords_and_formulas():
    # The wrapper's first parameter is `value`: is_in's own names do not reach it.
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        m.func_is_in(source="a", target="abc")
    assert m.func_is_in("a", target="abc") is True
    assert m.func_contains(source="abc", target="a") is True
    solve = Expression().solve
    assert solve('is_in(x, ["a", "b"])', {"x": ["a", "c", "b"]}) == [True, False, True]
    assert solve('contains(name, "bc")', {"name": "abcd"}) is True
    assert solve("exists(x)", {"x": [1, None]}) == [True, False]
    assert solve("is_empty(x)", {"x": ""}) is True


scalars = st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.floats(allow_nan=False, width=16),
                    st.sampled_from(["", "a", "b", "ab", "1"]))


@given(st.lists(scalars, max_size=8), st.lists(scalars, max_size=8))
def test_is_in_agrees_with_the_set_of_the_container(source, target):
    # numpy's own arrays, and Python's `in` against the set of their elements.
    left = np.array(source, dtype=object)
    right = np.array(target)
    members = set(right.tolist() if right.dtype != object else list(right))
    expected = [item in members for item in left]
    result = m.func_is_in(left, right)
    if not source:
        assert result.dtype == np.float64 and result.size == 0
    else:
        assert result.dtype == np.bool_ and result.tolist() == expected


# A few distinct values, each repeated many times: the set of the right side
# holds each once, and 1, 1.0 and True are one member; a NaN is a new object
# each time, so it finds nothing, as in Python.
repeated_pools = st.sampled_from([
    [0, 1, 2], [0.0, 1.5, -0.0, float("nan")], [True, False], ["a", "b", ""],
    [1, 1.0, True, 0, 2**70, float(2**70), 2**70 + 1, None, "1", float("nan")],
])


@given(repeated_pools, st.lists(st.integers(0, 9), min_size=1, max_size=40),
       st.lists(st.integers(0, 9), max_size=400), st.booleans())
def test_membership_over_repeated_values_answers_as_the_host_set(pool, left_picks, right_picks, typed):
    left = [pool[i % len(pool)] for i in left_picks]
    right = [pool[i % len(pool)] for i in right_picks * 5]
    x = np.array(left) if typed else np.array(left, dtype=object)
    y = np.array(right) if typed else np.array(right, dtype=object)
    # The elements as the arrays hold them (numpy may make texts of mixed items).
    fresh = [float("nan") if isinstance(v, float) and v != v else v for v in x.tolist()]
    members = set(y.tolist())
    expected = [v in members for v in fresh]
    engine = Expression()
    assert engine.solve("x in y", {"x": x, "y": y}) == expected
    assert engine.solve("x not in y", {"x": x, "y": y}) == [not e for e in expected]
    assert m.func_is_in(x, y).tolist() == expected
    assert m.func_contains(y, x).tolist() == expected
    for item, answer in zip(list(x), expected):
        result = m.func_is_in(item, y)
        assert type(result) is bool and result is answer


@pytest.mark.parametrize("seed", range(3))
def test_membership_in_sets_larger_than_the_caches_answers_as_numpy(seed):
    # Tens of thousands of members, ints and floats that equal them, NaN and
    # signed zeros, read through strided views: the set's probes are fetched
    # ahead there, while it grows.
    rng = np.random.default_rng(seed)
    ints = rng.integers(-40_000, 40_000, 120_000)
    floats = np.concatenate([ints[:30_000] + rng.choice([0.0, 0.5], 30_000), [np.nan, -0.0, 0.0]])
    engine = Expression()
    for x, y in [(ints[::2], ints[1::3]), (floats[::-1], ints[::2]), (ints, floats), (floats, floats[::2])]:
        assert engine.solve("x in y", {"x": x, "y": y}) == np.isin(x, y).tolist()
        assert engine.solve("x not in y", {"x": x, "y": y}) == (~np.isin(x, y)).tolist()


def test_membership_in_a_set_holding_a_host_object_equal_to_a_number():
    from decimal import Decimal

    y = np.array([Decimal(1), "a"] * 1000, dtype=object)
    assert evaluate_expression("x in y", {"x": np.array([1, 1.0, True, 2]), "y": y}).tolist() == [True, True, True, False]
    assert m.func_is_in(np.array([Decimal(1), Decimal(2)], dtype=object), np.array([1.0] * 1000)).tolist() == [True, False]


@pytest.mark.parametrize("right", [np.array([[1, 2], [1, 2]]), np.array([[1], [2]] * 100, dtype=object)])
def test_membership_in_unhashable_items_fails_as_the_host_set(right):
    with pytest.raises(TypeError) as host:
        set(right)
    with pytest.raises(TypeError) as ours:
        evaluate_expression("x in y", {"x": np.array([1]), "y": right})
    assert str(ours.value) == str(host.value)


NUMBERS = st.one_of(st.integers(-3, 3), st.sampled_from([0.0, -0.0, 1.0, 2.5, math.nan, math.inf]))


@given(st.lists(NUMBERS, max_size=12), st.one_of(NUMBERS, st.booleans()))
def test_contains_one_number_as_a_set_of_the_array_answers(items, item):
    from quorvel.sdk.engines.expression.functions import logic

    array = np.array(items) if items else np.array([], dtype=np.int64)
    want = item in {element.item() for element in array}
    assert logic.func_contains(array, item) is want


TEXTS = st.text(st.sampled_from("ab\x00é\U0001f600"), max_size=4)


@given(st.lists(TEXTS, max_size=12), st.one_of(TEXTS, st.sampled_from(["a\x00", "", "\x00"])),
       st.sampled_from([None, 1, 6]), st.sampled_from([slice(None), slice(None, None, -2)]))
def test_one_text_among_a_text_array_answers_as_the_set_of_its_elements(items, item, width, layout):
    from quorvel.sdk.engines.expression.functions import logic

    # Texts with NULs inside and at their ends, wider slots than the texts,
    # views: the elements are numpy's (trailing NULs dropped), as set() sees them.
    array = (np.array(items, dtype=f"<U{width}") if width else np.array(items, dtype=str))[layout]
    want = item in set(array.tolist())
    assert logic.func_contains(array, item) is want
    assert logic.func_is_in(item, array) is want
    assert Expression().solve("t in x", {"t": item, "x": array}) is want
    assert Expression().solve("t not in x", {"t": item, "x": array}) is (not want)


def test_is_empty_over_text_arrays_reads_each_element():
    from quorvel.sdk.engines.expression.functions import logic

    texts = np.array(["", "a", " ", "\x00b", "longer text"])
    assert logic.func_is_empty(texts).tolist() == (texts == "").tolist()
    assert logic.func_is_empty(texts[::-2]).tolist() == (texts[::-2] == "").tolist()


INTEGER_TYPES = [np.int64, np.int32, np.int8, np.uint8, np.uint16, np.uint32]


@st.composite
def integer_columns(draw, size):
    """An integer array as callers pass it: narrow or unsigned, over a range
    narrow or wide (up to the int64 limits), strided or reversed."""
    dtype = draw(st.sampled_from(INTEGER_TYPES))
    info = np.iinfo(dtype)
    low = draw(st.integers(info.min, info.max))
    span = draw(st.sampled_from([0, 3, 100, 5000, info.max]))
    high = min(info.max, low + span)
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    base = rng.integers(low, high, 2 * size + 1, dtype=dtype, endpoint=True)
    layout = draw(st.sampled_from(["plain", "strided", "reversed"]))
    if layout == "strided":
        return base[::2]
    return base[::-1][:size] if layout == "reversed" else base[:size]


@settings(max_examples=120, deadline=None)
@given(st.integers(0, 300).flatmap(integer_columns), st.integers(0, 300).flatmap(integer_columns))
def test_integer_membership_is_numpys_isin(source, target):
    """is_in and the operators in / not in of integer arrays, narrow integer
    ranges (a table of the range) and wide ones (a set) alike; the target's
    own values, a strided view of them, are looked up as well."""
    solve = Expression().solve
    for items in (source, target[::-2]):
        expected = np.isin(items, target).tolist()
        result = m.func_is_in(items, target)
        if items.size == 0:
            assert result.dtype == np.float64 and result.size == 0
        else:
            assert result.dtype == np.bool_ and result.tolist() == expected
            assert solve("x in y", {"x": items, "y": target}) == expected
            assert solve("x not in y", {"x": items, "y": target}) == [not found for found in expected]
