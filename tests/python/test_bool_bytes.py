"""A caller's bool column whose bytes are not all 0 and 1 (np.frombuffer, a
uint8 mask's .view(bool), ctypes, a memory map) is read as numpy reads it:
every non-zero byte is True, on every road. Each road over such a column must
give what it gives over the same column stored as 0 and 1, and numpy's answer
where numpy has the step."""

import itertools
import warnings

import expression
import numpy as np
import pytest
import table_sweeps as sweeps
from conftest import answers_while, assert_held, outcome
from hypothesis import given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import list as L
from quorvel.sdk.engines.expression.functions import math as M

solve = expression.Expression().solve


def masked(*values):
    """A writable bool view of uint8 bytes, as a mask stored as 0/255 is viewed."""
    return np.array(values, dtype=np.uint8).view(np.bool_)


RNG = np.random.default_rng(61)
LARGE = RNG.integers(0, 256, 5000, dtype=np.uint8) * RNG.integers(0, 2, 5000, dtype=np.uint8)

# The column as callers hold it, by how they came by it: bytes numpy prints as
# [False, True, True, True, ...].
COLUMNS = {
    "frombuffer": lambda: np.frombuffer(bytes([0, 2, 255, 1, 0, 128]), np.bool_),
    "uint8 mask viewed": lambda: masked(0, 255, 255, 0, 255, 1),
    "strided view": lambda: masked(0, 9, 255, 9, 1, 9, 0, 9, 64, 9)[::2],
    "bytes 2, 255 and 0x80": lambda: masked(0, 2, 255, 1, 0, 0x80, 2),
    "reversed view": lambda: masked(1, 0, 255, 255, 0, 2)[::-1],
    "first byte odd": lambda: masked(254, 0, 1),
    "last byte odd, past a block": lambda: np.concatenate([np.ones(4200, np.uint8), [0, 3]]).view(np.bool_),
    "large": lambda: LARGE.view(np.bool_),
}


def normalized(x):
    """The same truths stored as 0 and 1."""
    return np.asarray(x) != 0


FORMULAS = ["mean(x)", "average(x)", "var(x)", "std(x)", "cumsum(x)", "cumprod(x)", "prod(x)", "sum(x)",
            "median(x)", "max(x)", "min(x)", "x + 0", "x * 2", "x + y", "x == y", "x != y", "x > 0", "not x",
            "x and y", "x or y", "True in x", "sort(x)", "unique(x)", "where_np(x, 1, 0)", "filter(y, x)",
            "count(x)", "flip(x)", "diff(x)", "percentile(x, 50)", "any(x)", "all(x)", "x"]

NUMPY = {
    "mean(x)": np.mean, "var(x)": np.var, "std(x)": np.std, "sum(x)": np.sum, "median(x)": np.median,
    "cumsum(x)": lambda x: np.cumsum(x).tolist(), "x + 0": lambda x: (x + 0).tolist(),
    "x * 2": lambda x: (x * 2).tolist(), "prod(x)": np.prod, "sort(x)": lambda x: np.sort(x).tolist(),
    "x": lambda x: x.tolist(),
}


@pytest.mark.parametrize("column", COLUMNS)
@pytest.mark.parametrize("formula", FORMULAS)
def test_formulas_read_every_nonzero_byte_as_true(formula, column):
    x = COLUMNS[column]()
    y = np.resize([True, False, True], x.shape)
    assert outcome(lambda: solve(formula, {"x": x, "y": y})) == \
        outcome(lambda: solve(formula, {"x": normalized(x), "y": y}))
    if formula in NUMPY:
        assert solve(formula, {"x": x}) == pytest.approx(NUMPY[formula](x), rel=1e-12)


