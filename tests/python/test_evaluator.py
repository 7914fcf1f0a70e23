import math
import operator

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from lark import Token, Tree
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.interpreter import (
    Eval, atom_not, evaluate_expression, logical_and, logical_or, parse_expression, parser, within_in,
    within_not_in)

from expression import Expression


@pytest.fixture(autouse=True, scope="module")
def library():
    """The few library functions these tests call, until the library exists."""
    table = get_functions()
    added = {
        "sum": np.sum, "round": round, "concatenate": lambda *a: np.array(a), "cumsum": np.cumsum,
        "cast_float": lambda value, default=None: np.asarray(value, dtype=float) if not np.isscalar(value) else float(value),
    }
    missing = {k: v for k, v in added.items() if k not in table}
    table.update(missing)
    yield
    for name in missing:
        del table[name]


def solve(formula, **variables):
    return evaluate_expression(formula, variables)


HOST_FORMULAS = [
    '"yes" if 1 < 2 else "no"', "1 if not True else 0", "1 if (2 in [1, 2, 3] and 3 not in [4, 5]) else 0",
    "1 if (2 in [4, 5, 6] or not (3 in [1, 2, 3])) else 0",
    "1 if (2 in [1, 2, 3] and (3 in [4, 5] or 4 in [4, 5]) and not True) else 0",
    "(1 + 2) * 3", "1 + (2 * 3)", "(True or False) and False", "not (False or False)",
    "((1 if True else 2) + 3) * 2", "(1 + 2) * (3 + 4) // 2",
    "((1 + 2) * (3 + 4) // 2) % 5 if (2 in [1, 2, 3]) else 42",
    '"a" if ("a" in "banana" and "b" not in "apple") else "b"',
    "None if (False or (1 > 2)) else (True if (1 < 2) else False)",
    "((1 + 2) * (3 + 4) - (5 // 2)) / (2 if (1 < 2 and 2 != 3) else 1)",
    '"foo" + ("bar" if (1 < 2 and not False) else "baz") + ("!" if 2 > 1 else "?")',
    "True and False or not (1 > 2) and (2 < 3) if 1 < 2 else False",
    "1 if 2 < 3 else 2 if 3 < 4 else 3 if 4 < 5 else 4 if 5 < 6 else 5",
    '"yes" if "a" in ["a", "b", "c"] and not False else "no"',
    "True and not True and False", "True and True and False", "1 == 1 == 2", "1 == 1 == 2 == 3",
    "1 == 1 == 1 == 1 == 1 == 1 == 1 == 1", "1 if True else 2 if False else 3",
    "1 if False else 2 if True else 3 if True else 4", "1 if False else 2 if False else 3 if False else 4",
    "(1 if (2 if False else 3) else 4)", "10 if not (False or 0) else 5", "None if False else 1",
    "(True if 1 else False) + 1", "2 + 3 * 4 - 5 / 2", "10 - 3 + 1", "2 - 3 - 4", "-2 * 3", "--5", "-0",
    "1", '"string"', "True", "False", "None",
]


@pytest.mark.parametrize("formula", HOST_FORMULAS)
def test_host_values_agree_with_python(formula):
    expected = eval(formula)  # noqa: S307  (fixed formula texts)
    result = solve(formula)
    assert result == expected
    # Division operators always give floats; otherwise the host's type too.
    assert type(result) is (float if "/" in formula or "%" in formula else type(expected))


def test_conditional_reads_only_the_chosen_branch():
    class Recording(dict):
        def __init__(self, *args):
            super().__init__(*args)
            self.read = []

        def __getitem__(self, key):
            self.read.append(key)
            return super().__getitem__(key)

    variables = Recording({"X": 1.0, "Y": 2.0})
    assert evaluate_expression("X if True else Y", variables) == 1.0
    assert variables.read == ["X"]
    assert evaluate_expression("X if True else Y", {"X": 1.0}) == 1.0
    assert evaluate_expression("missing(Y) if False else X", {"X": 3}) == 3


