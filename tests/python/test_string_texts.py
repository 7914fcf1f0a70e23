"""Text functions over whole values: casting, dropping, joining, splitting,
regular expressions, index searches, substring tests, normalisation, slicing,
the retired functions, random texts and concatenation."""

import logging
import re
import unicodedata

import numpy as np
import pytest
from expression import Expression
from hypothesis import example, given
from hypothesis import strategies as st
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression.functions import string as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

# Bad patterns and runaway backtracking raise Python's own re.error.
REGEX_ERROR = re.error
TEXTS = st.text(st.characters(max_codepoint=0x2FFF, exclude_categories=("Cs", "Cn")), max_size=12)


def same_array(actual, expected):
    assert isinstance(actual, np.ndarray)
    assert actual.dtype == expected.dtype, (actual.dtype, expected.dtype)
    assert actual.tolist() == expected.tolist()


def solve(formula, **variables):
    return Expression().solve(formula, variables)


# --- cast_string, drop_nas, join -------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    ((None,), None),
    ((None, "n/a"), "n/a"),
    ((None, 0), 0),
    ((1e16,), "1e+16"),
    ((float("nan"),), "nan"),
    ((Date(2025, 7, 4),), "20250704"),
    ((DateTime(2025, 7, 4, 12, 30),), "20250704 12:30:00"),
    ((np.array(7),), "7"),
])
def test_cast_string_scalars(args, expected):
    result = m.func_cast_string(*args)
    assert result == expected
    assert type(result) is (np.str_ if isinstance(expected, str) else type(expected))


@pytest.mark.parametrize("args, expected, dtype", [
    ((np.array([], dtype="<U3"),), [], "<U1"),
    ((np.array([None] * 3, dtype=object),), [None] * 3, object),
    ((np.array([None] * 3, dtype=object), "n/a"), ["n/a"] * 3, "<U3"),
    ((np.array([4, None, "x", False, Date(2025, 7, 4)], dtype=object), "-"),
     ["4", "-", "x", "False", "20250704"], "<U8"),
    ((["x", 7, 2.5, True],), ["x", "7", "2.5", "True"], "<U4"),
    ((np.array([1, None], dtype=object), 0), ["1", 0], object),
])
def test_cast_string_arrays(args, expected, dtype):
    same_array(m.func_cast_string(*args), np.array(expected, dtype=dtype))


@pytest.mark.parametrize("arr, expected, dtype", [
    (np.array([], dtype="<U1"), [], "float64"),
    ([None, None], [], "float64"),
    (np.array([1, 2, Date(2025, 1, 1)], dtype=object), [], "float64"),
    (["p", None, 3, "qq", False, True], ["p", "qq"], "<U2"),
    ("pq", ["p", "q"], "<U1"),
    (np.array([["a", "b"]]), [], "float64"),
])
def test_drop_nas(arr, expected, dtype):
    same_array(m.func_drop_nas(arr), np.array(expected, dtype=dtype))


@pytest.mark.parametrize("value, name", [(None, "NoneType"), (1, "int"), (1.5, "float"), (True, "bool")])
def test_drop_nas_of_a_scalar_is_pythons_iteration_error(value, name):
    with pytest.raises(TypeError, match=f"^'{name}' object is not iterable$"):
        m.func_drop_nas(value)


@pytest.mark.parametrize("args, expected", [
    ((np.array([], dtype="<U1"),), ""),
    ((["red", "blue"],), "red blue"),
    ((["red", "blue"], None), "redblue"),
    ((["a", None, "b"], ","), "a,,b"),
    (([1, 2.5], ";"), "1;2.5"),
    (("xyz",), "x y z"),
    ((42, "-"), "4-2"),
    ((None,), ""),
])
def test_join(args, expected):
    result = m.func_join(*args)
    assert result == expected and type(result) is str


def test_join_failures():
    with pytest.raises(AttributeError, match="'numpy.ndarray' object has no attribute 'join'"):
        m.func_join(["a"], ["-"])
    with pytest.raises(TypeError, match="sequence item 0: expected str instance, numpy.ndarray found"):
        m.func_join(np.array([["a", "b"]]))


