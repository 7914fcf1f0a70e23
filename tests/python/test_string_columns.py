"""Text routines, comparisons and date functions over text as callers hand it
over: padded `<U` arrays (texts shorter than the width), pandas' object
columns of str (read in place), views and 0-d arrays. Each result must be
what the element-by-element reading gives (str() of each item, the width of
the longest), what the same texts give as a full-width `<U` array, or what
numpy's and Python's own operations give."""

import ctypes
import enum
import re
import sys
import threading
import time

import expression_testing as testing
import numpy as np
import pandas as pd
import pytest
from conftest import SHARE
from expression import Expression
from hypothesis import assume, given
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import date as dates
from quorvel.sdk.engines.expression.functions import logic
from quorvel.sdk.engines.expression.functions import string as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

# Any code point: lone surrogates, characters beyond the BMP, NUL (inner and
# trailing), blanks; texts of every kind of Python str (1, 2 and 4 bytes).
CHARS = st.one_of(st.sampled_from("ab AZ\t\x00ß\u0130é\ud800\udfff\U0001F600\U00010400"),
                  st.characters(max_codepoint=0x10FFFF, exclude_categories=("Cn",)))
TEXTS = st.lists(st.text(CHARS, max_size=8), min_size=1, max_size=8)

ROUTINES = [
    ("upper", ()), ("lower", ()), ("title", ()), ("capitalize", ()), ("swapcase", ()), ("str_len", ()),
    ("strip", ()), ("lstrip", ()), ("rstrip", ()), ("find", ("a",)), ("rfind", ("b", 1)), ("startswith", ("a",)),
    ("endswith", ("Z",)), ("is_alpha", ()), ("is_space", ()), ("is_digit", ()), ("is_upper", ()),
    ("replace", ("a", "xy")), ("replace", ("a", None)), ("center", (7, "*")), ("zfill", (5,)), ("expand_tabs", (3,)),
    ("str_slice", (1, 4)),
]


def column(texts):
    """The object array pandas hands over for a text column."""
    return pd.Series(texts, dtype=object).to_numpy()


def call(name, value, args):
    return getattr(m, "func_" + name)(value, *args)


def same(actual, expected):
    if isinstance(expected, np.ndarray):
        assert isinstance(actual, np.ndarray) and actual.dtype == expected.dtype, (actual, expected)
        assert actual.shape == expected.shape and actual.tolist() == expected.tolist()
    else:
        assert type(actual) is type(expected) and actual == expected


# A str subclass with a str() of its own: read by its characters on every
# road; an object array holding one, read under testing.items_by_value, is
# read element by element, through every item's value.
Sub = type("Sub", (str,), {"__str__": lambda self: str.__str__(self)})


class Odd(enum.StrEnum):
    """A str subclass whose text is its own: read in place as that text."""
    T = "t3"


class Level(enum.IntEnum):
    """An int subclass: numpy's astype(str) gives it int64's width, 21."""
    ONE = 1


def element_by_element(name, texts, args):
    """The routine over an object array that the in-place reading does not
    take (one more item, a str subclass), without that item's result."""
    array = np.empty(len(texts) + 1, dtype=object)
    array[:-1] = texts
    array[-1] = Sub("")
    return testing.items_by_value(call, name, array, args)[:-1]


@pytest.mark.parametrize("name, args", ROUTINES)
@given(texts=TEXTS, pad=st.integers(0, 70))
def test_columns_and_padded_arrays_read_as_before(name, args, texts, pad):
    same(call(name, column(texts), args), element_by_element(name, texts, args))
    same(call(name, column(texts)[::-1], args), element_by_element(name, texts[::-1], args))
    assume(not any(t.endswith("\x00") for t in texts))  # a <U array drops trailing NULs
    full = np.array(texts)
    padded = np.array(texts, dtype=f"<U{max(full.itemsize // 4 + pad, 1)}")
    same(call(name, padded, args), call(name, full, args))
    same(call(name, padded[::2], args), call(name, full[::2], args))
    same(call(name, padded.reshape(1, -1)[:, ::-1], args), call(name, full.reshape(1, -1)[:, ::-1], args))


