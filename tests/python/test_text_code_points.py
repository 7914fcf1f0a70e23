"""Texts as numpy and Python hold them, code point by code point: a host text
that becomes numpy's (the operand of a comparison, an addition or a logical
function against a text array, an element of one) drops its trailing NULs
there, while object columns compare as Python does, and a caller's np.str_
meets Python's operators as the str it is, NULs included; lone surrogates are
characters of their own to every text routine, never halves of one astral
character."""

import itertools
import re
import unicodedata

import expression_testing
import numpy as np
import pandas as pd
import pytest
from conftest import answers_while
from expression import Expression
from hypothesis import example, given
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import string as m
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

# --- Trailing NULs: numpy's texts against the host's ----------------------------------

NUL_TEXTS = st.text("ab\x00", max_size=4)

# Each formula over the text array `x` and the host text `q`, beside numpy's
# own operation over the same operands.
NUMPY_FORMULAS = [
    ("x == q", np.equal), ("x != q", np.not_equal), ("x < q", np.less), ("x <= q", np.less_equal),
    ("x > q", np.greater), ("q >= x", lambda x, q: np.greater_equal(q, x)), ("q == x", lambda x, q: np.equal(q, x)),
    ("x + q", np.add), ("q + x", lambda x, q: np.add(q, x)),
]


def layouts(texts, width):
    """The texts as callers hand them over, each with the array numpy makes
    of it: `<U` arrays of every width (texts cut, shorter than the width),
    a list, a reversed and a strided view."""
    fixed = np.array(texts, dtype=f"<U{width}")
    return {
        "fixed": (fixed, fixed),
        "list": (list(texts), np.array(texts)),
        "reversed": (fixed[::-1], fixed[::-1]),
        "strided": (np.array([t for t in texts for _ in "xy"], dtype=f"<U{width}")[::2], fixed),
    }


# A host text or a caller's numpy text scalar, whole: numpy drops the
# trailing NULs of both where it makes them texts of its own.
TEXT_SCALARS = [str, np.str_]


@pytest.mark.parametrize("scalar", TEXT_SCALARS)
@given(texts=st.lists(NUL_TEXTS, min_size=1, max_size=5), q=NUL_TEXTS, width=st.integers(1, 5))
@example(texts=["ab", "cd"], q="ab\x00", width=2)
@example(texts=["ab", "cd"], q="ab\x00", width=3)
def test_host_texts_meet_text_arrays_as_numpy_texts(scalar, texts, q, width):
    q = scalar(q)
    for layout, (x, array) in layouts(texts, width).items():
        for formula, ufunc in NUMPY_FORMULAS:
            assert Expression().solve(formula, {"x": x, "q": q}) == ufunc(array, q).tolist(), (layout, formula)
        # Membership reads the array as the set of its elements: Python's
        # lookup of the host text among numpy's texts.
        assert Expression().solve("q in x", {"x": x, "q": q}) == (q in set(array)), layout
        assert Expression().solve("x in [q]", {"x": x, "q": q}) == [e in set(np.array([q])) for e in array], layout


@pytest.mark.parametrize("scalar", TEXT_SCALARS)
@given(texts=st.lists(NUL_TEXTS, min_size=1, max_size=5), q=NUL_TEXTS)
def test_object_columns_compare_texts_as_python_does(scalar, texts, q):
    q = scalar(q)
    column = pd.Series(texts, dtype=object).to_numpy()
    mixed = np.array(texts + [None], dtype=object)  # read item by item
    for x in (column, column[::-1], mixed):
        items = x.tolist()
        assert Expression().solve("x == q", {"x": x, "q": q}) == [e == q for e in items]
        assert Expression().solve("x != q", {"x": x, "q": q}) == [e != q for e in items]
        assert Expression().solve("q in x", {"x": x, "q": q}) == (q in set(items))
    assert Expression().solve("x < q", {"x": column, "q": q}) == [e < q for e in texts]


