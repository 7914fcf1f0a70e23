import collections.abc
import decimal
import inspect
import math
import numbers
import os

import numpy as np
import pytest
from conftest import run_fresh
from hypothesis import given, settings
from hypothesis import strategies as st
from lark.exceptions import UnexpectedToken
from quorvel.config import settings as engine_settings
from quorvel.core.datetime import Date, DateTime

import expression
from quorvel.sdk.engines.expression import _native, base, validator

Expression = expression.Expression


@pytest.fixture
def engine():
    return Expression()


class SlowEngine(Expression):
    """Takes the road written in Python: any subclass does."""


@pytest.fixture(params=["native", "python"])
def any_engine(request):
    return Expression() if request.param == "native" else SlowEngine()


@pytest.mark.parametrize("formula, args, expected", [
    ("x + y", {"x": 1, "y": 2, "z": 3}, 3),
    ("x + y + 1", {"x": 1, "y": 2, "z": decimal.Decimal(5)}, 4),
    ("True", {}, True),
    ("'a b'", {"a b": float("nan")}, None),
    ("x", {"x": [1.5, float("nan")]}, [1.5, None]),
    ("x", {"x": (1, 2)}, [1, 2]),
    ("x", {"x": []}, []),
    ("[1,2]", {}, [1, 2]), ("[]", {}, []), ("[True, False, None]", {}, [True, False, None]),
    ("5 / 2", {}, 2.5), ("5 // 0", {}, 0.0),
    ("a in [\"x\", \"y\"]", {"a": ["x", "z"]}, [True, False]),
    ("True or a in [\"x\", \"y\"]", {"a": ["x", "z"]}, [True, True]),
    ("False or a in [\"x\", \"y\"]", {"a": ["x", "z"]}, [True, False]),
    ("x if True else missing", {"x": np.int64(3)}, 3),
    ("x * 2", {"x": np.array([1.0, np.inf])}, [2.0, None]),
    ("x", {"x": np.str_("s")}, "s"),
    ("\"x\" + y", {"x": 1, "y": "!"}, "x!"),
])
def test_solve(any_engine, formula, args, expected):
    result = any_engine.solve(formula, args)
    assert result == expected and type(result) is type(expected)
    if isinstance(result, list):
        assert [type(v) for v in result] == [type(v) for v in expected]


@pytest.mark.parametrize("formula, args, error, message", [
    ("x / 2", {"x": decimal.Decimal(5)}, ValueError, "Invalid type for scalar argument x, 5, <class 'decimal.Decimal'>"),
    ("x", {"x": [1, [2]]}, ValueError, "Invalid type for vectorial argument x, [1, [2]], <class 'list'>"),
    ("x", {"x": np.array([[1, 2]])}, ValueError, "Invalid type for vectorial argument x, [[1 2]], <class 'numpy.ndarray'>"),
    ("x", {"x": {1, 2}}, ValueError, "Invalid type for scalar argument x, {1, 2}, <class 'set'>"),
    ("[[]]", {}, ValueError, "Invalid type for vectorial argument None, [], <class 'numpy.ndarray'>"),
    ("[[1]]", {}, ValueError, "Invalid type for vectorial argument None, [[1]], <class 'numpy.ndarray'>"),
    ("[[[1, 2]], [[3, 4]]]", {}, ValueError,
     "Invalid type for vectorial argument None, [[[1 2]]\n\n [[3 4]]], <class 'numpy.ndarray'>"),
    ("x", {"x": np.arange(8).reshape(2, 2, 2)}, ValueError,
     "Invalid type for vectorial argument x, [[[0 1]\n  [2 3]]\n\n [[4 5]\n  [6 7]]], <class 'numpy.ndarray'>"),
    ("[1,2,[]]", {}, ValueError, "setting an array element with a sequence."),
    ("missing", {}, KeyError, "Variable not found: 'missing'"),
])
def test_solve_errors(any_engine, formula, args, error, message):
    with pytest.raises(error) as raised:
        any_engine.solve(formula, args)
    assert message in str(raised.value)


def test_syntax_errors_come_before_anything_else(any_engine):
    with pytest.raises(UnexpectedToken, match="^Unexpected token Token"):
        any_engine.solve("[1,2[]]", {"x": decimal.Decimal(1)})


def test_first_invalid_argument_in_dictionary_order(any_engine):
    with pytest.raises(ValueError, match="argument b,"):
        any_engine.solve("a + b", {"b": decimal.Decimal(1), "a": {1}})


