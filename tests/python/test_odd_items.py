"""One odd item among a pandas column's texts (an enum member, a NaT, a
numpy complex number or duration, a bytearray) is read where it lies, by its
type and its own storage, as the road of every item's value reads it: every
text routine of the table, and the comparisons, give over such a column what
they give over the same column read element by element."""

import enum
import warnings

import numpy as np
import expression_testing as testing
import pandas as pd
import pytest
import table_sweeps as sweeps
from expression import Expression
from quorvel.sdk.engines.expression.functions import string as m
from quorvel.sdk.engines.expression.interpreter import evaluate_expression


class OldEnum(str, enum.Enum):
    """The idiom before StrEnum: its str() is Enum's ("OldEnum.W5"), its characters "w5"."""
    W5 = "w5"


class NewEnum(enum.StrEnum):
    B = "b"


class Level(enum.IntEnum):
    ONE = 1


class Flags(enum.IntFlag):
    READ = 4


class Big(int):
    def __str__(self):
        return "big"


ODD = {
    "(str, Enum) member": OldEnum.W5, "IntEnum member": Level.ONE, "IntFlag member": Flags.READ,
    "int subclass past int64": Big(2**70), "pandas NaT": pd.NaT, "numpy NaT": np.datetime64("NaT"),
    "numpy NaT ns": np.datetime64("NaT", "ns"), "complex128": np.complex128(1 + 2j),
    "complex64": np.complex64(-0.5j), "timedelta64": np.timedelta64(3, "D"), "bytearray": bytearray(b"ab"),
    # already read where they lie
    "float NaN": float("nan"), "None": None, "int": 7, "StrEnum member": NewEnum.B, "numpy text": np.str_("b"),
    "bytes": b"w5",
}

STRING_FUNCTIONS = sorted(name for name, f in sweeps.functions().items()
                          if f.__module__.endswith(".string") and sweeps.deterministic(name))


def column(odd, n=300):
    """pandas' object column of texts with 1% None, the odd item twice."""
    texts = [["w5", "Straße", "", " a b ", "x\U0001F600", "w5w5w5w5w5"][k % 6] for k in range(n)]
    for k in range(0, n, 100):
        texts[k + 7] = None
    texts[3] = texts[n - 5] = odd
    return pd.Series(texts, dtype=object).to_numpy()


def outcome(call, *args):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return "value", described(call(*args))
    except Exception as error:  # noqa: BLE001 - the same failure on either road
        return "raises", f"{type(error).__name__}: {error}"


def both_roads(call, *args):
    """call(*args) as the column is read, and through every item's value."""
    return outcome(call, *args), outcome(testing.items_by_value, call, *args)


def described(result):
    if isinstance(result, np.ndarray):
        return ("array", result.dtype.str, result.shape, repr(result.tolist()))
    if isinstance(result, list):
        return ("list", [described(r) for r in result])
    return (type(result).__name__, repr(result))


@pytest.mark.parametrize("name", STRING_FUNCTIONS)
@pytest.mark.parametrize("odd", list(ODD.values()), ids=list(ODD))
def test_every_text_routine_reads_an_odd_item_as_the_values_road_does(name, odd):
    function = sweeps.functions()[name]
    args = [sweeps.as_argument(a) for a in (sweeps.base_call(name) or ["a"])[1:]]
    fast, slow = both_roads(function, column(odd), *args)
    assert fast == slow


LIST_FUNCTIONS = sorted(name for name, f in sweeps.functions().items()
                        if f.__module__.endswith(".list") and sweeps.deterministic(name))


def list_args(name):
    """The base call's arguments after the first (the column's place), "x"
    (the column again) in each place that takes an array."""
    return ["x" if isinstance(a, list) else a for a in (sweeps.base_call(name) or [[1.0, 2.0]])[1:]]


# A routine that moves, orders or gathers the items (sort, unique, filter,
# flip, ...) hands each back as the caller's own object, an enum member, an
# int subclass or a NaT as much as a str, on either road.
@pytest.mark.parametrize("name", LIST_FUNCTIONS)
@pytest.mark.parametrize("odd", list(ODD.values()), ids=list(ODD))
def test_every_list_routine_gives_an_odd_item_back_as_the_values_road_does(name, odd):
    x = column(odd)
    args = [x if a == "x" else sweeps.as_argument(a) for a in list_args(name)]
    formula = sweeps.call_text(name, ["x"] + ["x" if a == "x" else sweeps.literal(a) for a in list_args(name)])
    for call, call_args in ((sweeps.functions()[name], (x, *args)), (evaluate_expression, (formula, {"x": x})),
                            (Expression().solve, (formula, {"x": x}))):
        fast, slow = both_roads(call, *call_args)
        assert fast == slow


@pytest.mark.parametrize("formula", ['x == "w5"', 'x != "w5"', 'x < "b"', "upper(x)", "str_len(x)",
                                     'is_in(x, ["w5", "b"])', 'replace(x, "5", "6")', "x", "unique(x)", "sort(x)",
                                     "flip(x)", 'sort(x, "desc", "first")', "concatenate(x, unique(x))",
                                     "where_np(str_len(x) > 1, x, unique(flip(x)))", "at(x, 3)"])
@pytest.mark.parametrize("odd", list(ODD.values()), ids=list(ODD))
def test_formulas_over_a_pandas_column_read_an_odd_item_as_the_values_road_does(formula, odd):
    x = column(odd)
    for road in (evaluate_expression, Expression().solve):
        fast, slow = both_roads(road, formula, {"x": x})
        assert fast == slow
    if formula == "x":  # the caller's own items handed back, each
        out = evaluate_expression(formula, {"x": x})
        assert all(a is b for a, b in zip(out, x, strict=True))