@pytest.mark.parametrize("name, args, method", [
    ("str_len", (), len),
    ("find", ("a",), lambda t: t.find("a")),
    # the search text is numpy's operand, whose trailing NULs it drops
    ("rfind", ("a\x00",), lambda t: t.rfind("a")),
    ("rfind", ("\x00",), lambda t: t.rfind("")),
    ("startswith", ("\U0001F600",), lambda t: t.startswith("\U0001F600")),
    ("endswith", ("\ud800",), lambda t: t.endswith("\ud800")),
    ("is_alpha", (), str.isalpha),
    ("is_space", (), str.isspace),
])
@given(texts=TEXTS)
def test_columns_agree_with_pythons_str_methods(name, args, method, texts):
    # A text array element has no trailing NULs: the column reads each str so.
    expected = [method(t.rstrip("\x00")) for t in texts]
    assert call(name, column(texts), args).tolist() == expected


@given(texts=TEXTS, pad=st.integers(0, 40))
def test_is_empty_of_columns_and_padded_arrays(texts, pad):
    slow = np.array(texts + [np.str_("")], dtype=object)
    same(logic.func_is_empty(column(texts)), logic.func_is_empty(slow)[:-1])
    same(logic.func_is_empty(column(texts)[::-2]), logic.func_is_empty(slow[:-1][::-2]))
    full = np.array(texts)
    padded = np.array(texts, dtype=f"<U{max(full.itemsize // 4 + pad, 1)}")
    same(logic.func_is_empty(padded), logic.func_is_empty(full))
    same(logic.func_is_empty(padded[::-1]), np.array([t.rstrip("\x00") == "" for t in texts[::-1]]))


@pytest.mark.parametrize("texts", [["x\x00", "\x00", "y\x00z"], ["a\x00\x00"], ["", ""]])
def test_trailing_nuls_of_a_column_count_in_its_width(texts):
    same(m.func_upper(column(texts)), element_by_element("upper", texts, ()))
    assert m.func_upper(column(texts)).dtype == np.dtype(f"<U{max(max(map(len, texts)), 1)}")


@pytest.mark.parametrize("items", [
    ["ab", None, "c"],
    ["ab", 5, 2.5, True],
    ["ab", np.str_("cd"), "e"],
    [type("Text", (str,), {})("sub"), "ab"],
    [["nested"], "ab"],
])
@pytest.mark.parametrize("name, args", [("upper", ()), ("str_len", ()), ("strip", ()), ("find", ("b",)),
                                        ("zfill", (4,))])
def test_object_arrays_of_other_items_give_what_their_lists_give(items, name, args):
    array = np.empty(len(items), dtype=object)
    array[:] = items
    try:
        expected = call(name, items, args)
    except Exception as error:  # noqa: BLE001 - the same failure either way
        with pytest.raises(type(error)):
            call(name, array, args)
        return
    same(call(name, array, args), expected)


NARROW_FLOATS = st.one_of(st.floats(width=32).map(np.float32), st.floats(width=16).map(np.float16))


@given(items=st.lists(st.one_of(NARROW_FLOATS, st.sampled_from(["a.b", "c"])), min_size=1, max_size=8))
def test_floats_of_narrower_types_are_written_as_numpy_writes_them(items):
    """np.float32 and np.float16 scalars, and such items of a column, are
    written in their own type's shortest digits on every road that reads a
    text ("1.1", not "1.100000023841858"), as numpy's astype(str) writes them."""
    array = np.empty(len(items), dtype=object)
    array[:] = items
    texts = array.astype(str).tolist()
    assert m.func_cast_string(array).tolist() == texts
    assert m.func_upper(array).tolist() == [t.upper() for t in texts]
    assert m.func_str_len(array).tolist() == [len(t) for t in texts]
    assert m.func_join(array, ",") == ",".join(texts)
    assert [p.tolist() for p in m.func_split(array, ".")] == [t.split(".") for t in texts]
    assert m.func_str_normalize(array).tolist() == texts
    engine = Expression()
    for item, text in zip(items, texts):
        assert engine.solve("cast_string(x)", {"x": item}) == text
        assert engine.solve('str_concat(x, "!")', {"x": item}) == text + "!"


# One element of each kind a column read in place holds besides str, None
# and NaN, at the start and past the first block read: every routine gives
# what the element-by-element reading gives, and a text it leaves as it was
# is the caller's own str where the result is objects (None among them).
ODD = [np.float64("nan"), np.float32("nan"), np.str_("t3\x00"), 7, True, None, Odd.T, b"B2\x00"]
ODD_IDS = ["numpy NaN", "numpy float32 NaN", "numpy text", "int", "bool", "None", "StrEnum member", "bytes"]