def test_arguments_are_copied(any_engine):
    data = np.array([1, 2, 3])
    assert any_engine.solve("x", {"x": data}) == [1, 2, 3]
    assert data.tolist() == [1, 2, 3]


def test_setting_is_read_at_every_solve(any_engine, monkeypatch):
    monkeypatch.setattr(engine_settings, "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES", ("cpp_var",))
    with pytest.raises(KeyError, match="Variable not found: 'y'"):
        any_engine.solve("x + 'y'", {"x": 1, "y": 2})
    monkeypatch.setattr(engine_settings, "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES", ("cpp_var", "add"))
    with pytest.raises(AttributeError):
        any_engine.solve("x + y", {"x": 1, "y": 2})


def test_replaced_parts_take_effect_at_once(engine, monkeypatch):
    seen = []
    original = validator.convert_to_external_value
    monkeypatch.setattr(validator, "convert_to_external_value", lambda value: seen.append(value) or original(value))
    assert engine.solve("x + 1", {"x": 1}) == 2 and seen == [2]
    monkeypatch.setattr(Expression, "_sanitize_output", lambda self, result: "replaced")
    assert engine.solve("x + 1", {"x": 1}) == "replaced"


def test_results_that_are_dates():
    def today(value):
        return Date(2025, 7, 4) if value else DateTime(2025, 7, 4, 12, 30)

    engine = Expression()
    from quorvel.sdk.engines.expression.functions.base import get_functions

    get_functions()["_test_date"] = today
    try:
        assert engine.solve("_test_date(1)", {}) == "20250704"
        assert engine.solve("_test_date(0)", {}) == "20250704 12:30:00"
    finally:
        del get_functions()["_test_date"]


def test_inspection(engine):
    assert [node.data for node in engine.tokenize("x + y")] == ["add", "cpp_var", "cpp_var"]
    assert engine.get_tokens("x + y") == frozenset({"x", "y"})
    assert engine.get_tokens("x + y + \"hello\" + z", ["string"]) == frozenset({"hello"})
    assert engine.get_tokens("f(a, 'b c') if `d` else 1", data_types=("cpp_var", "str_var")) == {"a", "b c", "d"}
    assert engine.is_valid_expression("unknown(x) + y")
    assert not engine.is_valid_expression("x + y +")
    assert not engine.is_valid_expression(["not hashable"])
    tree = engine.parser("1 + 2")
    assert tree.data == "add" and tree is not engine.parser("1 + 2")


class PythonMethod:
    """`solve` as a plain Python method: the calls below must fail with its texts."""

    def solve(self, expression, args):
        return Expression.solve(engine_instance, expression, args)


engine_instance = Expression()


@pytest.mark.parametrize("call", [
    lambda e: e.solve("x + 1", {"x": 1}),
    lambda e: e.solve(expression="x + 1", args={"x": 1}),
    lambda e: e.solve("x + 1", args={"x": 1}),
    lambda e: type(e).solve(e, "x + 1", {"x": 1}),
    lambda e: e.solve("x + 1"),
    lambda e: e.solve(),
    lambda e: e.solve("x + 1", {"x": 1}, 2),
    lambda e: e.solve("x + 1", {"x": 1}, expression="y"),
    lambda e: e.solve("x + 1", {"x": 1}, extra=2),
])
def test_solve_is_called_as_a_python_method(call):
    def outcome(engine):
        try:
            return call(engine)
        except TypeError as error:
            return str(error).replace(type(engine).__qualname__, "<class>")

    assert outcome(engine_instance) == outcome(PythonMethod())


def test_solve_surface():
    assert str(inspect.signature(Expression.solve)) == "(self, /, expression, args)"
    assert Expression.solve.__qualname__ == "ExpressionEngine.solve"
    assert Expression.solve.__doc__
    assert SlowEngine().solve("x * 2", {"x": 2}) == super(SlowEngine, SlowEngine()).solve("x * 2", {"x": 2}) == 4


@pytest.mark.parametrize("value, expected", [
    (None, None), (True, True), (10, 10), (10.5, 10.5), ("test", "test"), (np.True_, True), (np.int32(10), 10),
    (np.float32(10.5), 10.5), (np.str_("test"), "test"), (Date(2025, 7, 4), "20250704"),
    (DateTime(2025, 7, 4, 12, 30), "20250704 12:30:00"), (__import__("datetime").time(12, 30), "12:30:00"),
    (decimal.Decimal("2.5"), 2.5), (float("nan"), None), (float("inf"), None), (np.float64("nan"), None),
    ((1, 2, 3), None), ({}, None), ([1], None),
])
def test_sanitize(value, expected):
    result = validator.sanitize(value)
    assert result == expected and type(result) is type(expected)


