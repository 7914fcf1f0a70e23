"""Host lists, tuples, dicts and sets handed straight to the evaluator behave
in every operator as Python and numpy make them behave."""
import decimal
import operator

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.functions.logic import func_is_in
from quorvel.sdk.engines.expression.interpreter import (
    Eval, evaluate_expression, parser, within_in, within_not_in)


def fix_div_by_zero(div_func, left, right):
    with np.errstate(divide="ignore", invalid="ignore"):
        result = div_func(left, right)
    if isinstance(result, np.ndarray):
        result[np.isfinite(result.astype(float)) == False] = 0.0  # noqa: E712
        return result
    return float(result) if np.isfinite(result) else 0.0


def membership(left, right, negate=False):
    if isinstance(right, np.ndarray):
        right = set(right)
    if isinstance(left, np.ndarray):
        return np.array([(item in right) != negate for item in left])
    return (left in right) != negate


def logical(function, pick):
    def apply(left, right):
        if isinstance(left, np.ndarray) or isinstance(right, np.ndarray):
            return function(left, right)
        return pick(left, right)
    return apply


# What each operator of the language is, written with Python and numpy.
REFERENCE = {
    "+": operator.add, "-": operator.sub, "*": operator.mul,
    "/": lambda a, b: fix_div_by_zero(np.true_divide, a, b),
    "//": lambda a, b: fix_div_by_zero(np.floor_divide, a, b),
    "%": lambda a, b: fix_div_by_zero(np.mod, a, b),
    "==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le, ">": operator.gt,
    ">=": operator.ge,
    "in": membership, "not in": lambda a, b: membership(a, b, negate=True),
    "or": logical(np.logical_or, lambda a, b: a or b), "and": logical(np.logical_and, lambda a, b: a and b),
}

numbers = st.one_of(st.integers(-50, 50), st.floats(-50, 50, allow_nan=False).map(lambda f: round(f, 2)),
                    st.booleans())
flat = st.lists(numbers, max_size=3)
containers = st.one_of(
    flat, flat.map(tuple), st.lists(st.sampled_from(["a", "b", "ab"]), max_size=3),
    st.lists(st.lists(st.integers(-5, 5), min_size=2, max_size=2), min_size=1, max_size=2),
    st.dictionaries(st.integers(-3, 3), st.integers(), max_size=2),
    st.sets(st.integers(-3, 3), max_size=3), st.frozensets(st.integers(-3, 3), max_size=3))
others = st.one_of(
    numbers, st.sampled_from(["a", "", None]), containers,
    st.integers(-5, 5).map(np.int64), st.floats(-5, 5, allow_nan=False).map(np.float64), st.booleans().map(np.bool_),
    st.lists(st.integers(-5, 5), min_size=1, max_size=3).map(np.array),
    st.lists(st.floats(-5, 5, allow_nan=False), min_size=1, max_size=3).map(np.array))


def outcome(action):
    try:
        result = action()
    except Exception as error:  # the builtin class is what must agree
        return next(c for c in type(error).__mro__ if c.__module__ == "builtins")
    if isinstance(result, np.ndarray):
        kind = "i" if result.dtype.kind in "iu" else result.dtype.kind
        return ("array", kind, result.tolist())
    if isinstance(result, np.generic):
        return ("numpy", type(result.item()), result.item())
    return (type(result), result)


@settings(max_examples=600, deadline=None)
@given(st.data(), st.sampled_from(sorted(REFERENCE)))
def test_operators_on_containers_agree_with_python_and_numpy(data, symbol):
    container = data.draw(containers, "container")
    other = data.draw(others, "other")
    left, right = data.draw(st.permutations([container, other]), "sides")
    variables = {"a": left, "b": right}
    ours = outcome(lambda: evaluate_expression(f"a {symbol} b", variables))
    theirs = outcome(lambda: REFERENCE[symbol](left, right))
    assert ours == theirs


class _HashRefusingSet(set):
    def __hash__(self):
        raise ValueError("no hash")


def test_a_set_looked_up_among_an_array_s_items_is_retried_as_a_frozenset():
    # As set.__contains__ does for a set key that has no hash; any other
    # failure of the hash stands.
    items = np.array([frozenset({1, 2}), 3, "x"], dtype=object)
    assert func_is_in({1, 2}, items) is True and func_is_in({1}, items) is False
    assert evaluate_expression("a in b", {"a": {2, 1}, "b": items}) is True
    assert evaluate_expression("a not in b", {"a": set(), "b": np.array([1, 2])}) is True
    assert evaluate_expression("a in b", {"a": np.array([{1, 2}, {3}], dtype=object), "b": items}).tolist() == [
        True, False]
    with pytest.raises(ValueError, match="no hash"):
        func_is_in(_HashRefusingSet({1}), items)
    with pytest.raises(TypeError, match="unhashable type: 'set'"):
        func_is_in(np.array([1]), np.array([{1}], dtype=object))  # a set never goes into the set