# Where the odd element lies: in the first block read and again later, or
# only in the last block, after the results of all before it are made.
@pytest.mark.parametrize("places", [(1, 1300), (1499,)], ids=["early", "last"])
@pytest.mark.parametrize("odd", ODD, ids=ODD_IDS)
@pytest.mark.parametrize("name, args", ROUTINES)
def test_a_column_with_an_odd_element_reads_as_element_by_element(name, args, odd, places):
    texts = [["alpha", " b ", "", "gamma\x00", "\u00fcn\u00ef", "x\U0001F600", "a long text past eight"][k % 7]
             for k in range(1500)]
    for k in places:
        texts[k] = odd
    array = column(texts)
    result = call(name, array, args)
    same(result, element_by_element(name, texts, args))
    if result.dtype == object:
        for got, item in zip(result, array):
            if type(item) is str and got == item:
                assert got is item
            assert type(got) in (str, int, bool, type(None)), got  # a StrEnum member's text as numpy's str of it


# numpy's text array of a column is as wide as its widest item's text by
# numpy's rule: a numpy number by its type (np.float64 32 wide, np.int8 4,
# complex 64, a duration 21), an int subclass as int64 (21), a Python scalar
# or a text by its own length; a case map that grows a text is cut there, on
# every road.
WIDTH_ITEMS = [np.float64(0.5), 0.5, np.int64(1), 7, np.uint64(2), np.bool_(True), True, np.float32(0.5),
               np.int8(-1), np.uint8(2), np.int16(3), np.uint16(4), np.int32(5), np.uint32(6),
               np.str_("ab"), Odd.T, b"i\x00", np.bytes_(b"ss"), Level.ONE, np.complex128(1j), np.complex64(2),
               np.timedelta64(1, "D")]
GROWING = st.lists(st.one_of(st.text(st.sampled_from("aßİΐﬃ"), max_size=6), st.sampled_from(WIDTH_ITEMS)),
                   min_size=1, max_size=6)


@given(items=GROWING, name=st.sampled_from(["upper", "lower", "swapcase", "title", "capitalize"]),
       none=st.booleans())
def test_case_maps_of_a_column_are_cut_at_numpys_width_of_its_text(items, name, none):
    array = np.empty(len(items) + none, dtype=object)
    array[:len(items)] = items
    # None is read as its str(), in the width too, and given back as None.
    expected = getattr(np.char, name)(array.astype(str)).tolist()[:len(items)] + [None] * none
    assert call(name, array, ()).tolist() == expected
    assert evaluate_expression(f"{name}(x)", {"x": array}).tolist() == expected
    if not any(isinstance(item, bytes) for item in items):  # solve refuses bytes
        assert Expression().solve(f"{name}(x)", {"x": array}) == expected
    # Read through the elements' values (one more item the in-place reading does not take).
    assert element_by_element(name, list(array), ()).tolist() == expected


# A slice and a normal form are Python's, over numpy's text of each element:
# trailing NULs go before them, and a NUL they leave last stays.
@pytest.mark.parametrize("formula, items, expected", [
    ("str_slice(x, 0, 3)", ["ab\x00c", None], ["ab\x00", None]),
    ("str_slice(x, 0, 3)", ["ab\x00", None, "abcd"], ["ab", None, "abc"]),
    ("str_normalize(x)", ["e\x00\u0301", None], ["e\x00", None]),
    ("str_normalize(x)", ["e\u0301\x00", None], ["e", None]),
])
def test_a_slice_or_normal_form_keeps_the_nul_it_leaves_last(formula, items, expected):
    x = column(items)
    assert Expression().solve(formula, {"x": x}) == expected
    assert evaluate_expression(formula, {"x": x}).tolist() == expected


def unready_str(text):
    """A str made as old C extensions make one: of wide characters, filled after."""
    make = ctypes.pythonapi.PyUnicode_FromUnicode
    make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t]
    units = ctypes.pythonapi.PyUnicode_AsUnicode
    units.restype, units.argtypes = ctypes.POINTER(ctypes.c_wchar), [ctypes.py_object]
    with pytest.warns(DeprecationWarning):
        made = make(None, len(text))
    data = units(made)
    for k, c in enumerate(text):
        data[k] = c
    return made


# Bytes among texts, as numpy reads such a column: the text routines take
# numpy's astype(str) of it (ASCII decoded, on the in-place road and element by
# element alike), a comparison compares the objects (b"12" == "12" is False),
# and a byte past ASCII raises the codec's error, as numpy's cast does.
BYTES_COLUMN = [["ab", b"12", "x"], ["ab", b"12", "x", Sub("")], [b"", "ab", np.bytes_(b"1 ")]]


