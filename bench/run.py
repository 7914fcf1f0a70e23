"""Benchmarks of the engine against what a user would pick instead, printed
side by side as ratios. Not a test: nothing here asserts a time."""

import random
import sys
import time

import expression
import numpy as np
from lark import Lark
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR
from quorvel.sdk.engines.expression.interpreter import evaluate_expression, parser, tokenize_expression

NAMES = ["x", "y", "price", "qty", "rate", "dates", "flag"]
FUNCTIONS = ["round", "sum", "len", "max", "cast_float", "shift"]
BINARY = ["+", "-", "*", "/", "//", "%", "==", "<", ">=", "!=", "in", "and", "or"]


def formula(rng, depth=0):
    roll = rng.random()
    if depth > 3 or roll < 0.3:
        return rng.choice(NAMES + ["1", "2.5", "1e-3", '"text"', "'quoted name'", "True", "None"])
    if roll < 0.6:
        return f"{formula(rng, depth + 1)} {rng.choice(BINARY)} {formula(rng, depth + 1)}"
    if roll < 0.75:
        args = ", ".join(formula(rng, depth + 1) for _ in range(rng.randint(1, 3)))
        return f"{rng.choice(FUNCTIONS)}({args})"
    if roll < 0.85:
        return f"[{', '.join(formula(rng, depth + 1) for _ in range(rng.randint(0, 3)))}]"
    if roll < 0.93:
        return f"{formula(rng, depth + 1)} if {formula(rng, depth + 1)} else {formula(rng, depth + 1)}"
    return f"-({formula(rng, depth + 1)})"


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def bench_parse():
    rng = random.Random(20261212)
    formulas = [formula(rng) for _ in range(400)]
    lark_parser = Lark(EXPRESSION_GRAMMAR, parser="lalr")
    assert all(parser.parse(f) == lark_parser.parse(f) for f in formulas)

    lark_time = best_of(3, lambda: [lark_parser.parse(f) for f in formulas])
    ours_time = best_of(5, lambda: [parser.parse(f) for f in formulas])
    repeat = 50
    core_time = min(_native.time_core_parse(formulas, repeat)[0] for _ in range(3)) / repeat

    print(f"parse of {len(formulas)} formulas (mean length "
          f"{sum(map(len, formulas)) / len(formulas):.0f} characters)")
    rows = [("lark LALR parse", lark_time), ("ours, to lark trees", ours_time), ("ours, core only", core_time)]
    for name, seconds in rows:
        print(f"  {name:<22} {seconds * 1e6 / len(formulas):9.2f} us/formula   "
              f"{lark_time / seconds:7.1f}x lark")


def per_call(action, calls, runs=5):
    return best_of(runs, lambda: [action() for _ in range(calls)]) / calls


def bench_evaluate():
    formula = "a * 2 + b - (c / 4) if a > b else b"  # eleven nodes
    variables = {"a": 3, "b": 1.5, "c": 8}
    expression.Expression().solve(formula, variables)  # parse once, build the table
    core = min(_native.time_core_evaluate(formula, variables, 200_000)[0] for _ in range(3))
    print(f"evaluate a cached {len(tokenize_expression(formula))}-node formula over scalars, core only: "
          f"{core * 1e9:.0f} ns")

    x = np.random.default_rng(1).random(1_000_000)
    y = np.random.default_rng(2).random(1_000_000)
    ours = best_of(10, lambda: evaluate_expression("x + y", {"x": x, "y": y}))
    theirs = best_of(10, lambda: np.add(x, y))
    print(f"x + y over 1e6 float64: ours {ours * 1e3:.2f} ms, numpy {theirs * 1e3:.2f} ms, "
          f"{ours / theirs:.2f}x numpy")