@pytest.mark.parametrize("formula", ["True or d", "False and d"])
def test_logic_evaluates_both_operands(formula):
    with pytest.raises(KeyError, match="Variable not found: 'd'"):
        solve(formula)


@pytest.mark.parametrize("formula, name", [("d", "d"), ("'my var'", "my var"), ("`x.y`", "x.y")])
def test_missing_variable_chains_the_lookup_error(formula, name):
    with pytest.raises(KeyError) as raised:
        solve(formula, a=1)
    assert raised.value.args == (f"'Variable not found: '{name}'",)
    assert isinstance(raised.value.__cause__, KeyError) and raised.value.__cause__.args == (name,)


def test_missing_function_is_reported_before_its_arguments():
    with pytest.raises(KeyError) as raised:
        solve("unknown(missing_variable)")
    assert raised.value.args == ("Function not found: 'unknown'",)
    assert isinstance(raised.value.__cause__, KeyError)


def test_variables_of_any_kind():
    assert solve("a", a=None) is None
    assert solve("'a' + `a`", a=1) == 2
    array = np.array([1, 2])
    assert solve("a", a=array) is not None and solve("a", a=array).tolist() == [1, 2]


@pytest.mark.parametrize("text, value", [
    ("123", 123), ("123.0", 123.0), ("123.", 123.0), (".123", 0.123), ("123.456e-2", 1.23456), ("5e2", 500.0),
    ("007", 7), ("1" * 40, int("1" * 40)),
])
def test_number_literals(text, value):
    result = solve(text)
    assert result == value and type(result) is type(value)


def test_hand_built_trees():
    evaluator = Eval({"a": 1, "b": 2, "c": 3})
    assert evaluator.conditional(parser.parse("1 if True else 2")) == 1
    assert evaluator.true(parser.parse("true")) is True and evaluator.null(parser.parse("None")) is None
    with pytest.raises(ValueError, match="could not convert string to float:"):
        evaluator.visit(Tree("number", [Token("NUMBER", "-123.456X")]))
    assert evaluator.visit(Tree("number", [Token("NUMBER", "-123.0")])) == -123.0
    call = Tree("function", [Token("NAME", "round"), Tree("paramlist", [
        Tree("number", [Token("NUMBER", "1.234567")]), Tree("number", [Token("NUMBER", "2")])])])
    assert evaluator.visit(call) == 1.23
    assert evaluator.arguments_list(parser.parse("[1, a]").children[0]) == [1, 1]
    assert evaluator.visit(parser.parse("[]").children[0]) == []
    with pytest.raises(ValueError, match="not enough values to unpack"):
        evaluator.add(Tree("add", [Tree("number", [Token("NUMBER", "1")])]))


def test_calls_pass_values_positionally():
    assert solve("sum([1, 2, 3])") == 6
    assert solve("round(a, 'b')", a=1.23456, b=3) == 1.235
    assert solve("sum(cumsum([1, 2, 3]))") == 10
    assert solve("concatenate(1, 2, 3)").tolist() == [1, 2, 3]
    assert solve("sum([])") == 0


@pytest.mark.parametrize("formula, values, dtype", [
    ("[1, 2, 3]", [1, 2, 3], np.int64), ("[1 + 2, 3 * 4, 5 // 2, 10 % 3]", [3.0, 12.0, 2.0, 1.0], np.float64),
    ("[1.1, 2, 3]", [1.1, 2.0, 3.0], np.float64), ('["1", 2, 3]', ["1", "2", "3"], np.dtype("<U21")),
    ('[1 if True else 2, "yes" if 1 < 2 else "no", 10 if False else 20]', ["1", "yes", "20"], np.dtype("<U21")),
    ("[True, False, None]", [True, False, None], object), ("[(4<1)]", [False], np.bool_),
    ("[not 3]", [False], np.bool_), ("[-(not 3)]", [0], np.int64),
    ("[2 in [1, 2, 3], 4 not in [1, 2, 3], \"a\" in \"cat\", \"z\" not in \"cat\"]", [True] * 4, np.bool_),
    ("[]", [], np.float64), ("[[1, 2], [3, 4]]", [[1, 2], [3, 4]], np.int64),
])
def test_array_literals(formula, values, dtype):
    result = solve(formula)
    assert isinstance(result, np.ndarray) and result.dtype == dtype and result.tolist() == values


