"""What one formula may hold beyond the caller's data is one claim for the
whole evaluation (512 MiB and 32 times the caller's bytes), taken before the
memory is spent on every road: arrays, texts, working sets and the Python
objects of the list `solve` returns. A short formula stops with the claim's
MemoryError however many builders it chains; a caller's own large columns
give results of their size, as numpy's do."""

import fcntl
import os
import re
import tempfile
from contextlib import contextmanager

import numpy as np
import pytest
from conftest import CLAIM, run_fresh
from expression import Expression

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# What a short formula may peak at: 1.5 GB, to which the sanitizer's
# allocator adds its quarantine of freed memory (256 MiB) and a shadow byte
# per 8.
PEAK = 1_500_000_000 * 9 // 8 + (256 << 20) if SANITIZED else 1_500_000_000

# Each call runs in a fresh interpreter after `setup`, where `limited`, under
# an address-space limit of 2 GiB beyond what the interpreter uses then (the
# sanitizer's allocator reserves its heap up front, so there the peak alone
# is measured). It prints what it ends in and the peak of its resident
# memory.
HARNESS = """
import resource
import numpy as np
from expression import Expression
from quorvel.sdk.engines.expression.interpreter import evaluate_expression
from quorvel.sdk.engines.expression.functions import list as lists, string as strings

class Engine(Expression):  # not the registered class: solve takes the steps written in Python
    pass

solve = Expression().solve
solve("1", {{}})
{setup}
with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * resource.getpagesize()
if {limited} and not {sanitized}:
    resource.setrlimit(resource.RLIMIT_AS, (used + (2 << 30), resource.RLIM_INFINITY))
try:
    result = {call}
    print("result", len(result))
except MemoryError as error:
    print("MemoryError", error)
# The peak of this process's own memory: ru_maxrss would start at the size
# of the process that started it.
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:")))
"""


