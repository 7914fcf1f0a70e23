"""The interpreter module as Python code uses it directly: Eval's dispatch
and its subclasses, the operator functions, the parse cache's surface."""
import functools
import inspect

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from lark import Token, Tree
from quorvel.sdk.engines.expression import _native, interpreter
from quorvel.sdk.engines.expression.interpreter import Eval, parse_expression, parser
from test_parser_differential import formulas

VARIABLES = {"x": 3, "_y": -2.5, "a1": np.array([1, 2, 3]), "True1": True, "iff": "text", "orb": None,
             "notx": np.array([0.5, 0.0, 2.0]), "ina": [1, 2, 3], "elsewhere": "", "andy": 0, "f": (1, 2, 3),
             "inf": np.array(["a", "b", "c"]), "a": 1, "b c": 2, "a\\'b": 3, "x\\\\": 4}


class Transparent(Eval):
    """Replaces one operation by itself: the walk runs in Python."""

    def add(self, tree):
        return super().add(tree)


class Plain(Eval):
    """Replaces nothing."""


def outcome(action):
    try:
        result = action()
    except Exception as error:  # the class and text are what must agree
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        return "array", result.dtype, result.tolist()
    return type(result), repr(result)


@settings(max_examples=400, deadline=None)
@given(formulas())
def test_python_walk_agrees_with_the_native_one(text):
    try:
        tree = parser.parse(text)
    except Exception:  # the generator's texts are not all in the language
        assume(False)
    native = outcome(lambda: Eval(VARIABLES).visit(tree))
    assert outcome(lambda: Transparent(VARIABLES).visit(tree)) == native
    assert outcome(lambda: Plain(VARIABLES).visit(tree)) == native


class Tagged(Eval):
    def add(self, tree):
        return "overridden"


@pytest.mark.parametrize("formula, expected", [
    ("1 + 2", "overridden"),
    ("[1 + 2, 3]", ["overridden", "3"]),
    ("(1 + 2) if True else 0", "overridden"),
    ("(1 + 2) * 2", "overriddenoverridden"),
    ('1 if (2 + 3) == "overridden" else 0', 1),
])
def test_an_overridden_operation_runs_at_every_level(formula, expected):
    result = Tagged({}).visit(parser.parse(formula))
    assert (result.tolist() if isinstance(result, np.ndarray) else result) == expected


def test_replacements_are_seen_at_once(monkeypatch):
    tree = parser.parse("2 * (1 + 2)")
    evaluator = Eval({})
    assert _native.walks_natively(evaluator) and _native.walks_natively(Plain({}))
    evaluator.add = lambda node: 10
    assert evaluator.visit(tree) == 20 and not _native.walks_natively(evaluator)
    monkeypatch.setattr(Eval, "mul", lambda self, node: "patched")
    assert Eval({}).visit(tree) == "patched" and Plain({}).visit(tree) == "patched"
    monkeypatch.undo()
    assert Eval({}).visit(tree) == 6 and _native.walks_natively(Plain({}))


def test_operations_called_directly():
    evaluator = Eval({"a": 1, "b": 2, "c": 3})
    assert evaluator.conditional(parser.parse("1 if True else 2")) == 1
    assert evaluator.add(parser.parse("a + b")) == 3
    assert evaluator.function(Tree("function", [Token("NAME", "round"), Tree("paramlist", [
        Tree("number", [Token("NUMBER", "1.234567")]), Tree("number", [Token("NUMBER", "2")])])])) == 1.23
    with pytest.raises(KeyError, match="Function not found: 'unknown'"):
        Transparent({}).visit(parser.parse("unknown(y)"))
    with pytest.raises(KeyError, match="Variable not found: 'y'"):
        Transparent({}).visit(parser.parse("y + 1"))


@pytest.mark.parametrize("name, parameters", [
    ("within_in", ["left", "right"]), ("within_not_in", ["left", "right"]), ("logical_or", ["left", "right"]),
    ("logical_and", ["left", "right"]), ("atom_not", ["value"]),
])
def test_operator_functions_take_their_names(name, parameters):
    function = getattr(interpreter, name)
    assert list(inspect.signature(function).parameters) == parameters
    arguments = dict(zip(parameters, [np.array([1, 0]), [1, 2]]))
    assert np.array_equal(function(**arguments), function(*arguments.values()))


@pytest.mark.parametrize("operation, text", [
    ("comparison_equal", "Evaluates an equality comparison."),
    ("comparison_not_equal", "Evaluates a not equal comparison."),
    ("comparison_less_equal", "Evaluates a less than or equal to comparison."),
    ("comparison_less_than", "Evaluates a less than comparison."),
    ("comparison_greater_equal", "Evaluates a greater than or equal to comparison."),
    ("comparison_greater_than", "Evaluates a greater than comparison."),
])
def test_comparison_descriptions(operation, text):
    assert getattr(Eval, operation).__doc__ == text


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from([f"x + {i}" for i in range(40)] + ["x +", "1+1", "1 + 1"]), max_size=120))
def test_parse_cache_behaves_as_functools_lru_cache(texts):
    reference = functools.lru_cache(maxsize=32)(parser.parse)
    parse_expression.cache_clear()
    ours_seen, theirs_seen = {}, {}

    def call(function, text):
        try:
            return function(text)
        except Exception as error:
            return type(error)

    for text in texts:
        tree, model = call(parse_expression, text), call(reference, text)
        assert type(tree) is type(model) and tree == model
        if isinstance(tree, Tree):
            assert (ours_seen.get(text) is tree) == (theirs_seen.get(text) is model)
            ours_seen[text], theirs_seen[text] = tree, model
        assert parse_expression.cache_info() == reference.cache_info()
    assert parse_expression.cache_parameters() == reference.cache_parameters()
    assert parse_expression.__wrapped__("1 + 2") == parser.parse("1 + 2")
