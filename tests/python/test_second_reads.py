"""A caller's column written by another thread while a routine reads it
(numpy's copies run without the host lock): every answer is one that some
mix of the column's states gives, or a clear error. Each case races a
writer that copies the states into the column in turn against the routine
for a bounded time; the routines that read the column twice (a measure, then
the elements) must bound the second reading by the first, and the others
must compare, sort and gather one reading. A bound removed ends in a memory
fault, so the bounded cases run in a child process: a crash is a failure
with its reproducer, not a lost test run."""

import itertools
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from conftest import answers_while, assert_held
from expression import Expression
from quorvel.sdk.engines.expression.functions import list as lists
from quorvel.sdk.engines.expression.functions import math as maths

N = 200_000
SECONDS = 1.5
MASK_CHANGED = "the boolean index changed while it was read (another thread wrote it)"



def race(call, states, seconds=SECONDS, column=None, caught=ValueError):
    """call(column) over and over while another thread copies `states` into
    the column in turn (into its tail, where a longer column is given); the
    answers (or the errors of `caught` raised)."""
    written = states[0].copy() if column is None else column[-len(states[0]):]
    column = written if column is None else column
    turn = itertools.count(1)
    return answers_while(lambda: call(column), lambda copy: copy(written, states[next(turn) % len(states)]), seconds,
                         caught=caught)


# Floats: all 1.5, and -2.0 at every third place with NaN between. The
# numeric reading (cast_float's default 0.0) reads NaN as 0.0, so every
# element of every mix reads as 1.5, -2.0 (at every third place) or 0.0.
FLOATS = [np.full(N, 1.5), np.where(np.arange(N) % 3 == 0, -2.0, np.nan)]
READ = [np.full(N, 1.5), np.where(np.arange(N) % 3 == 0, -2.0, 0.0)]


def nan_last(r, descending):
    """Numbers in order, then NaN and only NaN."""
    r = np.asarray(r, dtype=float)
    present = r[~np.isnan(r)]
    k = len(present)
    return bool(np.isnan(r[k:]).all() and (np.diff(present) <= 0 if descending else np.diff(present) >= 0).all())


def differences_of_a_mix(r):
    """diff of some mix of the read states: the running sums from one first
    element land, at every place, on one of that place's values."""
    choices = np.stack(READ)
    for first in {READ[0][0], READ[1][0]}:
        values = first + np.concatenate([[0.0], np.cumsum(r)])
        if len(values) == N and ((values == choices[0]) | (values == choices[1])).all():
            return True
    return False


