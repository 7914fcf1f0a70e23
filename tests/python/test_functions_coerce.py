"""float_vectorize and string_vectorize through the Python API, and the
reading of texts as numbers against pandas."""

import datetime
import math
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, example, given, strategies as st
from quorvel.core.datetime import Date, DateTime
import expression_testing as testing
from quorvel.sdk.engines.expression.interpreter import evaluate_expression
from quorvel.sdk.engines.expression.functions.base import float_vectorize, get_functions, string_vectorize, vectorize

F = get_functions()
NAN, INF = float("nan"), float("inf")


def same(result, expected):
    """Equal values, NaN equal to NaN, and the same array element type or scalar kind."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray) and result.dtype == expected.dtype and result.shape == expected.shape
        for a, b in zip(result.ravel().tolist(), expected.ravel().tolist()):
            same(a, b)
    elif isinstance(expected, float) and math.isnan(expected):
        assert isinstance(result, float) and math.isnan(result)
    else:
        assert result == expected and (expected is None) == (result is None)


def obj(*values):
    return np.array(values, dtype=object)


MIXED = obj("1.1", "2.0", 6, None, False, NAN, INF)


@pytest.mark.parametrize("value, default, expected", [
    (None, None, None), (None, 0.0, 0.0), (None, 2, 2.0),
    (10, None, 10), (10.5, None, 10.5), (True, None, 1), ("10.5", None, 10.5),
    ("True", None, None), ("abc", None, None), ("abc", 0.0, 0.0), ("None", 3, 3.0),
    (NAN, None, None), (INF, None, None), (NAN, 5, 5.0), (INF, 5, 5.0), (NAN, NAN, NAN), (INF, NAN, NAN),
    (np.array([], dtype=float), None, np.array([], dtype=float)),
    (np.array([], dtype=float), 0.0, np.array([], dtype=float)),
    (obj(None), None, obj(None)), (obj(None), 0.0, np.array([0.0])),
    (obj(*[None] * 5), 0.0, np.zeros(5)),
    (MIXED, None, obj(1.1, 2.0, 6.0, None, 0.0, None, None)),
    (MIXED, 5, np.array([1.1, 2.0, 6.0, 5.0, 0.0, 5.0, 5.0])),
    (obj(None, 5, False, NAN), None, obj(None, 5.0, 0.0, None)),
    (obj(None, 5, False, NAN), 7, np.array([7.0, 5.0, 0.0, 7.0])),
    (obj(None, 10, 10.5, True, "10.5", "abc"), None, obj(None, 10.0, 10.5, 1.0, 10.5, None)),
    (obj(None, 10, 10.5, True, "10.5", "abc"), 8, np.array([8.0, 10.0, 10.5, 1.0, 10.5, 8.0])),
    ([1, "2", None], 0, np.array([1.0, 2.0, 0.0])),
])
def test_float_vectorize_as_cast_float(value, default, expected):
    same(float_vectorize(np.array, True, default, value), expected)


@pytest.mark.parametrize("routine, args, expected", [
    (np.array, (INF,), INF),  # coerce_inf false: only NaN gets the default
    (np.nansum, (np.array([1, -2, 3.3]),), 1 - 2 + 3.3),
    (np.nancumsum, (np.array([1, 2, 3]),), np.array([1, 3, 6])),
    (np.square, (2,), 4),
    (np.square, (np.array([1, 2, 3]),), np.array([1, 4, 9])),
    (np.power, (2, 3), 8),
    (np.power, (np.array([1, 2, 3]), 2), np.array([1, 4, 9])),
    (np.square, (np.array([], dtype=float),), np.array([], dtype=float)),
    (np.power, (np.array([], dtype=float), 2), np.array([], dtype=float)),
    (np.round, (1.23456, 3), 1.235),
    (np.round, (1.25, 1), 1.2),
])
def test_float_vectorize_with_routines(routine, args, expected):
    result = float_vectorize(routine, False, None, *args)
    same(result, expected)
    if not isinstance(expected, np.ndarray):
        assert isinstance(result, np.generic)


def test_float_vectorize_passes_further_arguments_untouched():
    seen = []
    marker, options = object(), {"k": [1]}

    def routine(value, extra, **kwargs):
        seen.append((value, extra, kwargs))
        return np.float64(1.0)

    float_vectorize(routine, False, None, "2", marker, key=options)
    (value, extra, kwargs), = seen
    assert value == 2 and type(value) is np.int64
    assert extra is marker and kwargs["key"] is options


@pytest.mark.parametrize("routine, error", [
    (lambda value: np.str_("text"), TypeError),  # no number: numpy's isnan refuses it
    (lambda value: "text", AttributeError),  # no number of axes
    (lambda value: [value], AttributeError),
])
def test_float_vectorize_needs_numeric_array_results(routine, error):
    with pytest.raises(error):
        float_vectorize(routine, False, None, 1.0)


def test_float_vectorize_without_a_value():
    with pytest.raises(IndexError):
        float_vectorize(np.array, False, None)


DAY, MOMENT = Date(2023, 12, 3), DateTime(2023, 12, 3, 15, 30)


@pytest.mark.parametrize("value, default, expected", [
    (None, None, None), (None, "default", "default"), (123, None, "123"), (123.45, None, "123.45"),
    (False, None, "False"), (True, None, "True"), ("abc", None, "abc"),
    (DAY, None, "20231203"), (MOMENT, None, "20231203 15:30:00"),
    (np.array([], dtype=str), None, np.array([], dtype=str)),
    (np.array([], dtype=str), "default", np.array([], dtype=str)),
    (obj(None), None, obj(None)), (obj(None), "default", np.array(["default"])),
    ([1, 2, None, "abc", False, True, DAY, MOMENT], "default",
     np.array(["1", "2", "default", "abc", "False", "True", "20231203", "20231203 15:30:00"])),
])
def test_string_vectorize_as_cast_string(value, default, expected):
    same(string_vectorize(np.array, default, value), expected)


def host_texts(x):
    """numpy's array of str() of each element as its host value, in x's shape
    (numpy's astype(str) of floats writes its own digits, not Python's repr)."""
    texts = [str(v) for v in x.ravel().tolist()]
    return np.array(texts).reshape(x.shape) if texts else np.zeros(x.shape, dtype="<U1")


@given(st.one_of(
    st.lists(st.floats(width=64), max_size=30).map(lambda v: np.array(v, dtype=np.float64)),
    st.lists(st.integers(-2**63, 2**63 - 1), max_size=30).map(lambda v: np.array(v, dtype=np.int64)),
    st.lists(st.integers(0, 2**64 - 1), max_size=30).map(lambda v: np.array(v, dtype=np.uint64)),
    st.lists(st.booleans(), max_size=30).map(lambda v: np.array(v, dtype=bool)),
    st.lists(st.integers(-300, 300), max_size=30).map(lambda v: np.array(v, dtype=np.int16)),
), st.sampled_from(["flat", "strided", "2d", "0d"]))
@example(np.array([0.0, -0.0, INF, -INF, NAN, 1e16, 1e-5, 1e-4, 5e-324, -1.7976931348623157e308, 0.1]), "flat")
def test_the_text_form_of_a_bool_or_number_array_is_each_elements_str(x, layout):
    if layout == "strided":
        x = x[::-2]
    elif layout == "2d":
        x = np.concatenate([x, x]).reshape(2, -1).T
    elif layout == "0d":
        x = x[:1].reshape(()) if x.size else x
    same(evaluate_expression("cast_string(x)", {"x": x}), host_texts(x) if x.ndim else np.str_(host_texts(x)))


@pytest.mark.parametrize("value, expected", [
    ("hello", "HELLO"), (12345, "12345"), (False, "FALSE"), (None, None),
    (obj(None, "hello", " hello ", "123hello"), obj(None, "HELLO", " HELLO ", "123HELLO")),
    (obj("", 12345, False, True), np.array(["", "12345", "FALSE", "TRUE"])),
    (np.array([], dtype=str), np.array([], dtype=str)),
    (NAN, "NAN"),
    # Nested lists are numpy.array(value, dtype=object) at every depth; a ragged level stays as objects.
    ([[["a"]]], np.array([[["A"]]])), ([[["a", None]], [["b", "c"]]], np.array([[["A", None]], [["B", "C"]]], dtype=object)),
    ([["a"], ["b", "c"]], np.array(["['A']", "['B', 'C']"])),
    (np.array([[["ab", "c"]], [["d", "e"]]]), np.array([[["AB", "C"]], [["D", "E"]]])),
    # Typed arrays are read in place, each element as its host value's str().
    (np.array([-1, 7], dtype=np.int8), np.array(["-1", "7"])),
    (np.array([2**64 - 1, 3], dtype=np.uint64), np.array(["18446744073709551615", "3"])),
    (np.arange(6)[::-2], np.array(["5", "3", "1"])), (np.array([[True], [False]]), np.array([["TRUE"], ["FALSE"]])),
    (np.array([0.5, np.nan]), np.array(["0.5", "NAN"])), (np.array([], dtype=np.int64), np.array([], dtype="<U1")),
])
def test_string_vectorize_with_upper(value, expected):
    same(string_vectorize(np.char.upper, None, value), expected)


def echo(*args, **kwargs):
    return f"{[str(a) for a in args]}|{sorted(kwargs.items())}"


@pytest.mark.parametrize("value, kwargs, default, expected", [
    ([1], {"kw1": 1, "kw2": 2}, None, ["['1']|[('kw1', 1), ('kw2', 2)]"]),
    (np.array([0.0]), {"k": 3}, None, ["['0.0']|[('k', 3)]"]),
    (["2", "3"], {"k": 4}, None, ["['2']|[('k', 4)]", "['3']|[('k', 4)]"]),
    ([Date(2023, 7, 4)], {}, None, ["['20230704']|[]"]),
    ([DateTime(2023, 7, 4, 1, 2, 3)], {}, None, ["['20230704 01:02:03']|[]"]),
    ([1, None], {}, "default", ["['1']|[]", "default"]),
])
def test_string_vectorize_with_a_vectorized_routine(value, kwargs, default, expected):
    result = string_vectorize(vectorize(echo), default, value, **kwargs)
    assert result.tolist() == expected


def test_string_vectorize_rows_reach_the_routine_whole():
    rows = []

    def record(row, x=None):
        rows.append((row, x))
        return "ok"

    string_vectorize(vectorize(record), None, [np.array([0.0])], x=0)
    ((row, x),) = rows
    assert row.dtype == np.dtype("<U3") and row.tolist() == ["0.0"] and x == 0


def test_string_vectorize_needs_the_input_shape_where_there_is_a_none():
    with pytest.raises(IndexError):
        string_vectorize(lambda texts: np.array(["a", "b", "c"]), "d", [None, "x"])


# --- Defaults that are zero-dimensional arrays -----------------------------------------
# numpy writes a 0-d default through the mask as its element; the element type
# follows the default as it is (a 0-d text array is no host text). Each
# expected value is the wrappers' last step done by numpy itself.

ZERO_D_DEFAULTS = [np.array("zz"), np.array("a\x00"), np.array(5), np.array(7, dtype=np.uint64), np.array(2.5),
                   np.array(True), np.array(None, dtype=object)]


def numpy_put(result, mask, default, astype):
    out = np.asarray(result).astype(astype)
    out[mask] = default
    return out


def float_astype(default):
    try:
        np.isnan(default)
    except TypeError:
        return object
    return float


def same_items(result, expected):
    same(result, expected)
    items = result.tolist() if isinstance(result, np.ndarray) else [result]
    wanted = expected.tolist() if isinstance(expected, np.ndarray) else [expected]
    assert [type(e) for e in items] == [type(e) for e in wanted]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("default", ZERO_D_DEFAULTS, ids=repr)
def test_a_0d_default_is_written_as_its_element(default):
    texts, mask = obj("a", None, "b"), np.array([False, True, False])
    expected = numpy_put(np.char.upper(np.array(["a", "None", "b"])).astype(object), mask, default, object)
    same_items(string_vectorize(np.char.upper, default, texts), expected)
    same_items(string_vectorize(np.char.upper, default, None), numpy_put(["NONE"], [True], default, object)[0])
    same_items(F["cast_string"](texts, default), numpy_put(np.array(["a", "None", "b"]), mask, default, object))
    numbers = np.array([-1.0, 4.0, np.inf])
    expected = numpy_put(np.sqrt(numbers), [True, False, True], default, float_astype(default))
    same_items(float_vectorize(np.sqrt, True, default, numbers), expected)
    same_items(float_vectorize(np.sqrt, True, default, -1.0),
               numpy_put([np.nan], [True], default, float_astype(default))[0])


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_a_0d_datetime64_default_is_written_as_its_date():
    # The engine reads datetime64 as its dates: a 0-d one as its scalar.
    day = np.datetime64("2024-01-31", "D")
    for call in (lambda d: string_vectorize(np.char.upper, d, obj("a", None)),
                 lambda d: F["cast_string"](obj("a", None), d),
                 lambda d: float_vectorize(np.sqrt, True, d, np.array([-1.0, 4.0]))):
        expected = call(day)
        assert expected.dtype == object and Date(2024, 1, 31) in expected.tolist()
        assert call(np.array(day)).tolist() == expected.tolist()


# --- Texts as numbers, against pandas.to_numeric(errors="coerce") --------------------------
# The engine reads as pandas 3 does. Earlier pandas (the test extra allows 2.3
# on) differs in a few readings, which coerced_numeric() holds to pandas 3's:
# - a plain number text reads as Python's float() does in pandas 3; before it,
#   one whose exponent is past the float range ("1e400", "0e+400") reads as
#   NaN, and one of more digits than uint64 holds is not correctly rounded;
# - a lone object that is no scalar (a dict, an empty sized object) comes back
#   unchanged before pandas 3, which refuses it (ValueError);
# - an object array holding a Decimal that cannot be hashed comes back
#   unchanged before pandas 3, which raises the hash's TypeError.
PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3
PLAIN_NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
ASCII_BLANKS = " \t\n\r\x0b\x0c"


def read_as_pandas_3(item, reading):
    """pandas 3's reading of one item, where an earlier pandas read it as `reading`."""
    if PANDAS_3 or not isinstance(item, (str, bytes)) or not isinstance(reading, float):
        return reading
    text = (item.decode("utf-8", "replace") if isinstance(item, bytes) else item).strip(ASCII_BLANKS)
    return np.float64(float(text)) if PLAIN_NUMBER.fullmatch(text) else reading