@pytest.mark.parametrize("items", BYTES_COLUMN, ids=["in place", "element by element", "empty and numpy's"])
@pytest.mark.parametrize("formula, numpy", [
    ("upper(x)", lambda o: np.char.upper(o.astype(str))),
    ("strip(x)", lambda o: np.char.strip(o.astype(str))),
    ("str_len(x)", lambda o: np.char.str_len(o.astype(str))),
    ('startswith(x, "1")', lambda o: np.char.startswith(o.astype(str), "1")),
    ("cast_string(x)", lambda o: o.astype(str)),
    ('join(x, ",")', lambda o: ",".join(o.astype(str).tolist())),
    ('split(x, "1")', lambda o: [t.split("1") for t in o.astype(str).tolist()]),
    ('x == "12"', lambda o: o == "12"),
    ('x != "12"', lambda o: o != "12"),
    ('is_in(x, ["12", "ab"])', lambda o: np.array([v in {"12", "ab"} for v in o])),
])
def test_bytes_in_a_column_read_as_numpy_reads_them(items, formula, numpy):
    o = np.empty(len(items), dtype=object)
    o[:] = items
    expected = numpy(o)
    by_value = any(isinstance(item, Sub) for item in items)
    result = (testing.items_by_value(evaluate_expression, formula, {"x": o}) if by_value
              else evaluate_expression(formula, {"x": o}))
    if formula.startswith("split"):
        assert [p.tolist() for p in result] == expected
    elif isinstance(expected, str):
        assert result == expected
    else:
        assert result.tolist() == expected.tolist()


@pytest.mark.parametrize("formula", ["upper(x)", "str_len(x)", "cast_string(x)", 'join(x, ",")', "lower(flip(x))"])
@pytest.mark.parametrize("items", [["ab", b"1\xff", None], [b"\x80"]])
def test_bytes_past_ascii_raise_numpys_decoding_error(formula, items):
    o = np.empty(len(items), dtype=object)
    o[:] = items
    with pytest.raises(UnicodeDecodeError) as numpy_error:
        o.astype(str)
    with pytest.raises(UnicodeDecodeError, match=re.escape(str(numpy_error.value))):
        evaluate_expression(formula, {"x": o})


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="every str is ready from 3.12")
@pytest.mark.parametrize("formula", ['x == "abc"', "str_len(x)", "upper(x)", "sort(x)", "x", "unique(x)",
                                     'is_in(x, ["abc"])', "first(x)"])
def test_a_str_not_yet_ready_reads_as_its_text(formula):
    expected = Expression().solve(formula, {"x": column(["abc", "x", None])})
    assert Expression().solve(formula, {"x": column([unready_str("abc"), "x", None])}) == expected
    assert Expression().solve(formula, {"x": column([unready_str("ß\U0001F600"), "x"])}) == \
        Expression().solve(formula, {"x": column(["ß\U0001F600", "x"])})


@pytest.mark.parametrize("formula", ["strip(x)", 'str_normalize(x, "NFKD")', 'replace(x, "q", "z")',
                                     "str_slice(x, 0, 30)", "lower(x)"])
def test_texts_a_routine_leaves_as_they_were_are_the_callers_own(formula):
    x = column(["alpha", None, "beta gamma", "a long text past eight", float("nan"), "\u00fc\u0308"])
    result = Expression().solve(formula, {"x": x})
    assert result == Expression()._solve(formula, {"x": x})
    kept = [got is item for got, item in zip(result, x) if type(item) is str and got == item]
    assert kept and all(kept)


def test_python_code_the_formula_runs_sees_the_column_in_its_order():
    """A logging handler that writes into a column, run by a date function
    before the column is read: every call gives what the formula's order
    gives, whatever ran before it."""
    import logging

    x = column([f"alpha-{i}" for i in range(6)]).copy()  # pandas hands out a read-only view
    d = column(["not a date"] * 6)

    class Rewrite(logging.Handler):
        def emit(self, record):
            x[0] = "CHANGED"

    handler = Rewrite()
    logging.getLogger("quorvel").addHandler(handler)
    try:
        engine = Expression()
        for formula, first in [('concatenate(get_year(d), upper(x))', "CHANGED"),
                               ('concatenate(get_year(d), x == "CHANGED")', True)]:
            results = []
            for _ in range(3):
                x[0] = "alpha-0"
                results.append(engine.solve(formula, {"x": x, "d": d}))
            assert results[0][6] == first
            assert results[1] == results[0] and results[2] == results[0]
    finally:
        logging.getLogger("quorvel").removeHandler(handler)


# pandas' missing values among the texts: None, NaN, and floats a column of
# mixed items holds; columns mostly missing as well.
MISSING = st.one_of(st.none(), st.just(float("nan")), st.floats(allow_nan=False, width=32))
WITH_MISSING = st.lists(st.one_of(st.text(CHARS, max_size=8), MISSING), min_size=1, max_size=8)


