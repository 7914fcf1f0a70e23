"""Element-wise text functions: case, length, stripping, padding, tabs,
searching, affix tests and character classes, held against numpy.char and
Python's str methods."""

import re
import unicodedata
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from conftest import CLAIM
from expression import Expression
from hypothesis import example, given, settings
from hypothesis import strategies as st
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression.functions import string as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

def case_tables_agree():
    """Characters whose case the interpreter's Unicode database and the
    engine's give alike (their versions may differ: 3.11 has Unicode 14, the
    engine a newer one, as 3.13 has)."""
    chars = [chr(c) for c in range(0x3000) if unicodedata.category(chr(c)) not in ("Cs", "Cn")]
    column = np.array(chars)
    same = ((m.func_is_lower(column) == np.array([c.islower() for c in chars]))
            & (m.func_is_upper(column) == np.array([c.isupper() for c in chars]))
            & (m.func_lower(column) == np.array([c.lower() for c in chars]))
            & (m.func_upper(column) == np.array([c.upper() for c in chars])))
    return frozenset(c for c, keep in zip(chars, same) if keep)


CASE_TABLES_AGREE = case_tables_agree()

# Characters assigned in the Unicode version of this Python, whose case it
# gives as the engine does: the engine's character database (ICU) may be
# newer, and a newer assignment is no fault. NUL is left out: numpy drops
# trailing NULs of its texts.
CHARS = st.characters(max_codepoint=0x2FFF, exclude_categories=("Cs", "Cn"), exclude_characters="\x00").filter(
    CASE_TABLES_AGREE.__contains__)
TEXTS = st.text(CHARS, max_size=12)
TEXT_ARRAYS = st.lists(TEXTS, max_size=6).map(lambda xs: np.array(xs, dtype=str))
MIXED = np.array([None, "hello", "HELLO", "HeLLo", " hello ", "123hello"], dtype=object)


def same_array(actual, expected):
    assert isinstance(actual, np.ndarray)
    assert actual.dtype == expected.dtype, (actual.dtype, expected.dtype)
    assert actual.tolist() == expected.tolist()


# --- Tables: value, result and its type ------------------------------------------------

@pytest.mark.parametrize("func, args, expected", [
    ("capitalize", ("hELLO",), "Hello"),
    ("capitalize", ("123hello",), "123hello"),
    ("lower", (float("nan"),), "nan"),
    ("lower", (False,), "false"),
    ("upper", (" hello ",), " HELLO "),
    ("swapcase", (True,), "tRUE"),
    ("title", ("hELLO wORLD",), "Hello World"),
    ("title", ("123hello 123world",), "123Hello 123World"),
    ("strip", ("\nhello\n",), "hello"),
    ("lstrip", ("  hello  ",), "hello  "),
    ("rstrip", ("  hello  ",), "  hello"),
    ("center", ("hello", 10, "*"), "**hello***"),
    ("center", (True, 7, "*"), "**True*"),
    ("center", ("hello", 10.1, "-"), "--hello---"),
    ("center", ("hello", 3), "hel"),
    ("ljust", (12345, 7, "*"), "12345**"),
    ("ljust", ("a", 3, 5), "a55"),
    ("rjust", ("hello", 3), "hel"),
    ("rjust", (False, 7, "*"), "**False"),
    ("zfill", ("12", 5.1), "00012"),
    ("zfill", ("123456", 5), "12345"),
    ("zfill", (Date(2023, 7, 4), 10), "0020230704"),
    ("zfill", ("7", "\u0661\u0662"), "000000000007"),
    ("expand_tabs", ("hello\t\tworld",), "hello       world"),
    ("expand_tabs", ("hello\t\tworld", 8), "hello           world"),
    ("expand_tabs", ("01\t012\t0123\t01234", 8), "01      012     0123    01234"),
    ("replace", (12, "12", "batata"), "batata"),
    ("replace", ("", "", "batata"), "batata"),
    ("replace", ("TesTe", "AI", "AI"), "TesTe"),
])
def test_text_results(func, args, expected):
    result = getattr(m, "func_" + func)(*args)
    assert result == expected and type(result) is np.str_