def coerced_numeric(value):
    """pandas.to_numeric(value, errors="coerce") as pandas 3 gives it."""
    theirs = pd.to_numeric(value, errors="coerce")
    if PANDAS_3:
        return theirs
    if isinstance(value, np.ndarray):
        if theirs is value:
            return theirs
        fixed = [read_as_pandas_3(item, reading) for item, reading in zip(value.tolist(), theirs.tolist())]
        return np.array(fixed, dtype=theirs.dtype)
    if theirs is value and not pd.api.types.is_scalar(value):
        raise ValueError("Buffer has wrong number of dimensions (expected 1, got 0)")
    return read_as_pandas_3(value, theirs)


# Known differences from pandas 3, all here:
# - after a leading "+", pandas reads long digit strings without correct rounding
#   and accepts blanks after the exponent marker ("+5e 3" is 5000.0); the engine
#   reads such texts as Python's float() does.
# - an object array mixing ints with floats of integral value: pandas keeps int64
#   when an int comes first ([3, 1.0] but not [1.0, 3]); the engine gives float64.


number_like = st.builds(
    lambda sign, digits, point, fraction, exponent, pad_left, pad_right: (
        pad_left + sign + digits + point + fraction + exponent + pad_right),
    st.sampled_from(["", "+", "-"]), st.text("0123456789", max_size=20), st.sampled_from(["", ".", ","]),
    st.text("0123456789", max_size=8), st.sampled_from(["", "e5", "E-3", "e+400", "e-400", "e"]),
    st.sampled_from(["", " ", "\t", "\n", "\x0b", "\xa0"]), st.sampled_from(["", " ", "\r\n", "\x1c"]),
)
special = st.builds(lambda sign, word: sign + word, st.sampled_from(["", "+", "-", " "]),
                    st.sampled_from(["inf", "INF", "Infinity", "iNfInItY", "nan", "NaN", "infinit", "na", "1"]))