@pytest.mark.parametrize("formula", ["[1,2,[]]", "[[], [1], [1, 2], [1, 2, 3]]", "[x, 1]", "[[x], 2]"])
def test_ragged_arrays(formula):
    with pytest.raises(ValueError, match=r"^setting an array element with a sequence\."):
        solve(formula, x=np.array([1, 2, 3]))


def numpy_outcome(build):
    try:
        result = build()
    except ValueError as error:
        return ValueError, str(error)
    return result.dtype, result.shape, result.tolist()


host_leaves = st.one_of(st.integers(-5, 5), st.floats(-2, 2, allow_nan=False), st.sampled_from(["a", "bc", True]))
host_nests = st.recursive(host_leaves, lambda inner: st.one_of(st.lists(inner, max_size=3),
                                                               st.lists(inner, max_size=3).map(tuple)), max_leaves=8)


@settings(max_examples=300, deadline=None)
@given(host_nests, host_nests)
def test_host_lists_in_array_literals_are_nested_as_numpys(a, b):
    """Lists and tuples handed straight to the evaluator (as Eval's users
    pass them) are rows of an array literal, as numpy's constructor reads
    the element list, its ValueError text for ragged input included (an
    inner literal is an array before the outer one reads it)."""
    for formula, build in (("[a, b]", lambda: np.array([a, b])), ("[a, a]", lambda: np.array([a, a])),
                           ("[a, 1]", lambda: np.array([a, 1])),
                           ("[[a], [b]]", lambda: np.array([np.array([a]), np.array([b])]))):
        got = numpy_outcome(lambda: evaluate_expression(formula, {"a": a, "b": b}))
        assert got == numpy_outcome(build), formula


@pytest.mark.parametrize("formula, expected", [
    ("6 / 3", 2.0), ("5 / 0", 0.0), ("0 / 0", 0.0), ("-5 / 0", 0.0), ("5 // 2", 2.0), ("5 // 0", 0.0),
    ("5 % 2", 1.0), ("5 % 0", 0.0), ("-6 // 3", -2.0), ("1.2 / 3.4", 0.35294117647058826), ("1.2 % 3.4", 1.2),
])
def test_scalar_division_gives_host_floats(formula, expected):
    result = solve(formula)
    assert type(result) is float and result == expected and math.copysign(1, result) == math.copysign(1, expected)


# Host ints and floats: near the ends of int64 (results beyond it stay exact),
# either side of 2**53 (where an int stops converting to a float exactly),
# and the floats' own edges.
HOST_NUMBERS = st.one_of(
    st.integers(-2**63, 2**63 - 1),
    st.sampled_from([0, 1, -1, 2**53, 2**53 + 1, -2**53 - 1, 2**63 - 1, -2**63]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.0, -0.0, 2.0**53, 2.0**63, -2.0**63, 1e308]),
)
HOST_OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "==": operator.eq,
                  "!=": operator.ne, "<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}


def same_number(actual, expected):
    assert type(actual) is type(expected), (actual, expected)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(actual)
    else:
        assert actual == expected and math.copysign(1, actual) == math.copysign(1, expected)


@given(HOST_NUMBERS, HOST_NUMBERS, st.sampled_from(sorted(HOST_OPERATORS)))
def test_host_number_operators_agree_with_python(a, b, symbol):
    same_number(solve(f"a {symbol} b", a=a, b=b), HOST_OPERATORS[symbol](a, b))