# --- split ---------------------------------------------------------------------------

@pytest.mark.parametrize("args, expected, dtype", [
    (("ab cd",), ["ab", "cd"], "<U2"),
    (("a \x00",), ["a", ""], "<U1"),
    (("  p   q  ", " "), ["", "", "p", "", "", "q", "", ""], "<U1"),
    (("  7  8  9  ", None, 1), ["7", "8  9  "], "<U6"),
    (("7 8 9", None, -5), ["7", "8", "9"], "<U1"),
    (("7 8 9", None, "1"), ["7", "8 9"], "<U3"),
    (("", "-"), [""], "<U1"),
    (("",), [], "float64"),
    ((None,), [], "float64"),
    (("a--b", "--"), ["a", "b"], "<U1"),
    ((305, 0), ["3", "5"], "<U1"),
])
def test_split_one_text(args, expected, dtype):
    same_array(m.func_split(*args), np.array(expected, dtype=dtype))


def test_split_an_array_gives_one_piece_array_per_text():
    out = m.func_split(np.array([None, "u-v", 34], dtype=object), "-")
    assert out.dtype == object and out.shape == (3,)
    for piece, expected in zip(out, [[""], ["u", "v"], ["34"]]):
        same_array(piece, np.array(expected))
    equal = m.func_split(np.array(["k l", "m n"]))
    assert equal.dtype == object and equal.shape == (2,)
    same_array(m.func_split(np.array([], dtype="<U1")), np.array([], dtype=object))
    same_array(m.func_split(np.array([], dtype="<U1"), ""), np.array([], dtype=object))
    with pytest.raises(ValueError, match="^empty separator$"):
        m.func_split(np.array(["a"]), "")


@given(text=TEXTS, sep=st.one_of(st.none(), st.sampled_from([" ", "a", "ab", "\n"])), limit=st.integers(-2, 4))
@example(text="a \x00", sep=None, limit=-1)
@example(text="\x00 \x00\x00", sep=" ", limit=-1)
def test_split_agrees_with_python(text, sep, limit):
    # The pieces are Python's; their array is numpy's (which drops trailing NULs).
    pieces = text.split(sep, limit)
    same_array(m.func_split(text, sep, limit), np.array(pieces) if pieces else np.array([]))


def split_steps(column, sep, limit):
    """numpy's steps: cast_string's text array of the column (None the empty
    text), then an object array holding the array of each text's pieces."""
    out = np.empty(len(column), dtype=object)
    texts = np.array(["" if v is None else str(v) for v in column]) if len(column) else []
    for i, text in enumerate(texts):
        pieces = str(text).split(sep, limit)
        out[i] = np.array(pieces) if pieces else np.array([])
    return out


def same_splits(actual, expected):
    assert isinstance(actual, np.ndarray) and actual.dtype == object and actual.shape == expected.shape
    for piece, wanted in zip(actual, expected):
        same_array(piece, wanted)


PIECE_TEXTS = st.text(st.sampled_from(["a", "b", "_", "-", " ", "\t", "\x00", "\u00e9", "\u0394", "\U0001F600"]),
                      max_size=10)


def split_column(items, kind):
    """A column as callers pass one: padded texts (None as the empty text
    there), an object column (pandas'), a strided view of one."""
    if kind.startswith("<U"):
        texts = ["" if not isinstance(v, str) else v for v in items]
        return np.array(texts, dtype=kind) if kind != "<U" else np.array(texts or [""])[:len(texts)]
    column = np.array(items + [None], dtype=object)[:-1]
    if kind == "strided":
        column = np.array([v for v in items for _ in (0, 1)] + [None], dtype=object)[:-1][::2]
    return column


@given(items=st.lists(st.one_of(PIECE_TEXTS, st.none(), st.just(float("nan")), st.integers(-9, 99), st.booleans(),
                                st.just(np.float64(2.5))), max_size=8),
       sep=st.one_of(st.none(), st.sampled_from(["_", "-", "__", "a_", " ", "\U0001F600", "\u00e9"])),
       limit=st.integers(-2, 3), kind=st.sampled_from(["<U", "<U30", "object", "strided"]))
