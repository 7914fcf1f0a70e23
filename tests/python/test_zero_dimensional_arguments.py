"""A zero-dimensional numpy array as a count, position, bound or default of a
direct call: the functions convert it with the host's int() or float(), which
numpy answers with the element's value, so it acts as that number does."""

import numpy as np
import pytest
from expression import Expression
from quorvel.sdk.engines.expression.functions import list as L
from quorvel.sdk.engines.expression.functions import math as M
from quorvel.sdk.engines.expression.functions import string as S

A = np.array([10, 20, 30, 40, 50])
F = np.array([1.5, -2.0, 3.25, 0.5, 8.0, 2.0])
T = np.array(["abcabc", "xyz", "a\tb"])

# Every conversion of a further argument by int() or float(): (label, call
# given the argument, the conversion).
CONVERTED = [
    ("roll", lambda v: L.func_roll(A, v), int),
    ("tile", lambda v: L.func_tile(A, v), int),
    ("repeat", lambda v: L.func_repeat(A, v), int),
    ("resize", lambda v: L.func_resize(A, v), int),
    ("insert", lambda v: L.func_insert(A, v, 7), int),
    ("shift", lambda v: L.func_shift(A, v), int),
    ("slice start", lambda v: L.func_slice(A, v), int),
    ("slice end", lambda v: L.func_slice(A, None, v), int),
    ("slice step", lambda v: L.func_slice(A, None, None, v), int),
    ("top", lambda v: L.func_top(A, v), int),
    ("bottom", lambda v: L.func_bottom(A, v), int),
    ("at", lambda v: L.func_at(A, v), int),
    ("at column", lambda v: L.func_at(np.array([[1, 2, 3], [4, 5, 6]]), 1, v), int),
    ("ma", lambda v: M.func_ma(F, v), int),
    ("return", lambda v: M.func_return(F, v), int),
    ("percentile", lambda v: M.func_percentile(F, v), float),
    ("quantile", lambda v: M.func_quantile(F, v / 4), float),
    ("max default", lambda v: M.func_max(np.array([]), v), float),
    ("min default", lambda v: M.func_min(np.array([]), v), float),
    ("absmax default", lambda v: M.func_absmax(np.array([]), v), float),
    ("annualize horizon", lambda v: M.func_annualize(F, v), float),
    ("annualize year base", lambda v: M.func_annualize(F, 5.0, v), float),
    ("scale lower limit", lambda v: M.func_scale(F, v), float),
    ("scale upper limit", lambda v: M.func_scale(F, -10.0, v), float),
    ("clip min", lambda v: M.func_clip(F, v), float),
    ("clip max", lambda v: M.func_clip(F, None, v), float),
    ("center width", lambda v: S.func_center(T, v), int),
    ("ljust width", lambda v: S.func_ljust(T, v), int),
    ("rjust width", lambda v: S.func_rjust(T, v), int),
    ("zfill width", lambda v: S.func_zfill(T, v), int),
    ("expand_tabs size", lambda v: S.func_expand_tabs(T, v), int),
]
INTEGER_TYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
FLOAT_TYPES = [np.float16, np.float32, np.float64]


def outcome(call):
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 (the error is the outcome compared)
        return type(error), str(error)
    return type(result), getattr(result, "dtype", None), np.asarray(result, dtype=object).tolist()


@pytest.mark.parametrize("label, call, convert", CONVERTED, ids=[c[0] for c in CONVERTED])
@pytest.mark.parametrize("dtype", INTEGER_TYPES + FLOAT_TYPES, ids=lambda t: t.__name__)
def test_a_zero_dimensional_array_acts_as_the_number_it_converts_to(label, call, convert, dtype):
    value = np.array(2.75 if dtype in FLOAT_TYPES else 2, dtype=dtype)
    assert outcome(lambda: call(value)) == outcome(lambda: call(convert(value)))


@pytest.mark.parametrize("call, expected", [
    (lambda: L.func_roll(A, np.array(1)), [50, 10, 20, 30, 40]),
    (lambda: L.func_at(A, np.array(1)), 20),
    (lambda: L.func_tile(np.array([5]), np.array(2, dtype=np.uint8)), [5, 5]),
    (lambda: M.func_max(np.array([]), np.array(1)), 1.0),
    (lambda: M.func_max(np.array([]), np.array(2.5, dtype=np.float32)), 2.5),
    (lambda: L.func_insert(A, np.array(2**64 - 1, dtype=np.uint64), 1), IndexError),
    (lambda: L.func_top(A, np.array(np.nan)), ValueError),
    (lambda: L.func_top(A, np.array([2])), TypeError),  # only a zero-dimensional array converts
])
def test_zero_dimensional_counts_and_defaults(call, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            call()
        return
    result = call()
    assert (result.tolist() if isinstance(result, np.ndarray) else result) == expected


# The bounds of find and rfind reach numpy's routine unchanged: a
# zero-dimensional array of integers is an operand of its type (a uint64
# wraps, as numpy's same-kind cast does), one of floats is refused as numpy
# refuses it.
@pytest.mark.parametrize("dtype", INTEGER_TYPES + [np.bool_], ids=lambda t: t.__name__)
@pytest.mark.parametrize("name", ["find", "rfind"])
def test_search_bounds_of_zero_dimensional_integers_are_numpys(dtype, name):
    texts = np.array(["abcabc", "c"])
    routine, function = getattr(np.char, name), getattr(S, "func_" + name)
    for start in (np.array(3, dtype=dtype), np.array(1, dtype=dtype)):
        assert function(texts, "c", start).tolist() == routine(texts, "c", start).tolist()
        assert function(texts, "c", 0, start).tolist() == routine(texts, "c", 0, start).tolist()
    assert S.func_find(texts, "c", np.uint64(2**64 - 1)).tolist() == np.char.find(texts, "c", np.uint64(2**64 - 1)).tolist()


@pytest.mark.parametrize("value", [np.array(3.0), np.array(3.0, dtype=np.float32), np.array("3"),
                                   np.array(3, dtype=object)])
def test_search_bounds_numpy_cannot_cast_are_refused(value):
    with pytest.raises(TypeError, match="Cannot cast ufunc 'find' input 2 from dtype"):
        np.char.find(np.array(["abcabc"]), "c", value)
    with pytest.raises(TypeError, match="Cannot cast ufunc 'find' input 2 from dtype"):
        S.func_find(np.array(["abcabc"]), "c", value)


def test_solve_refuses_zero_dimensional_variables():
    with pytest.raises(TypeError, match="iteration over a 0-d array"):
        Expression().solve("roll(a, n)", {"a": A, "n": np.array(1)})


# round_down and round_up scale by 10 ** decimals, which numpy answers for a
# zero-dimensional array as for its element.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("dtype", [t for t in INTEGER_TYPES if t is not np.uint64] + FLOAT_TYPES,
                         ids=lambda t: t.__name__)
@pytest.mark.parametrize("name", ["round_down", "round_up"])
def test_retired_rounding_scales_by_a_zero_dimensional_precision(name, dtype):
    function = getattr(M, "func_" + name)
    precision = np.array(2, dtype=dtype)
    assert outcome(lambda: function(1.2345, precision)) == outcome(lambda: function(1.2345, precision[()].item()))