@settings(max_examples=200, deadline=None)
@given(containers, st.sampled_from(["-", "+", "not "]))
def test_signs_and_not_on_containers(container, sign):
    reference = {"-": operator.neg, "+": operator.pos, "not ": operator.not_}[sign]
    assert outcome(lambda: evaluate_expression(f"{sign}a", {"a": container})) == outcome(
        lambda: reference(container))


@pytest.mark.parametrize("formula, variables, expected", [
    ("x / 2", {"x": [1, 2]}, np.array([0.5, 1.0])),
    ("y * 2", {"y": [1, 2]}, [1, 2, 1, 2]),
    ("y + y", {"y": [1, 2]}, [1, 2, 1, 2]),
    ("y + y", {"y": (1, 2)}, (1, 2, 1, 2)),
    ("y == [1, 2]", {"y": [1, 2]}, np.array([True, True])),
    ("x in y", {"x": 1, "y": [1, 2]}, True),
    ("x not in y", {"x": 1, "y": {1: "one"}}, False),
    ("s - t", {"s": {1, 2}, "t": {2}}, {1}),
    ("s < t", {"s": {1}, "t": {1, 2}}, True),
    ("is_in(1, y)", {"y": [1, 2]}, True),
    ("is_in(3, y)", {"y": {1, 2}}, False),
])
def test_issue_examples(formula, variables, expected):
    result = evaluate_expression(formula, variables)
    assert type(result) is type(expected)
    if isinstance(expected, np.ndarray):
        assert result.dtype == expected.dtype and result.tolist() == expected.tolist()
    else:
        assert result == expected


@pytest.mark.parametrize("container", [[1, 2], (1, 2), {1: "x", 2: "y"}, {1, 2}, frozenset({1, 2})])
def test_membership_functions_use_the_host_test(container):
    assert within_in(1, container) is True and within_in(3, container) is False
    assert within_not_in(3, container) is True
    assert func_is_in(1, container) and not func_is_in(3, container)
    assert Eval({"y": container}).visit(parser.parse("1 in y")) is True


def test_an_operand_comes_back_as_itself():
    values = [1, 2]
    assert evaluate_expression("x or y", {"x": values, "y": 0}) is values
    assert evaluate_expression("x", {"x": values}) is values


def call_outcome(action):
    try:
        result = action()
    except Exception as error:
        return type(error), str(error)
    return repr(result)


@settings(max_examples=400, deadline=None)
@given(st.data())
def test_library_calls_see_containers_as_direct_calls_do(data):
    table = get_functions()
    name = data.draw(st.sampled_from(sorted(table)), "function")
    arguments = data.draw(st.lists(st.one_of(flat, flat.map(tuple), numbers, st.sampled_from(["a", None])),
                                   min_size=1, max_size=3), "arguments")
    direct = call_outcome(lambda: table[name](*arguments))
    assume(direct == call_outcome(lambda: table[name](*arguments)))  # nothing random
    names = [f"a{i}" for i in range(len(arguments))]
    formula = f"{name}({', '.join(names)})"
    assert call_outcome(lambda: evaluate_expression(formula, dict(zip(names, arguments)))) == direct


@pytest.mark.parametrize("symbol", sorted(REFERENCE))
def test_containers_inside_object_arrays(symbol):
    # numpy reads a list operand as an array, but leaves a list element of an
    # object array to Python's own operator.
    holder = np.empty(3, dtype=object)
    holder[:] = [[1, 2], (3,), {4}]
    for other in [2, [1, 2, 3], holder]:
        for left, right in [(holder, other), (other, holder)]:
            variables = {"a": left, "b": right}
            assert outcome(lambda: evaluate_expression(f"a {symbol} b", variables)) == outcome(
                lambda: REFERENCE[symbol](left, right))


@pytest.mark.parametrize("left, right", [("a", {}), ("a%s", {}), ("a", {1: 2}), (decimal.Decimal(5), 2)])
def test_a_scalar_remainder_that_is_no_number_fails_numpy_s_finiteness_test(left, right):
    # numpy's remainder of object operands is Python's `%` (text formatting,
    # a host object's own operator); what it gives then meets np.isfinite.
    with pytest.raises(TypeError, match="ufunc 'isfinite' not supported for the input types"):
        evaluate_expression("a % b", {"a": left, "b": right})