@pytest.mark.parametrize("func, args, expected", [
    ("str_len", (float("nan"),), 3),
    ("str_len", (DateTime(2023, 7, 4, 1, 2, 3),), 17),
    ("find", ("hello world", " "), 5),
    ("find", ("12345", 234), 1),
    ("find", ("abc", None), 0),
    ("find", ("abc", "b", 1, 2), 1),
    ("rfind", ("a", ""), 1),
    ("rfind", ("abc", None), -1),
    ("rfind", ("Nonesuch", None), 0),
    ("rfind", ("xyzxyz", "xyz", 0, 5), 0),
    ("rfind", (Date(2024, 1, 15), "1"), 6),
    ("rfind", (2.5, "."), 1),
])
def test_integer_results(func, args, expected):
    result = getattr(m, "func_" + func)(*args)
    assert result == expected and type(result) is np.int64


@pytest.mark.parametrize("func, args, expected", [
    ("startswith", ("abc", None), False),
    ("startswith", ("None", None), True),
    ("startswith", (2.5, 2), True),
    ("startswith", (Date(2024, 1, 15), 2024), True),
    ("endswith", ("abc", None), True),
    ("endswith", ("hello", "O"), False),
    ("is_title", ("Tall Tree!",), True),
    ("is_title", ("42Tree",), True),
    ("is_title", ("Don't Stop",), False),
    ("is_alpha", ("Éclair",), True),
    ("is_decimal", ("²",), False),
    ("is_digit", ("²",), True),
    ("is_numeric", ("½",), True),
    ("is_digit", ("٠١٢",), True),
    ("is_alnum", (-907,), False),
    ("is_lower", (float("nan"),), True),
    ("is_space", (" \n\t",), True),
    ("is_digit", (Date(2023, 7, 4),), True),
    ("is_digit", (DateTime(2023, 7, 4, 1, 2, 3),), False),
    ("is_upper", ("907",), False),
])
def test_boolean_results(func, args, expected):
    result = getattr(m, "func_" + func)(*args)
    assert result == expected and type(result) is np.bool_


NAMES = ["capitalize", "lower", "upper", "swapcase", "title", "str_len", "strip", "lstrip", "rstrip",
         "is_alpha", "is_alnum", "is_decimal", "is_digit", "is_numeric", "is_space", "is_lower", "is_upper",
         "is_title"]


@pytest.mark.parametrize("name", NAMES)
def test_none_stays_none_and_empty_arrays_keep_the_routine_type(name):
    func = getattr(m, "func_" + name)
    assert func(None) is None
    out = func(np.array([], dtype="<U1"))
    kind = {"str_len": "int64"}.get(name, "bool" if name.startswith("is_") else "<U1")
    assert out.dtype == kind and out.shape == (0,)
    nones = func([None, None])
    assert nones.dtype == object and nones.tolist() == [None, None]


@pytest.mark.parametrize("func, args, expected, dtype", [
    ("capitalize", (MIXED,), [None, "Hello", "Hello", "Hello", " hello ", "123hello"], object),
    ("str_len", (MIXED,), [None, 5, 5, 5, 7, 8], object),
    ("is_alnum", (MIXED,), [None, True, True, True, False, True], object),
    ("upper", (np.array(["", 12345, False, True]),), ["", "12345", "FALSE", "TRUE"], "<U5"),
    ("lstrip", (np.array([None, " hello ", " 12345 ", 12345, False, True], dtype=object),),
     [None, "hello ", "12345 ", "12345", "False", "True"], object),
    ("strip", (np.array(["  hello  ", "  world  "]),), ["hello", "world"], "<U9"),
    ("center", (np.array(["", 12345, False, True]), 7, "*"), ["*******", "*12345*", "*False*", "**True*"], "<U7"),
    ("rjust", (np.array([None, " ", "hello"], dtype=object), 7, "*"), [None, "****** ", "**hello"], object),
    ("zfill", (np.array([None, "1", "12", "12345", "123456"], dtype=object), 5),
     [None, "00001", "00012", "12345", "12345"], object),
    ("zfill", (np.array([], dtype="<U1"), 5), [], "<U5"),
    ("expand_tabs", (np.array([], dtype="<U1"), 7), [], "<U8"),
    ("expand_tabs", (np.array(["", "12345", "False", "True"]), 4), ["", "12345", "False", "True"], "<U5"),
    ("replace", (np.array(["Hello, World!", "World", "World, Hello"]), "World", "batata"),
     ["Hello, batata!", "batata", "batata, Hello"], "<U14"),
    ("find", (np.array([None, "hello", "12345", 12345, False, True], dtype=object), "e"),
     [None, 1, -1, -1, 4, 3], object),
    ("rfind", (np.array(["banana", ""]), "an"), [3, -1], "int64"),
    ("startswith", (np.array(["", 31, True]), "T"), [False, False, True], "bool"),
    ("endswith", (np.array(["", 12345, False, True]), "e"), [False, False, True, True], "bool"),
    ("is_upper", (np.array(["AB", None, "cd"], dtype=object),), [True, None, False], object),
])
def test_array_results(func, args, expected, dtype):
    result = getattr(m, "func_" + func)(*args)
    same_array(result, np.array(expected, dtype=dtype))