@contextmanager
def one_at_a_time():
    """Runs of gigabytes take turns across the test workers, so that they
    never together exhaust the machine."""
    with open(os.path.join(tempfile.gettempdir(), "expression-large-runs.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def outcome_and_peak(call, limited=True, setup=""):
    ended, peak = run_fresh(HARNESS.format(call=call, limited=limited, sanitized=SANITIZED,
                                           setup=setup)).splitlines()
    return ended, int(peak)


LITERAL = "[" + ", ".join(['rjust("a", 16777216)'] + ['"b"'] * 39) + "]"
JOINED = 'join(tile(["a"], 134217728), "")'


def roads(what, formula, error=CLAIM):
    """The cases of one formula, evaluated and solved."""
    return [(f"{what}, {road}", f"{call}('{formula}', {{}})", error)
            for road, call in [("evaluated", "evaluate_expression"), ("solved", "solve")]]


# (what is built, the call, the error it ends in)
REFUSED = [
    # texts as wide as 2**24 or 2**16 code points, tiled or repeated
    *roads("tile of a wide text", 'tile([rjust("a", 16777216)], 40)'),
    ("tile of a wide text, called", "lists.func_tile([strings.func_rjust('a', 2**24)], 40)", CLAIM),
    ("repeat of a padded text column",
     "evaluate_expression('repeat(rjust(x, 65536), 2049)', {'x': np.array(['x'] * 9, dtype=object)})", CLAIM),
    ("repeat of wide texts, called", "lists.func_repeat(np.array(['x' * 65536] * 9), 2049)", CLAIM),
    ("join of tiled padded texts", "solve('join(tile([rjust(x, 65536)], 2049), \"\")', {'x': ['ab'] * 30})", CLAIM),
    ("resize of a wide text", "lists.func_resize(np.array(['x' * 65536]), 8192)", CLAIM),
    ("concatenate widening to a wide text",
     "solve('concatenate([rjust(\"a\", 16777216)], tile([\"b\"], 40))', {})", CLAIM),
    ("append widening to a wide text", "solve('append(tile([\"b\"], 40), rjust(\"a\", 16777216))', {})", CLAIM),
    ("insert into wide texts", "solve('insert(tile([rjust(\"a\", 65536)], 2048), 0, \"b\")', {})", CLAIM),
    ("an array literal padded to its widest text", f"evaluate_expression('{LITERAL}', {{}})", CLAIM),
    # broadcasting
    ("text arrays broadcast by +",
     "evaluate_expression('x + y', {'x': np.array(['a' * 40] * 2000).reshape(2000, 1),"
     " 'y': np.array(['b' * 40] * 2000).reshape(1, 2000)})", CLAIM),
    ("a wide text added to every element",
     "evaluate_expression('x + rjust(\"a\", 1048576)', {'x': np.array(['ab'] * 1000)})", CLAIM),
    ("numbers broadcast by *",
     "evaluate_expression('x * y', {'x': np.arange(20000.0).reshape(-1, 1), 'y': np.arange(20000.0)})", CLAIM),
    ("where_np broadcast",
     "evaluate_expression('where_np(x > y, x, y)', {'x': np.arange(20000.0).reshape(-1, 1),"
     " 'y': np.arange(20000.0)})", CLAIM),
    # texts made element by element
    ("object texts repeated by *",
     "evaluate_expression('x * 20000', {'x': np.array(['abcdefgh' * 4] * 2000, dtype=object)})", CLAIM),
    ("a long text added to every object text",
     "evaluate_expression('x + y', {'x': np.array(['a'] * 1000, dtype=object), 'y': 'b' * 2**20})", CLAIM),
    # within the claim as an array, not as a list of Python objects
    ("a list of 2**25 short texts", "solve('repeat([\"ab\"], 33554432)', {})", CLAIM),
    ("a list of 2**25 floats", "solve('resize([1.5], 33554432)', {})", CLAIM),
    ("a list of 2**25 floats, Python steps", "Engine().solve('resize([1.5], 33554432)', {})", CLAIM),
    ("a caller's column tiled past its share", "solve('tile(x, 100)', {'x': np.arange(1e6)})", CLAIM),
    # 5 MB of int8: a share of 32 times its own bytes, not of its widening's
    ("a caller's narrow column concatenated past its share",
     f"solve('[len(concatenate({', '.join(['x'] * 40)}))]', {{'x': np.ones(5_000_000, dtype=np.int8)}})", CLAIM),
    # several builders in one formula: the claim is one for all of them
    *roads("a literal of two tiles", "[tile([1.5], 33554432), tile([1.5], 33554432)]"),
    ("tile applied to each of 12 elements", "solve('apply(tile(1, 12), \"tile\", 67108864)', {})", CLAIM),
    *roads("a literal of eleven tiles", "[" + ", ".join(["tile(1, 67108864)"] * 11) + "]"),
    *roads("four joined texts of 2**27 characters", " + ".join([JOINED] * 4)),
    ("two joined texts concatenated", f"solve('str_concat({JOINED}, {JOINED})', {{}})", CLAIM),
    *roads("two tiled text arrays added", 'tile(["ab"], 67108864) + tile(["cd"], 67108864)'),
    *roads("sums of sums of a tiled text array", "(A + A) + (A + A)".replace("A", 'tile(["ab"], 67108864)')),
    # empty pieces padded to the width of the one long piece beside them
    *roads("a split padding 2**16 empty pieces", 'split(rjust("", 65536, ",") + rjust("", 4096, "y"), ",")'),
    ("a split of a column padding empty pieces",
     "evaluate_expression('split(x, \",\")', {'x': np.array([',' * 65536 + 'y' * 4096] * 2, dtype=object)})", CLAIM),
    *roads("a replace growing every text fourfold", 'replace(tile(["a"], 44739243), "a", "aaaa")'),
    *roads("a regex replace growing every text fourfold", 'regex(tile(["a"], 44739243), "a", "replace", "aaaa")'),
    *roads("the text form of tiled floats", "cast_string(tile([1.5], 44739242))"),
    *roads("a text given twice onto a tiled text array", '(tile(["ab"], 67108864) + "ab") + "ab"'),
]


@pytest.mark.parametrize("call, error", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_a_short_formula_stops_at_the_claim_before_gigabytes(call, error):
    ended, peak = outcome_and_peak(call)
    assert re.fullmatch(f"MemoryError {error}", ended), ended
    assert peak < PEAK, peak


# Routines that once made a value of their own per element: what they make
# while they work counts against the claim as their result does, so they end
# in a result or in the claim's MemoryError, below the same peak.
EITHER = [
    *roads("a sort of 2**27 bools", "sort(tile([True], 134217728))"),
    *roads("a literal of two text arrays", '[tile(["a"], 33554432), tile(["a"], 33554432)]'),
    *roads("dates written as texts", 'to_iso_format(resize([cast_date("20240131")], 16777216))'),
    *roads("the upper case of 2**26 numbers", "upper(tile([[1, 2]], 33554432))"),
    *roads("a split into 2**24 texts", 'split(rjust("", 16777216, ","), ",")'),
    # a small caller's array read five times
    ("a caller's array read five times", "evaluate_expression('[s, s, s, s, s]', {'s': np.zeros(2**24)})", CLAIM),
]


@pytest.mark.parametrize("call, error", [case[1:] for case in EITHER], ids=[case[0] for case in EITHER])
def test_a_routine_ends_in_its_result_or_the_claim_below_the_peak(call, error):
    ended, peak = outcome_and_peak(call)
    assert ended.startswith("result") or re.fullmatch(f"MemoryError {error}", ended), ended
    assert peak < PEAK, peak


# What a routine grows inside one text or keeps while it works is taken
# before it is spent: a text conversion's pieces and the text it makes, the
# tables and kept values of unique, group_by's codes and runs, a sort's keys.
# They end in their result or the claim's MemoryError below 1 GB.
GROWN_PEAK = 1_000_000_000 * 9 // 8 + (256 << 20) if SANITIZED else 1_000_000_000


def formula(what, text):
    """A case of `text` solved, its result in a list of one."""
    return (what, f"solve({'[' + text + ']'!r}, {{}})", CLAIM)


# one text made many times longer by a case map or a normal form
GROWN_TEXTS = [
    formula("NFKD of 2.4e7 eighteenfold characters", 'str_len(str_normalize(rjust("", 24000000, "\ufdfa"), "NFKD"))'),
    formula("NFKD of 3.2e7 eighteenfold characters", 'str_len(str_normalize(rjust("", 32000000, "\ufdfa"), "NFKD"))'),
    formula("NFKC of 3.2e7 eighteenfold characters", 'str_len(str_normalize(rjust("", 32000000, "\ufdfa"), "NFKC"))'),
    formula("NFD of 6e7 characters of four", 'str_normalize(rjust("", 60000000, "\u1f82"), "NFD")'),
    formula("upper of 6e7 ligatures", 'upper(rjust("", 60000000, "\ufb03"))'),
    formula("swapcase of 6e7 ligatures", 'swapcase(rjust("", 60000000, "\ufb03"))'),
    formula("lower of 6e7 dotted capitals", 'lower(rjust("", 60000000, "\u0130"))'),
    formula("title of 6e7 ligatures", 'title(rjust("", 60000000, "\ufb03"))'),
    formula("NFKD of 1000 texts of 2e5 eighteenfold characters",
            'str_len(str_normalize(tile([rjust("", 200000, "\ufdfa")], 1000), "NFKD"))'),
]

# the working sets of unique, group_by and the sorts
WORKING_SETS = [
    formula("unique of 6.4e7 distinct floats",
            'len(unique(apply(cumsum(tile([1.0], 8000)), "tile", 1) + cumsum(tile([8000.0], 8000))))'),
    formula("group_by of one group of 2.5e7", 'len(group_by(tile(["a"], 25000000), tile([1], 25000000), "sum"))'),
    formula("group_by of two interleaved groups",
            'len(group_by(tile(["a", "b"], 12500000), tile([1.5], 25000000), "median"))'),
    formula("sort of 2.5e7 floats", 'len(sort(tile([3.0, 1.0, 2.0, -1.0, 0.5], 5000000)))'),
    formula("sort of 6.4e6 texts", 'len(sort(cast_string(cumsum(tile([1], 6400000)))))'),
]


@pytest.mark.parametrize("call, error", [case[1:] for case in GROWN_TEXTS], ids=[case[0] for case in GROWN_TEXTS])
def test_a_text_grown_by_a_routine_is_taken_before_it_is_spent(call, error):
    ended, peak = outcome_and_peak(call)
    assert ended.startswith("result") or re.fullmatch(f"MemoryError {error}", ended), ended
    assert peak < GROWN_PEAK, peak


@pytest.mark.parametrize("call, error", [case[1:] for case in WORKING_SETS], ids=[case[0] for case in WORKING_SETS])
def test_a_routines_working_set_is_taken_before_it_is_spent(call, error):
    ended, peak = outcome_and_peak(call)
    assert ended.startswith("result") or re.fullmatch(f"MemoryError {error}", ended), ended
    assert peak < GROWN_PEAK, peak


# A caller's inputs give results of their size, what numpy gives, however
# large: past 512 MiB, which a claim of each array's own would refuse.
COLUMNS = "x = np.random.default_rng(1).random({n}); y = x[::-1].copy(); z = -x"
FLOATS = COLUMNS.format(n=70_000_000)
PAIR = COLUMNS.format(n=40_000_000)
# 300 MB of a caller's texts: what a formula joins of them passes 512 MiB.
LONG_TEXTS = "o = np.array([('q' * 4993) + '%07d' % k for k in range(60_000)], dtype=object)"
SPLIT = ("t = np.array(['name_%012d' % i for i in np.random.default_rng(1).integers(0, 10**12, 1_000_000)], "
         "dtype='<U20'); o = t.astype(object); pieces = np.empty(len(t), dtype=object)")
SPLIT_STEPS = "any(pieces.__setitem__(i, np.array(s.split('_'))) for i, s in enumerate({})) or pieces"
# (what, setup, our call, numpy's steps, how far above numpy's peak ours may
# go: twice where the result is a list of Python objects or texts are made,
# half as much again for literals of columns, 1.3 times for element-wise
# steps)
KEPT = [
    ("append", FLOATS, "evaluate_expression('append(x, 0)', {'x': x})", "np.append(x, 0)", 1.3),
    ("insert", FLOATS, "evaluate_expression('insert(x, 0, 5)', {'x': x})", "np.insert(x, 0, 5)", 1.3),
    ("repeat", FLOATS, "evaluate_expression('repeat(x, 1)', {'x': x})", "np.repeat(x, 1)", 1.3),
    ("resize", FLOATS, "evaluate_expression('resize(x, 70000000)', {'x': x})", "np.resize(x, 70000000)", 1.3),
    ("concatenate", PAIR, "evaluate_expression('concatenate(x, y)', {'x': x, 'y': y})", "np.concatenate([x, y])",
     1.3),
    ("concatenate of text columns", "t = np.array(['name_%014d' % i for i in range(4_000_000)]); u = t[::-1]",
     "solve('concatenate(t, u)', {'t': t, 'u': u})", "np.concatenate([t, u]).tolist()", 2),
    ("append to an object text column", "o = np.array(['name_%014d' % i for i in range(10_000_000)], dtype=object)",
     "solve('append(o, \"z\")', {'o': o})", "np.append(o, 'z').tolist()", 2),
    ("upper of long texts moved from a caller's column",
     "o = np.array(['ab' * 100_000 + str(k) for k in range(1000)], dtype=object); m = np.ones(1000, dtype=bool)",
     "evaluate_expression('upper(filter(o, m))', {'o': o, 'm': m})", "np.char.upper(o[m].astype(str))", 2),
    ("+ of a caller's long object texts", LONG_TEXTS, "solve('o + o', {'o': o})", "(o + o).tolist()", 1.3),
    ("text form of random floats", "x = np.random.default_rng(1).random(10**7)",
     "solve('cast_string(x)', {'x': x})", "x.astype(str).tolist()", 2),
    ("an array literal of two columns", PAIR, "evaluate_expression('[x, y]', {'x': x, 'y': y})", "np.array([x, y])",
     1.5),
    ("concatenate of a literal of two columns", PAIR,
     "evaluate_expression('concatenate([x, y])', {'x': x, 'y': y})", "np.array([x, y])", 1.5),
    ("arithmetic of three columns", PAIR,
     "evaluate_expression('x * 2 + y * 3 - z', {'x': x, 'y': y, 'z': z})", "x * 2 + y * 3 - z", 1.3),
    ("where_np", PAIR, "evaluate_expression('where_np(x > 0.5, x, y)', {'x': x, 'y': y})",
     "np.where(x > 0.5, x, y)", 1.3),
    ("sort", PAIR, "evaluate_expression('sort(x)', {'x': x})", "np.sort(x, kind='stable')", 1.3),
    ("cumsum", PAIR, "evaluate_expression('cumsum(x)', {'x': x})", "np.cumsum(x)", 1.3),
    ("round", PAIR, "evaluate_expression('round(x, 2)', {'x': x})", "np.round(x, 2)", 1.3),
    # an object array of each text's pieces as an array, filled as numpy.empty(n, object) is
    ("split of a text column", SPLIT, "evaluate_expression('split(t, \"_\")', {'t': t})", SPLIT_STEPS.format("t"),
     1.5),
    ("split of an object text column", SPLIT, "evaluate_expression('split(o, \"_\")', {'o': o})",
     SPLIT_STEPS.format("o"), 1.5),
    # an object array of the numbers and None, as numpy.empty_like(x, object) is filled
    ("shift", PAIR + "; shifted = np.empty(len(x), dtype=object)", "evaluate_expression('shift(x, 1)', {'x': x})",
     "shifted.__setitem__(slice(1, None), x[:-1]) or shifted", 1.3),
]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine and shadow make peaks of gigabytes incomparable")
@pytest.mark.parametrize("setup, call, numpys, factor", [case[1:] for case in KEPT], ids=[case[0] for case in KEPT])
def test_a_callers_large_columns_give_results_of_their_size(setup, call, numpys, factor):
    with one_at_a_time():
        ended, peak = outcome_and_peak(call, limited=False, setup=setup)
        expected, numpys_peak = outcome_and_peak(numpys, limited=False, setup=setup)
    assert ended == expected
    assert peak < factor * numpys_peak, (peak, numpys_peak)


# A caller's long texts tested for membership, as items or as members, are
# compared where they lie, each in its own width, as == compares them: a
# text whose length no member has is told apart by it, and one of a
# member's length is hashed and compared in place, never copied (two of
# 10^8 code points were once widened to 4 bytes each, 400 MB; a `<U` one
# copied whole, as an item and as a member).
TWO_LONG_TEXTS = ("x = np.array(['a' * 100_000_000, 'b' * 100_000_000], dtype=object); "
              "near = np.array(['a' * 99_999_999 + 'c', 'short'], dtype=object); "
              "equal = np.array(['b' * 100_000_000, None], dtype=object); wide = np.array(['a' * 100_000_000])")
COMPARED = [
    ("a short member, solved", "solve('is_in(x, [\"short\"])', {'x': x})"),
    ("a short member, evaluated", "evaluate_expression('is_in(x, [\"short\"])', {'x': x})"),
    ("members of one length", "solve('x in near', {'x': x, 'near': near})"),
    ("an equal member", "solve('is_in(x, equal)', {'x': x, 'equal': equal})"),
    ("an equal member four bytes a code point", "solve('x not in wide', {'x': x, 'wide': wide})"),
    ("an item four bytes a code point", "solve('append(wide in x, wide in equal)', {'x': x, 'wide': wide, 'equal': equal})"),
    ("the column as members", "solve('contains(x, near)', {'x': x, 'near': near})"),
]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine of freed memory would hide the difference")
@pytest.mark.parametrize("call", [case[1] for case in COMPARED], ids=[case[0] for case in COMPARED])
def test_membership_compares_a_callers_long_texts_where_they_lie(call):
    with one_at_a_time():
        ended, peak = outcome_and_peak(call, setup=TWO_LONG_TEXTS)
        compared, compared_peak = outcome_and_peak("solve('x == \"short\"', {'x': x})", setup=TWO_LONG_TEXTS)
    assert ended == compared == "result 2"
    assert peak < compared_peak + (64 << 20), (peak, compared_peak)


class Engine(Expression):  # not the registered class: solve takes the steps written in Python
    pass


@pytest.mark.parametrize("engine", [Expression, Engine], ids=["native", "Python steps"])
def test_results_within_the_bound_are_numpys_lists(engine):
    x = np.arange(2e6)
    texts = np.array(["a", "bé", "\U0001F600"] * 1000)
    inputs = {
        "x": x,
        "t": texts,
        "o": np.array(["a", None, "bé"] * 1000, dtype=object),  # a text column with missing values
        "u": np.arange(3000, dtype=np.uint8),
        "v": x[::4],  # a strided view
        "e": np.array([], dtype="<U3"),
    }
    for formula, expected in [("tile(x, 2)", np.tile(x, 2)), ("x * 2", x * 2), ("repeat(t, 300)", np.repeat(texts, 300)),
                              ("t + t", np.char.add(texts, texts)), ("tile(o, 3)", np.tile(inputs["o"], 3)),
                              ("repeat(u, 300)", np.repeat(inputs["u"], 300)), ("tile(v, 2)", np.tile(inputs["v"], 2)),
                              ("repeat(e, 300)", np.repeat(inputs["e"], 300))]:
        result = engine().solve(formula, inputs)
        assert result == expected.tolist() and [type(v) for v in result[:3]] == [type(v) for v in expected[:3].tolist()]


@pytest.mark.parametrize("road", ["evaluate_expression", "solve"])
def test_a_callers_text_raises_the_claim_by_its_share_on_every_road(road):
    # 40 copies of the caller's 16 MiB text: 640 MiB, within 512 MiB and the
    # share of the text, however the formula was reached.
    ended, _ = outcome_and_peak(f"{road}('repeat([big], 40)', {{'big': 'x' * 2**22}})", limited=False)
    assert ended == "result 40"


def test_a_callers_narrow_column_raises_the_claim_by_its_own_bytes():
    # 15 int64 copies of 5 MB of int8 and its widening: 640 MB, within 512
    # MiB and the share of the column's 5 MB.
    ended, _ = outcome_and_peak(f"solve('[len(concatenate({', '.join(['x'] * 15)}))]', "
                                "{'x': np.ones(5_000_000, dtype=np.int8)})", limited=False)
    assert ended == "result 1"


@pytest.mark.parametrize("formula", ["o + o", 'lower(o + "b")', "sort(o + o)", "unique(o + o)", "str_len(o + o)",
                                     'is_in(o + o, ["a"])', 'o + o == "a"', "cast_string(o)", "flip(o) + o"])
@pytest.mark.parametrize("road", ["evaluate_expression", "solve"])
def test_a_callers_long_texts_raise_the_claim_on_every_road_that_reads_them(formula, road):
    """Each road that reads a caller's column of texts first (in place, a
    block at a time, or as values) raises the claim by their share once."""
    with one_at_a_time():
        ended, _ = outcome_and_peak(f"{road}('{formula}', {{'o': o}})", limited=False, setup=LONG_TEXTS)
    assert ended == "result 60000"


def test_every_ledger_is_given_back_all_it_counted():
    """Every block an evaluation counted is given back to its ledger when it
    is freed, however the evaluation ended and on whichever thread the
    block dies: then the ledger is free for another evaluation."""
    code = """
    import re
    import threading
    import numpy as np
    import expression_testing
    from expression import Expression
    from quorvel.sdk.engines.expression.functions import string as strings
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression

    solve = Expression().solve
    x = np.array(["a,b", "c", None] * 100, dtype=object)
    solve("upper(x)", {"x": x})  # what the process keeps is made
    base = expression_testing.claim_ledgers_in_use()

    def ended(f):
        try:
            f()
        except re.error:  # PatternError from Python 3.13 on
            return "re.error"
        except Exception as error:
            return type(error).__name__
        return "result"

    outcomes = [
        ended(lambda: solve('apply(split(x, ","), "first")', {"x": x})),
        ended(lambda: solve('len(tile(["abc"], 100000000))', {})),  # refused midway
        ended(lambda: solve('upper(x) + 1', {"x": x})),  # an error after work
        ended(lambda: solve('regex(x, "(a", "match")', {"x": x})),
        ended(lambda: evaluate_expression('sort(split(x, ","))', {"x": x})),
    ]
    after_errors = expression_testing.claim_ledgers_in_use() - base
    kept = strings.func_upper(np.array(["a", "bb"] * 1000))  # an array of the engine's, kept by the caller
    while_kept = expression_testing.claim_ledgers_in_use() - base
    holder = [kept]
    del kept
    thread = threading.Thread(target=holder.clear)
    thread.start()
    thread.join()
    print(outcomes, after_errors, while_kept, expression_testing.claim_ledgers_in_use() - base)
    """
    assert run_fresh(code) == "['result', 'MemoryError', 'TypeError', 're.error', 'TypeError'] 0 1 0"
