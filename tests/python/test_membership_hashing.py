"""Membership in an array is Python's set of its items: the key is hashed
first and meets only members of equal hash, each asked by equality, so
objects with unusual __eq__ and __hash__ answer (or raise) as `x in set(...)`
does."""
import decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays
from conftest import at_every_vector_width
from quorvel.sdk.engines.expression.functions.logic import func_is_in
from quorvel.sdk.engines.expression.interpreter import evaluate_expression


class Unhashable:
    __hash__ = None

    def __eq__(self, other):
        return True


class HashRaises:
    def __hash__(self):
        raise ArithmeticError("no hash here")

    def __eq__(self, other):
        return True


class EqRaises:
    """Equal hash to 1, True and 1.0; refuses to be compared."""
    def __hash__(self):
        return 1

    def __eq__(self, other):
        raise LookupError("no comparing")


class EqAnswers:
    """Hash of `hash`; __eq__ answers `answer` whatever it is asked."""
    def __init__(self, hash_, answer):
        self.hash_, self.answer = hash_, answer

    def __hash__(self):
        return self.hash_

    def __eq__(self, other):
        return self.answer

    def __repr__(self):
        return f"EqAnswers({self.hash_}, {self.answer!r})"


class EqualsOne:
    """Equal to 1 but hashed elsewhere: a set never asks it."""
    __eq__ = lambda self, other: other == 1  # noqa: E731
    __hash__ = lambda self: 12345  # noqa: E731


class AmbiguousTruth:
    def __bool__(self):
        raise ValueError("no truth here")


def hostile():
    return st.one_of(
        st.builds(Unhashable), st.builds(HashRaises), st.builds(EqRaises), st.builds(EqualsOne),
        st.builds(EqAnswers, st.sampled_from([0, 1, 2, 7, hash("a"), hash(0.5)]),
                  st.sampled_from([True, False, "yes", "", 0, None, NotImplemented, AmbiguousTruth()])))


# Texts of each width a host keeps them in, and one a `<U` element cannot
# hold (its trailing NUL).
TEXTS = ["a", "b", "", "é", "日本", "x😀", "a\x00"]
plain = st.one_of(
    st.integers(-2, 3), st.sampled_from([0.5, 1.0, 2.0, -0.0, float("inf")]), st.booleans(),
    st.builds(float, st.just("nan")),
    st.sampled_from([decimal.Decimal(1), decimal.Decimal("0.5"), decimal.Decimal("NaN"), Fraction(1, 2),
                     Fraction(2, 1)]),
    st.sampled_from(TEXTS), st.sampled_from([np.int64(1), np.float64(0.5), np.bool_(True), np.str_("a")]))
items = st.one_of(plain, hostile())

# Arrays as callers hand them over: typed (narrow and unsigned included),
# texts shorter than their width, objects.
typed_rights = st.one_of(
    st.lists(st.integers(0, 3), max_size=4).map(lambda v: np.array(v, dtype=np.uint8)),
    st.lists(st.integers(-2, 3), max_size=4).map(lambda v: np.array(v, dtype=np.int16)),
    st.lists(st.sampled_from([0.5, 1.0, 2.0, float("nan")]), max_size=4).map(lambda v: np.array(v, dtype=float)),
    st.lists(st.booleans(), max_size=3).map(lambda v: np.array(v, dtype=bool)),
    st.lists(st.sampled_from(TEXTS), max_size=3).map(lambda v: np.array(v, dtype="<U4")))
object_rights = st.lists(items, max_size=4).map(lambda v: np.array(v + [None], dtype=object)[:-1])
rights = st.one_of(typed_rights, object_rights)
lefts = st.one_of(items, object_rights, typed_rights)


def outcome(action):
    try:
        result = action()
    except Exception as error:
        return (type(error), str(error))
    if isinstance(result, np.ndarray):
        return ("array", result.tolist())
    return (type(result), result)


def python_membership(left, right_items):
    members = set(right_items)
    if isinstance(left, np.ndarray):
        return np.array([item in members for item in left])
    return left in members


