"""Unusual but legal Python values at the boundary: every call ends in a value
or an ordinary Python exception, and reads values as Python does."""

import datetime
import threading

import expression_testing as testing
import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from lark import Token, Tree

from expression import Expression
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import list as list_functions
from quorvel.sdk.engines.expression.interpreter import Eval, evaluate_expression, within_in


class Money(int):
    """An int whose text is not its digits."""

    def __str__(self):
        return f"R$ {int(self):,}"

    __repr__ = __str__


# --- Integers are read by value ------------------------------------------------------

READERS = {
    "solve": lambda v: Expression().solve("x + 0", {"x": v}),
    "evaluate_expression": lambda v: evaluate_expression("x + 0", {"x": v}),
    "roundtrip": testing.roundtrip,
    "list argument": lambda v: list_functions.func_first([v]),
    "object array": lambda v: list_functions.func_first(np.array([v, None], dtype=object)),
}


@pytest.mark.parametrize("reader", READERS)
@given(st.one_of(st.integers(), st.integers(min_value=2**62).map(lambda n: n * 7)))
def test_int_subclasses_are_read_by_value(reader, n):
    result = READERS[reader](Money(n))
    assert int(result) == n


def test_membership_of_a_big_int_subclass_is_python_s_type_error():
    with pytest.raises(TypeError, match="requires string as left operand"):
        within_in(Money(2**70), "abc")


# --- Conversions hold what they read ---------------------------------------------------

class Refilling(datetime.tzinfo):
    """A zone whose offset empties and refills `target` each time it is asked."""

    def __init__(self, target):
        self.target = target

    def utcoffset(self, moment):
        self.target[:] = [object() for _ in range(len(self.target))]
        return datetime.timedelta(0)

    def dst(self, moment):
        return datetime.timedelta(0)


def refilling_datetimes(container):
    zone = Refilling(container)
    return [datetime.datetime(2020, 1, day, tzinfo=zone) for day in range(1, 9)]


@pytest.mark.parametrize("container", [list, lambda: np.empty(8, dtype=object)], ids=["list", "object array"])
def test_a_value_changed_by_its_own_conversion(container):
    value = container()
    value[:] = refilling_datetimes(value)
    assert list_functions.func_len(value) == 8
    value[:] = refilling_datetimes(value)
    assert list_functions.func_last(value) == datetime.datetime(2020, 1, 8, tzinfo=datetime.timezone.utc)