texts = st.one_of(number_like, special, st.text(max_size=10), st.text("0123456789.eE+- ", max_size=12))


@given(texts)
@example("18446744073709551615")
@example("9223372036854775807")
@example("-9223372036854775808")
@example("0.1e-2")
@example("１２")
@example("1e+400")
@example("0e+400")
@example("-1e400")
@example("1e-400")
def test_text_reading_agrees_with_pandas(text):
    ours = testing.to_numeric(text)
    theirs = coerced_numeric(text)
    if text.strip().startswith("+") and ours != theirs and not np.isnan(theirs):
        # pandas' own reading after a "+" is not correctly rounded and takes
        # blanks after the exponent marker: hold to Python's float().
        assert type(ours) is type(theirs), (text, ours, theirs)
        try:
            python = float(text.strip())
        except ValueError:
            assert np.isnan(ours), (text, ours, theirs)
        else:
            assert ours == python, (text, ours, theirs)
    else:
        assert type(ours) is type(theirs), (text, ours, theirs)
        assert (np.isnan(ours) and np.isnan(theirs)) or ours == theirs, (text, ours, theirs)


def same_array_reading(items, ours, theirs):
    """pandas' array of the items, but where pandas keeps int64 for ints
    beside floats, or beside a whole Decimal (read after an int as an int):
    the values agree, ours is float64."""
    mixes_ints_and_floats = (any(type(i) is int for i in items) and any(type(i) is float for i in items))
    whole_decimal_after_int = any(isinstance(b, Decimal) and b.is_finite() and b == b.to_integral_value()
                                  and any(type(a) is int for a in items[:k]) for k, b in enumerate(items))
    if not ((mixes_ints_and_floats or whole_decimal_after_int) and theirs.dtype == np.int64
            and ours.dtype == np.float64):
        assert ours.dtype == theirs.dtype, (items, ours, theirs)
    np.testing.assert_array_equal(ours, theirs)