@example(items=["_a_", "", "__", None, "a\x00", "\U0001F600_\u00e9"], sep="_", limit=-1, kind="object")
@example(items=["  ", "", " a  b "], sep=None, limit=1, kind="<U30")
def test_split_of_a_column_is_numpys_array_of_pythons_pieces(items, sep, limit, kind):
    column = split_column(items, kind)
    expected = split_steps(column, sep, limit)
    same_splits(m.func_split(column, sep, limit), expected)
    same_splits(evaluate_expression("split(x, s, k)", {"x": column, "s": sep, "k": limit}), expected)


def test_a_column_split_is_taken_apart_and_moved_as_any_object_array():
    column = np.array(["a_bb", "", "c_d_e", None, "_"], dtype=object)
    variables = {"x": column, "f": "at"}
    assert evaluate_expression('at(split(x, "_"), 1)', variables).tolist() == ["bb", None, "d", None, ""]
    assert evaluate_expression('apply(split(x, "_"), f, -1)', variables).tolist() == ["bb", "", "e", "", ""]
    assert evaluate_expression('apply(split(x), "len")', variables).tolist() == [1, 0, 1, 0, 1]
    flipped = evaluate_expression('flip(split(x, "_"))', variables)
    same_splits(flipped, split_steps(column[::-1], "_", -1))
    # Each element is an array of its own: a write into one leaves the others,
    # and they outlive the result that held them.
    pieces = list(evaluate_expression('split(x, "_")', variables))
    pieces[0][1] = "zz"
    assert [p.tolist() for p in pieces[:3]] == [["a", "zz"], [""], ["c", "d", "e"]]
    with pytest.raises(ValueError, match="^empty separator$"):
        m.func_split(np.array(["a", 3], dtype=object), "")


def test_split_through_solve():
    assert solve("split(t, s, 1)", t="3 4 5", s=" ") == ["3", "4 5"]
    assert solve("split(t)", t="") == []
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, "):
        solve("split(t, s)", t=["ab cd", "ef gh"], s=" ")


# --- match and regex -----------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("green apple", "apple"), False),
    (("green apple", "gr"), True),
    ((None, "a"), False),
    (("a", None), False),
    ((907, "90"), True),
    (("", ""), True),
    ((" x", r"\s"), True),
])
def test_match(args, expected):
    assert m.func_match(*args) is expected


@pytest.mark.parametrize("args, expected", [
    ((907, r"\d{2}"), "90"),
    (("abc", "x*"), ""),
    (("order 7 of 12", r"\d+"), "7"),
    (("[Q17]", r"\[(.*?)\]", "extract", 1), "Q17"),
    (("[Q17]", r"\[(.*?)\]"), "[Q17]"),
    (("[Q17]", r"(?<=\[).*?(?=\])"), "Q17"),
    (("no digits", r"\d+"), None),
    (("ab", "a(x)?", "extract", 1), None),
    (("r2d2", r"\d", "clean"), "rd"),
    (("r2d2", r"\d", "sub", "-"), "r-d-"),
    (("a  b   c", r"\s+", "replace", "_"), "a_b_c"),
    (("abc", "x*", "replace", "-"), "-a-b-c-"),
    (("r2d2", r"(\d)", "remove", 1), "2"),
    ((None, "a", "clean"), None),
    (("2024-01-15", r"(\d+)-(\d+)-(\d+)", "sub", r"\3/\2/\g<1>"), "15/01/2024"),
    (("aXb", "(?P<x>X)", "sub", r"[\g<x>]"), "a[X]b"),
    (("ab", "a{,2}b"), "ab"),
    (("a\u0661", r"\d"), "\u0661"),
])
def test_regex(args, expected):
    assert m.func_regex(*args) == expected