@pytest.mark.parametrize("formula, variables, expected", [
    # numpy's logical functions test a text as numpy holds it: "\0" is empty.
    ('"\x00" or [0, 1, 2]', {}, [False, True, True]),
    ("q or [0, 1, 2]", {"q": "\x00\x00"}, [False, True, True]),
    ("q and [0, 1, 2]", {"q": "a\x00"}, [False, True, True]),
    ("[0, 1] or q", {"q": "\x00"}, [False, True]),
    # Without an array, Python's truth: "\0" is a text of one character.
    ('"\x00" or 5', {}, "\x00"),
    ('"\x00" and 5', {}, 5),
    # The array a list becomes: numpy's width, texts without trailing NULs.
    ("x", {"x": ["ab\x00", "c"]}, ["ab", "c"]),
    ('x == "ab"', {"x": ["ab\x00", "c"]}, [True, False]),
    # Host texts among themselves: Python's comparison.
    ('q == "ab"', {"q": "ab\x00"}, False),
    ('q in "xab\x00"', {"q": "ab\x00"}, True),
])
def test_nul_texts_in_formulas(formula, variables, expected):
    result = Expression().solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_numpy_text_scalars_drop_trailing_nuls():
    assert m.func_upper("a\x00") == np.str_("A") and type(m.func_upper("a\x00")) is np.str_
    assert np.equal(np.array(["ab", "cd"]), "ab\x00").tolist() == [True, False]  # the oracle's own rule


# --- A caller's np.str_: the object itself, as Python's operators see it ----------------

def builtin_class(error):
    """The builtin class an exception is (numpy's UFuncTypeError is a TypeError)."""
    return next(c for c in type(error).__mro__ if c.__module__ == "builtins")


def outcome(evaluate, formula, variables):
    try:
        return evaluate(formula, dict(variables))
    except Exception as error:  # noqa: BLE001 (the class is compared)
        return builtin_class(error)


def as_solve_returns(value):
    """The plain value solve hands back: numpy's item() and tolist()."""
    return value.item() if isinstance(value, np.generic) else value


SCALAR_OPERANDS = ["a", "b", "q", '"x"', '""', "2", "n", "f"]
SCALAR_OPERATORS = ["+", "*", "==", "!=", "<", "<=", ">", ">=", "in", "not in", "and", "or"]
SCALAR_FORMS = ["{l} {op} {r}", "1 if {l} {op} {r} else 2", "not ({l} {op} {r})", "({l} {op} {r}) or 0"]


@given(a=NUL_TEXTS, b=NUL_TEXTS, q=NUL_TEXTS, left=st.sampled_from(SCALAR_OPERANDS), op=st.sampled_from(SCALAR_OPERATORS),
       right=st.sampled_from(SCALAR_OPERANDS), form=st.sampled_from(SCALAR_FORMS))
@example(a="\x00", b="", q="", left="a", op="and", right="2", form="1 if {l} {op} {r} else 2")
@example(a="\x00", b="", q="", left='"x"', op="+", right="a", form="{l} {op} {r}")
@example(a="ab\x00", b="ab", q="ab", left="a", op="==", right="b", form="{l} {op} {r}")
@example(a="ab\x00", b="", q="ab", left="q", op="<", right="a", form="{l} {op} {r}")
@example(a="\x00", b="", q="", left="a", op="*", right="2", form="({l} {op} {r}) or 0")
def test_numpy_text_scalars_meet_operators_as_python_objects(a, b, q, left, op, right, form):
    # The formula is Python too: Python's value with the same objects is the
    # evaluator's, and solve's is its item().
    formula = form.format(l=left, op=op, r=right)
    variables = {"a": np.str_(a), "b": np.str_(b), "q": q, "n": np.int64(2), "f": np.float64(0.5)}
    expected = outcome(lambda f, v: eval(f, {}, v), formula, variables)  # noqa: S307 (the oracle)
    direct = outcome(evaluate_expression, formula, variables)
    solved = outcome(Expression().solve, formula, variables)
    if isinstance(expected, type):
        assert direct is expected and solved is expected, (formula, direct, solved)
        return
    assert direct == expected and type(direct) is type(expected), (formula, direct)
    assert solved == as_solve_returns(expected) and type(solved) is type(as_solve_returns(expected)), (formula, solved)


