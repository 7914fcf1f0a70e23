"""Benchmarks of the engine against what a user would pick instead, printed
side by side as ratios. Not a test: nothing here asserts a time."""

import random
import sys
import time

import expression  # noqa: F401
from lark import Lark
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR
from quorvel.sdk.engines.expression.interpreter import parser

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


def main():
    print(f"Python {sys.version.split()[0]}")
    bench_parse()


if __name__ == "__main__":
    main()