@pytest.mark.parametrize("args, error, message", [
    (("[Q17]", r"\[(.*?)\]", "extract", 2), IndexError, "no such group"),
    (("x",), TypeError, "func_regex takes 4 arguments but 1 was given."),
    (("x", "a", "b", "c", "d"), TypeError, "func_regex takes 4 arguments but 5 was given."),
    ((["x"], "a"), ValueError, "Input value must be a a NumPy array."),
    (("x", "("), REGEX_ERROR, None),
    (("x", "x", "sub", r"\q"), REGEX_ERROR, None),
    (("x", "x", "sub", r"\2"), REGEX_ERROR, None),
    (("a" * 40 + "!", "(a+)+$"), REGEX_ERROR, "backtracking limit exceeded"),
])
def test_regex_failures(args, error, message):
    with pytest.raises(error) as raised:
        m.func_regex(*args)
    if message:
        assert message in str(raised.value)


def test_regex_over_arrays():
    same_array(m.func_match(np.array([None, "kiwi", "Kiwi", " kiwi"], dtype=object), "k"),
               np.array([False, True, False, False]))
    same_array(m.func_regex(np.array(["x9", "y8z7", "ww"]), r"\d", "clean"), np.array(["x", "yz", "ww"]))
    same_array(m.func_regex(np.array([], dtype="<U1"), "a"), np.array([]))
    with pytest.raises(TypeError, match=r"^func_match takes 2 arguments but 1 was given\.$"):
        solve('match(s)', s="a")
    assert solve('regex(s, "\\d+")', s="total 315 units") == "315"
    assert solve('regex(s, "\\[(.*?)\\]", "extract", 1)', s=["[Q]", "z"]) == ["Q", None]


PATTERNS = st.sampled_from(["a", "a*", "a+?", "[ab]+", "(a)(b)?", r"\d+", r"\s", "b|ab", "(?<=a)b", "x*", "^a",
                            "a$", r"\w+", "(a|b)*c", "a{1,2}"])


@given(text=st.text("abc1 \n", max_size=10), pattern=PATTERNS)
def test_regex_agrees_with_re(text, pattern):
    found = re.search(pattern, text)
    assert m.func_regex(text, pattern) == (found.group(0) if found else None)
    assert m.func_match(text, pattern) is (re.match(pattern, text) is not None)
    assert m.func_regex(text, pattern, "sub", r"<\g<0>>") == re.sub(pattern, r"<\g<0>>", text)


# --- index, rindex ---------------------------------------------------------------------

@pytest.mark.parametrize("func, args, expected", [
    ("index", ("blue moon", " "), 4),
    ("rindex", ("moon moon", "moon"), 5),
    ("rindex", ("x", ""), 1),
    ("index", ("abc", "", 3), 3),
    ("index", ("98765", 876), 1),
    ("rindex", (False, "e"), 4),
    ("index", ("banana", "a", -2), 5),
    ("rindex", ("banana", "a", 0, 4), 3),
    ("index", (None, "a", "ignored"), None),
])
def test_index_searches(func, args, expected):
    assert getattr(m, "func_" + func)(*args) == expected


@pytest.mark.parametrize("args, error, message", [
    (("abc", "", 4), ValueError, "substring not found"),
    (("banana", "a", 2, 3), ValueError, "substring not found"),
    (("banana", "a", 2.0), TypeError, "slice indices must be integers or None or have an __index__ method"),
    (("x",), TypeError, "func_index takes 4 arguments but 1 was given."),
    ((np.array(["abc", "xyz"]), "b"), ValueError, "substring not found"),
])
def test_index_failures(args, error, message):
    with pytest.raises(error) as raised:
        m.func_index(*args)
    assert str(raised.value) == message


def test_index_over_arrays():
    same_array(m.func_index(np.array([None, "cheese", False, True], dtype=object), "e"),
               np.array([None, 2, 4, 3], dtype=object))
    same_array(m.func_rindex(np.array([None, "cheese", False, True], dtype=object), "e"),
               np.array([None, 5, 4, 3], dtype=object))
    same_array(m.func_index(np.array(["abc", "cab"]), "b"), np.array([1, 2]))
    same_array(m.func_rindex(np.array([], dtype="<U1"), "b"), np.array([]))