scalars = st.one_of(st.none(), st.booleans(), st.integers(-2**70, 2**70), st.floats(), st.text(max_size=5),
                    st.builds(np.int64, st.integers(-100, 100)), st.builds(np.float64, st.floats()))


class Masquerade:
    """An object whose __class__ says int: isinstance believes it."""

    @property
    def __class__(self):
        return int


class Reordered(list):
    """A list whose iteration yields other items than it holds."""

    def __iter__(self):
        return iter([decimal.Decimal(1)])


class Number(int):
    pass


def python_rule(value, scalar_types, vectorial_types):
    """The validator's test as Python states it, with Python's own isinstance and iteration."""
    if isinstance(value, vectorial_types):
        for item in value:
            if not isinstance(item, scalar_types):
                return "vectorial"
        return None
    return None if isinstance(value, scalar_types) else "scalar"


KIND_TUPLES = [
    (validator.EXTERNAL_SCALAR_TYPES, validator.EXTERNAL_VECTORIAL_TYPES),
    (validator.INTERNAL_SCALAR_TYPES, validator.INTERNAL_VECTORIAL_TYPES),
    ((str, float), (tuple,)), (int, list), (((int,), str), (np.ndarray, list)),
    (numbers.Number, collections.abc.Sequence),
]
odd_values = st.sampled_from([
    decimal.Decimal(1), {1}, Masquerade(), [Masquerade()], Reordered([1]), Number(3), (Number(3), "a"),
    np.array(1), np.array([[1, 2]]), np.empty((0, 2)), np.array([1, None, "a"], dtype=object),
    np.array([decimal.Decimal(1)], dtype=object), np.array([[1], [2]], dtype=object), np.array(["a", "bc"]),
    np.array(["a", "bc"], dtype=object), np.array(["a", 1], dtype=object), np.array([["a"]], dtype=object),
    np.array([1, 2], dtype=np.uint8)[::-1], np.ma.masked_array([1, 2]), np.float32(1.5), np.datetime64("2024-01-01"),
    b"bytes", Date(2024, 1, 2), range(3),
])


@settings(max_examples=400, deadline=None)
@given(st.one_of(scalars, odd_values, st.lists(st.one_of(scalars, odd_values), max_size=3),
                 st.tuples(scalars, odd_values)), st.sampled_from(KIND_TUPLES))
def test_validity_is_pythons_isinstance_and_iteration(value, kinds):
    def outcome(rule):
        try:
            return rule(value, *kinds)
        except Exception as error:  # the class and text are what must agree
            return type(error), str(error)

    assert outcome(_native.invalid_kind) == outcome(python_rule)


@settings(max_examples=300, deadline=None)
@given(st.one_of(scalars, st.lists(scalars, max_size=4), st.tuples(scalars, scalars),
                 st.lists(st.lists(st.integers(), max_size=2), max_size=2), st.sets(st.integers(), max_size=2),
                 odd_values, st.lists(st.one_of(scalars, odd_values), max_size=3)))
def test_native_and_python_roads_agree(value):
    def outcome(engine):
        try:
            result = engine.solve("x", {"x": value})
        except Exception as error:  # the class and text are what must agree
            return type(error), str(error)
        return repr(result)

    assert outcome(Expression()) == outcome(SlowEngine())


class Text(str):
    pass


column_items = st.one_of(st.text(max_size=12), st.text(alphabet="ab", max_size=3), st.none(), st.just(float("nan")),
                         st.floats(allow_nan=False), st.sampled_from([np.str_("ab"), 7, decimal.Decimal(2), Text("ab")]))
TEXT_FORMULAS = ["upper(x)", 'x == "ab"', "str_len(x)", 'replace(x, "a", "bc")', "filter(x, str_len(x) > 1)",
                 'startswith(x, "a")', "first(x)"]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.lists(column_items, min_size=1, max_size=6), min_size=2, max_size=4), st.sampled_from(TEXT_FORMULAS))
def test_a_formula_run_again_over_other_columns_agrees_with_the_python_road(columns, formula):
    # Once a formula has read a column's texts, its next columns are read with
    # their kinds, in one pass: texts, missing values, other items, errors.
    engine, slow = Expression(), SlowEngine()

    def outcome(solver, x):
        try:
            return repr(solver.solve(formula, {"x": x}))
        except Exception as error:  # the class and text are what must agree
            return type(error), str(error)

    for items in columns:
        x = np.empty(len(items), dtype=object)
        x[:] = items
        assert outcome(engine, x) == outcome(slow, x)