@settings(max_examples=500, deadline=None)
@given(lefts, rights)
def test_membership_agrees_with_python_s_set(left, right):
    forward = outcome(lambda: python_membership(left, list(right)))
    # Members of one hash are asked in the order they were added: where that
    # order decides (one raises, another matches), the answer is Python's
    # accident of layout, not a rule.
    assume(forward == outcome(lambda: python_membership(left, list(right)[::-1])))
    expected_in = forward
    assert outcome(lambda: evaluate_expression("x in y", {"x": left, "y": right})) == expected_in
    # is_in tests element by element: an empty array asks nothing of `right`.
    if not (isinstance(left, np.ndarray) and left.size == 0):
        assert outcome(lambda: func_is_in(left, right)) == expected_in
    negated = outcome(lambda: evaluate_expression("x not in y", {"x": left, "y": right}))
    if expected_in[0] == "array":
        assert negated == ("array", [not found for found in expected_in[1]])
    elif expected_in[0] is bool:
        assert negated == (bool, not expected_in[1])
    else:
        assert negated == expected_in


@at_every_vector_width
@given(arrays(np.int64, st.integers(1, 120), elements=st.integers(-70, 70)),
       arrays(np.int64, st.integers(1, 200), elements=st.one_of(st.integers(-60, 60),
                                                               st.sampled_from([-2**63, 2**63 - 1]))))
def test_integers_among_integers_of_a_narrow_range_are_pythons(left, right):
    """The members' range comes from a vector loop, at every width."""
    members = set(right.tolist())
    want = [item in members for item in left.tolist()]
    assert evaluate_expression("x in y", {"x": left, "y": right}).tolist() == want
    assert evaluate_expression("x not in y", {"x": left[::-1], "y": right}).tolist() == [not w for w in want[::-1]]


@pytest.mark.parametrize("left, right, expected", [
    (EqualsOne(), np.arange(3), False),  # equal to a member, but hashed elsewhere
    (EqAnswers(1, True), np.arange(3), True),  # hash 1 meets the member 1
    (EqAnswers(1, True), np.array([0, 2]), False),  # no member hashes to 1
    (EqAnswers(hash("b"), True), np.array(["a", "b"], dtype="<U3"), True),  # texts by Python's own hash
    (EqAnswers(hash("b"), True), np.array(["a"], dtype=object), False),
    ("b", np.array([EqAnswers(hash("b"), True)], dtype=object), True),
    (decimal.Decimal("0.5"), np.array([0.25, 0.5]), True),
    (Fraction(3, 1), np.array([True, False]), False),
    (Fraction(1, 1), np.array([True, False]), True),
    (np.array([decimal.Decimal(2), Fraction(1, 2), decimal.Decimal(7)], dtype=object), np.arange(5) / 2,
     [True, True, False]),
])
def test_host_objects_meet_members_of_their_own_hash(left, right, expected):
    result = evaluate_expression("x in y", {"x": left, "y": right})
    assert (result.tolist() if isinstance(result, np.ndarray) else result) == expected


def test_a_member_is_asked_with_the_number_python_s_set_holds():
    seen = []

    class Recorder:
        def __hash__(self):
            return 1

        def __eq__(self, other):
            seen.append(type(other))
            return False

    # The first of equal numbers is the member: True before 1 and 1.0.
    evaluate_expression("x in y", {"x": Recorder(), "y": np.array([True, 1, 1.0], dtype=object)})
    evaluate_expression("x in y", {"x": Recorder(), "y": np.array([1.0, 2.0])})
    evaluate_expression("x in y", {"x": Recorder(), "y": np.array([True])})
    assert seen == [bool, float, bool]


def test_many_host_objects_are_looked_up_by_hash():
    # Each key meets one member: a comparison with every member would make
    # this ask 64 million equalities.
    asked = 0

    class Counted(decimal.Decimal):
        def __eq__(self, other):
            nonlocal asked
            asked += 1
            return super().__eq__(other)

        __hash__ = decimal.Decimal.__hash__

    keys = np.array([Counted(i) for i in range(8000)], dtype=object)
    assert evaluate_expression("x in y", {"x": keys, "y": np.arange(8000)}).all()
    assert asked == 8000
