"""Texts as numpy and Python hold them, code point by code point: a host text
that becomes numpy's (the operand of a comparison, an addition or a logical
function against a text array, an element of one) drops its trailing NULs
there, while object columns compare as Python does; lone surrogates are
characters of their own to every text routine, never halves of one astral
character."""

import unicodedata

import numpy as np
import pandas as pd
import pytest
from expression import Expression
from hypothesis import example, given
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import string as m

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


@given(texts=st.lists(NUL_TEXTS, min_size=1, max_size=5), q=NUL_TEXTS, width=st.integers(1, 5))
@example(texts=["ab", "cd"], q="ab\x00", width=2)
@example(texts=["ab", "cd"], q="ab\x00", width=3)
def test_host_texts_meet_text_arrays_as_numpy_texts(texts, q, width):
    for layout, (x, array) in layouts(texts, width).items():
        for formula, ufunc in NUMPY_FORMULAS:
            assert Expression().solve(formula, {"x": x, "q": q}) == ufunc(array, q).tolist(), (layout, formula)
        # Membership reads the array as the set of its elements: Python's
        # lookup of the host text among numpy's texts.
        assert Expression().solve("q in x", {"x": x, "q": q}) == (q in set(array)), layout
        assert Expression().solve("x in [q]", {"x": x, "q": q}) == [e in set(np.array([q])) for e in array], layout


@given(texts=st.lists(NUL_TEXTS, min_size=1, max_size=5), q=NUL_TEXTS)
def test_object_columns_compare_texts_as_python_does(texts, q):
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