@given(HOST_NUMBERS, HOST_NUMBERS)
def test_host_number_division_is_pythons_with_non_finite_as_zero(a, b):
    expected = 0.0 if b == 0 else a / b
    same_number(solve("a / b", a=a, b=b), expected if math.isfinite(expected) else 0.0)


def test_array_division_maps_non_finite_to_zero():
    assert solve("[1.0, 2.0, 0.0] / [3.0, 0.0, 4.0]").tolist() == [1 / 3, 0.0, 0.0]
    result = solve("[7, 8] // [2, 0]")
    assert result.dtype == np.int64 and result.tolist() == [3, 0]
    assert solve("[7, 8] / [2, 0]").tolist() == [3.5, 0.0]
    assert solve("a / 2", a=np.array([1, 2])).tolist() == [0.5, 1.0]


def test_the_worked_example():
    result = solve("X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]", X=1, Y=2)
    assert isinstance(result, np.ndarray) and result.tolist() == [5, 6]


def test_operator_functions():
    assert within_in(2, np.array([1, 2])) and not within_not_in(2, np.array([1, 2]))
    assert logical_or(0, "x") == "x" and logical_or(3, None) == 3
    assert logical_and(1, 0.0) == 0.0 and logical_and("", 5) == ""
    assert atom_not(0) is True and atom_not("a") is False
    assert logical_or(False, np.array([True, False])).tolist() == [True, False]
    assert atom_not(np.array([0, 2])).tolist() == [True, False]


def negations(depth):
    tree = Tree("number", [Token("NUMBER", "1")])
    for _ in range(depth):
        tree = Tree("atom_neg", [tree])
    return tree


# Formulas at the depth bound, each nesting a different kind of node.
DEEPEST = {
    "sum": ("x" + "+x" * 3999, 4000),
    "signs": ("-" * 3999 + "x", -1),
    "calls": ("cumsum(" * 1999 + "x" + ")" * 1999, [1]),
    "conditionals": ("x" + " if x else x" * 1999, 1),
    "negations": ("not " * 3999 + "x", False),
}


# A mapping's variables take the frame and chain loops; solve's scalars are
# walked to a small depth, the frame loop taking over below.
ROADS = {"mapping": lambda formula: solve(formula, x=1),
         "solve": lambda formula: Expression().solve(formula, {"x": 1})}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", DEEPEST)
def test_evaluation_at_the_depth_bound(name, road, on_stack):
    formula, expected = DEEPEST[name]
    result = on_stack(lambda: ROADS[road](formula))
    assert np.asarray(result).tolist() == np.asarray(expected).tolist()


@pytest.mark.parametrize("road", ROADS)
def test_deep_evaluation_is_bounded(road, on_stack):
    with pytest.raises(RecursionError):
        on_stack(lambda: ROADS[road]("x" + "+x" * 5000))


def test_deep_hand_built_trees_are_bounded(on_stack):
    # The trees are made and freed here: CPython frees a chain of objects
    # recursively, which a small stack does not hold.
    shallow, deep = negations(3998), negations(5000)
    assert on_stack(lambda: Eval({}).visit(shallow)) == 1
    with pytest.raises(RecursionError):
        on_stack(lambda: Eval({}).visit(deep))


OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "==": operator.eq, "!=": operator.ne,
             "<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge,
             "and": np.logical_and, "or": np.logical_or}


def small_arrays():
    return st.one_of(
        hnp.arrays(np.int64, hnp.array_shapes(min_dims=1, max_dims=2, max_side=4), elements=st.integers(-1000, 1000)),
        hnp.arrays(np.float64, hnp.array_shapes(min_dims=1, max_dims=2, max_side=4),
                   elements=st.floats(-1e6, 1e6, allow_nan=False)),
        hnp.arrays(np.bool_, hnp.array_shapes(min_dims=1, max_dims=2, max_side=4)))