# --- is_substring, has_substring -------------------------------------------------------

@pytest.mark.parametrize("func, source, target, expected", [
    ("is_substring", "", "", True),
    ("is_substring", "sky", "", False),
    ("is_substring", "Ky", "sky", False),
    ("is_substring", 45, 456, True),
    ("is_substring", True, "Tru", False),
    ("has_substring", False, "als", True),
    ("has_substring", Date(2021, 3, 15), "315", True),
    ("is_substring", None, None, False),
])
def test_substring_scalars(func, source, target, expected):
    assert getattr(m, "func_" + func)(source, target) is expected


@pytest.mark.parametrize("func, source, target, expected, dtype", [
    ("is_substring", "y", np.array(["sky", "SKY", None, "yes"], dtype=object), [True, False, False, True], bool),
    ("is_substring", ["sk", "x", None], "sky", [True, False, False], bool),
    ("has_substring", np.array(["sky", "SKY", None], dtype=object), "k", [True, False, False], bool),
    ("is_substring", np.array(["", 7, False]), "False", [True, False, True], bool),
    ("is_substring", None, np.array(["a", "b"]), [False, False], bool),
    ("is_substring", np.array([], dtype="<U1"), "a", [], "float64"),
    ("is_substring", np.array([["ab", "c"]]), "abc", [[True, True]], bool),
])
def test_substring_arrays(func, source, target, expected, dtype):
    same_array(getattr(m, "func_" + func)(source, target), np.array(expected, dtype=dtype))


@pytest.mark.parametrize("func", ["is_substring", "has_substring"])
def test_two_arrays_are_refused(func):
    with pytest.raises(TypeError, match=r"^Both source and target cannot be arrays\.$"):
        getattr(m, "func_" + func)([], np.array([], dtype="<U1"))


# --- str_normalize ---------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("Vélorin",), "Velorin"),
    (("Vélorin", "NFC"), "Vélorin"),
    (("Ve\u0301lorin", "NFC"), "Vélorin"),
    (("\u212b\u00c5A\u030a", "NFKC"), "AAA"),
    (("\u00e5", "NFC"), "\u00e5"),
    (("Øqtran",), "Øqtran"),
    (("\ufb01n\u00b2",), "fin2"),
    (("\ufb01n\u00b2", "NFD"), "\ufb01n\u00b2"),
    (("Vélorin", "INVALID"), None),
    ((None, "INVALID"), None),
    ((123,), "123"),
    (("", "nfc"), ""),  # Python hands the empty text back before it reads the form
    (("a\x00",), "a"),  # read as the per-element cast_string makes it: numpy's text, without trailing NULs
    ((np.array(["a\x00", "\x00b"], dtype=object),), np.array(["a", "\x00b"])),
    ((np.float32(1.1),), "1.1"),
])
def test_str_normalize(args, expected):
    result = m.func_str_normalize(*args)
    if isinstance(expected, np.ndarray):
        same_array(result, expected)
    else:
        assert result == expected


def test_str_normalize_arrays_and_failures():
    same_array(m.func_str_normalize(np.array(["Åkvomel", "Zôrqueti", "Pañovir"], dtype=object)),
               np.array(["Akvomel", "Zorqueti", "Panovir"]))
    same_array(m.func_str_normalize(np.array([], dtype="<U1")), np.array([]))
    with pytest.raises(TypeError, match="^normalize\\(\\) argument 1 must be str, not int$"):
        m.func_str_normalize("x", 1)
    with pytest.raises(TypeError, match=r"^func_str_normalize takes 2 arguments but 3 was given\.$"):
        m.func_str_normalize("x", "NFC", 1)


@given(text=TEXTS, form=st.sampled_from(["NFC", "NFD", "NFKC", "NFKD"]))
def test_str_normalize_agrees_with_unicodedata(text, form):
    normal = unicodedata.normalize(form, text.rstrip("\x00")).replace("\u00c5", "A")
    assert m.func_str_normalize(text, form) == "".join(c for c in normal if unicodedata.category(c) != "Mn")


