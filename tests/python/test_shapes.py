"""Unusual shapes: arrays of no, one or many dimensions, empty axes anywhere,
booleans, narrow integers and signed zeros given to the list, statistics and
membership functions, through formulas and in direct calls. The functions are
compared with small Python renderings of the numpy and pandas steps that
define them: same value (floats bit for bit), same type, or the same
exception class and message."""

import collections.abc

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, example, given, settings, strategies as st
from hypothesis.extra import numpy as hnp
from lark import Token, Tree
from expression import Expression
from quorvel.sdk.engines.expression import interpreter

F = interpreter.get_functions()
EMPTY_2D_MESSAGE = "arg must be a list, tuple, 1-d array, or Series"
BOOL_SUBTRACT = ("numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` operator, "
                 "or the logical_xor function instead.")
TOO_MANY_DIMS = "number of dimensions must be within [0, 64], indexing result would have 65"
ZERO_DIM_INDEX = "too many indices for array: array is 0-dimensional, but 1 were indexed"


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 (the outcome is compared, whatever it is)
        return error


def widened(value):
    """What the engine gives for numpy's value: narrower numbers enter as int64 or float64."""
    if isinstance(value, np.ndarray) and value.dtype.kind in "iu":
        return value.astype(np.int64)
    if isinstance(value, np.ndarray) and value.dtype.kind == "f":
        return value.astype(np.float64)
    if isinstance(value, np.integer):
        return np.int64(value)
    if isinstance(value, np.floating):
        return np.float64(value)
    return value


def assert_same(got, want):
    """Same exception class and text, or the same value of the same type (floats bit for bit)."""
    want = widened(want)
    if isinstance(want, Exception):
        assert type(got) is type(want) and str(got) == str(want), (got, want)
        return
    assert not isinstance(got, Exception), (got, want)
    assert type(got) is type(want), (got, want)
    if isinstance(want, np.ndarray):
        assert got.dtype == want.dtype and got.shape == want.shape, (got, want)
        if want.dtype.kind == "f":
            assert got.tobytes() == want.tobytes(), (got, want)
        else:
            assert got.tolist() == want.tolist(), (got, want)
    elif isinstance(want, float):
        assert np.float64(got).tobytes() == np.float64(want).tobytes(), (got, want)
    else:
        assert got == want or (got != got and want != want), (got, want)


# ---- the reproducers ----------------------------------------------------------------------

def solved(formula):
    return lambda: Expression().solve(formula, {})


def called(name, *args):
    return lambda: F[name](*args)


NESTED_64 = "[" * 64 + "1" + "]" * 64
BOOLS = np.array([True, False, True, True])
SIGNED_ZEROS = np.array([0.0, -0.0, 1.0, -0.0])