X = np.array(["ab", "c"])


@pytest.mark.parametrize("formula, text, solved, direct", [
    # Python's truth, + and * of the scalar read its trailing NULs.
    ("1 if a else 2", "\x00", 1, 1),
    ('"x" + a', "\x00", "x\x00", "x\x00"),
    ("not a", "\x00\x00", False, False),
    ("a * 2", "a\x00", "a\x00a\x00", "a\x00a\x00"),
    # The variable is the object itself; solve hands back its item(), as numpy drops the NULs there.
    ("a", "ab\x00", "ab", np.str_("ab\x00")),
    ("a or 0", "\x00", "", np.str_("\x00")),
    # `value in (None, "", {}, [])` compares the whole text.
    ("is_empty(a)", "\x00", False, False),
    ("is_empty(a)", "", True, True),
    # Python's len() of the text: 9 characters are no compact date.
    ("cast_date(a)", "20240131\x00", None, None),
    # Where numpy makes it its own (an array, a ufunc operand, numpy.char) the NULs go.
    ("[a]", "ab\x00", ["ab"], np.array([np.str_("ab\x00")])),
    ("a + x", "ab\x00", ["abab", "abc"], np.str_("ab\x00") + X),
    ("a == x", "ab\x00", [True, False], np.str_("ab\x00") == X),
    ("a or [0, 1]", "\x00", [False, True], np.logical_or(np.str_("\x00"), [0, 1])),
    ("str_len(a)", "ab\x00", 2, np.int64(2)),
    ("upper(a)", "ab\x00", "AB", np.str_("AB")),
    ("cast_string(a)", "ab\x00", "ab", np.str_("ab")),
    # Membership in an array is Python's lookup among numpy's texts.
    ("a in x", "ab\x00", np.str_("ab\x00") in set(X), np.str_("ab\x00") in set(X)),
])
def test_numpy_text_scalar_variables(formula, text, solved, direct):
    variables = {"a": np.str_(text), "x": X}
    got = Expression().solve(formula, dict(variables))
    assert got == solved and type(got) is type(solved)
    got = evaluate_expression(formula, dict(variables))
    assert type(got) is type(direct)
    if isinstance(direct, np.ndarray):
        assert got.dtype == direct.dtype and got.tolist() == direct.tolist()
    else:
        assert got == direct  # a text scalar compares whole, NULs included


@pytest.mark.parametrize("name, text, expected", [
    ("is_empty", "\x00", False),
    ("cast_date", "20240131\x00", None),
    ("str_len", "ab\x00", np.int64(2)),
    ("cast_string", "ab\x00", np.str_("ab")),
    ("join", "ab\x00", "a b \x00"),  # a text argument is read as it is, as a str's is
])
def test_numpy_text_scalars_in_direct_calls(name, text, expected):
    got = get_functions()[name](np.str_(text))
    assert got == expected and type(got) is type(expected)


# --- Lone surrogates: every text routine as Python's str ------------------------------

# Characters whose case, class and normal forms every Unicode version since
# Python's agrees on (letters with full mappings, final sigma, title case,
# astral letters, combining marks, digits and blanks beyond ASCII), and
# surrogates alone or in the pairs UTF-16 would merge.
SURROGATE_CHARS = st.sampled_from([
    "a", "A", "Z", " ", "\t", "1", "ß", "\u00c5", "\u212b", "\u030a", "İ", "Σ", "ς", "ǅ", "ﬁ", "é", "e", "\u0301", "\u0663", "\u2003", "\x85",
    "\U00010400", "\U00010428", "\ud801", "\udc00", "\udc28", "\ud800", "\udfff", "\ud83d", "\ude00",
])
SURROGATE_TEXTS = st.text(SURROGATE_CHARS, max_size=8)

def without_marks(text):
    """str_normalize's diacritics stripped: nonspacing marks, and Å as A."""
    return "".join(c for c in text.replace("\u00c5", "A") if unicodedata.category(c) != "Mn")