def outcome(action):
    try:
        result = action()
    except Exception as error:  # the class is what must agree
        return type(error)
    return (np.asarray(result).dtype, np.asarray(result).tolist())


@settings(max_examples=300, deadline=None)
@given(small_arrays(), st.one_of(small_arrays(), st.integers(-1000, 1000), st.floats(-1e6, 1e6, allow_nan=False),
                                 st.booleans()), st.sampled_from(sorted(OPERATORS)))
def test_array_operators_agree_with_numpy(left, right, symbol):
    ours = outcome(lambda: solve(f"a {symbol} b", a=left, b=right))
    theirs = outcome(lambda: OPERATORS[symbol](left, right))
    assert ours == theirs


@settings(max_examples=100, deadline=None)
@given(small_arrays())
def test_not_agrees_with_numpy(operand):
    assert outcome(lambda: solve("not a", a=operand)) == outcome(lambda: np.logical_not(operand))


# ---- arrays of more dimensions ---------------------------------------------------

ND_OPERATORS = {**OPERATORS, "/": operator.truediv, "//": operator.floordiv, "%": operator.mod}


@st.composite
def broadcast_pairs(draw):
    """Two arrays of mutually broadcastable shapes, one of three or four dimensions,
    with divisors kept away from zero (the engine's division by zero differs on purpose)."""
    shapes = draw(hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=1, max_dims=4, max_side=3)
                  .filter(lambda s: max(len(shape) for shape in s.input_shapes) >= 3))
    dtype = draw(st.sampled_from([np.int64, np.float64, np.bool_]))
    other = draw(st.sampled_from([dtype, np.int64, np.float64]))
    left = draw(hnp.arrays(dtype, shapes.input_shapes[0], elements=_elements(dtype)))
    right = draw(hnp.arrays(other, shapes.input_shapes[1], elements=_elements(other, nonzero=True)))
    return left, right


def _elements(dtype, nonzero=False):
    if dtype is np.bool_:
        return st.just(True) if nonzero else st.booleans()
    if dtype is np.int64:
        return st.integers(1, 999) | st.integers(-999, -1) if nonzero else st.integers(-999, 999)
    return st.floats(0.5, 1e6) | st.floats(-1e6, -0.5) if nonzero else st.floats(-1e6, 1e6)


@settings(max_examples=400, deadline=None)
@given(broadcast_pairs(), st.sampled_from(sorted(ND_OPERATORS)), st.booleans())
def test_operators_broadcast_arrays_of_more_dimensions_like_numpy(pair, symbol, swapped):
    # Divisors stay the drawn nonzero side.
    left, right = pair[::-1] if swapped and symbol not in ("/", "//", "%") else pair
    ours = outcome(lambda: solve(f"a {symbol} b", a=left, b=right))
    if symbol in ("//", "%") and left.dtype == right.dtype == np.bool_:
        left = left.astype(np.int64)  # the engine has no int8: bool // bool is int64
    theirs = outcome(lambda: ND_OPERATORS[symbol](left, right))
    assert ours == theirs


@settings(max_examples=150, deadline=None)
@given(st.sampled_from([np.int64, np.float64, np.bool_]).flatmap(
           lambda dtype: hnp.arrays(dtype, hnp.array_shapes(min_dims=3, max_dims=4, max_side=3), elements=_elements(dtype))),
       st.sampled_from(["-a", "+a", "not a", "flip(a) * 2", "a == flip(a)", "at(a, -1) + a", "a + 1.5"]))
