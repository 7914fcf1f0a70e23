"""The core's value model held against numpy and Python: array inference,
float text, printed arrays."""

import math
import unicodedata

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
import expression_testing as testing
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.interpreter import evaluate_expression
from quorvel.sdk.engines.expression.functions import math as m

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-2**63, 2**63 - 1), st.floats(width=64),
    st.text(max_size=4), st.builds(np.float64, st.floats()), st.builds(np.int64, st.integers(-9, 9)),
    st.builds(np.bool_, st.booleans()))


def outcome(build, items):
    try:
        array = build(items)
    except Exception as error:  # the class and the first words are what must agree
        return type(error), str(error).split(":")[0]
    return array.dtype, array.shape, [repr(x) for x in array.ravel().tolist()]


@settings(max_examples=500, deadline=None)
@given(st.one_of(st.lists(scalars, max_size=5),
                 st.lists(st.lists(scalars, max_size=3), max_size=3),
                 st.lists(st.one_of(scalars, st.lists(scalars, max_size=2)), max_size=3),
                 st.lists(st.lists(st.lists(st.one_of(scalars, st.lists(scalars, max_size=2)), max_size=2),
                                   max_size=2), max_size=2)))
@example([1, 2.5])
@example([[[1, 2]], [[3, 4]]])
@example([[[[True]]], [[[2.5]]]])
@example([[[]], [[]]])
@example(["1", 2, True])
@example([[1], 2])
def test_array_inference_agrees_with_numpy(items):
    assert outcome(testing.array_from_list, items) == outcome(np.array, items)


@settings(max_examples=2000, deadline=None)
@given(st.one_of(st.floats(), st.integers(0, 2**64 - 1).map(
    lambda bits: np.frombuffer(bits.to_bytes(8, "little"), dtype=np.float64)[0].item())))
@example(1e16)
@example(1e-5)
@example(0.0001)
@example(-0.0)
@example(5e-324)
def test_float_repr_agrees_with_python(value):
    assert testing.float_repr(value) == repr(value)


printable = st.one_of(
    hnp.arrays(np.float64, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7),
               elements=st.one_of(st.floats(), st.sampled_from([0.0, 1.0, 1e-8, 123456789.0, 1e20, -2.5]))),
    hnp.arrays(np.int64, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7)),
    hnp.arrays(np.bool_, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7)),
    hnp.arrays(np.dtype("<U5"), hnp.array_shapes(min_dims=1, max_dims=4, max_side=5),
               elements=st.text(st.characters(min_codepoint=32, max_codepoint=126), max_size=5)),
)


@settings(max_examples=500, deadline=None)
@given(printable)
@example(np.arange(2000.0))
@example(np.array([1e-5, 1.0, math.inf]))
@example(np.array([[]]))
@example(np.arange(2000).reshape(10, 10, 20))
@example(np.arange(48.0).reshape(2, 2, 3, 4) / 7)
@example(np.arange(3000.0).reshape(3, 10, 100) * 1e10)
@example(np.array([[["a", "bb"]], [["ccc", ""]]]))
@example(np.zeros((2, 0, 3)))
@example(np.arange(7.0).reshape((1,) * 6 + (7,)))
def test_printed_arrays_agree_with_numpy(array):
    assert testing.array_str(array) == str(array)


# Python's int() and float() of a text: every Unicode decimal digit the
# interpreter knows, control characters and whitespace around and inside.
DIGITS = [chr(c) for c in range(0x110000) if unicodedata.decimal(chr(c), None) is not None]
CONTROLS = [chr(c) for c in (*range(0x20), *range(0x7f, 0xa0))]
SPACES = [chr(c) for c in range(0x3001) if chr(c).isspace()]
MISSING = object()


def python_number(convert, text):
    try:
        return convert(text)
    except ValueError as error:
        return ValueError, str(error)


def engine_int(text):
    value = base.cast_int(text, MISSING)
    return (ValueError, f"invalid literal for int() with base 10: {text!r}") if value is MISSING else value


def engine_float(text):
    # A lower and an upper bound of the same text clip anything to its float.
    try:
        value = m.func_clip(0.0, text, text)
    except ValueError as error:
        return ValueError, str(error)
    return math.nan if value is None else float(value)


def same_number(got, want):
    assert got == want or (got != got and want != want), (got, want)


def test_text_to_number_over_every_decimal_digit_and_control_character():
    texts = [d for d in DIGITS] + [f"{d}{e}.{d}" for d, e in zip(DIGITS, reversed(DIGITS))]
    texts += [f"{c}1{c}" for c in CONTROLS + SPACES] + [f"{c}1" for c in CONTROLS] + [f"1{c}2" for c in SPACES]
    for text in texts:
        same_number(engine_int(text), python_number(int, text))
        same_number(engine_float(text), python_number(float, text))


number_texts = st.lists(st.one_of(st.sampled_from(DIGITS), st.sampled_from(CONTROLS + SPACES),
                                  st.sampled_from(list("0123456789+-._eEinfaINFAy"))), max_size=10).map("".join)


@settings(max_examples=3000, deadline=None)
@given(number_texts)
@example("\x1c1.234")
@example("\u0661\u0662\u0663")
@example("\u0967_\u0968e-\uff13")
def test_text_to_number_agrees_with_python(text):
    same_number(engine_int(text), python_number(int, text))
    same_number(engine_float(text), python_number(float, text))


# A literal of arrays of one shape is laid out from their storage: the same
# array numpy.array makes of them, whatever their layouts and element types
# (narrow integers widened to int64, as they enter the engine).
LITERAL_OPERANDS = [
    (np.arange(5, dtype=np.int8), np.arange(5, dtype=np.uint16)[::-1]),
    (np.array([True, False, True]), np.arange(3)),
    (np.array(["a", "bcd"], dtype="<U10"), np.array(["xy", "z"])),
    (np.array(["a", "bcd"]), np.array([1.5, 2])),
    (np.arange(6.0).reshape(2, 3)[:, ::2], np.ones((2, 2))),
    (np.zeros((0, 3)), np.zeros((0, 3))),
    (np.zeros((3, 0)), np.zeros((3, 0))),
    (np.array([2**64 - 1, 3], dtype=np.uint64), np.array([1, 2])),
    (np.array([2**64 - 1, 3], dtype=np.uint64), np.array([1, 2], dtype=np.uint64)),
    (np.array([1.5, np.nan]), np.array([np.inf, -0.0])),
    (np.array(["a", None], dtype=object), np.array(["b", "c"], dtype=object)),
    (np.arange(12.0)[::3], np.arange(12.0)[1:5]),  # overlapping views of one array
]


@pytest.mark.parametrize("x, y", LITERAL_OPERANDS)
def test_a_literal_of_arrays_is_numpys_array_of_them(x, y):
    result = evaluate_expression("[x, y]", {"x": x, "y": y})
    expected = np.array([x, y])
    if expected.dtype.kind == "i":
        expected = expected.astype(np.int64)
    assert result.dtype == expected.dtype and result.shape == expected.shape
    np.testing.assert_array_equal(result, expected)