FLOAT_CASES = {
    # The selection of the few greatest compares and gathers one copy.
    "top": (lambda f: lists.func_top(f, 5),
            lambda r: not np.isnan(r).any() and set(r.tolist()) <= {1.5, -2.0} and nan_last(r, True)),
    "sort": (lambda f: lists.func_sort(f), lambda r: nan_last(r, False)),
    "sort desc": (lambda f: lists.func_sort(f, "desc"), lambda r: nan_last(r, True)),
    "bottom": (lambda f: lists.func_bottom(f, 5), lambda r: set(r.tolist()) <= {1.5, -2.0}),
    # Checked for NaN, then read: the reading must be what was checked.
    "diff": (maths.func_diff, differences_of_a_mix),
    "ma": (lambda f: maths.func_ma(f, 3), lambda r: not np.isnan(r).any()),
    "median": (maths.func_median, lambda r: r in {1.5, 0.0, -2.0, 1.5 / 2, -1.0, -0.25}),
    # Each gap tested, then kept or read as 0: where the column lies, and
    # through a view's gathered copy.
    "mean": (maths.func_mean, np.isfinite),
    "var": (maths.func_var, np.isfinite),
    "mean of a view": (lambda f: maths.func_mean(f[::3]), np.isfinite),
    "group_by": (lambda f: lists.func_group_by(GROUPS, f, "sum"), lambda r: not np.isnan(r).any()),
}
GROUPS = np.array(["a", "b"] * (N // 2))


@pytest.mark.parametrize("name", FLOAT_CASES)
def test_a_float_column_rewritten_meanwhile_gives_an_answer_of_its_states(name):
    call, holds = FLOAT_CASES[name]
    answers = race(call, FLOATS)
    wrong = [a for a in answers if isinstance(a, Exception) or not holds(a)]
    assert_held(answers, wrong, 20)


def test_a_sum_and_its_overflow_test_read_one_operand():
    """x + y with x written between 2**62 and 0: a sum that overflows
    raises; none comes back wrapped (the test read apart from the sum)."""
    engine = Expression()
    y = np.full(N, 2**62)
    answers = race(lambda x: engine.solve("x + y", {"x": x, "y": y}), [np.full(N, 2**62), np.zeros(N, np.int64)],
                   caught=OverflowError)
    wrong = [a for a in answers if not isinstance(a, OverflowError) and not (np.asarray(a) == 2**62).all()]
    assert_held(answers, wrong, 20)


# The vector loops (exp, the logarithms, cbrt) compute every lane of a block
# fast, then redo the lanes out of the fast range (zeros, infinities, large
# numbers): both passes must read one copy of the block, or a lane read out
# of range first and in range second keeps what the fast pass made of it
# (NaN, exp(1000) as -6e-183). The writer flips the tail of the column (it
# is awake by the time the loop reaches it) between a number out of the fast
# range, whose answer is no NaN (which would refuse the block), and 1.5.
VECTOR_LOOPS = {"exp": (maths.func_exp, 1000.0), "log": (maths.func_log, 0.0), "log2": (maths.func_log2, 0.0),
                "log10": (maths.func_log10, np.inf), "cbrt": (maths.func_cbrt, np.inf)}


@pytest.mark.parametrize("name", VECTOR_LOOPS)
def test_a_vector_loop_reads_each_number_once(name):
    function, outside = VECTOR_LOOPS[name]
    allowed = set(function(np.array([1.5, outside])).tolist())
    column = np.full(2**15, 1.5)  # long enough that the loop gives the host lock up
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        answers = race(function, [np.full(4096, outside), np.full(4096, 1.5)], 0.5, column=column)
    finally:
        sys.setswitchinterval(switch)
    wrong = [r for r in answers if r.dtype != np.float64 or not set(r.tolist()) <= allowed]
    assert_held(answers, wrong, 20)


def run_child(body):
    """The race in a child process: its outcome, or the crash that ended it."""
    code = textwrap.dedent(f"""
        import itertools
        import numpy as np
        from conftest import answers_while
        from expression import Expression
        from quorvel.sdk.engines.expression.functions import list as lists
        N = {N}
        def race(call, states, seconds={SECONDS}):
            column = states[0].copy()
            turn = itertools.count(1)
            answers = answers_while(lambda: call(column), lambda copy: copy(column, states[next(turn) % len(states)]),
                                    seconds, caught=ValueError)
            return [str(a) if isinstance(a, ValueError) else a for a in answers]
    """) + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          cwd=os.path.dirname(os.path.abspath(__file__)))
    assert done.returncode == 0, f"the race ends the process ({done.returncode}):\n{code}\n{done.stderr[-3000:]}"
    return done.stdout


# The bounded second readings: a measure of the column (its range, its true
# flags), then its elements, each checked against the measure. The states
# lie far apart, so that an element read beyond the measure and used
# unchecked lands far outside what was taken for it.
BOUNDED = {
    "unique": """
        small = np.arange(N, dtype=np.int64) % 64
        answers = race(lists.func_unique, [small, small + 2**40])
        for r in answers:
            r = r.tolist()
            assert len(set(r)) == len(r) and all(v % 2**40 < 64 for v in r), r[:10]
        print(len(answers))
    """,
    "in": """
        items = np.arange(64, dtype=np.int64)
        small = np.arange(N, dtype=np.int64) % 64
        engine = Expression()
        answers = race(lambda y: engine.solve("x in y", {"x": items, "y": y}), [small, small + 2**40])
        assert all(len(r) == 64 for r in answers)
        print(len(answers))
    """,
    "filter": f"""
        x = np.arange(1, N + 1, dtype=np.int64)
        answers = race(lambda m: lists.func_filter(x, m), [np.ones(N, bool), np.zeros(N, bool)])
        for r in answers:
            if isinstance(r, str):
                assert r == {MASK_CHANGED!r}, r
            else:
                assert (r >= 1).all() and (np.diff(r) > 0).all() and len(r) <= N, r[:10]
        print(len(answers))
    """,
}


@pytest.mark.parametrize("name", BOUNDED)
def test_a_second_reading_is_bounded_by_the_first(name):
    assert int(run_child(BOUNDED[name])) > 20
