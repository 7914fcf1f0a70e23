"""Selection, display formatting and single-value reduction of the
miscellaneous module."""

import numpy as np
import pytest
from expression import Expression
from hypothesis import given
from hypothesis import strategies as st
from quorvel.core.datetime import Date
from quorvel.sdk.engines.expression.functions import miscellaneous as m

from conftest import check, objects, run


def run_prefixed(function, args, expected):
    run(function, args, expected, message_prefix=True)

NAN = float("nan")



@pytest.mark.parametrize("value, code, text", [
    (1.2345, "N0", "1"),
    (1.2345, "N2", "1.23"),
    (np.float64(1.2345), "N2", "1.23"),
    (0.234567, "%2", "23.46%"),
    (123.456, "$0", "$123"),
    (123.456, "$2", "$123.46"),
    (123456.789, "LN0", "123K"),
    (123456.789, "LN2", "123.46K"),
    (123456.789, "$LN0", "$123K"),
    (123456.789, "$LN2", "$123.46K"),
    (123456.789, "$S0", "$123 457"),
    (123456.789, "$S2", "$123 456.79"),
    (123456.789, "N2", "123,456.79"),
    (-1234.5, "$N1", "-$1,234.5"),
    (2.5e9, "LN1", "2.5B"),
    (7, "N2", "7.00"),
])
def test_to_format_texts(value, code, text):
    assert m.func_to_format(value, code) == text


@pytest.mark.parametrize("args, expected", [
    ((None, "N0"), None),
    ((np.array([]), "N0"), np.array([])),
    ((objects(None, None, None), "N0"), objects(None, None, None)),
    ((np.array([1.2345, 0.234567, 123.456, 123456.789]), "N2"), np.array(["1.23", "0.23", "123.46", "123,456.79"])),
    (([1.0], "N2"), (ValueError, "Input value must be a a NumPy array.")),
    ((1.0, "N2", 3), (TypeError, "func_to_format takes 2 arguments but 3 was given.")),
    ((1.0, "Q2"), (ValueError, "Invalid format: 'Q2'.")),
    ((1.0, "N1000"), (ValueError, "Invalid format: 'N1000'.")),
])
def test_to_format(args, expected):
    run_prefixed(m.func_to_format, args, expected)


@given(st.floats(-1e15, 1e15), st.integers(0, 6))
def test_to_format_rounds_as_python_formats(x, decimals):
    assert m.func_to_format(x, f"N{decimals}") == format(x, f",.{decimals}f")
    assert m.func_to_format(x, f"S{decimals}") == format(x, f",.{decimals}f").replace(",", " ")


@pytest.mark.parametrize("arr, expected", [
    (np.array([]), np.array([])),
    (objects(None, None), np.array([], dtype=object)),
    (np.array([1, "abc", None, "123", False, True], dtype=object), objects(1, "abc", "123", False, True)),
    (np.array(["abc", "123"]), np.array(["abc", "123"])),
    (np.array([1, 2, 3]), np.array([1, 2, 3])),
    (objects(None, 5, None, 5.5, None), objects(5, 5.5)),
    (None, (TypeError, "'NoneType' object is not subscriptable")),
    (5, (TypeError, "'int' object is not subscriptable")),
])
def test_drop_none(arr, expected):
    run_prefixed(m.func_drop_none, (arr,), expected)


@pytest.mark.parametrize("args, expected", [
    ((False, "a", False, "b", "c"), "c"),
    ((True, "a", False, "b", "c"), "a"),
    ((False, "a", True, "b", "c"), "b"),
    ((True, "a", True, "b", "c"), "a"),
    (("c",), "c"),
    ((True, "a", "c"), "a"),
    ((False, "a", True, "c"), "c"),  # the condition before the default has no value
    ((np.array([1, 2]), "a", "c"), (ValueError, "The truth value of an array with more than one element")),
    ((), (IndexError, "pop from empty list")),
])
def test_conditional(args, expected):
    run_prefixed(m.func_conditional, args, expected)


@pytest.mark.parametrize("args, expected", [
    ((np.array([]),), 0.0),
    ((np.array([]), "-"), "-"),
    ((np.array([]), None), None),
    ((np.array([]), False), False),
    ((np.array([1]),), np.int64(1)),
    ((np.array([1] * 5),), np.int64(1)),
    ((np.array([1.1] * 5),), np.float64(1.1)),
    ((np.array(["abc"] * 5),), np.str_("abc")),
    ((objects(*[None] * 5),), None),
    ((np.array([True] * 5),), np.True_),
    ((np.array([1, 2, 3, 4, 5]),), (ValueError, "Multiple values in a port attribute: [1 2 3 4 5].")),
    ((objects(1, "a", True, None),), (ValueError, "Multiple values in a port attribute: [1 'a' None].")),
])
def test_port_attribute(args, expected):
    run_prefixed(m.func_port_attribute, args, expected)