def outcome(f):
    """f()'s result, or its error's type and text."""
    try:
        return f()
    except Exception as error:  # noqa: BLE001 - the same failure either way
        return type(error), str(error)


def strided(array):
    """The same items in a layout the in-place reading does not take."""
    return np.repeat(array, 2, axis=-1)[..., ::2]


@pytest.mark.parametrize("name, args", ROUTINES)
@given(items=WITH_MISSING)
def test_columns_with_missing_values_read_as_element_by_element(name, args, items):
    for array in (column(items), column(items).reshape(1, -1), column(items + ["ab"] * len(items))):
        actual, expected = outcome(lambda: call(name, array, args)), outcome(lambda: call(name, strided(array), args))
        if isinstance(expected, np.ndarray):
            same(actual, expected)
        else:
            assert actual == expected


@given(items=WITH_MISSING, delimiter=st.text(CHARS, max_size=2))
def test_join_of_a_column_is_pythons_join_of_its_texts(items, delimiter):
    """The joined text is made at the narrowest kind its characters fit, as
    Python's join makes it (a wider delimiter that is never written widens
    nothing), and reads as that text where the formula goes on with it."""
    texts = [str(t) if isinstance(t, float) else t or "" for t in items]
    engine = Expression()
    for array, order in ((column(items), texts), (column(items)[::-1], texts[::-1]),
                         (column(items * 300), texts * 300), (np.array(texts), texts)):
        want = delimiter.join(t.rstrip("\x00") for t in order)
        joined = m.func_join(array, delimiter)
        # A str of a wider kind than its characters need compares unequal, or
        # is larger; one read as UTF-8 (the delimiter itself, handed back)
        # keeps that form too.
        assert type(joined) is str and joined == want
        cached = len(want.encode("utf-8", "surrogatepass")) + 1
        assert sys.getsizeof(joined) in (sys.getsizeof(want), sys.getsizeof(want) + cached)
        variables = {"s": array, "d": delimiter, "w": want}
        assert engine.solve('str_len(join(s, d) + "|")', variables) == len(want) + 1
        assert engine.solve('join(s, d) + "|"', variables) == want + "|"
        assert engine.solve("join(s, d) == w", variables) is True


@pytest.mark.parametrize("formula", ['s == "beta"', 's != "nan"', '"None" == s', 's < "b"', "is_empty(s)", "s",
                                     'regex(s, "[a-z]+")', 'upper(flip(s))', 'flip(s) == "beta"',
                                     'is_empty(flip(s))', 'regex(flip(s), "[a-z]+")', 'str_len(flip(s))',
                                     # a routine over the column another made: its width is of those results
                                     'upper(strip(s))', 'upper(lstrip(flip(s)))', 'str_len(rstrip(s))',
                                     'upper(str_slice(s, 1, 3))'])
@given(items=WITH_MISSING)
def test_formulas_over_columns_with_missing_values(formula, items):
    engine = Expression()
    words = column(items + ["beta", "None", "nan"])
    expected = outcome(lambda: engine.solve(formula, {"s": strided(words)}))
    assert repr(outcome(lambda: engine.solve(formula, {"s": words}))) == repr(expected)


@pytest.mark.parametrize("formula", ['dates_diff(s, "20300101")', 'dates_diff("20300101", flip(s))',
                                     'dates_diff(s, flip(s))', 'dates_diff(flip(s), "20300101", "B")'])
@given(items=st.lists(st.sampled_from(["20240131", "20000229", "19991231", None, float("nan"), 2.5]), min_size=1,
                      max_size=8))
def test_dates_diff_over_columns_with_missing_values(formula, items):
    engine = Expression()
    words = column(items)
    expected = outcome(lambda: engine.solve(formula, {"s": strided(words)}))
    assert repr(outcome(lambda: engine.solve(formula, {"s": words}))) == repr(expected)


def test_a_column_is_read_where_it_lies_until_its_items_go_back():
    # As a numpy view: a change made in the meantime is what goes back, the
    # caller's own objects; a resize behind numpy's check is refused.
    items = ["ab", "a text past eight bytes", "c", "\u03b1\u03b2", "abcdefgh", None, float("nan")]
    s = column(items).copy()
    rewritten = ["AB", "another text, just as long", "c", "\u03b1\u03b3", "ABCDEFGH", "x", "y"]

    def rewrite():
        s[:] = rewritten

    result = testing.roundtrip_after(s, rewrite)
    assert result.tolist() == rewritten and all(r is t for r, t in zip(result, s))
    s = column(items).copy()
    with pytest.raises(RuntimeError, match="resized while a formula read it"):
        testing.roundtrip_after(s, lambda: s.resize(2, refcheck=False))


