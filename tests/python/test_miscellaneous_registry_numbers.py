"""CNPJ and ISIN functions of the miscellaneous module."""

import numpy as np
import pytest
from expression import Expression
from hypothesis import given
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import miscellaneous as m

VALID = "11222333000181"  # check digits of the standard
VALID_FORMATTED = "11.222.333/0001-81"
WRONG_DV = "11222333000199"
LETTERS = "ABCDEFGHIJKL12"
ALNUM_LATE = "123456789AB012"  # letters as characters 10 and 11
ISINS = ["US0378331005", "BRPETRACNPR6", "GB0002634946", "US38259P5089"]


def objects(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def cnpj_digits(body):
    # The standard's weights, characters valued as their code minus 48.
    def digit(text):
        weights = list(range(2, 10)) * 2
        total = sum((ord(c) - 48) * w for c, w in zip(reversed(text), weights))
        r = total % 11
        return "0" if r < 2 else str(11 - r)
    first = digit(body)
    return body + first + digit(body + first)


def luhn_isin(code):
    digits = "".join(str(int(c, 36)) for c in code)
    total = 0
    for i, c in enumerate(reversed(digits)):
        d = int(c) * (2 if i % 2 else 1)
        total += d - 9 if d > 9 else d
    return total % 10 == 0


@pytest.mark.parametrize("args, expected", [
    ((VALID,), True),
    ((VALID, True), True),
    ((WRONG_DV,), True),
    ((WRONG_DV, True), False),
    ((LETTERS,), True),
    (("1122233300018A",), False),
    ((VALID_FORMATTED,), False),
    ((None,), False),
    ((11222333000181,), False),
    ((np.array([VALID, LETTERS, VALID_FORMATTED, None], dtype=object),), np.array([True, True, False, False])),
    (([VALID],), (ValueError, "Input value must be a a NumPy array.")),
])
def test_is_valid_cnpj(args, expected):
    check(m.func_is_valid_cnpj, args, expected)


def check(function, args, expected, **kwargs):
    if isinstance(expected, tuple):
        kind, message = expected
        with pytest.raises(kind) as error:
            function(*args, **kwargs)
        assert str(error.value) == message
        return
    result = function(*args, **kwargs)
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray) and result.dtype == expected.dtype
        assert result.tolist() == expected.tolist()
    else:
        assert type(result) is type(expected) and result == expected


@pytest.mark.parametrize("function, args, kwargs, expected", [
    ("sanitize_cnpj", (VALID_FORMATTED,), {}, VALID),
    ("sanitize_cnpj", (11222333000181,), {}, VALID),
    ("sanitize_cnpj", (np.array([VALID_FORMATTED, 11222333000181]),), {}, np.array([VALID, VALID])),
    ("sanitize_cnpj", (None,), {}, None),
    ("sanitize_cnpj", (1222333000181,), {}, "01222333000181"),
    ("sanitize_cnpj", (1222333000181,), {"zfill": False}, "1222333000181"),
    ("normalize_cnpj", (VALID_FORMATTED,), {}, VALID),
    ("normalize_cnpj", ("11.222.333/0001-99",), {}, WRONG_DV),
    ("normalize_cnpj", ("word", False, "coerce"), {}, None),
    ("normalize_cnpj", ("word",), {"errors": "coerce"}, None),
    ("normalize_cnpj", (np.array([VALID_FORMATTED, "word"]), False, "coerce"), {}, objects(VALID, None)),
    ("normalize_cnpj", ("word",), {}, (ValueError, "Invalid CNPJ: 'word'.")),
    ("normalize_cnpj", ("word", False, "bad"), {}, (ValueError, "errors must be 'raise', 'coerce' or 'ignore', not 'bad'.")),
    ("format_cnpj", (VALID,), {}, VALID_FORMATTED),
    ("format_cnpj", ("K7M2P9R4T6W835",), {}, "K7.M2P.9R4/T6W8-35"),
    ("format_cnpj", (np.array([VALID, LETTERS, "word"]), "coerce"), {},
     objects(VALID_FORMATTED, "AB.CDE.FGH/IJKL-12", None)),
    ("format_cnpj", ("word",), {}, (ValueError, "Invalid CNPJ: 'word'.")),
])
def test_cleaning_and_formatting(function, args, kwargs, expected):
    check(getattr(m, f"func_{function}"), args, expected, **kwargs)


@given(st.text(alphabet="0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", min_size=12, max_size=12))
def test_check_digits_follow_the_standard(body):
    full = cnpj_digits(body)
    assert m.func_is_valid_cnpj(full, True) is True
    wrong = full[:13] + str((int(full[13]) + 1) % 10)
    assert m.func_is_valid_cnpj(wrong, True) is False
    assert m.func_format_cnpj(full) == f"{full[:2]}.{full[2:5]}.{full[5:8]}/{full[8:12]}-{full[12:]}"
    assert m.func_normalize_cnpj(m.func_format_cnpj(full)) == full


def test_random_cnpj(monkeypatch):
    seen = []

    class Recorder:
        def deprecated(self, text):
            seen.append(text)

    monkeypatch.setattr(m, "log", Recorder())
    for function in (m.func_cnpj_random, m.func_generate_cnpj):
        for _ in range(20):
            text = function(True)
            assert type(text) is str and len(text) == 14 and text.isalnum()
            assert m.func_is_valid_cnpj(text, True) is True
        plain = function()
        assert type(plain) is str and len(plain) == 14 and plain.isalnum()
    assert seen == ["Expression Engine 'generate_cnpj' is deprecated, use 'cnpj_random'."] * 21
    with pytest.raises(TypeError):
        m.func_cnpj_random(True, 1)


@pytest.mark.parametrize("args, expected", [
    *[((code,), True) for code in ISINS],
    (("US0378331006",), False),
    (("US0378331006", False), True),
    (("",), False),
    (("word",), False),
    (("US037833100",), False),
    (("US03783310050",), False),
    (("123456789ABC",), False),
    ((None,), False),
    ((12345,), False),
    ((np.array(ISINS[:2] + ["word", "US0378331006", None], dtype=object),), np.array([True, True, False, False, False])),
])
def test_is_valid_isin(args, expected):
    check(m.func_is_valid_isin, args, expected)


@given(st.text(alphabet="ABCDEFGHIJKLMNOPQRSTUVWXYZ", min_size=2, max_size=2),
       st.text(alphabet="0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", min_size=9, max_size=9), st.integers(0, 9))
def test_isin_check_digit_is_luhn(country, national, digit):
    code = f"{country}{national}{digit}"
    assert m.func_is_valid_isin(code) is luhn_isin(code)
    assert m.func_is_valid_isin(code, False) is True


def test_formulas():
    solve = Expression().solve
    assert solve("format_cnpj(x)", {"x": [VALID, ALNUM_LATE]}) == [VALID_FORMATTED, "12.345.678/9AB0-12"]
    assert solve("is_valid_cnpj(x)", {"x": [LETTERS, WRONG_DV, "1122233300018A"]}) == [True, True, False]
    assert solve("sanitize_cnpj(x)", {"x": [VALID_FORMATTED, "11.222.333/0001-99"]}) == [VALID, WRONG_DV]
    assert solve("normalize_cnpj(x)", {"x": [VALID_FORMATTED, "11.222.333/0001-99"]}) == [VALID, WRONG_DV]
    assert len(solve("cnpj_random()", {})) == 14
    assert solve("is_valid_isin(x)", {"x": ISINS[0]}) is True
    assert solve("is_valid_isin(x)", {"x": ISINS[:2] + ["word", "US0378331006"]}) == [True, True, False, False]