def bench_solve():
    import simpleeval

    engine = expression.Expression()
    cases = [("a + b * 2", {"a": 1, "b": 2}), ("a * 2 + b - c / 4 if a > b else b", {"a": 3, "b": 1.5, "c": 8}),
             ("x > 1 and y < 3 or z == 2", {"x": 2, "y": 1, "z": 2})]
    print("solve of small scalar formulas:")
    for formula, args in cases:
        ours = per_call(lambda: engine.solve(formula, args), 20_000)
        floor = per_call(lambda: _native.empty_call(args), 20_000)
        other = per_call(lambda: simpleeval.simple_eval(formula, names=args), 2_000)
        print(f"  {formula!r:40} ours {ours * 1e9:7.0f} ns   {other / ours:6.1f}x faster than simpleeval   "
              f"{ours / floor:5.1f}x the empty call ({floor * 1e9:.0f} ns)")

    x = np.random.default_rng(1).random(1_000_000)
    y = np.random.default_rng(2).random(1_000_000)
    ours = best_of(5, lambda: engine.solve("x * 2 + y", {"x": x, "y": y}))
    theirs = best_of(5, lambda: (x * 2 + y).tolist())
    print(f"solve x * 2 + y over 1e6 float64: ours {ours * 1e3:.1f} ms, numpy + tolist {theirs * 1e3:.1f} ms, "
          f"{ours / theirs:.2f}x")


def bench_vectorize():
    n = 1_000_000
    plain, fast, generic, coerced = _native.time_vectorize(n)
    print(f"vectorize of a C++ scalar function over 1e6 float64: {fast * 1e3:.2f} ms, "
          f"{fast / plain:.2f}x a plain C++ loop ({plain * 1e3:.2f} ms); through Values per element "
          f"{generic * 1e3:.1f} ms; float_vectorize {coerced * 1e3:.2f} ms ({coerced / n * 1e9:.1f} ns/element)")


def interleaved(ours, theirs, runs=7):
    """Median CPU seconds of two actions, run alternately so that both see the
    same machine state."""
    times = ([], [])
    for _ in range(runs):
        for action, spent in ((ours, times[0]), (theirs, times[1])):
            start = time.process_time()
            action()
            spent.append(time.process_time() - start)
    return [sorted(t)[len(t) // 2] for t in times]


def bench_building():
    from quorvel.sdk.engines.expression.functions import list as lists

    n = 2**26
    floats, ints, texts = np.arange(1000.0), np.arange(1000), np.array(["abc", "de", "fghij"])
    cases = [("tile", (np.array([1.5]), n), np.tile), ("tile", ("abc", n), np.tile),
             ("tile", (ints, n // 1000), np.tile), ("tile", (texts[None, :].repeat(4, 0), n // 12), np.tile),
             ("repeat", (floats, n // 1000), np.repeat), ("repeat", (texts, n // 3), np.repeat),
             ("repeat", (np.array([True, False]), n // 2), np.repeat),
             ("resize", (floats, n), np.resize), ("resize", (texts, n), np.resize)]
    print(f"building {n} elements by repetition, CPU time, median of 7 interleaved runs (target: 1.5x numpy):")
    for name, args, routine in cases:
        ours = getattr(lists, "func_" + name)
        mine, reference = ours(*args), routine(*args)
        assert mine.dtype == reference.dtype and np.array_equal(mine, reference), name
        del mine, reference
        spent, numpy_spent = interleaved(lambda: ours(*args), lambda: routine(*args))
        label = f"{name}({type(args[0]).__name__ if isinstance(args[0], str) else args[0].dtype}"
        label += f"{'' if isinstance(args[0], str) else list(args[0].shape)}, {args[1]})"
        ratio = spent / numpy_spent
        print(f"  {label:<34} ours {spent * 1e3:7.1f} ms   numpy {numpy_spent * 1e3:7.1f} ms   "
              f"{ratio:5.2f}x  {'met' if ratio <= 1.5 else 'NOT MET'}")


def bench_dates():
    from quorvel.core.datetime import Date

    start = Date(2001, 3, 7)
    print("business-day arithmetic, calendar BR, per call:")
    for days, label in ((5, "5 business days"), (2_500, "about 10 years"), (12_500, "about 50 years")):
        end = start.delta(days, "B", "BR")
        delta = per_call(lambda: start.delta(days, "B", "BR"), 2_000)
        diff = per_call(lambda: Date.diff(start, end, "B", "BR"), 2_000)
        print(f"  {label:<16} delta {delta * 1e6:6.2f} us   diff {diff * 1e6:6.2f} us")


def main():
    print(f"Python {sys.version.split()[0]}")
    bench_parse()
    bench_evaluate()
    bench_solve()
    bench_vectorize()
    bench_dates()
    bench_building()


if __name__ == "__main__":
    main()
