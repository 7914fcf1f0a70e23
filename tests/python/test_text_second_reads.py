"""A caller's `<U` column written by another thread while a routine orders,
ranks, deduplicates or looks up its texts (numpy's copies run without the
host lock): every answer is one that some mix of the column's states gives.
Each case races a writer that copies texts of other kinds and lengths into
the column in turn (ASCII, Latin-1, BMP, astral, shorter, empty) against
the routine for a bounded time. A routine that compared the texts where
they lie and copied the chosen ones afterwards answers an unsorted sort or
a unique with repeats."""

import itertools

import numpy as np
import pytest
from conftest import answers_while, assert_held
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.functions import logic

N = 200_000
SECONDS = 1.0
TEXTS = ["ab", "é" * 5, "中" * 12, "😀" * 3, "", "zz" * 6]
STATES = [np.full(N, t, dtype="<U12") for t in TEXTS]



def race(call, states, seconds=SECONDS):
    """call(column) over and over while another thread copies `states` into
    the column in turn; the answers (or the errors raised)."""
    column = states[0].copy()
    turn = itertools.count(1)
    return answers_while(lambda: call(column), lambda copy: copy(column, states[next(turn) % len(states)]), seconds, least=5)


def of_a_mix(texts):
    """Each text one some element of some state could read as: at every
    code point, the code point (or the end) of one of the states."""
    return all(
        all(any(c == (s[k] if k < len(s) else "\0") for s in TEXTS) for k, c in enumerate(t)) for t in set(texts)
    )


def in_order(r, descending=False):
    texts = r.tolist()
    return texts == sorted(texts, reverse=descending) and of_a_mix(texts)


CASES = {
    "sort": (lambda c: lists.func_sort(c), lambda r: len(r) == N and in_order(r)),
    "sort desc": (lambda c: lists.func_sort(c, "desc"), lambda r: len(r) == N and in_order(r, True)),
    "top": (lambda c: lists.func_top(c, 5), lambda r: len(r) == 5 and in_order(r, True)),
    "bottom": (lambda c: lists.func_bottom(c, 5), lambda r: len(r) == 5 and in_order(r)),
    # A strided view and a 2-D column: each run sorted on its own copy.
    "sort of a view": (lambda c: lists.func_sort(c[::3]), lambda r: in_order(r)),
    "sort of rows": (lambda c: lists.func_sort(c.reshape(1000, -1)),
                     lambda r: all(in_order(row) for row in r)),
    "unique": (lists.func_unique, lambda r: len(set(r.tolist())) == len(r) and of_a_mix(r.tolist())),
    "unique of a view": (lambda c: lists.func_unique(c[1::2]),
                         lambda r: len(set(r.tolist())) == len(r) and of_a_mix(r.tolist())),
}


@pytest.mark.parametrize("name", CASES)
def test_texts_rewritten_meanwhile_give_an_answer_of_a_mix_of_states(name):
    call, holds = CASES[name]
    answers = race(call, STATES)
    wrong = [a for a in answers if isinstance(a, Exception) or not holds(a)]
    assert_held(answers, wrong, 5)


def test_membership_in_texts_rewritten_meanwhile_is_of_a_mix_of_states():
    # Every element is some text, so some item is a member; the set's members
    # are compared as they were read, never with the column again.
    answers = race(lambda c: logic.func_is_in(np.array(TEXTS), c), STATES, seconds=2 * SECONDS)
    wrong = [a for a in answers if isinstance(a, Exception) or not np.asarray(a).any()]
    assert_held(answers, wrong, 5)


def test_group_by_over_texts_rewritten_meanwhile_counts_every_element_once():
    # Groups of a mix: the counts add up to the elements.
    answers = race(lambda c: lists.func_group_by(c, np.ones(N), "sum"), STATES)
    wrong = [a for a in answers if isinstance(a, Exception) or float(np.sum(a)) != N]
    assert_held(answers, wrong, 5)


def test_unique_keeps_no_text_twice_while_the_column_shifts_under_it():
    # The column in turn as written and shifted by one: an element first read
    # as a new text and copied after the shift holds the text of the element
    # before it, kept already. The copy is looked for again as copied.
    texts = np.array([f"{i:07d}é" for i in range(N)], dtype="<U12")
    states = [texts, np.roll(texts, 1)]
    answers = race(lists.func_unique, states, seconds=3 * SECONDS)
    wrong = [a for a in answers if isinstance(a, Exception) or len(set(a.tolist())) != len(a)
             or not set(a.tolist()) <= set(texts.tolist())]
    assert_held(answers, wrong, 5)


def race_items(call, column, writes, seconds=SECONDS):
    """call() over and over while another thread assigns the items of
    `column` from `writes` (position, text), then gives them back what they
    held, in turn."""
    held = [(p, column[p]) for p, _ in writes]

    def write(_):
        for p, t in writes + held[::-1]:
            column[p] = t

    return answers_while(call, write, seconds, least=5)


@pytest.mark.parametrize("layout", ["view", "rows"])
def test_object_texts_assigned_meanwhile_give_an_answer_of_a_mix_of_states(layout):
    # A 2-D column of str (and a strided view, which is copied) sorts and
    # deduplicates the texts it read, with the lock given up meanwhile: the
    # answer holds those texts (the caller's own objects where the items
    # still hold them), never an item assigned after they were read.
    rng = np.random.default_rng(3)
    texts = [f"t{i:06d}" for i in rng.permutation(N)]
    column = np.array(texts, dtype=object)
    writes = [(int(p), "~" + texts[p]) for p in rng.integers(0, N, 64)]
    writes += [(int(p), texts[(p + 2) % N]) for p in rng.integers(0, N, 64)]
    seen = set(texts) | {t for _, t in writes}
    view = (lambda: column[::2]) if layout == "view" else (lambda: column.reshape(2, -1))

    def sorted_holds(r):
        rows = r.tolist() if layout == "rows" else [r.tolist()]
        return all(row == sorted(row) and set(row) <= seen for row in rows)

    def unique_holds(r):
        got = r.tolist()
        return len(set(got)) == len(got) and set(got) <= seen

    for call, holds in [(lambda: lists.func_sort(view()), sorted_holds), (lambda: lists.func_unique(view()), unique_holds)]:
        answers = race_items(call, column, writes)
        wrong = [a for a in answers if isinstance(a, Exception) or not holds(a)]
        assert_held(answers, wrong, 5)