@pytest.mark.parametrize("shape", ["0-d", "2-d C", "2-d F", "in an object array", "list of arrays"])
def test_other_layouts_and_holders_read_the_same(shape):
    bytes_ = masked(0, 2, 255, 1, 0, 128)
    x = {"0-d": bytes_[1:2].reshape(()), "2-d C": bytes_.reshape(2, 3), "2-d F": np.asfortranarray(bytes_.reshape(2, 3)),
         "in an object array": sweeps.objects(bytes_, 5), "list of arrays": [bytes_, bytes_]}[shape]
    same = normalized(bytes_)
    y = {"0-d": same[1:2].reshape(()), "2-d C": same.reshape(2, 3), "2-d F": np.asfortranarray(same.reshape(2, 3)),
         "in an object array": sweeps.objects(same, 5), "list of arrays": [same, same]}[shape]
    for formula in ["sum(x)", "first(x)", "cumsum(x)", "x"]:
        assert outcome(lambda: solve(formula, {"x": x})) == outcome(lambda: solve(formula, {"x": y}))
    for call in (M.func_sum, M.func_mean, M.func_cumsum, L.func_first, L.func_flip):
        assert outcome(lambda: call(x)) == outcome(lambda: call(y))


def table_cases():
    """Each deterministic function of the table at each place its found call
    gives an array or a truth."""
    for name in sorted(sweeps.functions()):
        args = sweeps.base_call(name)
        if args is None or not sweeps.deterministic(name):
            continue
        for k, value in enumerate(args):
            if isinstance(value, (list, bool)):
                yield pytest.param(name, k, id=f"{name}-{k}")


@pytest.mark.parametrize("name, k", list(table_cases()))
def test_every_function_of_the_table_reads_the_column_as_numpy_does(name, k):
    function = sweeps.functions()[name]
    args = [sweeps.as_argument(a) for a in sweeps.base_call(name)]
    variables = {f"a{i}": a for i, a in enumerate(args)}
    formula = sweeps.call_text(name, list(variables))
    for column in ("uint8 mask viewed", "strided view", "bytes 2, 255 and 0x80"):
        odd, plain = COLUMNS[column](), normalized(COLUMNS[column]())
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            direct = [sweeps.describe(lambda c=c: function(*args[:k], c, *args[k + 1:])) for c in (odd, plain)]
            solved = [outcome(lambda c=c: solve(formula, {**variables, f"a{k}": c})) for c in (odd, plain)]
        assert direct[0] == direct[1], column
        assert solved[0] == solved[1], column


def test_a_written_column_keeps_the_bytes_it_was_not_written():
    # map writes into a caller's writable array: only the elements it changes
    x = masked(0, 2, 255, 1)
    expected = x.copy()
    expected[[True, False, False, True]] = False
    result = L.func_map(x, np.array([True, False, False, True]), False)
    assert result is x and x.tolist() == expected.tolist()
    assert x.view(np.uint8).tolist() == [0, 2, 255, 0]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.integers(0, 255), min_size=1, max_size=300), st.sampled_from([1, 2, -1, -3]))
def test_statistics_of_any_bytes_match_numpy(values, step):
    x = np.array(values, dtype=np.uint8).view(np.bool_)[::step]
    for formula, reference in [("mean(x)", np.mean), ("var(x)", np.var), ("std(x)", np.std), ("sum(x)", np.sum),
                               ("cumsum(x)", lambda v: np.cumsum(v).tolist()), ("x + 0", lambda v: (v + 0).tolist())]:
        assert solve(formula, {"x": x}) == pytest.approx(reference(x), rel=1e-12), formula


# A column of truths at every third place whose True bytes another thread
# turns from 1 to 255 and back: every state holds the same truths, so every
# answer is the one the column stored as 0 and 1 gives.
RACED = np.arange(2**16) % 3 == 0
RACED_FORMULAS = ["mean(x)", "var(x)", "std(x)", "average(x)", "cumsum(x)", "x * 1", "x == True", "sum(x * 1)",
                  "x and x", "sort(x)", "unique(x)", "filter(x, x)"]


def test_a_column_whose_true_bytes_another_thread_rewrites():
    x = RACED.copy()
    view, turn = x.view(np.uint8), itertools.count(1)
    states = [RACED.view(np.uint8).copy(), RACED.view(np.uint8) * np.uint8(255)]
    for formula in RACED_FORMULAS:
        expected = outcome(lambda: solve(formula, {"x": RACED}))
        answers = answers_while(lambda: outcome(lambda: solve(formula, {"x": x})),
                                lambda copy: copy(view, states[next(turn) % 2]), 0.3, least=2)
        assert_held(answers, [a for a in answers if a != expected], 2)