# Each routine with its arguments beside Python's method.
STR_METHODS = [
    ("upper", (), str.upper), ("lower", (), str.lower), ("title", (), str.title),
    ("capitalize", (), str.capitalize), ("swapcase", (), str.swapcase),
    ("strip", (), str.strip), ("lstrip", (), str.lstrip), ("rstrip", (), str.rstrip),
    ("center", (9, "\udc00"), lambda t: t.center(9, "\udc00")), ("ljust", (9, "\ud801"), lambda t: t.ljust(9, "\ud801")),
    ("rjust", (9,), lambda t: t.rjust(9)), ("zfill", (9,), lambda t: t.zfill(9)),
    ("expand_tabs", (3,), lambda t: t.expandtabs(3)),
    ("replace", ("\ud801", "x"), lambda t: t.replace("\ud801", "x")),
    ("replace", ("\ud801\udc00", "\udc00"), lambda t: t.replace("\ud801\udc00", "\udc00")),
    ("find", ("\udc00",), lambda t: t.find("\udc00")), ("rfind", ("\ud801",), lambda t: t.rfind("\ud801")),
    ("startswith", ("\ud801",), lambda t: t.startswith("\ud801")),
    ("endswith", ("\udc00",), lambda t: t.endswith("\udc00")),
    ("str_len", (), len), ("str_slice", (1, 5), lambda t: t[1:5]),
    ("is_alpha", (), str.isalpha), ("is_alnum", (), str.isalnum), ("is_decimal", (), str.isdecimal),
    ("is_digit", (), str.isdigit), ("is_numeric", (), str.isnumeric), ("is_space", (), str.isspace),
    ("is_lower", (), str.islower), ("is_upper", (), str.isupper), ("is_title", (), str.istitle),
] + [("str_normalize", (form,), lambda t, form=form: without_marks(unicodedata.normalize(form, t)))
     for form in ("NFC", "NFD", "NFKC", "NFKD")]


# numpy.char's case routines keep the input's element type: a mapping that
# grows (ß to SS) is cut to the width of the array, or of the text alone.
CASE_ROUTINES = {"upper", "lower", "title", "capitalize", "swapcase"}


@pytest.mark.parametrize("name, args, method", STR_METHODS, ids=lambda v: v if isinstance(v, str) else "")
@given(texts=st.lists(SURROGATE_TEXTS, min_size=1, max_size=4))
@example(texts=["\ud801\udc00", "a\ud800\udfffb", "Σ\udc00", "A\u0301\ud800\u0301"])
def test_surrogates_through_text_routines_as_pythons_str(name, args, method, texts):
    routine = getattr(m, "func_" + name)

    def python(text, width):
        return method(text)[:width] if name in CASE_ROUTINES else method(text)

    widest = max(len(t) for t in texts)
    expected = [python(t, widest) for t in texts]
    assert [routine(t, *args) for t in texts] == [python(t, len(t)) for t in texts]
    assert routine(np.array(texts), *args).tolist() == expected
    assert routine(pd.Series(texts, dtype=object).to_numpy(), *args).tolist() == expected
    names = [f"a{i}" for i in range(len(args))]
    formula = f"{name}({', '.join(['x'] + names)})"
    assert Expression().solve(formula, {"x": texts, **dict(zip(names, args))}) == expected


@pytest.mark.parametrize("formula, text, expected", [
    ("lower(t)", "\ud801\udc00", "\ud801\udc00"),
    ("upper(t)", "a\ud800\udfffb", "A\ud800\udfffB"),
    ("str_len(upper(t))", "\ud801\udc00", 2),
    ("split(t)", "\ud801 \udc00", ["\ud801", "\udc00"]),
])
def test_surrogate_pairs_stay_two_characters(formula, text, expected):
    assert Expression().solve(formula, {"t": text}) == expected


# --- Code points past U+10FFFF: no str holds one ---------------------------------------

def code_points(*rows):
    """A `<U` column of the code points of each row (any 32-bit numbers, NUL
    padded), as np.frombuffer, a memory map or np.load of a damaged file
    gives them."""
    return np.array(rows, dtype=np.uint32).view(f"<U{len(rows[0])}").ravel()