def test_unary_operators_and_views_of_more_dimensions_agree_with_numpy(array, formula):
    numpy_side = {"-a": lambda a: -a, "+a": lambda a: +a, "not a": np.logical_not,
                  "flip(a) * 2": lambda a: np.flip(a) * 2, "a == flip(a)": lambda a: a == np.flip(a),
                  "at(a, -1) + a": lambda a: a[-1] + a, "a + 1.5": lambda a: a + 1.5}[formula]
    ours = outcome(lambda: solve(formula, a=array))
    theirs = outcome(lambda: numpy_side(array))
    if isinstance(theirs, type):  # numpy's own subclass of the error
        assert isinstance(ours, type) and issubclass(theirs, ours)
    else:
        assert ours == theirs


CUBE = "[[[1, 2]], [[3, 4]]]"


@pytest.mark.parametrize("formula, expected", [
    ("len([[[1, 2]], [[3, 4]]])", 2),
    ("1 if [[[1]]] else 0", 1),
    ("0 if [[[0]]] else 1", 1),
    ("at([[[1, 2]], [[3, 4]]], 0, 0)", [1, 2]),
    ("all([[[1, 2]]] + 1 == [[[2, 3]]])", True),
    ("all([[[3, 4]]] - 1 == [[[2, 3]]])", True),
    ("all([[[4, 6]]] / 2 == [[[2, 3]]])", True),
    ("all([[[5, 7]]] // 2 == [[[2, 3]]])", True),
    ("all([[[5, 7]]] % 3 == [[[2, 1]]])", True),
    ("all([[[3, 4]]] > [[[2, 3]]])", True),
    ("all(not [[[0, 0]]])", True),
    ("all([[[1, 0]]] or [[[0, 1]]])", True),
    ("all([[[1, 2]]] and [[[2, 3]]])", True),
    ('len(apply([[1, 2]], "apply", "tile", 1))', 1),
    ('len(apply([[1, 2], [3, 4]], "split", " "))', 2),
    ('apply([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "at", 1, 0)', [3, 7]),
    (f"count({CUBE})", 2),
    (f"len(filter({CUBE}, [False, True]))", 1),
    (f"len(concatenate({CUBE}, {CUBE}))", 4),
    (f"at(sort(-{CUBE}), 1, 0)", [-4, -3]),
])
def test_arrays_of_three_dimensions_in_formulas(formula, expected):
    result = solve(formula)
    assert (result.tolist() if isinstance(result, np.ndarray) else result) == expected


@pytest.mark.parametrize("formula, error, message", [
    ("1 in [[[1]]]", TypeError, "unhashable type: 'numpy.ndarray'"),
    ("[[[1]]] in [1]", TypeError, "unhashable type: 'numpy.ndarray'"),
    ("[[[1, 2]]] + [[1, 2, 3]]", ValueError, "operands could not be broadcast together with shapes (1,1,2) (1,3) "),
    ("[[[1]], [1]]", ValueError, "setting an array element with a sequence. The requested array has an inhomogeneous "
                                 "shape after 2 dimensions. The detected shape was (2, 1) + inhomogeneous part."),
    ("sum([[[1, 2]], [[3, 4]]])", TypeError, "arg must be a list, tuple, 1-d array, or Series"),
])
def test_arrays_of_three_dimensions_fail_as_the_host_does(formula, error, message):
    with pytest.raises(error) as raised:
        solve(formula)
    assert str(raised.value) == message


def test_variables_of_more_dimensions_are_values_like_any_other():
    x = np.arange(8).reshape(2, 2, 2)
    np.testing.assert_array_equal(solve("x + 1", x=x), x + 1)
    np.testing.assert_array_equal(solve("at(x, 0)", x=x), x[0])
    np.testing.assert_array_equal(solve("shift(x, 1, 0)", x=x), np.concatenate([np.zeros((1, 2, 2), int), x[:1]]))
    assert solve("len(x)", x=x) == 2
    deep = np.arange(6).reshape((1,) * 62 + (2, 3))
    np.testing.assert_array_equal(solve("x * 2", x=deep), deep * 2)
    with pytest.raises(ValueError, match="maximum number of dimension of 64"):
        solve("[x]", x=np.zeros((1,) * 64))