def test_lists_changed_by_another_thread():
    shared = refilling_datetimes([])
    done = threading.Event()

    def change():
        while not done.is_set():
            shared.extend(refilling_datetimes([]))
            del shared[: len(shared) // 2]

    changer = threading.Thread(target=change)
    changer.start()
    try:
        lengths = [list_functions.func_len(shared) for _ in range(300)]
    finally:
        done.set()
        changer.join()
    assert all(isinstance(n, int) and n >= 0 for n in lengths)


def test_get_functions_replaced_while_it_runs(monkeypatch):
    original = base.get_functions
    monkeypatch.setattr(base, "get_functions", original)
    for _ in range(3):
        def replacement():
            base.get_functions = original  # drops the last reference to the running function
            return original()

        base.get_functions = replacement
        del replacement
        assert evaluate_expression("abs(x)", {"x": -2}) == 2


# --- Texts with lone surrogates ------------------------------------------------------

def test_names_with_lone_surrogates_are_no_rules():
    children = [Tree("number", [Token("NUMBER", "1")])]
    assert Eval({}).visit(Tree("\ud800", children)) == Eval({}).visit(Tree("no_rule", children)) == [1]
    tree = Tree("arguments_list", children)
    assert _native.evaluate_tree(tree, {}, {}, "\ud800") == _native.evaluate_tree(tree, {}, {}, "no_rule")


def test_missing_variable_named_with_a_lone_surrogate():
    with pytest.raises(KeyError) as error:
        Expression().solve("`\ud800`", {})
    assert error.value.args == ("'Variable not found: '\ud800'",)
    assert isinstance(error.value.__cause__, KeyError)


def test_date_cast_of_a_lone_surrogate_logs_and_gives_the_default(recorder):
    assert Expression().solve("cast_date(x)", {"x": "\ud800"}) is None
    assert len(recorder.warnings) == 1 and "\ud800" in recorder.warnings[0]


@pytest.mark.parametrize("text", ["\ud800", "a\udfffb", "\U0001f600\ud83d"])
def test_messages_quote_texts_with_lone_surrogates(text):
    with pytest.raises(ValueError) as python_error:
        float(text)
    with pytest.raises(ValueError) as error:
        Expression().solve("percentile(x, p)", {"x": [1.0, 2.0], "p": text})
    assert str(error.value) == str(python_error.value)


def test_unknown_keyword_with_a_lone_surrogate():
    with pytest.raises(TypeError) as error:
        list_functions.func_shift([1], 1, **{"\ud800": 1})
    assert str(error.value) == "func_shift() got an unexpected keyword argument '\ud800'"


# --- Object arrays holding arrays ------------------------------------------------------

def self_holding(shape):
    array = np.empty(shape, dtype=object)
    if array.ndim:
        array[0] = array
    else:
        array[()] = array
    return array


def nested_chain(depth):
    array = np.array([1], dtype=object)
    for _ in range(depth):
        outer = np.empty(1, dtype=object)
        outer[0] = array
        array = outer
    return array


def dismantle(array):
    """Unlinks a chain from the outside in: numpy frees a long one recursively."""
    while isinstance(array, np.ndarray) and array.dtype == object and array.size:
        inner = array.flat[0]
        array.flat[0] = None
        array = inner


NESTED = {"itself": lambda: self_holding(1), "itself, 0-d": lambda: self_holding(()),
          "deep chain": lambda: nested_chain(200_000)}


@pytest.mark.parametrize("make", NESTED.values(), ids=list(NESTED))
@pytest.mark.parametrize("call", [
    list_functions.func_unique, lambda a: evaluate_expression("x * 2", {"x": a}),
    lambda a: list_functions.func_first(a) if a.ndim else evaluate_expression("x", {"x": a}),
], ids=["unique", "arithmetic", "read"])
def test_object_arrays_nested_without_bound_are_refused_where_their_items_are_read(make, call):
    array = make()
    try:
        with pytest.raises(RecursionError, match="nested too deeply"):
            call(array)
    finally:
        dismantle(array)


@pytest.mark.parametrize("make", [NESTED["itself"], NESTED["deep chain"]], ids=["itself", "deep chain"])
def test_object_arrays_nested_without_bound_are_moved_and_counted_without_reading_their_items(make):
    # As numpy: the items are held, not walked.
    array = make()
    inner = array[0]
    try:
        assert list_functions.func_len(array) == 1
        for result in (evaluate_expression("x", {"x": array}), list_functions.func_first([array])):
            assert result.shape == (1,) and result[0] is inner
    finally:
        dismantle(array)


MADE_INTO_ITSELF = {
    "texts": lambda: np.array(["a", "b", "c"], dtype=object),
    "dates": lambda: np.array(["2020-01-01", "2020-01-02", "2020-01-03"], dtype="datetime64[D]"),
}


@pytest.mark.parametrize("make", MADE_INTO_ITSELF.values(), ids=list(MADE_INTO_ITSELF))
def test_an_array_written_into_its_own_element_holds_it_as_it_stood(make):
    """numpy's x[1] = x makes x hold itself; here element 1 is x as it stood,
    as the direct call gives it, so that nothing that walks the items (the
    conversion back to Python, its text) runs without end."""
    result = evaluate_expression("map(x, 1, x)", {"x": make()})
    assert result[1] is not result and len(result[1]) == 3
    assert (result[0], result[2]) == (result[1][0], result[1][2])
    if result.dtype == object and isinstance(result[0], str):
        direct = list_functions.func_map(make(), 1, make())
        assert repr(result) == repr(direct)
    # Arrays among the items: the result of solve is refused, as the Python step's is.
    with pytest.raises(ValueError, match="Invalid type for vectorial argument"):
        Expression().solve("map(x, 1, x)", {"x": make()})
    engine = Expression()
    assert engine.solve("len(map(x, 1, x))", {"x": make()}) == 3
    texts = engine.solve("cast_string(map(x, 1, x))", {"x": make()})
    assert len(texts) == 3 and texts[1].startswith("[")


def test_object_arrays_nested_within_the_bound():
    array = nested_chain(30)
    try:
        assert list_functions.func_len(array) == 1
        assert evaluate_expression("x", {"x": array}).shape == (1,)
    finally:
        dismantle(array)