@pytest.mark.parametrize("value, expected", [
    (np.array("ab  ", dtype=object), np.str_("AB  ")),
    (np.array("ab", dtype="<U16"), np.str_("AB")),
    (np.array([["ab", "c"], ["", "d"]], dtype="<U9"), np.array([["AB", "C"], ["", "D"]], dtype="<U2")),
    (column(["ab", "\U0001F600x"]).reshape(2, 1), np.array([["AB"], ["\U0001F600X"]])),
    (np.array([], dtype="<U5"), np.array([], dtype="<U1")),
])
def test_zero_dimensional_and_many_dimensional_inputs(value, expected):
    same(m.func_upper(value), expected)


@pytest.mark.parametrize("formula", ['s == "beta"', 's != "beta"', 's < "beta"', 's >= "b"', '"beta" == s',
                                     '"b" < s', 's == ""'])
@given(texts=TEXTS)
def test_comparisons_of_columns_are_pythons_and_of_padded_arrays_numpys(formula, texts):
    engine = Expression()
    words = texts + ["beta", "beta\x00", "", "b"]
    expected = [eval(formula, {"s": w}) for w in words]  # noqa: S307 - Python's own comparison is the oracle
    assert engine.solve(formula, {"s": column(words)}) == expected
    padded = np.array(words, dtype=f"<U{max(map(len, words)) + 5}")
    assert engine.solve(formula, {"s": padded}) == eval(formula, {"s": padded}).tolist()  # noqa: S307


@given(texts=TEXTS, pick=st.integers(0, 12), other=st.text(CHARS, max_size=12))
def test_equality_of_a_column_with_any_text_is_pythons(texts, pick, other):
    """Texts of every width and length, equal to the other text or nearly so."""
    q = texts[pick] if pick < len(texts) else other
    words = texts + [q, q + "\x00", q[:-1], q + "a", "a" + q[1:]]
    engine = Expression()
    for formula in ("s == q", "s != q", "q == s"):
        expected = [eval(formula, {"s": w, "q": q}) for w in words]  # noqa: S307 - Python's own comparison
        assert engine.solve(formula, {"s": column(words), "q": q}) == expected
        assert engine.solve(formula, {"s": column(words)[::-2], "q": q}) == expected[::-2]


@pytest.mark.parametrize("formula, numpy", [("s", lambda s: s), ("flip(s)", np.flip)])
def test_a_column_returned_as_it_is_gives_back_the_callers_objects(formula, numpy):
    # Texts of every kind, up to eight bytes and past them, and a missing value.
    s = column(["alpha", "", "b\x00", "\U0001F600\ud800", "abcdefgh", "abcdefghi", "\u03b1\u03b2\u03b3\u03b4",
                "\u03b1\u03b2\u03b3\u03b4\u03b5", "\U0001F600\U0001F601\U0001F602", None])
    result = Expression().solve(formula, {"s": s})
    assert all(ours is theirs for ours, theirs in zip(result, numpy(s), strict=True))
    result = base.get_functions()["flip"](s)  # an object array as the result of a call
    assert all(ours is theirs for ours, theirs in zip(result, np.flip(s), strict=True))


@pytest.mark.parametrize("formula", ['upper(flip(s))', 'str_len(flip(s))', 'flip(s) == "beta"', 'is_empty(flip(s))',
                                     'find(flip(s), "e")', 'flip(s) < "c"'])
def test_views_of_columns_made_by_formulas(formula):
    words = ["alpha", "", "beta", "\U0001F600\ud800", "b\x00"]
    slow = np.array([Sub(words[0])] + words[1:], dtype=object)  # read element by element
    engine = Expression()
    assert engine.solve(formula, {"s": column(words)}) == testing.items_by_value(engine.solve, formula, {"s": slow})


def test_a_column_changed_by_another_thread_reads_what_it_held():
    engine = Expression()
    texts = column(["text %d" % i for i in range(50_000)]).copy()  # pandas hands out a read-only view
    held = list(texts)
    stop = threading.Event()

    def rewrite():
        k = 0
        while not stop.is_set():
            # Fresh objects: of no length the column held, or of its own length.
            texts[k % len(texts)] = "x" * (20 + k % 2) if k % 3 else held[k % len(texts)].upper()
            k += 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        for _ in range(10):
            lengths = engine.solve("str_len(s)", {"s": texts})
            # Each element is the text held when the column was read, or a rewritten one.
            assert len(lengths) == len(texts) and all(n in (len(h), 20, 21) for n, h in zip(lengths, held))
            # Given back while the column changes: a text it held, as the caller's object or an equal one.
            items = engine.solve("flip(s)", {"s": texts})[::-1]
            assert len(items) == len(texts)
            assert all(t in (h, h.upper(), "x" * 20, "x" * 21) for t, h in zip(items, held))
    finally:
        stop.set()
        writer.join()