@pytest.mark.parametrize("call, expected", [
    # the numeric reading refuses two or more dimensions, empty ones included
    (solved("median([[], []])"), (TypeError, EMPTY_2D_MESSAGE)),
    (solved("median([[1], [2]])"), (TypeError, EMPTY_2D_MESSAGE)),
    (solved("mean([[[]]])"), (TypeError, EMPTY_2D_MESSAGE)),
    (called("percentile", np.zeros((1, 0)), 50), (TypeError, EMPTY_2D_MESSAGE)),
    (called("quantile", np.zeros((3, 0)), 0.5), (TypeError, EMPTY_2D_MESSAGE)),
    (called("median", np.zeros((3, 0, 2))), (TypeError, EMPTY_2D_MESSAGE)),
    (called("mean", np.ones((2, 2))), (TypeError, EMPTY_2D_MESSAGE)),
    (called("std", np.ones((2, 2))), (TypeError, EMPTY_2D_MESSAGE)),
    (called("var", np.ones((2, 1, 2))[:, :, ::2]), (TypeError, EMPTY_2D_MESSAGE)),
    (called("median", np.ones((2, 2))), (TypeError, EMPTY_2D_MESSAGE)),
    (called("percentile", np.ones((2, 2)), 5), (TypeError, EMPTY_2D_MESSAGE)),
    (called("quantile", np.ones((2, 2), dtype=np.uint8), 0.5), (TypeError, EMPTY_2D_MESSAGE)),
    (lambda: Expression().solve("mean(x * 2)", {"x": [1.5, 2.5]}), 4.0),
    # booleans are selected as booleans and refuse interpolation
    (called("percentile", BOOLS, 50), (TypeError, BOOL_SUBTRACT)),
    (called("percentile", BOOLS, 50, "midpoint"), (TypeError, BOOL_SUBTRACT)),
    (called("quantile", BOOLS, 0.3, "hazen"), (TypeError, BOOL_SUBTRACT)),
    (called("percentile", BOOLS, 50, "lower"), np.True_),
    (called("percentile", BOOLS, 0, "nearest"), np.False_),
    (called("quantile", BOOLS, 1, "inverted_cdf"), np.True_),
    (called("median", BOOLS), np.float64(1.0)),
    # a zero's sign is the one numpy's selection leaves
    (called("percentile", SIGNED_ZEROS, 25, "lower"), np.float64(0.0)),
    (called("median", np.array([-0.0])), np.float64(0.0)),
    (called("percentile", np.array([-0.0]), 50), np.float64(-0.0)),
    (called("percentile", np.array([-0.0, -0.0]), 100), np.float64(0.0)),
    # an indexing result beyond numpy's 64 dimensions
    (solved("filter(" + NESTED_64 + ", True)"), (IndexError, TOO_MANY_DIMS)),
    (solved("filter(" + NESTED_64 + ", None)"), (IndexError, TOO_MANY_DIMS)),
    (called("filter", np.zeros((1,) * 64, dtype=object), True), (IndexError, TOO_MANY_DIMS)),
    (called("filter", np.zeros((1,) * 64), False), (IndexError, TOO_MANY_DIMS)),
    (called("filter", np.zeros((1,) * 63), np.zeros((1, 1, 1), dtype=np.int64)), (IndexError, TOO_MANY_DIMS)),
    (called("filter", np.zeros((1,) * 63, dtype=bool), np.array([[0]])), np.zeros((1, 1) + (1,) * 62, dtype=bool)),
    # membership builds the container's set for any tested row, an empty one too
    (called("is_in", np.zeros((2, 0)), np.zeros((2, 0))), (TypeError, "unhashable type: 'numpy.ndarray'")),
    (called("contains", np.zeros((2, 0)), np.zeros((2, 0))), (TypeError, "unhashable type: 'numpy.ndarray'")),
    (called("is_in", np.zeros((2, 0)), np.zeros(3)), np.zeros((2, 0))),
    (called("is_in", np.zeros(0), np.zeros((2, 0))), np.zeros(0)),
    (solved("is_in([[], []], [[], []])"), (TypeError, "unhashable type: 'numpy.ndarray'")),
    # arrays without dimensions meet numpy's own steps
    (called("len", np.array("ab")), (TypeError, "len() of unsized object")),
    (called("count", np.array(5)), (TypeError, "len() of unsized object")),
    (called("mean", np.array(5.0)), (TypeError, "len() of unsized object")),
    (called("concatenate", np.array(5)), (ValueError, "zero-dimensional arrays cannot be concatenated")),
    (called("concatenate", np.array([1]), np.array(5)),
     (ValueError, "all the input arrays must have same number of dimensions, but the array at index 0 has 1 "
                  "dimension(s) and the array at index 1 has 0 dimension(s)")),
    (called("roll", np.array(5), 1), np.array(5)),
    (called("shift", np.array(5), 0), (IndexError, ZERO_DIM_INDEX)),
    (called("at", np.array(5), 0), None),
    (called("slice", np.array(5), 0, 1), (IndexError, ZERO_DIM_INDEX)),
    (called("apply", np.array(5), "abs"), (TypeError, "iteration over a 0-d array")),
    (called("abs", np.array(-5)), np.float64(5.0)),
    (called("abs", np.array("ab")), (ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)")),
    (called("round_up", np.array(None, dtype=object)),
     (TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'")),
    (called("round_up", np.array(2.25), 1), 2.3),
])
def test_unusual_shapes(call, expected):
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as error:
            call()
        assert str(error.value) == expected[1]
    else:
        assert_same(call(), expected)


# ---- trees whose children are any iterable ------------------------------------------------

class Children(collections.abc.Sequence):
    def __init__(self, items):
        self._items = list(items)

    def __getitem__(self, index):
        return self._items[index]

    def __len__(self):
        return len(self._items)


class ListOfChildren(list):
    pass


class GrammarToolEval(interpreter.Eval):
    """Any replaced operation sends the whole walk through the grammar tool's visits."""

    def null(self, tree):
        return None


def one():
    return Tree("number", [Token("NUMBER", "1")])


CHILDREN = [tuple, list, ListOfChildren, Children, lambda c: (x for x in c), iter, lambda c: dict.fromkeys(c)]


@pytest.mark.parametrize("make", CHILDREN)
@pytest.mark.parametrize("walk", [
    lambda tree: interpreter.Eval({}).visit(tree),
    lambda tree: interpreter._native.evaluate_tree(tree, {}, F, None),
])
def test_tree_children_of_any_iterable_as_the_grammar_tool_walks_them(make, walk):
    native = outcome(lambda: walk(Tree("add", make([one(), Tree("mul", make([one(), one()]))]))))
    python = outcome(lambda: GrammarToolEval({}).visit(Tree("add", make([one(), Tree("mul", make([one(), one()]))]))))
    assert_same(native, python)


@pytest.mark.parametrize("children, error", [
    ("ab", TypeError),
    (b"ab", AttributeError),
    (5, TypeError),
])
def test_tree_children_that_are_no_sequence_of_nodes(children, error):
    for walk in (interpreter.Eval({}).visit, lambda tree: interpreter._native.evaluate_tree(tree, {}, F, None)):
        with pytest.raises(error):
            walk(Tree("add", children))


# ---- differential sweep against the definitions' numpy steps ---------------------------------

def float_vectorize(routine, coerce_inf, default, value):
    """The numeric reading by pandas, the routine, unusable results replaced by `default`."""
    result = routine(pd.to_numeric(value, errors="coerce"))
    scalar = np.ndim(result) == 0
    result = np.atleast_1d(np.asarray(result))
    bad = np.isnan(result) | (np.isinf(result) if coerce_inf else False)
    if bad.any():
        try:
            np.isnan(default)
            result = result.astype(float)
        except TypeError:
            result = result.astype(object)
        result[bad] = default
    return result[0] if scalar else result


def cast_float(value, default):
    return float_vectorize(np.array, True, default, value)


def cast_np_array(value):
    if isinstance(value, np.ndarray):
        return value
    return np.array(value if isinstance(value, list) else [value])


def moment(routine):
    return lambda v: 0.0 if len(v) == 0 else routine(cast_float(v, 0))


def order(routine, point, method):
    return lambda v: 0.0 if len(v) == 0 else routine(cast_float(v, 0.0), float(point), method=method)


def extreme(routine):
    return lambda v: 0.0 if len(v) == 0 else float_vectorize(routine, False, 0.0, v)


def absmax(v):
    if len(v) == 0:
        return 0.0
    cleaned = cast_float(v, np.nan)
    return cast_float(max(np.nanmax(cleaned), np.nanmin(cleaned), key=abs), 0.0)


def at(v, i):
    if isinstance(v, np.ndarray) and v.dtype == object and (v.size == 0 or isinstance(v[0], (np.ndarray, list))):
        return np.array([at(entry, i) for entry in v])
    try:
        return v[i]
    except Exception:  # noqa: BLE001 (at reads none where numpy cannot)
        return None


def within_in(left, right):
    if isinstance(right, np.ndarray):
        right = set(right)
    if isinstance(left, np.ndarray):
        return np.array([x in right for x in left])
    return left in right


def vectorized(function):
    def wrapper(value, *args):
        if not isinstance(value, np.ndarray):
            return function(value, *args)
        return np.array([function(x, *args) for x in value])
    return wrapper


RENDERINGS = {
    "mean": moment(np.mean),
    "std": moment(np.std),
    "var": moment(np.var),
    "median": lambda v: 0.0 if len(v) == 0 else np.median(cast_float(v, 0.0)),
    "percentile": order(np.percentile, 30, "linear"),
    "percentile_lower": order(np.percentile, 30, "lower"),
    "percentile_nearest": order(np.percentile, 50, "nearest"),
    "quantile_midpoint": order(np.quantile, 0.4, "midpoint"),
    "sum": lambda v: float_vectorize(np.nansum, False, None, v),
    "cumsum": lambda v: float_vectorize(np.nancumsum, False, None, v),
    "max": extreme(np.nanmax),
    "min": extreme(np.nanmin),
    "absmax": absmax,
    "len": len,
    "count": len,
    "concatenate": lambda v: np.concatenate([cast_np_array(v)]),
    "concatenate_two": lambda v: np.concatenate([cast_np_array(v), cast_np_array(v)]),
    "roll": lambda v: np.roll(v, 1),
    "flip": np.flip,
    "slice": lambda v: v[1:],
    "at": lambda v: at(v, 1),
    "first": lambda v: at(v, 0),
    "last": lambda v: at(v, -1),
    "tile": lambda v: np.tile(v, 2),
    "repeat": lambda v: np.repeat(v, 2),
    "resize": lambda v: np.resize(v, 3),
    "append": lambda v: np.append(v, 1),
    "insert": lambda v: np.insert(v, 0, 1),
    "all": lambda v: np.all(cast_np_array(v)),
    "any": lambda v: np.any(cast_np_array(v)),
    "is_in": lambda v: vectorized(within_in)(v, v),
    "contains": lambda v: vectorized(within_in)(np.zeros(1), v),
}
CALLS = {
    "percentile": lambda v: F["percentile"](v, 30),
    "percentile_lower": lambda v: F["percentile"](v, 30, "lower"),
    "percentile_nearest": lambda v: F["percentile"](v, 50, "nearest"),
    "quantile_midpoint": lambda v: F["quantile"](v, 0.4, "midpoint"),
    "concatenate_two": lambda v: F["concatenate"](v, v),
    "roll": lambda v: F["roll"](v, 1),
    "slice": lambda v: F["slice"](v, 1),
    "at": lambda v: F["at"](v, 1),
    "tile": lambda v: F["tile"](v, 2),
    "repeat": lambda v: F["repeat"](v, 2),
    "resize": lambda v: F["resize"](v, 3),
    "append": lambda v: F["append"](v, 1),
    "insert": lambda v: F["insert"](v, 0, 1),
    "is_in": lambda v: F["is_in"](v, v),
    "contains": lambda v: F["contains"](v, np.zeros(1)),
}

NUMBERS = st.sampled_from([0.0, -0.0, 1.0, -1.5, 2.0, 3.0])
DTYPES = [np.bool_, np.int8, np.uint8, np.int32, np.int64, np.float32, np.float64]
SHAPES = hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=3)


@st.composite
def unusual_arrays(draw):
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    elements = {"b": st.booleans(), "u": st.integers(0, 3), "i": st.integers(-2, 3)}.get(dtype.kind, NUMBERS)
    a = draw(hnp.arrays(dtype, draw(SHAPES), elements=elements))
    view = draw(st.sampled_from(["as is", "reversed", "strided", "object texts", "wide texts"]))
    if view == "reversed" and a.ndim > 0:
        a = a[::-1]
    elif view == "strided" and a.ndim > 0:
        a = np.repeat(a, 2, axis=0)[::2]
    elif view == "object texts" and a.ndim == 1:
        a = pd.Series([str(x) for x in a.tolist()], dtype=object).to_numpy()  # as pandas hands out a text column
    elif view == "wide texts" and a.ndim > 0:
        a = a.astype(str).astype("<U8")  # texts shorter than the array's width
    return a


@settings(max_examples=400)
@given(name=st.sampled_from(sorted(RENDERINGS)), a=unusual_arrays())
@example(name="contains", a=np.array(False))  # a 0-d container is iterated, and refuses
def test_list_and_statistics_functions_follow_their_numpy_steps(name, a):
    assume(not (name in ("is_in", "contains") and a.dtype == object))  # objects hash by the host's rules
    want = outcome(lambda: RENDERINGS[name](widened(a.copy())))  # narrower numbers are widened on entry
    got = outcome(lambda: CALLS.get(name, lambda v: F[name](v))(a))
    assert_same(got, want)


@st.composite
def nested_literals(draw):
    """A formula's array literal of 1 to 4 levels, empty ones anywhere, and the list it stands for."""
    dims = draw(st.lists(st.integers(0, 2), min_size=1, max_size=4))
    leaf = draw(st.sampled_from(["1", "-0.0", "1.5", "True", '"2"']))
    value = {"1": 1, "-0.0": -0.0, "1.5": 1.5, "True": True, '"2"': "2"}[leaf]

    def build(level):
        if level == len(dims):
            return leaf, value
        parts = [build(level + 1) for _ in range(dims[level])]
        return "[" + ", ".join(text for text, _ in parts) + "]", [item for _, item in parts]
    return build(0)


SCALAR_RESULTS = ["mean", "std", "var", "median", "percentile", "percentile_lower", "quantile_midpoint", "len", "count",
                  "sum", "max", "min", "all", "any"]
FORMULAS = {"percentile": "percentile({}, 30)", "percentile_lower": 'percentile({}, 30, "lower")',
            "quantile_midpoint": 'quantile({}, 0.4, "midpoint")'}


@settings(max_examples=300)
@given(name=st.sampled_from(SCALAR_RESULTS), literal=nested_literals())
def test_formula_literals_of_any_shape_meet_the_same_steps(name, literal):
    text, items = literal
    want = outcome(lambda: RENDERINGS[name](np.array(items)))
    assume(not isinstance(want, np.ndarray))  # solve refuses what is not one-dimensional or a scalar
    got = outcome(lambda: Expression().solve(FORMULAS.get(name, name + "({})").format(text), {}))
    if isinstance(want, np.generic):
        want = want.item()
    assert_same(got, want)