@pytest.mark.parametrize("function, args, expected", [
    ("single_value", (np.array([]),), None),
    ("single_value", (np.array([1] * 5),), np.int64(1)),
    ("single_value", (np.array(["a"] * 5),), np.str_("a")),
    ("single_value", (objects(*[None] * 5),), None),
    ("single_value", (objects(1, 1.0, True),), 1),  # the first element itself
    ("single_value", (np.array([1, 2, 3, 4, 5]),), None),
    ("single_value", (np.array(["a", "b", "c", "d", "e"]),), None),
    ("single_value", (objects(1, "a", True, None),), None),
    ("single_value", (np.array([1, 2, 3, 4, 5]), 10), 10),
    ("single_value", (np.array(["a", "b", "c", "d", "e"]), "default"), "default"),
    ("single_value", (np.array([NAN, NAN]),), None),
    ("single_number", (np.array([]),), 0.0),
    ("single_number", (np.array([1] * 5),), np.int64(1)),
    ("single_number", (np.array(["2.5", "2.5"]),), np.float64(2.5)),
    ("single_number", (np.array([1, 2, 3, 4, 5]),), 0.0),
    ("single_number", (objects(*[None] * 5),), None),
    ("single_number", (objects(NAN, "abc", None),), None),
    ("single_text", (np.array([]),), "-"),
    ("single_text", (np.array(["a"] * 5),), np.str_("a")),
    ("single_text", (np.array(["a", "b", "c", "d", "e"]),), "-"),
    ("single_text", (objects(*[None] * 5),), None),
    ("single_text", (objects(1, "a", True, None),), "-"),
    ("single_text", (objects(1, "1"),), np.str_("1")),
    ("multiple_text", (np.array(["a"] * 5),), "a"),
    ("multiple_text", (np.array(["a", "b", "c", "d", "e"]),), "a, b, c, d, e"),
    ("multiple_text", (objects(*[None] * 5),), "-"),
    ("multiple_text", (objects("a", "b", None, "d", "e"),), "a, b, d, e"),
    ("multiple_text", (np.array(["a", "b", "c", "d", "e"]), " &"), "a & b & c & d & e"),
    ("multiple_text", (np.array(["a", "b", "c", "d", "e"]), " |"), "a | b | c | d | e"),
    ("multiple_text", (objects(1, 2.5, 1.0, True),), "1.0, 2.5"),
    ("multiple_text", (objects(Date(2023, 12, 3), "x"),), "20231203, x"),
    ("multiple_text", (["b", "a", "b"],), "b, a"),
    ("multiple_text", ("aba",), "a, b"),
    ("multiple_text", (np.array([]),), "-"),
    ("multiple_text", (None,), (TypeError, "'NoneType' object is not iterable")),
    ("multiple_text", (5,), (TypeError, "'int' object is not iterable")),
    ("multiple_text", (np.array([[1, 2], [3, 4]]),), (TypeError, "unhashable type: 'numpy.ndarray'")),
])
def test_single_values_and_multiple_text(function, args, expected):
    run_prefixed(getattr(m, f"func_{function}"), args, expected)


@pytest.mark.parametrize("value", [None, True, 12345, "20230606"])
def test_global_and_first_day_return_their_argument(value):
    for function in (m.func_global, m.func_first_day):
        result = function(value)
        assert result == value and type(result) is type(value)


def test_global_and_first_day_keep_arrays():
    array = np.array([1, 2, 3])
    for function in (m.func_global, m.func_first_day):
        result = function(array)
        assert result.dtype == array.dtype and result.tolist() == [1, 2, 3]


@given(st.lists(st.one_of(st.none(), st.integers(-3, 3), st.sampled_from(["a", "b", "c"])), max_size=10))
def test_single_value_and_multiple_text_agree_with_python(values):
    array = np.array(values, dtype=object)
    distinct = list(dict.fromkeys(values))
    expected_single = values[0] if len(distinct) == 1 else None
    result = m.func_single_value(array)
    assert result == expected_single and type(result) is type(expected_single)
    texts = [str(v) for v in np.array([v for v in distinct if v is not None]).tolist()]
    assert m.func_multiple_text(array) == (", ".join(texts) if texts else "-")


def test_formulas():
    solve = Expression().solve
    assert solve('conditional(x > 1, "big", "small")', {"x": 3}) == "big"
    assert solve("single_value(x)", {"x": [4, 4]}) == 4
    assert solve('multiple_text(x, ";")', {"x": ["a", "b", "a"]}) == "a; b"
    assert solve('to_format(x, "N2")', {"x": [1234.5]}) == ["1,234.50"]