# Long enough that the native loops give the host's lock up.
UNLOCKED = 2**15 + 64


def texts_of(result):
    """Every text a result holds: its elements, the pieces of a split, the
    numbers of a count as they are."""
    if isinstance(result, (np.ndarray, list)):
        for item in result:
            yield from texts_of(item)
    else:
        yield result


def solved_while_rewritten(formula, x, writes, seconds=2.0, most=100):
    """The results of `formula` over `x`, evaluated again and again for about
    `seconds` (at most `most` of them: each is checked whole) while another
    thread writes `writes` into the tail of `x` in turn (the elements the
    native loops reach last, after other threads ran)."""
    stop = threading.Event()

    def rewrite():
        while not stop.is_set():
            for w in writes:
                x[-16:] = w() if callable(w) else w

    writer = threading.Thread(target=rewrite)
    writer.start()
    results = []
    try:
        deadline = time.monotonic() + seconds * SHARE
        while time.monotonic() < deadline and len(results) < most:
            results.append(evaluate_expression(formula, {"x": x}))
    finally:
        stop.set()
        writer.join()
    return results


LONG = ",".join(["bb"] * 20)


@pytest.mark.parametrize("formula", [
    'split(x, ",")',  # pieces measured, then written
    "str_concat(x, x)",  # rows measured, then written
    "sort(x)", 'sort(x, "desc")', "unique(x)",
    "upper(x)", 'replace(x, "b", "c")', "strip(x)", 'find(x, "b,")', "str_len(x)", 'x == "a"',
])
def test_a_padded_column_rewritten_by_another_thread_gives_its_texts_or_the_new_ones(formula):
    """Routines that read a caller's `<U` buffer more than once, the host's
    lock given up in between, write no more than they measured and leave
    nothing unwritten: each result holds pieces of the old and the new texts
    (an element mid-write may show both), never a fault or stray memory."""
    x = np.full(UNLOCKED, "a", dtype="<U64")
    allowed = set(LONG + "a" + (LONG + "a").upper() + "c\x00")
    for result in solved_while_rewritten(formula, x, [LONG, "a"]):
        for t in texts_of(result):
            if isinstance(t, str):
                assert set(t) <= allowed, t
            elif not isinstance(t, np.bool_):
                assert -1 <= t <= len(LONG), t


@pytest.mark.parametrize("formula", ["upper(x)", 'x == "another text, past eight bytes"', "sort(x)", "unique(x)"])
def test_a_column_whose_items_another_thread_replaces_reads_its_own_copies(formula):
    """The texts of a caller's column are copied while the lock is held: a
    text the column drops meanwhile (its str freed at once: it has no other
    reference) is still read whole where the lock is given up."""
    old, new = "a text of the column", "another text, past eight bytes"
    x = column([old] * UNLOCKED).copy()
    allowed = set(old + new + old.upper() + new.upper())

    def fresh(text):
        return lambda: [text[:5] + text[5:] for _ in range(16)]  # new objects, referred to by x alone

    for result in solved_while_rewritten(formula, x, [fresh(new), fresh(old)]):
        for t in texts_of(result):
            assert isinstance(t, np.bool_) or set(t) <= allowed, t


KINDS_SECONDS = 1.5