@pytest.mark.parametrize("func, args, error, message", [
    ("center", ("a", None), TypeError,
     "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
    ("zfill", ("a", "x"), ValueError, "invalid literal for int() with base 10: 'x'"),
    ("zfill", ("7", "\x1c3"), ValueError, "invalid literal for int() with base 10: '\\x1c3'"),
    ("ljust", ("a", 3, None), TypeError, "The fill character must be exactly one character long"),
    ("center", ("a", 3, 5), TypeError, "ufunc 'str_len' did not contain a loop with signature matching types "
                                       "<class 'numpy.dtypes.Int64DType'> -> None"),
    ("find", ("abc", "b", None), TypeError, "Cannot cast ufunc 'find' input 2 from dtype('O') to dtype('int64') "
                                            "with casting rule 'same_kind'"),
    ("zfill", ("a",), TypeError, "func_zfill() missing 1 required positional argument: 'width'"),
    ("upper", ("a", "b"), TypeError, "func_upper() takes 1 positional argument but 2 were given"),
    # Sizes a formula asks for are bounded.
    ("rjust", ("a", 10**12), MemoryError, CLAIM),
    ("expand_tabs", ("\t", 10**9), MemoryError, CLAIM),
    ("rjust", (np.array(["a"] * 1000), 200_000), MemoryError,
     CLAIM),
    ("zfill", (np.array(["1"] * 2000), 100_000), MemoryError,
     CLAIM),
    ("str_concat", (np.array(["a"] * 1000), "b" * 200_000), MemoryError,
     CLAIM),
    ("replace", (np.array(["b" * 1000] * 2), "b", "c" * 300_000), MemoryError,
     CLAIM),
])
def test_failures(func, args, error, message):
    with pytest.raises(error) as raised:
        getattr(m, "func_" + func)(*args)
    assert re.fullmatch(message, str(raised.value)) if message is CLAIM else str(raised.value) == message


def test_a_few_characters_onto_each_of_a_million_texts_is_not_refused():
    texts = np.full(2**20, "7")
    assert m.func_zfill(texts, 18)[-1] == "0" * 17 + "7"
    assert m.func_str_concat(texts, "-" * 16)[0] == "7" + "-" * 16


# --- Against numpy.char and Python's str methods --------------------------------------

@pytest.mark.parametrize("name, routine", [
    ("lower", np.char.lower), ("upper", np.char.upper), ("swapcase", np.char.swapcase),
    ("title", np.char.title), ("capitalize", np.char.capitalize), ("str_len", np.char.str_len),
    ("strip", np.char.strip), ("lstrip", np.char.lstrip), ("rstrip", np.char.rstrip),
    ("is_alpha", np.char.isalpha), ("is_alnum", np.char.isalnum), ("is_decimal", np.char.isdecimal),
    ("is_digit", np.char.isdigit), ("is_numeric", np.char.isnumeric), ("is_space", np.char.isspace),
    ("is_lower", np.char.islower), ("is_upper", np.char.isupper), ("is_title", np.char.istitle),
])
@given(texts=TEXT_ARRAYS)
def test_one_argument_routines_agree_with_numpy(name, routine, texts):
    same_array(getattr(m, "func_" + name)(texts), routine(texts))
    same_array(getattr(m, "func_" + name)(texts[::-1]), routine(texts[::-1]))  # a view stepping backwards


@given(texts=TEXT_ARRAYS, sub=st.text("ab", max_size=3), start=st.integers(-5, 5),
       end=st.one_of(st.none(), st.integers(-5, 5)))
def test_searches_agree_with_numpy(texts, sub, start, end):
    # numpy's replace fails on an empty array; a suffix keeps every text searchable.
    texts = np.char.add(np.append(texts, ""), "ab")
    same_array(m.func_find(texts, sub, start, end), np.char.find(texts, sub, start, end))
    same_array(m.func_rfind(texts, sub, start, end), np.char.rfind(texts, sub, start, end))
    same_array(m.func_startswith(texts, sub), np.char.startswith(texts, sub))
    same_array(m.func_find(texts[::-2], sub), np.char.find(texts[::-2], sub))
    same_array(m.func_endswith(texts, sub), np.char.endswith(texts, sub))
    same_array(m.func_replace(texts, sub, "xy"), np.char.replace(texts, sub, "xy"))


@given(text=TEXTS, width=st.integers(-2, 20), fill=CHARS, tab_size=st.integers(-1, 9))
def test_widths_are_pythons_padding_cut_to_the_width(text, width, fill, tab_size):
    cut = max(width, 0)
    assert m.func_center(text, width, fill) == text.center(width, fill)[:cut]
    assert m.func_ljust(text, width, fill) == text.ljust(width, fill)[:cut]
    assert m.func_rjust(text, width, fill) == text.rjust(width, fill)[:cut]
    assert m.func_zfill(text, width) == text.zfill(width)[:cut]
    assert m.func_expand_tabs(text + "\t" + text, tab_size) == (text + "\t" + text).expandtabs(tab_size)


@pytest.mark.parametrize("name, method", [
    ("lower", str.lower), ("upper", str.upper), ("swapcase", str.swapcase), ("title", str.title),
    ("capitalize", str.capitalize),
])
@given(text=st.text(alphabet=st.characters(max_codepoint=0x7F, exclude_characters="\x00"), max_size=12))
def test_case_routines_over_ascii_agree_with_python(name, method, text):
    assert getattr(m, "func_" + name)(text) == method(text)
    assert getattr(m, "func_" + name)(np.array([text, "x"])).tolist() == [method(text), method("x")]


# Long texts in runs: sigmas among case-ignorable characters, combining marks
# that compose or are dropped, characters that grow eighteenfold, lone
# surrogates, each repeated past a thousand so that what is converted a piece
# at a time is cut everywhere, and in runs with nowhere to cut.
RUN_CHARACTERS = list("aZ Σσ'·\u00ad\u0345\u0301\u0307İıßﬃᾂ\u1100\u1161\u11a8Å\u030a\U0001d400ﷺΩ\ud800ǅ")
LONG_TEXTS = st.lists(st.tuples(st.sampled_from(RUN_CHARACTERS), st.sampled_from([1, 2, 7, 600, 1100])),
                      max_size=10).map(lambda runs: "".join(c * k for c, k in runs))


@settings(max_examples=60, deadline=None)
@given(text=LONG_TEXTS, other=LONG_TEXTS)
def test_case_routines_and_normal_forms_of_long_texts_agree_with_python(text, other):
    for name, method in [("lower", str.lower), ("upper", str.upper), ("swapcase", str.swapcase),
                         ("title", str.title), ("capitalize", str.capitalize)]:
        routine = getattr(m, "func_" + name)
        # cut to the input's width, as numpy's routines cut
        assert routine(text) == method(text)[:len(text)]
        width = max(len(text), len(other), 1)
        assert routine(np.array([text, other])).tolist() == [method(text)[:width], method(other)[:width]]
    for form in ["NFC", "NFD", "NFKC", "NFKD"]:
        normal = unicodedata.normalize(form, text).replace("\u00c5", "A")
        assert m.func_str_normalize(text, form) == "".join(c for c in normal if unicodedata.category(c) != "Mn")


# Short texts near the length at which their conversion changes buffers,
# of the characters that grow most (eighteenfold, threefold), astral ones
# (two UTF-16 units each) and marks that are dropped: each alone, in an
# array and in an object column.
SHORT_EDGE_TEXTS = [c * k + tail for c in ["\ufdfa", "\ufb03", "\u00df", "\U0001d400", "e\u0301", "\u03a3"]
                    for k in (15, 16, 31, 32, 33) for tail in ("", "\u0390", "\ud800x")]


@pytest.mark.parametrize("text", SHORT_EDGE_TEXTS)
def test_conversions_of_short_texts_near_their_buffers_agree_with_python(text):
    texts = [text, text[:3], "x"]
    width = max(map(len, texts))
    for name, method in [("lower", str.lower), ("upper", str.upper), ("swapcase", str.swapcase),
                         ("title", str.title), ("capitalize", str.capitalize)]:
        routine = getattr(m, "func_" + name)
        assert routine(text) == method(text)[:len(text)]
        assert routine(np.array(texts)).tolist() == [method(t)[:width] for t in texts]
    for form in ["NFC", "NFD", "NFKC", "NFKD"]:
        expected = []
        for t in texts:
            normal = unicodedata.normalize(form, t).replace("\u00c5", "A")
            expected.append("".join(c for c in normal if unicodedata.category(c) != "Mn"))
        assert m.func_str_normalize(text, form) == expected[0]
        assert list(m.func_str_normalize(np.array(texts, dtype=object), form)) == expected


@pytest.mark.parametrize("name, routine", [("upper", np.char.upper), ("str_len", np.char.str_len),
                                           ("strip", np.char.strip), ("title", np.char.title)])
@pytest.mark.parametrize("text", ["a\x00b\x00\x00", "\x00", "ab\x00"])
def test_one_text_drops_trailing_nuls_as_a_numpy_text(name, routine, text):
    assert getattr(m, "func_" + name)(text) == routine(np.array([text]))[0]


class _Text(str):
    pass


# One host text takes a shorter road than numpy texts and str subclasses: all
# must give the same numpy text scalar, numpy's own where no NUL is involved.
@pytest.mark.parametrize("name, routine", [
    ("lower", np.char.lower), ("upper", np.char.upper), ("swapcase", np.char.swapcase),
    ("title", np.char.title), ("capitalize", np.char.capitalize),
])
@given(text=st.text(st.one_of(CHARS, st.sampled_from("\x00ßŉǰﬃΣ")), max_size=12))
@example(text="\u10fca")  # cased from Unicode 15 on (3.13), not in 3.11's database
@example(text="\xdf\x00")  # the NUL widens numpy's array of it: "SS"
@example(text="\ufb01\x00\x00")
def test_case_routines_over_one_text_agree_with_numpy(name, routine, text):
    function = getattr(m, "func_" + name)
    forms = (text, np.str_(text), _Text(text), np.array(text), np.array(text, dtype=object))
    results = [function(given_text) for given_text in forms]
    assert [type(r) for r in results] == [np.str_] * len(forms)
    assert len({str(r) for r in results}) == 1
    if all(c in CASE_TABLES_AGREE or c == "\x00" for c in text):
        assert results[0] == routine(np.array([text]))[0]


# More than 2**24 characters of the caller's data: the bound on what a formula
# makes grow never refuses data that only passes through.
LARGE = np.array(["ab\tcdefghij kl"] * (2**24 // 15 + 1))


@pytest.mark.parametrize("func, args, routine", [
    ("upper", (LARGE,), np.char.upper),
    ("lower", (LARGE,), np.char.lower),
    ("title", (LARGE,), np.char.title),
    ("strip", (LARGE,), np.char.strip),
    ("zfill", (LARGE, 16), lambda a: np.char.zfill(a, 16)),
    ("rjust", (LARGE, 17, "*"), lambda a: np.char.rjust(a, 17, "*")),
    ("replace", (LARGE, "a", "xy"), lambda a: np.char.replace(a, "a", "xy")),
    ("expand_tabs", (LARGE, 2), lambda a: np.char.expandtabs(a, 2)),
    ("str_concat", (LARGE, LARGE), lambda a: np.char.add(a, a)),
])
def test_large_data_passes_through(func, args, routine):
    result = getattr(m, "func_" + func)(*args)
    expected = routine(LARGE)
    assert result.shape == expected.shape and result[0] == expected[0] and result[-1] == expected[-1]


# --- Elements read in place, results built straight into Python texts -----------------

# Every kind a Python text takes (ASCII, Latin-1, two bytes, astral, lone
# surrogates), NUL inside a text, whitespace within ASCII and beyond it.
ANY_CHARS = st.one_of(st.sampled_from("ab \t\n\x1c\x1f\x85\xa0\u00e9\u2003\u03a3\U0001F600\udc80\ud83d\x00"),
                      st.characters(exclude_categories=("Cn",)))
ANY_TEXTS = st.lists(st.text(ANY_CHARS, max_size=80), max_size=8)

# Each formula over `t` beside Python's answer for one element (as numpy holds
# it: trailing NULs dropped, also from a result).
ELEMENT_ORACLES = [
    ("t", lambda v: v),
    ("str_len(t)", len),
    ("strip(t)", lambda v: v.strip().rstrip("\x00")),
    ("lstrip(t)", lambda v: v.lstrip().rstrip("\x00")),
    ("rstrip(t)", lambda v: v.rstrip().rstrip("\x00")),
    ("zfill(t, 8)", lambda v: v.zfill(8)[:8].rstrip("\x00")),
    ("str_slice(t, 1, 70)", lambda v: v[1:70].rstrip("\x00")),
    ('str_concat(t, "-", t)', lambda v: v + "-" + v),
    ('find(t, "a")', lambda v: v.find("a")),
    ('startswith(t, "a")', lambda v: v.startswith("a")),
]


@given(texts=ANY_TEXTS, padding=st.integers(0, 70))
def test_text_arrays_of_any_width_agree_with_python(texts, padding):
    width = max([len(s) for s in texts] + [1]) + padding
    values = [s.rstrip("\x00") for s in texts]
    t = np.array(texts, dtype=f"<U{width}")
    for formula, oracle in ELEMENT_ORACLES:
        result = Expression().solve(formula, {"t": t})
        assert result == [oracle(v) for v in values], formula
        assert all(type(r) is type(oracle("")) for r in result), formula


# Views the engine makes itself (steps, reversed axes) are read where they lie.
@given(texts=ANY_TEXTS.filter(lambda xs: len(xs) % 2 == 0), step=st.sampled_from([-3, -1, 2]))
def test_text_views_agree_with_python(texts, step):
    values = [s.rstrip("\x00") for s in texts]
    t = np.array(texts, dtype=str) if texts else np.array([], dtype="<U1")
    picked = values[::step]
    assert evaluate_expression(f"str_len(slice(t, None, None, {step}))", {"t": t}).tolist() == list(map(len, picked))
    assert evaluate_expression(f"strip(slice(t, None, None, {step}))", {"t": t}).tolist() == [
        v.strip().rstrip("\x00") for v in picked]
    if picked:
        concat = f"str_concat(slice(t, None, None, {step}), slice(t, 0, {len(picked)}))"
        assert evaluate_expression(concat, {"t": t}).tolist() == [a + b for a, b in zip(picked, values)]
    if texts:
        grid = t.reshape(2, -1)
        flipped = [[v.rstrip("\x00") for v in row[::-1]] for row in grid.tolist()[::-1]]
        assert evaluate_expression("strip(flip(u))", {"u": grid}).tolist() == [
            [v.strip().rstrip("\x00") for v in row] for row in flipped]
        assert evaluate_expression("str_len(flip(u))", {"u": grid}).tolist() == [list(map(len, r)) for r in flipped]


# Large text arrays are worked on without the host's lock: threads working at
# once get what one thread gets.
def test_threads_over_large_text_arrays_get_what_one_thread_gets():
    t = np.array(["alpha", " Beta ", "", "\u03b3\u03ac\u03bc\u03bc\u03b1\U0001F600", "a\x00b", "\udc80 "] * 20000)
    calls = [lambda: m.func_str_len(t), lambda: m.func_strip(t), lambda: m.func_zfill(t, 8),
             lambda: m.func_str_concat(t, "-", t), lambda: m.func_upper(t), lambda: m.func_find(t, "a"),
             lambda: m.func_str_slice(t, 1, 4), lambda: m.func_replace(t, "a", "xy")]
    expected = [call().tolist() for call in calls]
    with ThreadPoolExecutor(4) as pool:
        results = [future.result().tolist() for future in [pool.submit(call) for _ in range(3) for call in calls]]
    assert results == expected * 3


@settings(max_examples=150, deadline=None)
@given(st.lists(st.text("ab\x00é", max_size=6), min_size=1, max_size=40), st.text("ab", min_size=1, max_size=3),
       st.integers(0, 4), st.sampled_from(["plain", "strided", "2-d", "column"]))
def test_find_over_padded_texts_is_numpys(items, sub, extra, layout):
    """Texts shorter than their array's width (NULs inside them too), in
    views and more dimensions, and pandas' object column of the same texts."""
    texts = np.array(items, dtype=f"<U{max(map(len, items)) + extra or 1}")
    if layout == "strided":
        texts = texts[::-2]
    elif layout == "2-d" and len(items) % 2 == 0:
        texts = texts.reshape(2, -1).T
    expected = np.strings.find(texts, sub)
    if layout == "column":
        pd = pytest.importorskip("pandas")
        texts = pd.Series(texts.tolist(), dtype=object).to_numpy()
        expected = np.array([t.find(sub) for t in texts])
    same_array(m.func_find(texts, sub), expected)


# numpy's text routines make their search texts arrays, which drop trailing
# NULs: a str and an np.str_ of one text search alike, in solve and directly.
NUL_SEARCHES = [
    ("find", np.char.find, ("\x00",)),
    ("rfind", np.char.rfind, ("\x00",)),
    ("find", np.char.find, ("b\x00\x00",)),
    ("rfind", np.char.rfind, ("a\x00",)),
    ("startswith", np.char.startswith, ("a\x00",)),
    ("endswith", np.char.endswith, ("b\x00",)),
    ("replace", np.char.replace, ("b\x00", "z")),
    ("replace", np.char.replace, ("b", "z\x00")),
    ("replace", np.char.replace, ("\x00", "-")),
]
NUL_COLUMNS = {
    "<U5": np.array(["ab", "abb", "", "ba"], dtype="<U5"),
    "object": pd.Series(["ab", "abb", "", "ba"], dtype=object).to_numpy(),
    "reversed": np.array(["ba", "", "abb", "ab"])[::-1],
}


@pytest.mark.parametrize("name, routine, args", NUL_SEARCHES)
@pytest.mark.parametrize("kind", [str, np.str_])
@pytest.mark.parametrize("column", NUL_COLUMNS.values(), ids=NUL_COLUMNS.keys())
def test_search_texts_drop_trailing_nuls_as_numpy_reads_them(name, routine, args, kind, column):
    args = tuple(kind(a) for a in args)
    expected = routine(np.array(column.tolist(), dtype=str), *args).tolist()
    assert getattr(m, "func_" + name)(column, *args).tolist() == expected
    names = [f"b{i}" for i in range(len(args))]
    variables = {"a": column, **dict(zip(names, args))}
    assert Expression().solve(f"{name}(a, {', '.join(names)})", variables) == expected


# One text ending in NULs is cased to the width its array has, which counts
# them, as the engine's object road already does.
@pytest.mark.parametrize("formula, value, expected", [
    ("upper(a)", "ß\x00", "SS"),
    ("upper(a)", np.str_("ß\x00"), "SS"),
    ("upper(a)", "ﬁ\x00", "FI"),
    ("upper(a)", "ß\x00\x00", "SS"),
    ("upper(a)", "ß", "S"),
    ("lower(a)", "\u0130\x00", "i\u0307"),
    ("capitalize(a)", "ﬁ\x00b", "Fi"),  # an inner NUL is no padding: the width is 3
    ("title(a)", "ŉ\x00", "ʼN"),
    ("upper(a)", np.array(["ß\x00"], dtype=object), ["SS"]),
])
def test_case_of_one_text_with_trailing_nuls(formula, value, expected):
    assert Expression().solve(formula, {"a": value}) == expected
    direct = getattr(m, "func_" + formula.split("(")[0])(value)
    assert (direct.tolist() if isinstance(direct, np.ndarray) else direct) == expected
    assert evaluate_expression(formula, {"a": value}) == (np.array(expected) if isinstance(expected, list) else expected)
