"""The evaluator's three walkers (the scalar walk, the frame loop, the chain
loop) hold one meaning: on any formula they give the same value, bit for
bit, or the same exception with the same message."""
import re

import numpy as np
import pytest
from hypothesis import event, example, given, settings
from hypothesis import strategies as st
from lark import Token, Tree
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

import expression_testing

WALKERS = ("walk", "frames", "chains")

# Large enough that operator chains over them are recorded and computed in blocks.
BIG = 5000
_ramp = np.linspace(-3.0, 7.0, BIG)
VARIABLES = {
    "i": 7, "k": -3, "z": 0, "f": 2.5, "g": -0.0, "h": float("nan"), "t": True, "u": False, "n": None,
    "s": "ab", "e": "", "big": 2**70, "top": np.int64(2**63 - 1), "nf": np.float64(1.5), "nb": np.bool_(True),
    "ns": np.str_("xy"),
    "a": np.array([1, 2, 3]), "b": np.array([0.5, -2.0, 0.0]), "m": np.array([True, False, True]),
    "w": np.array(["x", "yy", ""]), "o": np.array([1, "x", None], dtype=object),
    "q": np.arange(6, dtype=np.uint8).reshape(2, 3), "d": np.array(4.0), "v": np.array([], dtype=np.int64),
    "X": _ramp, "Y": np.cos(_ramp), "I": np.arange(BIG, dtype=np.int64) - 2500,
    "S": np.linspace(0.0, 1.0, 2 * BIG)[::2], "R": _ramp[::-1], "T": _ramp.reshape(50, 100),
    "B": _ramp > 1.0,
}

LEAVES = sorted(VARIABLES) + ["0", "1", "2", "3.5", "1e308", "'c'", "True", "False", "None", "missing"]
BINARY = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "in", "not in", "and", "or"]


def formulas():
    def extend(inner):
        binary = st.tuples(inner, st.sampled_from(BINARY), inner).map(lambda t: f"({t[0]} {t[1]} {t[2]})")
        unary = st.tuples(st.sampled_from(["-", "+", "not "]), inner).map(lambda t: f"{t[0]}({t[1]})")
        conditional = st.tuples(inner, inner, inner).map(lambda t: f"({t[0]} if {t[1]} else {t[2]})")
        call = st.tuples(st.sampled_from(["sum", "len", "abs", "mean"]), inner).map(lambda t: f"{t[0]}({t[1]})")
        array = st.lists(inner, min_size=1, max_size=3).map(lambda items: f"[{', '.join(items)}]")
        # Chains of + - * / and signs over the large arrays, as the chain loop records them.
        arithmetic = st.tuples(inner, st.sampled_from("+-*/"), inner).map(lambda t: f"{t[0]} {t[1]} {t[2]}")
        return st.one_of(binary, unary, conditional, call, array, arithmetic)

    return st.recursive(st.sampled_from(LEAVES), extend, max_leaves=10)


def outcome(action):
    try:
        result = action()
    except MemoryError as error:
        # The claim's limit counts the caller's data each road has read so
        # far: the walkers' entry reads its variables before the evaluation
        # opens, a mapping's lookups inside it, so only the words must agree.
        return MemoryError, re.sub(r"\d+ bytes", "N bytes", str(error))
    except Exception as error:  # the class and the text are what must agree
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        body = repr(result.tolist()) if result.dtype == object else result.tobytes()
        return "array", result.dtype.str, result.shape, body
    return type(result), repr(result)


@settings(max_examples=600, deadline=None)
@given(formulas())
@example(formula="(o * top)")  # the claim's limit once differed by the caller's data read
def test_walkers_agree_on_generated_formulas(formula):
    outcomes = {walker: outcome(lambda: expression_testing.evaluate_by(formula, VARIABLES, walker))
                for walker in WALKERS}
    event("raises" if isinstance(outcomes["walk"][0], type) and issubclass(outcomes["walk"][0], Exception)
          else "value")
    assert outcomes["frames"] == outcomes["walk"], formula
    assert outcomes["chains"] == outcomes["walk"], formula
    # The road formulas over a mapping take: frames and chains over Python's lookups.
    assert outcome(lambda: evaluate_expression(formula, dict(VARIABLES))) == outcomes["walk"], formula


@settings(max_examples=200, deadline=None)
@given(formulas(), st.sampled_from(["i", "f", "t", "s", "big", "top", "n"]))
def test_walkers_agree_over_scalars(formula, swapped):
    # Only scalars: what solve walks. Every array name reads one scalar.
    scalars = {name: (VARIABLES[swapped] if isinstance(value, np.ndarray) else value)
               for name, value in VARIABLES.items()}
    walked = outcome(lambda: expression_testing.evaluate_by(formula, scalars, "walk"))
    assert outcome(lambda: expression_testing.evaluate_by(formula, scalars, "frames")) == walked, formula
    assert outcome(lambda: expression_testing.evaluate_by(formula, scalars, "chains")) == walked, formula


def number(text):
    return Tree("number", [Token("NUMBER", text)])


MISSING = Tree("cpp_var", [Token("NAME", "absent")])

# Trees no parser makes (a Python caller may build them): each walker unpacks
# a node's children as Python's `left, right = children` and `children[0]` do.
HAND_BUILT = [
    (Tree("add", [number("1")]), (ValueError, "not enough values to unpack (expected 2, got 1)")),
    (Tree("mul", [number("1"), number("2"), MISSING]), (ValueError, "too many values to unpack (expected 2)")),
    (Tree("atom_neg", []), (IndexError, "list index out of range")),
    (Tree("atom_neg", [number("4"), MISSING]), (int, "-4")),
    (Tree("conditional", [number("1"), Tree("true", [])]),
     (ValueError, "not enough values to unpack (expected 3, got 2)")),
    (Tree("conditional", [number("1"), Tree("false", []), number("2")]), (int, "2")),
    (Tree("conditional", [MISSING, Tree("false", []), number("2")]), (int, "2")),
    (Tree("sub", [Tree("atom_pos", [number("2")]), Tree("add", [MISSING])]),
     (ValueError, "not enough values to unpack (expected 2, got 1)")),
    (Tree("add", [MISSING, Tree("add", [])]), (KeyError, "\"'Variable not found: 'absent'\"")),
]


@pytest.mark.parametrize("walker", WALKERS)
@pytest.mark.parametrize("tree, expected", HAND_BUILT)
def test_walkers_unpack_hand_built_trees_alike(tree, expected, walker):
    assert outcome(lambda: expression_testing.evaluate_by(tree, {}, walker)) == expected