def test_texts_read_with_their_kinds_go_back_as_the_callers_own():
    engine = Expression()
    texts = [f"text number {k}" for k in range(3000)] + ["é" * 9, "\U0001f600" * 3, "short", "tiny"]
    x = np.array(texts, dtype=object)
    for _ in range(3):  # from the second on, the texts are read in the validator's pass
        kept = engine.solve("filter(x, str_len(x) > 5)", {"x": x})
        longer = [t for t in texts if len(t) > 5]
        assert len(kept) == len(longer) and all(a is b for a, b in zip(kept, longer))
        assert engine.solve("upper(x)", {"x": x}) == [t.upper() for t in texts]


def test_module_entry():
    out = run_fresh("""
        import sys
        import expression
        from quorvel.sdk.engines.expression import Expression as package_class
        from quorvel.sdk.engines.expression.base import ExpressionEngine
        import quorvel.sdk.engines.expression.validator as v
        assert expression.Expression is package_class is ExpressionEngine
        assert ExpressionEngine.__module__ == "quorvel.sdk.engines.expression.base"
        assert [n for n in vars(expression) if not n.startswith("__")] == ["Expression"]
        assert expression.__doc__ is None
        modules = ["date", "list", "logic", "math", "miscellaneous", "string"]
        prefix = "quorvel.sdk.engines.expression.functions."
        assert not any(prefix + m in sys.modules for m in modules)
        print(expression.Expression().solve("x * 2", {"x": 21}))
    """)
    assert out == "42"


def test_failed_start_up_leaves_the_module_unregistered():
    out = run_fresh("""
        import sys
        import quorvel.config
        saved = quorvel.config.settings
        del quorvel.config.settings
        try:
            import expression
        except ImportError as error:  # the start-up's own error, unchanged
            print("failed:", type(error) is ImportError and "cannot import name 'settings'" in str(error))
        assert "expression" not in sys.modules
        quorvel.config.settings = saved
        for name in [n for n in sys.modules if n.startswith("quorvel.sdk.engines.expression")]:
            del sys.modules[name]
        import expression
        print(expression.Expression().solve("1 + 1", {}))
    """)
    assert out.splitlines() == ["failed: True", "2"]


SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.parametrize("formula, variables, room", [
    # room for the result array, not for the list of its elements
    ("a > 0", "{'a': np.zeros(n, dtype=bool)}", "n"),
    # room for the list, not for its float objects
    pytest.param("a + 1", "{'a': np.zeros(n)}", "8 * n + 8 * n + (8 << 20)", marks=pytest.mark.skipif(
        SANITIZED, reason="the sanitizer's heap is reserved up front: only one allocation larger than the "
                          "engine's own can be refused")),
    pytest.param("s", "{'s': np.arange(n).astype(object)}", "0", marks=pytest.mark.skipif(
        SANITIZED, reason="as above")),
    # room for the list, not for its texts
    pytest.param("t", "{'t': np.full(n, 'ab')}", "8 * n + (32 << 20)", marks=pytest.mark.skipif(
        SANITIZED, reason="as above")),
])
def test_results_that_do_not_fit_in_memory_raise_memory_error(formula, variables, room, monkeypatch):
    """Under an address-space limit that leaves the result room but not its
    Python list (or not the list's items), solve raises MemoryError, as
    numpy's tolist() does under the same limit. The sanitizer's allocator
    holds its heap from the start, so there the list alone is refused, by
    size."""
    if SANITIZED:
        monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") +
                           ":allocator_may_return_null=1:max_allocation_size_mb=16")
    run_fresh(f"""
        import resource
        import numpy as np
        from expression import Expression
        n = 4_000_000
        variables = {variables}
        engine = Expression()
        engine.solve("a", {{"a": np.zeros(3)}})
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        if not {SANITIZED}:
            resource.setrlimit(resource.RLIMIT_AS, (used + {room} + (16 << 20), resource.RLIM_INFINITY))
        for road in ("numpy", "solve"):
            try:
                if road == "numpy":
                    eval({formula!r}, variables).tolist()
                else:
                    engine.solve({formula!r}, variables)
            except MemoryError:
                continue
            raise SystemExit(road + " had room")
    """)