@given(st.lists(st.one_of(texts, st.integers(-2 ** 63, 2 ** 63 - 1), st.floats(), st.booleans(), st.none()),
                min_size=1, max_size=6))
def test_text_arrays_read_as_pandas_reads_them(items):
    # the known differences of the scalar comparison above
    assume(not any(isinstance(i, str) and i.strip().startswith("+") for i in items))
    ours = testing.to_numeric(np.array(items, dtype=object))
    theirs = coerced_numeric(np.array(items, dtype=object))
    same_array_reading(items, ours, theirs)


# --- Other objects as numbers, against pandas.to_numeric(errors="coerce") ------------------
# Known differences: a complex number (pandas makes a complex array, the engine
# has no complex element type) and a bytearray or memoryview on its own (which
# pandas reads as the array of its bytes).


class FloatLike:
    """A number to Python's number protocol, but no numbers.Number."""

    def __float__(self):
        return 3.0


class EmptySized:
    def __len__(self):
        return 0


class Unhashable:
    __hash__ = None


OBJECT_KINDS = [
    Decimal("2"), Decimal("2.5"), Decimal("-0"), Decimal("NaN"), Decimal("-Infinity"), Decimal("1e400"),
    Decimal("-1e-400"), Decimal("12345678901234567890.5"), Fraction(1, 3), Fraction(4), (1, 2), (), [], [1],
    {}, set(), frozenset(), b"1.5", b" 7 ", b"-5", b"18446744073709551615", b"1e5", b"abc", b"", b"1\x002",
    b"\xa01", np.bytes_(b"5"), bytearray(b"2"), memoryview(b"7"), datetime.timedelta(1),
    datetime.date(2024, 1, 1), datetime.time(1), np.timedelta64(5, "s"), FloatLike(), EmptySized(),
    Unhashable(), object(),
]


