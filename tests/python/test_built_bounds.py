"""The arrays a formula builds are bounded in bytes (512 MiB), checked before
the memory is spent, on every road that builds them; the list `solve`
returns counts its Python objects against the same claim for the elements a
formula multiplied. A caller's own large inputs still give results of their
size."""

import os

import numpy as np
import pytest
from conftest import run_fresh
from expression import Expression

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# What a reproducer may peak at: 1 GiB, to which the sanitizer's allocator
# adds its quarantine of freed memory (256 MiB) and a shadow byte per 8.
PEAK = (1 << 30) * 9 // 8 + (256 << 20) if SANITIZED else 1 << 30

BUILT = "cannot build an array of more than 536870912 bytes"
TEXTS = "the texts to build would grow by more than 134217728 characters beyond their input"
RETURNED = "the result would take more than 536870912 bytes as Python objects beyond the elements of its inputs"

# Each call runs in a fresh interpreter, where `limited`, under an
# address-space limit of 2 GiB beyond what the interpreter uses at the start
# (the sanitizer's allocator reserves its heap up front, so there the peak
# alone is measured). It prints what it ends in and the peak of its resident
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


def outcome_and_peak(call, limited=True):
    ended, peak = run_fresh(HARNESS.format(call=call, limited=limited, sanitized=SANITIZED)).splitlines()
    return ended, int(peak)


LITERAL = "[" + ", ".join(['rjust("a", 16777216)'] + ['"b"'] * 39) + "]"


def roads(what, formula, error):
    """The cases of one formula, evaluated and solved."""
    return [(f"{what}, {road}", f"{call}('{formula}', {{}})", error)
            for road, call in [("evaluated", "evaluate_expression"), ("solved", "solve")]]


# (what is built, the call, the error it ends in)
REFUSED = [
    # texts as wide as 2**24 or 2**16 code points, tiled or repeated
    *roads("tile of a wide text", 'tile([rjust("a", 16777216)], 40)', BUILT),
    ("tile of a wide text, called", "lists.func_tile([strings.func_rjust('a', 2**24)], 40)", BUILT),
    ("repeat of a padded text column",
     "evaluate_expression('repeat(rjust(x, 65536), 2049)', {'x': np.array(['x'] * 9, dtype=object)})", BUILT),
    ("repeat of wide texts, called", "lists.func_repeat(np.array(['x' * 65536] * 9), 2049)", BUILT),
    ("join of tiled padded texts", "solve('join(tile([rjust(x, 65536)], 2049), \"\")', {'x': ['ab'] * 30})", BUILT),
    ("resize of a wide text", "lists.func_resize(np.array(['x' * 65536]), 4096)", BUILT),
    ("resize of an object text", "lists.func_resize(np.array(['x' * 65536], dtype=object), 4096)", BUILT),
    ("concatenate widening to a wide text",
     "solve('concatenate([rjust(\"a\", 16777216)], tile([\"b\"], 40))', {})", BUILT),
    ("append widening to a wide text", "solve('append(tile([\"b\"], 40), rjust(\"a\", 16777216))', {})", BUILT),
    ("insert into wide texts", "solve('insert(tile([rjust(\"a\", 65536)], 2048), 0, \"b\")', {})", BUILT),
    ("an array literal padded to its widest text", f"evaluate_expression('{LITERAL}', {{}})", BUILT),
    # broadcasting
    ("text arrays broadcast by +",
     "evaluate_expression('x + y', {'x': np.array(['a' * 40] * 2000).reshape(2000, 1),"
     " 'y': np.array(['b' * 40] * 2000).reshape(1, 2000)})", BUILT),
    ("a wide text added to every element",
     "evaluate_expression('x + rjust(\"a\", 1048576)', {'x': np.array(['ab'] * 1000)})", BUILT),
    ("numbers broadcast by *",
     "evaluate_expression('x * y', {'x': np.arange(20000.0).reshape(-1, 1), 'y': np.arange(20000.0)})", BUILT),
    ("where_np broadcast",
     "evaluate_expression('where_np(x > y, x, y)', {'x': np.arange(20000.0).reshape(-1, 1),"
     " 'y': np.arange(20000.0)})", BUILT),
    # texts made element by element
    ("text form of 2**24 floats", "strings.func_cast_string(np.random.default_rng(0).random(2**24))", TEXTS),
    ("a routine over the text form of 2**24 floats",
     "strings.func_upper(np.random.default_rng(0).random(2**24))", TEXTS),
    ("object texts repeated by *",
     "evaluate_expression('x * 20000', {'x': np.array(['abcdefgh' * 4] * 2000, dtype=object)})", TEXTS),
    ("a long text added to every object text",
     "evaluate_expression('x + y', {'x': np.array(['a'] * 1000, dtype=object), 'y': 'b' * 2**20})", TEXTS),
    # within the bound as an array, not as a list of Python objects
    ("a list of 2**26 short texts", "solve('repeat([\"ab\"], 67108864)', {})", RETURNED),
    ("a list of 2**26 emoji", "solve('repeat(\"\U0001F600\", 67108864)', {})", RETURNED),
    ("a list of 2**26 floats", "solve('resize([1.5], 67108864)', {})", RETURNED),
    ("a list of 2**26 floats, Python steps", "Engine().solve('resize([1.5], 67108864)', {})", RETURNED),
    ("a caller's array tiled to a list of gigabytes", "solve('tile(x, 3)', {'x': np.arange(2e7)})", RETURNED),
]


@pytest.mark.parametrize("call, error", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_a_short_formula_stops_at_the_bound_before_gigabytes(call, error):
    ended, peak = outcome_and_peak(call)
    assert ended == f"MemoryError {error}"
    assert peak < PEAK, peak


# A caller's inputs give results of their size, what numpy's tolist() gives,
# however large: the bound counts only what a formula makes grow.
KEPT = [
    ("a caller's 2e7 floats doubled", "solve('x * 2', {'x': np.arange(2e7)})", 20_000_000),
    ("a caller's 1e7 floats doubled, Python steps", "Engine().solve('x * 2', {'x': np.arange(1e7)})", 10_000_000),
    ("a caller's 2e7 floats returned", "solve('x', {'x': np.arange(2e7)})", 20_000_000),
    ("a caller's bools widened to 512 MiB of int64", "evaluate_expression('x + 1', {'x': np.zeros(2**26, bool)})",
     2**26),
    ("a caller's texts joined to 640 MiB",
     "evaluate_expression('x + y', {'x': np.full(2**21, 'a' * 40), 'y': np.full(2**21, 'b' * 40)})", 2**21),
    ("a caller's array tiled within the bound", "solve('tile(x, 2)', {'x': np.arange(4e6)})", 8_000_000),
    ("a caller's text column as its text form", "strings.func_cast_string(np.full(2**21, 'x' * 60, dtype=object))",
     2**21),
]


@pytest.mark.parametrize("call, size", [case[1:] for case in KEPT], ids=[case[0] for case in KEPT])
def test_a_callers_large_inputs_give_results_of_their_size(call, size):
    assert outcome_and_peak(call, limited=False)[0] == f"result {size}"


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
