"""The texts of a result take their share of the formula's one claim as they
are made, on every road that gathers them, so a formula stops with the
claim's error before the memory is spent; results within it are laid out
whole."""

import re

import numpy as np
import pandas as pd
import pytest
from conftest import CLAIM, run_fresh
from expression import Expression
from quorvel.sdk.engines.expression.functions import string as m


# Each road that gathers texts, made to pass the claim by a formula.
ROADS = r"""
import resource
import numpy as np
from expression import Expression
from quorvel.sdk.engines.expression.functions import string as m

BIG = "x" * 4194304
def solve(formula, a):
    return Expression().solve(formula, {"a": a, "big": BIG})

cases = [
    ("widest result", lambda: solve('replace(a, "", big)', np.array(["ab"] * 32))),
    # each text of a column with None made a host text as it is gathered: enough of them to pass the claim
    ("widest result of a column", lambda: solve('replace(a, "", big)', np.array(["ab"] * 96 + [None], dtype=object))),
    ("regex", lambda: solve('regex(a, "", "replace", big)', np.array(["ab"] * 32))),
    ("regex with missing texts", lambda: solve('regex(a, "", "replace", big)',
                                               np.array(["ab"] * 16 + [None], dtype=object))),
    ("regex element by element", lambda: solve('regex(a, "", "replace", big)', np.arange(40) % 10)),
]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for name, call in cases:
    try:
        result = call()
        print(name, "|", "built", sum(len(r) for r in np.ravel(result) if r))
    except MemoryError as error:
        print(name, "|", error)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("grown |", (peak - base) * 1024)
"""


def test_every_road_stops_at_the_bound_before_the_memory_is_spent():
    lines = dict(line.split(" | ") for line in run_fresh(ROADS).splitlines())
    grown = int(lines.pop("grown"))
    assert lines.keys() == {"widest result", "widest result of a column", "regex", "regex with missing texts",
                            "regex element by element"}
    assert all(re.fullmatch(CLAIM, ended) for ended in lines.values()), lines
    # The claim is 512 MiB and the share of the caller's 16 MiB text, 1 GiB
    # in all; gathering copies nothing twice.
    assert grown < 1280 * 2**20, grown


# --- Results within the bound, gathered across many blocks ---------------------------

RNG = np.random.default_rng(7)
LONG_TEXTS = ["".join(RNG.choice(list("abé\U0001F600 "), size=n)) for n in RNG.integers(0, 3000, size=2500)]


def test_widest_results_of_several_mebibytes_are_numpys():
    texts = np.array(LONG_TEXTS)
    column = pd.Series(LONG_TEXTS, dtype=object).to_numpy()
    for result, expected in [(m.func_replace(texts, "a", "xyz"), np.char.replace(texts, "a", "xyz")),
                             (m.func_replace(column, "é", "ee"), np.char.replace(texts, "é", "ee"))]:
        assert result.dtype == expected.dtype and result.tolist() == expected.tolist()
    # numpy's width for tabs is what every tab could take; the texts are the same.
    tabs = np.char.replace(texts, " ", "\t")
    assert m.func_expand_tabs(tabs, 3).tolist() == np.char.expandtabs(tabs, 3).tolist()


def test_regex_results_of_several_mebibytes_are_pythons():
    column = np.array(LONG_TEXTS[:1000] + [None] + LONG_TEXTS[1000:], dtype=object)
    expected = [None if t is None else re.sub("a", "xyz", t) for t in column]
    assert m.func_regex(column, "a", "replace", "xyz").tolist() == expected
    assert m.func_regex(np.array(LONG_TEXTS), "(é+)", "extract", 1).tolist() == [
        (re.search("(é+)", t) or [None, None])[1] for t in LONG_TEXTS]


def test_concatenations_of_several_mebibytes_are_pythons():
    left, right = np.array(LONG_TEXTS), np.array(LONG_TEXTS[::-1])
    assert m.func_str_concat(left, right, delimiter="-").tolist() == [
        "-".join(p for p in (a, b) if p) for a, b in zip(LONG_TEXTS, LONG_TEXTS[::-1])]


# --- Texts a formula gives once and a result repeats: refused before they are laid out ---

BIG = "x" * 4194304


@pytest.mark.parametrize("call", [
    lambda: m.func_cast_string(np.array(["a"] + [None] * 100, dtype=object), BIG),
    lambda: m.func_str_concat(np.array(["a"] * 100), BIG),
    lambda: Expression().solve('str_concat(a, "-", big)', {"a": np.array(["a"] * 100), "big": BIG}),
], ids=["default at each missing text", "concatenated scalar", "concatenated in a formula"])
def test_repeated_texts_are_refused_before_they_are_laid_out(call):
    with pytest.raises(MemoryError, match=f"^{CLAIM}$"):
        call()


def test_a_long_text_given_once_passes_through():
    assert m.func_cast_string(np.array(["a", None], dtype=object), BIG).tolist() == ["a", BIG]
    assert m.func_str_concat(np.array(["a"]), BIG).tolist() == ["a" + BIG]