def pandas_or_error(read):
    try:
        return read()
    except Exception as error:  # the error itself is compared
        return type(error)


def same_reading(ours, theirs):
    if isinstance(theirs, type):
        assert ours is theirs
    elif isinstance(theirs, np.ndarray):
        assert isinstance(ours, np.ndarray) and ours.dtype == theirs.dtype
        np.testing.assert_array_equal(ours, theirs)
        assert np.signbit(ours.astype(float)).tolist() == np.signbit(theirs.astype(float)).tolist()
    else:
        assert type(ours) is type(theirs) and (ours == theirs or (ours != ours and theirs != theirs))


@pytest.mark.parametrize("value", OBJECT_KINDS, ids=[f"{type(v).__name__}-{k}" for k, v in enumerate(OBJECT_KINDS)])
def test_other_objects_read_as_pandas_reads_them(value):
    """In an object array (with a float beside it and alone) and on its own."""
    for items in ([value, 1.0], [value], [None, value, 2]):
        x = np.empty(len(items), dtype=object)
        for k, item in enumerate(items):
            x[k] = item
        theirs = pandas_or_error(lambda: coerced_numeric(x))
        same_reading(pandas_or_error(lambda: testing.to_numeric(x)), theirs)
    if not isinstance(value, (bytearray, memoryview)):
        theirs = pandas_or_error(lambda: coerced_numeric(value))
        same_reading(pandas_or_error(lambda: testing.to_numeric(value)), theirs)