# --- str_slice, substring, to_lower, to_upper ------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("", 0, 1), ""),
    (("lantern grove", 8.6, 13.2), "grove"),
    (("lantern grove", -5), "grove"),
    (("lantern grove", 100, 200), ""),
    (("uvwxyz", None, None, 3), "ux"),
    (("uvwxyz", "x", 2), "uv"),
    ((4567, 0, 2), "45"),
    ((None, 0, 1, 0), None),
    (("a\x00", -1), "a"),  # numpy's text of it: trailing NULs dropped
    (("a\x00b\x00\x00", 1), "\x00b"),
])
def test_str_slice(args, expected):
    assert m.func_str_slice(*args) == expected


@given(text=TEXTS, bounds=st.tuples(*[st.one_of(st.none(), st.integers(-15, 15))] * 3))
def test_str_slice_agrees_with_python(text, bounds):
    start, end, step = bounds
    if step == 0:
        with pytest.raises(ValueError, match="^slice step cannot be zero$"):
            m.func_str_slice(text, start, end, step)
    else:
        assert m.func_str_slice(text, start, end, step) == text.rstrip("\x00")[start:end:step]


def test_str_slice_arrays():
    same_array(m.func_str_slice(np.array([None, "kite", "9876", 9876, False, True], dtype=object), 0, 2),
               np.array([None, "ki", "98", "98", "Fa", "Tr"], dtype=object))
    same_array(m.func_str_slice(np.array([], dtype="<U1"), 0, 2), np.array([]))
    with pytest.raises(TypeError, match=r"^func_str_slice takes 4 arguments but 5 was given\.$"):
        m.func_str_slice("a", 1, 2, 3, 4)


def test_retired_functions_log_and_compute(caplog):
    name = "quorvel.sdk.engines.expression.functions.string"
    assert m.log.name == name
    with caplog.at_level(logging.WARNING, logger=name):
        assert m.func_substring("ABC 27 XYZ", 4, 6) == "27"
        same_array(m.func_substring(np.array(["ab", "cd"]), 0, 1), np.array(["a", "c"]))
        assert m.func_substring("a\x00", -1, None) == "a"  # as str_slice reads it
        assert m.func_to_lower("MiXeD 42") == "mixed 42"
        assert m.func_to_upper(None) == "NONE"
        assert m.func_to_upper(np.array(["ab", "cd"])) == "['AB' 'CD']"
        assert m.func_to_upper("ß") == "SS"
    assert [r.getMessage() for r in caplog.records] == [
        "Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."] * 4 + [
        "Expression Engine 'to_lower' is deprecated use 'lower' instead."] + [
        "Expression Engine 'to_upper' is deprecated use 'upper' instead."] * 3
    with pytest.raises(TypeError, match=r"^func_substring takes 3 arguments but 2 was given\.$"):
        m.func_substring("a", 1)


# --- str_random ------------------------------------------------------------------------

def test_str_random():
    first, second = m.func_str_random(), m.func_str_random()
    assert len(first) == 16 and first.isalnum() and first.isascii() and first != second
    for n in (1, 37, 100):
        assert len(m.func_str_random(n)) == n
    assert m.func_str_random(20, "0123456789").isdigit()
    assert set(m.func_str_random(characters="ab-", length=300)) == set("ab-")
    text = solve("str_random(n, c)", n=40, c="ab-xy")
    assert type(text) is str and len(text) == 40 and set(text) <= set("ab-xy")


@pytest.mark.parametrize("args, error, message", [
    ((2.5,), TypeError, "length must be an integer, not float"),
    ((-1,), ValueError, "length must not be negative, got -1"),
    ((10**7,), ValueError, "length must be at most 1000000, got 10000000"),
    ((3, ""), ValueError, "characters must not be empty"),
    ((1, "a", 3), TypeError, "func_str_random() takes from 0 to 2 positional arguments but 3 were given"),
])
def test_str_random_failures(args, error, message):
    with pytest.raises(error) as raised:
        m.func_str_random(*args)
    assert str(raised.value) == message