def refusal(c):
    """Python's words where a str would hold the code point c."""
    return f"character U+{c:x} is not in range [U+0000; U+10ffff]"


# Each formula over x, a column whose texts become strs (or UTF-8, UTF-16, a
# repr) on every road of its evaluation.
READING_FORMULAS = [
    'join(x, " ")', 'str_concat(x, "a")', 'x + "a"', '"a" + x', "zfill(x, 3)", "center(x, 3)", "ljust(x, 3)",
    "rjust(x, 3)", "multiple_text(x, 2)", "sanitize_cnpj(x)", "get_day(x)", "x", "sort(x)", "unique(x)",
    "upper(x)", "str_normalize(x)", "split(x)", 'regex(x, ".")', "first(x)",
]


@pytest.mark.parametrize("formula", READING_FORMULAS)
@pytest.mark.parametrize("past", [0x110000, 0x1FFFFF, 0xFFFFFFFF])
def test_a_code_point_past_unicode_is_refused_as_python_refuses_it(formula, past):
    x = code_points([past], [0xD800], [0x41])
    with pytest.raises(ValueError) as error:
        Expression().solve(formula, {"x": x})
    assert str(error.value) == refusal(past)


# Valid code points whose OR passes U+10FFFF (U+10000 | U+100000), a lone
# surrogate, and code points past it.
CODE_POINTS = st.sampled_from([0x41, 0xE9, 0x4E2D, 0xD800, 0xDC00, 0x10000, 0x100000, 0x10FFFF, 0x110000,
                               0x1FFFFF, 0xFFFFFFFF])


@given(rows=st.lists(st.lists(CODE_POINTS, min_size=1, max_size=3), min_size=1, max_size=4))
@example(rows=[[0x10000, 0x100000], [0x10FFFF]])
@example(rows=[[0x41], [0x100000, 0x110000]])
def test_texts_of_any_code_points_as_python_reads_them(rows):
    # Python makes the strs, or refuses the first code point past U+10FFFF,
    # in reading order; join and + the same of the strs it would make.
    width = max(map(len, rows))
    x = code_points(*[row + [0] * (width - len(row)) for row in rows])
    past = next((c for row in rows for c in row if c > 0x10FFFF), None)
    texts = None if past else ["".join(map(chr, row)) for row in rows]
    for formula, expected in [("x", texts), ('join(x, "")', texts and "".join(texts)),
                              ('x + "b"', texts and [t + "b" for t in texts])]:
        if past is None:
            answer = Expression().solve(formula, {"x": x})
            assert answer == expected and not expression_testing.str_faults(answer), formula
        else:
            with pytest.raises(ValueError, match=re.escape(refusal(past))):
                Expression().solve(formula, {"x": x})


def test_a_code_point_past_unicode_written_meanwhile_makes_no_str():
    # A thread writes U+110000 over texts and takes it back, in turn, while
    # they become strs: each answer is the strs of some mix of the states
    # (the other texts' own), or Python's refusal, never an invalid str.
    texts = ["a" * 8, "\u4e2d" * 8, "\U0001d538" * 8]
    valid = code_points(*[list(map(ord, t)) for t in texts * 2000])
    states = [valid, valid.copy()]
    states[1].view(np.uint32)[3::5] = 0x110000
    column, turn = states[0].copy(), itertools.count(1)
    engine = Expression()
    calls = itertools.cycle([lambda: engine.solve("x", {"x": column}), lambda: m.func_join(column, ""),
                             lambda: engine.solve('x + "b"', {"x": column})])
    answers = answers_while(lambda: next(calls)(), lambda copy: copy(column, states[next(turn) % 2]), 1.0,
                            caught=ValueError)
    made = [a for a in answers if not isinstance(a, ValueError)]
    assert {str(a) for a in answers if isinstance(a, ValueError)} <= {refusal(0x110000)}
    assert made and not expression_testing.str_faults(made)
    held = set(texts) | {t + "b" for t in texts}
    assert all(set(a) <= held if isinstance(a, list) else set(a) <= set("".join(texts)) for a in made)