def test_a_decimal_that_cannot_be_hashed_fails_as_pandas_fails():
    x = obj(Decimal("1"), Decimal("sNaN"))
    if PANDAS_3:
        with pytest.raises(TypeError, match="signaling NaN"):
            pd.to_numeric(x, errors="coerce")
    with pytest.raises(TypeError, match="signaling NaN"):
        testing.to_numeric(x)
    with pytest.raises(TypeError, match="signaling NaN"):
        F["cast_float"](x)


decimals = st.decimals(allow_nan=False) | st.sampled_from([Decimal("NaN"), Decimal("-NaN"), Decimal("Infinity")])
number_bytes = number_like.filter(lambda t: not t.strip().startswith("+")).map(lambda t: t.encode("utf-8"))


@given(st.lists(st.one_of(decimals, number_bytes, st.fractions(), st.none(), st.floats(), st.booleans(),
                          st.integers(-2 ** 63, 2 ** 63 - 1)), min_size=1, max_size=6))
@example([0, Decimal("0")])
def test_object_arrays_of_decimals_and_bytes_read_as_pandas_reads_them(items):
    # pandas reads a whole fraction after an int as an int ([0, Fraction(1)]
    # gives [0, 1], [Fraction(1)] alone NaN): a quirk of its conversion that
    # is not copied.
    assume(not any(isinstance(b, Fraction) and b.denominator == 1 and any(type(a) is int for a in items[:k])
                   for k, b in enumerate(items)))
    ours = testing.to_numeric(obj(*items))
    theirs = coerced_numeric(obj(*items))
    same_array_reading(items, ours, theirs)


@pytest.mark.parametrize("values", [
    [Decimal("2"), Decimal("1"), Decimal("2.5")],
    [Decimal("2"), None, Decimal("NaN"), Decimal("-1.25"), 3, "4.5", b"0.5"],
    [Decimal("1e400"), Decimal("-3")],
    [Fraction(1, 2), Decimal("0.5"), b"x"],
])
@pytest.mark.parametrize("formula, steps", [
    ("cast_float(x)", lambda v: v),
    ("cast_float(x, 0)", lambda v: np.where(np.isfinite(v), v, 0.0)),
    ("sum(x)", np.nansum), ("max(x)", np.nanmax), ("mean(x)", np.nanmean), ("min(x)", np.nanmin),
    ("cumsum(x)", np.nancumsum),
])
def test_object_columns_of_decimals_compute_as_their_numbers(values, formula, steps):
    """Each function's numbers are pandas' reading of the column; NaN and infinity then
    give the function's default as they do for a float column of the same numbers."""
    x = obj(*values)
    numbers = pd.to_numeric(x, errors="coerce").astype(float)
    got = evaluate_expression(formula, {"x": x})
    same_as_floats = evaluate_expression(formula, {"x": numbers})
    np.testing.assert_array_equal(np.asarray(got, dtype=object), np.asarray(same_as_floats, dtype=object))
    if formula != "cast_float(x)" and np.isfinite(numbers).all():
        np.testing.assert_allclose(np.asarray(got, dtype=float), steps(numbers))