# --- str_concat ------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, ""),
    (("ab", "cd"), {"delimiter": "+"}, "ab+cd"),
    ((7, 2.5, True), {}, "72.5True"),
    (("p", None, "q"), {"delimiter": "/"}, "p/q"),
    ((None, "p"), {"delimiter": "/"}, "/p"),
    (("a//b", "c"), {"delimiter": "/"}, "a/b/c"),
    (("a", "", "b"), {"delimiter": "."}, "a.b"),
    (("  a ", "\tb"), {"sanitize_whitespace": True}, "a b"),
    ((["x", 1],), {}, "['x', 1]"),
])
def test_str_concat_scalars(args, kwargs, expected):
    result = m.func_str_concat(*args, **kwargs)
    assert result == expected and type(result) is str


@pytest.mark.parametrize("args, kwargs, expected, dtype", [
    ((np.array([None], dtype=object), np.array(["p"])), {"delimiter": "/"}, ["p"], "<U1"),
    ((np.array(["a", "b"]), np.array(["1", "2"]), "!"), {}, ["a1!", "b2!"], "<U3"),
    (("!", np.array(["a", "b"]), np.array(["1", "2"])), {}, ["!a1", "!b2"], "<U3"),
    ((np.array([1, 2]),), {}, ["1", "2"], "<U1"),
    ((np.array([None, None], dtype=object),) * 2, {"delimiter": "-"}, ["", ""], "<U1"),
    ((np.array([" "]), np.array(["x"])), {"delimiter": ", ", "sanitize_whitespace": True}, [", x"], "<U3"),
    ((np.array([], dtype="<U1"), "x"), {}, [], "float64"),
])
def test_str_concat_arrays(args, kwargs, expected, dtype):
    same_array(m.func_str_concat(*args, **kwargs), np.array(expected, dtype=dtype))


def test_str_concat_failures_and_formulas():
    with pytest.raises(ValueError, match=r"^All array arguments must have the same length for concatenation\.$"):
        m.func_str_concat(np.array(["a", "b"]), "x", np.array(["1", "2", "3"]))
    with pytest.raises(TypeError, match="unexpected keyword argument 'sep'"):
        m.func_str_concat("a", sep="-")
    assert solve('str_concat(t, "-", u)', t=["x", "y"], u=["1", "2"]) == ["x-1", "y-2"]
    assert solve("str_concat([])") == []


@given(parts=st.lists(st.one_of(st.none(), st.text("ab/ ", max_size=4)), max_size=4),
       delimiter=st.sampled_from(["", "/", "ab"]), tidy=st.booleans())
def test_str_concat_agrees_with_its_definition(parts, delimiter, tidy):
    text = delimiter.join("" if p is None else p for p in parts)
    if delimiter:
        text = re.sub("(?:" + re.escape(delimiter) + ")+", delimiter, text)
    if tidy:
        text = re.sub(r"\s+", " ", text).strip()
    assert m.func_str_concat(*parts, delimiter=delimiter, sanitize_whitespace=tidy) == text


@given(st.lists(st.tuples(st.text("a -", max_size=5), st.text("b- ", max_size=5)), min_size=1, max_size=6),
       st.sampled_from(["", "-", "--", " "]), st.booleans())
def test_str_concat_of_arrays_joins_each_row(rows, delimiter, sanitize):
    import re

    left = np.array([a for a, _ in rows])
    right = np.array([b for _, b in rows])
    expected = []
    for a, b in zip(left.tolist(), right.tolist()):
        text = delimiter.join([a, "x", b])
        if delimiter:
            text = re.sub("(?:" + re.escape(delimiter) + ")+", delimiter, text)
            text = text[len(delimiter):] if text.startswith(delimiter) else text
            text = text[:-len(delimiter)] if text.endswith(delimiter) else text
        if sanitize:
            text = re.sub(r"\s+", " ", text).strip()
        expected.append(text)
    got = m.func_str_concat(left, "x", right, delimiter=delimiter, sanitize_whitespace=sanitize)
    assert got.tolist() == expected