@pytest.mark.parametrize("formula", [
    'join(x, "|")',  # measured, then written at the kind measured
    'join(x, "")',
    "x",  # each element's str made from the caller's buffer
    'split(x, "\u00e9")',  # pieces measured, then written
    "upper(x)", "strip(x)",  # the input's width measured, then the results cut to it
    'x + "\u00e9"', "str_len(x)",
])
def test_a_text_column_rewritten_with_texts_of_every_kind_gives_answers_of_its_states(formula):
    """A caller's `<U` column into which another thread copies texts of
    every kind (ASCII, Latin-1, BMP, past it), of the full width, shorter
    and empty: every str made is valid (its kind and ASCII flag those of its
    code points), no element's str ends in a NUL (its padding), a joined
    text's parts are each a mix of the states' texts code point by code
    point (an element mid-copy may show two), and an element-wise answer
    is, at all but the few elements the reading met mid-copy, one of the
    states' answers there."""
    import table_sweeps as sweeps

    # solve refuses a result of arrays: the split is evaluated alone.
    solve = evaluate_expression if formula.startswith("split") else Expression().solve
    states = sweeps.states("<U", UNLOCKED)
    texts = sweeps.TEXTS + sweeps.MIXED
    at = [{t.ljust(64, "\x00")[j] for t in texts} for j in range(64)]
    answers = sweeps.Answers(lambda column: solve(formula, {"x": column}), states)
    x = states[0].copy()
    stop = threading.Event()

    def rewrite():
        while not stop.is_set():
            for state in states[1:] + states[:1]:
                np.copyto(x, state)

    writer = threading.Thread(target=rewrite)
    writer.start()
    faults, calls = [], 0
    try:
        deadline = time.monotonic() + KINDS_SECONDS * SHARE
        while time.monotonic() < deadline and len(faults) < 5:
            calls += 1
            answer = solve(formula, {"x": x})
            if fault := answers.fault(answer, True):
                faults.append(fault)
            parts = answer.split("|") if formula == 'join(x, "|")' else answer if formula == "x" else []
            for part in parts:
                if part.endswith("\x00") or len(part) > 64 or any(c not in at[j] for j, c in enumerate(part)):
                    faults.append(f"the element {part!r}, no mix of the states' texts")
                    break
    finally:
        stop.set()
        writer.join()
    assert not faults, f"{len(faults)} of {calls} answers: {faults}"


@pytest.mark.parametrize("items", [
    ["20240131", "20000229", "19991231"],
    ["20240131", "2024-01-31", "20240229"],
    ["20240131", None],
    ["20240131", None, "20240229", float("nan"), "20240301", 2.5],  # missing values: None, NaN, a float
    [None, "20240131", float("nan"), 20240131.0],  # mostly missing: read element by element
    ["20241331", None, "20240131"],
    ["20240131\x00", "20240131"],  # the str keeps its NUL: no compact date
])
@pytest.mark.parametrize("other", ["20300101", ["20300101", None] * 3])
@pytest.mark.parametrize("reverse", [False, True])
def test_dates_over_columns_are_those_read_element_by_element(items, other, reverse):
    other = other[: len(items)] if isinstance(other, list) else other
    array = np.empty(len(items), dtype=object)
    array[:] = items[::-1] if reverse else items
    slow = strided(array)  # no in-place reading
    for f in [lambda d: dates.func_dates_diff(d, other), lambda d: dates.func_dates_diff(other, d),
              dates.func_to_iso_format, lambda d: dates.func_date_delta(d, 3, "B", "BR")]:
        try:
            expected = f(slow)
        except Exception as error:  # noqa: BLE001 - the same failure either way
            with pytest.raises(type(error)):
                f(array)
            continue
        actual = f(array)
        assert type(actual) is type(expected) and np.asarray(actual).dtype == np.asarray(expected).dtype
        assert np.asarray(actual, dtype=object).tolist() == np.asarray(expected, dtype=object).tolist()


def test_dates_diff_of_a_column_against_one_day_is_pandas_day_count():
    days = pd.Series(pd.date_range("1999-12-25", periods=400, freq="7D").strftime("%Y%m%d"))
    expected = (pd.Timestamp("2030-01-01") - pd.to_datetime(days, format="%Y%m%d")).dt.days.tolist()
    engine = Expression()
    assert engine.solve('dates_diff(d, "20300101")', {"d": days.to_numpy()}) == expected
    assert engine.solve('dates_diff(d, "20300101")', {"d": days.to_numpy().astype("<U12")}) == expected


@pytest.mark.parametrize("layout", [lambda a: a, lambda a: a[::-1], lambda a: a.reshape(1, -1), strided],
                         ids=["column", "reversed", "2-D", "strided"])
@given(items=WITH_MISSING, default=st.sampled_from([None, "-", 0]))
def test_cast_string_of_a_column_is_numpys_text_array_with_the_default_at_none(items, default, layout):
    """The text array numpy makes of the items (str() of each, as wide as the
    longest, trailing NULs counted), the default put where an item is None."""
    array = layout(column(items))
    texts = np.array([str(v) for v in array.ravel()]).reshape(array.shape)
    none = np.array([v is None for v in array.ravel()]).reshape(array.shape)
    expected = texts
    if none.any():
        expected = texts.astype(object)
        expected[none] = default
        if isinstance(default, str):
            expected = np.array(expected.tolist())
    same(m.func_cast_string(array, default), expected)
