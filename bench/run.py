"""Benchmarks of the engine against what a user would pick instead, printed
side by side as ratios. Not a test: nothing here asserts a time."""

import enum
import math
import os
import random
import statistics
import sys
import time

import expression
import numpy as np
from lark import Lark
import expression_testing as testing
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
    core_time = min(testing.time_core_parse(formulas, repeat)[0] for _ in range(3)) / repeat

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
    core = min(testing.time_core_evaluate(formula, variables, 200_000)[0] for _ in range(3))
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
        floor = per_call(lambda: testing.empty_call(args), 20_000)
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
    plain, fast, generic, coerced = testing.time_vectorize(n)
    print(f"vectorize of a C++ scalar function over 1e6 float64: {fast * 1e3:.2f} ms, "
          f"{fast / plain:.2f}x a plain C++ loop ({plain * 1e3:.2f} ms); through Values per element "
          f"{generic * 1e3:.1f} ms; float_vectorize {coerced * 1e3:.2f} ms ({coerced / n * 1e9:.1f} ns/element)")


def bench_membership():
    # Membership must be linear whatever the repetition: target within 2x of
    # numpy's isin plus the list a caller would make of it.
    n = 1_000_000
    rng = np.random.default_rng(3)
    cases = {
        "one repeated value": (np.ones(n), np.ones(n)),
        "1000 repeated floats": (rng.integers(0, 1000, n).astype(float), rng.integers(0, 1000, n).astype(float)),
        "distinct floats": (np.arange(n, dtype=float), rng.permutation(n).astype(float)),
        "ints, 7 distinct on the right": (np.arange(n), np.arange(n) % 7),
        "two texts": (np.array(["a", "b"] * (n // 2)), np.array(["b", "c"] * (n // 2))),
    }
    engine = expression.Expression()
    print("x in y over two 1e6-element arrays:")
    for label, (x, y) in cases.items():
        ours = best_of(3, lambda: engine.solve("x in y", {"x": x, "y": y}))
        theirs = best_of(3, lambda: np.isin(x, y).tolist())
        verdict(f"x in y, {label}, within 2x of np.isin + tolist", ours <= 2 * theirs,
                f"ours {ours * 1e3:.1f} ms, numpy {theirs * 1e3:.1f} ms, {ours / theirs:.2f}x")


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

    # 2^26 numbers, and a quarter as many <U5 texts: each result near the
    # 512 MiB a formula may build
    n = 2**26
    floats, ints, texts = np.arange(1000.0), np.arange(1000), np.array(["abc", "de", "fghij"])
    cases = [("tile", (np.array([1.5]), n), np.tile), ("tile", ("abc", n // 2), np.tile),
             ("tile", (ints, n // 1000), np.tile), ("tile", (texts[None, :].repeat(4, 0), n // 48), np.tile),
             ("repeat", (floats, n // 1000), np.repeat), ("repeat", (texts, n // 12), np.repeat),
             ("repeat", (np.array([True, False]), n // 2), np.repeat),
             ("resize", (floats, n), np.resize), ("resize", (texts, n // 4), np.resize)]
    print("building arrays of up to 512 MiB by repetition, CPU time, median of 7 interleaved runs "
          "(target: 1.5x numpy):")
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


# ---------------------------------------------------------------------------
# Side-by-side comparisons: each pair runs interleaved (alternating which side
# goes first), timed by the calling thread's CPU time; the figure is the ratio
# of medians. Both sides get the same inputs and must give equal results.

QUICK = "--full" not in sys.argv
ROUNDS = 5 if QUICK else 15
N = 1_000_000


def cpu_median(pairs, rounds=ROUNDS, calls=None):
    """Interleaved medians of CPU time per call for [(ours, theirs), ...]; quick
    actions are repeated so that each sample lasts about a millisecond."""
    samples = [([], []) for _ in pairs]
    if calls is None:
        counts = []
        for pair in pairs:
            start = time.thread_time()
            pair[0]()
            pair[1]()
            counts.append(max(1, min(5000, int(1e-3 / max(time.thread_time() - start, 1e-7)))))
    else:
        counts = [calls] * len(pairs)
    for r in range(rounds):
        for k, pair in enumerate(pairs):
            order = (0, 1) if (r + k) % 2 == 0 else (1, 0)
            for side in order:
                action, calls = pair[side], counts[k]
                start = time.thread_time()
                for _ in range(calls):
                    action()
                samples[k][side].append((time.thread_time() - start) / calls)
    return [(statistics.median(a), statistics.median(b)) for a, b in samples]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (a != a and b != b)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def nones(values):
    return [None if v != v else v for v in values]


def holidays_br():
    from quorvel.core.datetime import calendar
    return sorted(np.datetime64(f"{d.year:04d}-{d.month:02d}-{d.day:02d}")
                  for d in calendar.get_holidays("BR", list(range(1990, 2061))))


def family_cases():
    import pandas as pd

    rng = np.random.default_rng(15)
    x = rng.random(N) * 100
    y = rng.random(N) * 100
    ints = rng.integers(0, 1000, N)
    small = rng.integers(0, 5000, N)
    words = np.array(["alpha", "Beta  ", "  gamma", "", "delta epsilon", "zeta7"])
    t = words[rng.integers(0, len(words), N)]
    mask = x > 50
    holidays = holidays_br()
    starts = np.busday_offset(np.datetime64("2000-01-01") + rng.integers(0, 9000, N).astype("timedelta64[D]"),
                              0, roll="forward", holidays=holidays)
    ends = np.busday_offset(starts + rng.integers(0, 4000, N).astype("timedelta64[D]"), 0, roll="forward",
                            holidays=holidays)
    compact = np.char.replace(starts.astype(str), "-", "")
    compact_end = np.char.replace(ends.astype(str), "-", "")
    s, s_end = pd.Series(compact), pd.Series(compact_end)

    def days(texts):  # the same texts read as numpy dates
        return pd.to_datetime(texts, format="%Y%m%d").values.astype("datetime64[D]")

    v = {"x": x, "y": y, "i": ints, "k": small, "t": t, "m": mask, "d": compact, "e": compact_end}
    return v, [
        ("len", "len(x)", lambda: x.size),
        ("first", "first(x)", lambda: x[0].item()),
        ("last", "last(x)", lambda: x[-1].item()),
        ("at", "at(x, 500000)", lambda: x[500000].item()),
        ("contains", "contains(k, 4999)", lambda: bool((small == 4999).any())),
        ("sum", "sum(x)", lambda: np.sum(x).item()),
        ("mean", "mean(x)", lambda: np.mean(x).item()),
        ("std", "std(x)", lambda: np.std(x).item()),
        ("max", "max(x)", lambda: np.max(x).item()),
        ("median", "median(x)", lambda: np.median(x).item()),
        ("percentile", "percentile(x, 30)", lambda: np.percentile(x, 30).item()),
        ("unique", "unique(i)", lambda: pd.unique(ints).tolist()),
        ("sort", "sort(x)", lambda: np.sort(x, kind="stable").tolist()),
        ("top", "top(x, 10)", lambda: np.sort(x)[::-1][:10].tolist()),
        ("where_np", "where_np(m, x, y)", lambda: np.where(mask, x, y).tolist()),
        ("filter", "filter(x, m)", lambda: x[mask].tolist()),
        ("shift", "shift(x, 3)", lambda: [None] * 3 + x[:-3].tolist()),
        ("x * 2 + y", "x * 2 + y", lambda: (x * 2 + y).tolist()),
        ("str_len", "str_len(t)", lambda: np.strings.str_len(t).tolist()),
        ("startswith", 'startswith(t, "al")', lambda: np.strings.startswith(t, "al").tolist()),
        ("is_empty", "is_empty(t)", lambda: (t == "").tolist()),
        ("find", 'find(t, "a")', lambda: np.strings.find(t, "a").tolist()),
        ("upper", "upper(t)", lambda: np.strings.upper(t).tolist()),
        ("lower", "lower(t)", lambda: np.strings.lower(t).tolist()),
        ("title", "title(t)", lambda: np.strings.title(t).tolist()),
        ("strip", "strip(t)", lambda: np.strings.strip(t).tolist()),
        ("zfill", "zfill(t, 8)", lambda: np.strings.slice(np.strings.zfill(t, 8), 0, 8).tolist()),
        ("replace", 'replace(t, "a", "xy")', lambda: np.strings.replace(t, "a", "xy").tolist()),
        ("str_slice", "str_slice(t, 1, 4)", lambda: np.strings.slice(t, 1, 4).tolist()),
        ("str_concat", 'str_concat(t, "-", t)', lambda: np.strings.add(np.strings.add(t, "-"), t).tolist()),
        ("get_month", "get_month(d)", lambda: pd.to_datetime(s, format="%Y%m%d").dt.month.tolist()),
        ("to_iso_format", "to_iso_format(d)",
         lambda: pd.to_datetime(s, format="%Y%m%d").dt.strftime("%Y-%m-%d").tolist()),
        ("is_bday", 'is_bday(d, "BR")',
         lambda: np.is_busday(np.array(s.str.slice(0, 4) + "-" + s.str.slice(4, 6) + "-" + s.str.slice(6, 8),
                                       dtype="datetime64[D]"), holidays=holidays).tolist()),
        ("date_delta B", 'date_delta(d, 5, "B", "BR")',
         lambda: [day.replace("-", "") for day in
                  np.busday_offset(days(s), 5, roll="forward", holidays=holidays).astype(str).tolist()]),
        ("dates_diff B", 'dates_diff(d, e, "B", "BR")',
         lambda: np.busday_count(days(s), days(s_end), holidays=holidays).tolist()),
    ]


CONSTANT_TIME = ("len", "first", "last", "at")


def bench_families():
    engine = expression.Expression()
    variables, cases = family_cases()
    pairs, rows = [], []
    only = [a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--only=")]
    for name, formula, theirs in cases:
        if only and name not in only[0]:
            continue
        ours = (lambda f=formula: engine.solve(f, variables))
        a, b = ours(), theirs()
        if not same(nones(a) if isinstance(a, list) else a, nones(b) if isinstance(b, list) else b):
            print(f"  {name}: results differ ({str(a)[:60]} vs {str(b)[:60]})")
            continue
        pairs.append((ours, theirs))
        rows.append((name, formula))
    print(f"function families at {N:.0e} elements: solve (with conversions) against numpy / pandas + tolist()")
    ratios = []
    for (name, formula), (ours, theirs) in zip(rows, cpu_median(pairs)):
        ratio = ours / theirs
        # A constant-time answer is held to the constant-time target below: a
        # solve call cannot match reading one attribute.
        constant = name in CONSTANT_TIME
        if not constant:
            ratios.append(ratio)
        print(f"  {name:<14} {formula:<30} ours {ours * 1e3:8.3f} ms  ref {theirs * 1e3:8.3f} ms  {ratio:6.2f}x"
              f"  {'(constant time)' if constant else 'met' if ratio <= 1.2 else 'NOT met'}")
    geo = math.exp(sum(map(math.log, ratios)) / len(ratios))
    if only:
        return
    verdict("every family within 1.2x", max(ratios) <= 1.2, f"worst {max(ratios):.2f}x")
    verdict("geometric mean at most 1.0x", geo <= 1.0, f"{geo:.2f}x over {len(ratios)} families")

    small = {k: (a[:1000] if hasattr(a, "__len__") else a) for k, a in variables.items()}
    timed = cpu_median([(lambda f=f: engine.solve(f, small), lambda f=f: engine.solve(f, variables))
                        for f in ("len(x)", "first(x)", "last(x)", "at(x, 500)")], calls=20)
    worst = max(big / little for little, big in timed)
    verdict("len, first, last, at in constant time", worst <= 2.0, f"1e6 / 1e3 elements: {worst:.2f}x")


TARGETS = []


def verdict(target, met, detail):
    TARGETS.append((target, met))
    print(f"  [{'met' if met else 'NOT met'}] {target}: {detail}")


def bench_scalar_targets():
    import simpleeval

    engine = expression.Expression()
    formula = "a * 2 + b - (c / 4) if a > b else b"
    args = {"a": 3, "b": 1.5, "c": 8}
    parsed = simpleeval.SimpleEval(names=args)
    tree = parsed.parse(formula)
    s = "Hello World " * 3
    (ours, pre), (ours2, each) = cpu_median(
        [(lambda: engine.solve(formula, args), lambda: parsed.eval(formula, previously_parsed=tree)),
         (lambda: engine.solve(formula, args), lambda: simpleeval.simple_eval(formula, names=args))],
        calls=2000)
    print(f"11-node formula over scalars: solve {ours * 1e9:.0f} ns; simpleeval pre-parsed {pre * 1e9:.0f} ns "
          f"({pre / ours:.1f}x ours), parsing each call {each * 1e9:.0f} ns ({each / ours2:.1f}x ours)")
    verdict("11-node scalar formula in at most 400 ns", ours <= 400e-9, f"{ours * 1e9:.0f} ns")
    from quorvel.sdk.engines.expression.functions.string import func_upper
    (up, py), (solved, _) = cpu_median([(lambda: func_upper(s), lambda: s.upper()),
                                        (lambda: engine.solve("upper(s)", {"s": s}), lambda: s.upper())], calls=2000)
    verdict("scalar text function within 3x of str", up <= 3 * py,
            f"func_upper(s) {up * 1e9:.0f} ns, str.upper {py * 1e9:.0f} ns, {up / py:.1f}x "
            f"(through solve {solved * 1e9:.0f} ns)")


def peak_of(code):
    import subprocess
    # VmHWM belongs to the address space, so a child does not inherit the parent's peak
    # (ru_maxrss would be).
    peak = "\nprint(eval([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')][0] + ' * 1024'))"
    script = "import numpy as np, expression\n" + code + peak
    base = subprocess.run([sys.executable, "-c", "import numpy as np, expression\n" + peak],
                          capture_output=True, text=True, check=True)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1]) - int(base.stdout.split()[-1])


def bench_memory():
    n = 10_000_000
    make = f"n = {n}; r = np.random.default_rng(1); x = r.random(n); y = r.random(n); z = r.random(n)\n"
    inputs = peak_of(make)
    ours = peak_of(make + "out = expression.Expression().solve('x * 2 + y * 3 - z', {'x': x, 'y': y, 'z': z})")
    theirs = peak_of(make + "out = (x * 2 + y * 3 - z).tolist()")
    size = n * 8
    print(f"peak memory over 1e7 float64 (beyond the inputs), in array-sizes: x * 2 + y * 3 - z with a list result "
          f"ours {(ours - inputs) / size:.2f}, numpy {(theirs - inputs) / size:.2f}")
    # Peaks are read in whole pages of the process: numpy's own peak is the measured bound.
    verdict("x * 2 + y * 3 - z at most 6 array-sizes (numpy's peak)",
            ours <= max(theirs, inputs + 6 * size) + size // 100,
            f"ours {(ours - inputs) / size:.2f}, numpy {(theirs - inputs) / size:.2f}")
    make = (f"words = np.array(['alpha', 'beta', 'gamma', 'delta epsilon']); "
            f"t = words[np.random.default_rng(1).integers(0, 4, {n})]\n")
    inputs = peak_of(make)
    ours = peak_of(make + "out = expression.Expression().solve('str_len(t)', {'t': t})")
    theirs = peak_of(make + "out = np.strings.str_len(t).tolist()")
    verdict("str_len over 1e7 texts within 1.5x of numpy's peak", ours - inputs <= 1.5 * (theirs - inputs),
            f"ours {(ours - inputs) / 1e6:.0f} MB, numpy {(theirs - inputs) / 1e6:.0f} MB")
    # An array literal of two caller's columns, laid out from their storage.
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression
    make = f"x = np.random.default_rng(1).random({n}); y = x[::-1].copy()\n"
    inputs = peak_of(make)
    ours = peak_of(make + "from quorvel.sdk.engines.expression.interpreter import evaluate_expression\n"
                   "out = evaluate_expression('[x, y]', {'x': x, 'y': y})")
    theirs = peak_of(make + "out = np.array([x, y])")
    verdict("[x, y] of 1e7 floats each at most 1.5x numpy's peak", ours - inputs <= 1.5 * (theirs - inputs),
            f"ours {(ours - inputs) / 1e6:.0f} MB, numpy {(theirs - inputs) / 1e6:.0f} MB")
    x = np.random.default_rng(1).random(n)
    y = x[::-1].copy()
    assert np.array_equal(evaluate_expression("[x, y]", {"x": x, "y": y}), np.array([x, y]))
    spent, numpy_spent = interleaved(lambda: evaluate_expression("[x, y]", {"x": x, "y": y}),
                                     lambda: np.array([x, y]))
    verdict("[x, y] of 1e7 floats each within 2x numpy's time", spent <= 2 * numpy_spent,
            f"ours {spent * 1e3:.1f} ms, numpy {numpy_spent * 1e3:.1f} ms, {spent / numpy_spent:.2f}x")


def rate(action, threads, seconds=1.5):
    """Calls of `action` a second, made by `threads` threads at once."""
    import threading

    counter = [0] * threads

    def work(k):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            action()
            counter[k] += 1

    pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    return sum(counter) / seconds


def bench_threads():
    engine = expression.Expression()
    rng = np.random.default_rng(3)
    x, y = rng.random(2_000_000), rng.random(2_000_000)
    formula, args = "sum(x * 2 + y)", {"x": x, "y": y}
    ours = lambda: engine.solve(formula, args)
    theirs = lambda: np.sum(x * 2 + y)
    scale, numpy_scale = rate(ours, 4) / rate(ours, 1), rate(theirs, 4) / rate(theirs, 1)
    verdict("4 threads do at least 3x the work of one", scale >= 3,
            f"sum(x * 2 + y) over 2e6: {scale:.2f}x; numpy alike {numpy_scale:.2f}x "
            f"({os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f})")


# ---------------------------------------------------------------------------
# Numeric functions over float64 against numpy: each row within 1.2x (the
# list a caller gets included on both sides), and threads that scale.

def math_cases():
    rng = np.random.default_rng(21)
    x = rng.random(N) * 100
    y = rng.random(N) * 100
    z = x - 50
    m = x > 50
    k = rng.integers(0, 5000, N)
    s = np.arange(0, 5000, 7)
    v = {"x": x, "y": y, "z": z, "m": m, "k": k, "s": s}
    # exp and the logarithms are our vector routines, numpy has its own: a
    # few ulp apart. ma sums each window in its own order, as numpy's dot does.
    ulps, close = 4, 1e-14
    return v, [
        ("ma 20", "ma(x, 20)", lambda: (np.convolve(x, np.ones(20), "valid") / 20).tolist(), close),
        ("ma 200", "ma(x, 200)", lambda: (np.convolve(x, np.ones(200), "valid") / 200).tolist(), close),
        ("math chain", "sum(sqrt(x) * log(y + 1))", lambda: np.sum(np.sqrt(x) * np.log(y + 1)).item(), close),
        ("sqrt", "sqrt(x)", lambda: np.sqrt(x).tolist(), None),
        ("log", "log(x)", lambda: np.log(x).tolist(), ulps),
        ("log2", "log2(x)", lambda: np.log2(x).tolist(), ulps),
        ("log10", "log10(x)", lambda: np.log10(x).tolist(), ulps),
        ("cbrt", "cbrt(x)", lambda: np.cbrt(x).tolist(), ulps),
        ("exp", "exp(z / 10)", lambda: np.exp(z / 10).tolist(), ulps),
        ("abs", "abs(z)", lambda: np.fabs(z).tolist(), None),
        ("clip", "clip(x, 20, 80)", lambda: np.clip(x, 20.0, 80.0).tolist(), None),
        ("round", "round(x, 2)", lambda: np.round(x, 2).tolist(), None),
        ("diff", "diff(x)", lambda: np.diff(x).tolist(), None),
        ("roll", "roll(x, 3)", lambda: np.roll(x, 3).tolist(), None),
        ("where_np", "where_np(m, x, y)", lambda: np.where(m, x, y).tolist(), None),
        ("where_np scalar", "where_np(x > 100, x, 0)", lambda: np.where(x > 100, x, 0).tolist(), None),
        ("sort", "sort(x)", lambda: np.sort(x, kind="stable").tolist(), None),
        ("is_in", "is_in(k, s)", lambda: np.isin(k, s).tolist(), None),
    ]


# Moving means over a caller's float column and over the engine's own
# product of it (which the numeric reading need not copy), each beside numpy's
# convolve of the same; then the readings that test an element and keep it
# (held pairs): statistics over a column with gaps (g: 10% NaN, 1% inf, read
# as 0), a strided view (v), extremes and int64 sums with their overflow test
# (k a strided int64 view).
GAPS_AS_ZERO = "np.nan_to_num(g, nan=0.0, posinf=0.0, neginf=0.0)"
SERIES_STEPS = {"sum(ma(x, 5))": "np.sum(np.convolve(x, np.ones(5), 'valid') / 5)",
                "sum(ma(x * 2, 5))": "np.sum(np.convolve(x * 2, np.ones(5), 'valid') / 5)",
                "sum(ma(x, 200))": "np.sum(np.convolve(x, np.ones(200), 'valid') / 200)",
                "median(x * 2)": "np.median(x * 2)",
                "mean(g)": f"np.mean({GAPS_AS_ZERO})",
                "var(g)": f"np.var({GAPS_AS_ZERO})",
                "median(g)": f"np.median({GAPS_AS_ZERO})",
                "mean(v)": "np.mean(v)",
                "median(v)": "np.median(v)",
                "max(i)": "np.max(i)",
                "sum(i + j)": "np.sum(i + j)",
                "sum(k + 1)": "np.sum(k + 1)"}


def series_cases():
    """{formula: ours, formula + ': numpy': the step} over 1e6 uniform floats
    (x), the same with gaps (g), a strided view (v) and int64 (i, j; k strided)."""
    engine = expression.Expression()
    rng = np.random.default_rng(1)
    x = rng.random(N)
    g = x.copy()
    g[rng.random(N) < 0.1] = np.nan
    g[rng.random(N) < 0.01] = np.inf
    columns = {"x": x, "g": g, "v": rng.random(2 * N)[::2], "i": rng.integers(-10**9, 10**9, N),
               "j": rng.integers(-10**9, 10**9, N), "k": rng.integers(-10**9, 10**9, 2 * N)[::2]}
    cases = {}
    for formula, step in SERIES_STEPS.items():
        cases[formula] = lambda f=formula: engine.solve(f, columns)
        cases[f"{formula}: numpy"] = lambda s=step: eval(s, {"np": np, **columns})  # noqa: S307 - the text above
    return cases


def agrees(ours, theirs, tolerance):
    """Equal outputs; within `tolerance` ulps (an int) or relative (a float)."""
    if tolerance is None:
        return same(ours, theirs)
    a, b = np.asarray(ours, dtype=float), np.asarray(theirs, dtype=float)
    if a.shape != b.shape:
        return False
    if isinstance(tolerance, int):
        return bool(np.all(np.abs(a - b) <= tolerance * np.spacing(np.abs(b))))
    return bool(np.allclose(a, b, rtol=tolerance, atol=0))


def bench_math():
    engine = expression.Expression()
    variables, cases = math_cases()
    pairs, rows = [], []
    for name, formula, theirs, tolerance in cases:
        ours = (lambda f=formula: engine.solve(f, variables))
        if not agrees(ours(), theirs(), tolerance):
            print(f"  {name}: results differ")
            continue
        pairs.append((ours, theirs))
        rows.append((name, formula))
    print(f"numeric functions at {N:.0e} float64: solve against numpy + tolist(), CPU time, interleaved medians")
    for (name, formula), (ours, theirs) in zip(rows, cpu_median(pairs)):
        verdict(f"{formula} within 1.2x", ours <= 1.2 * theirs,
                f"ours {ours * 1e3:8.3f} ms  ref {theirs * 1e3:8.3f} ms  {ours / theirs:5.2f}x")

    rng = np.random.default_rng(4)
    args = {"x": rng.random(2_000_000), "y": rng.random(2_000_000)}
    formula = "sum(sqrt(x) * log(y + 1))"
    calls, operated = (lambda: engine.solve(formula, args)), (lambda: engine.solve("sum(x * 2 + y)", args))
    scale = rate(calls, 4) / rate(calls, 1)
    operators = rate(operated, 4) / rate(operated, 1)
    verdict(f"4 threads do at least 3x the work of one on {formula}", scale >= 3,
            f"over 2e6: {scale:.2f}x; operators alone, sum(x * 2 + y): {operators:.2f}x "
            f"({os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f})")


# Statistics over an int64 column (prices, counts, populations) against
# numpy's over the same array: time and peak at or below numpy's, results
# equal to the bit.

def bench_integer_statistics():
    engine = expression.Expression()
    make = "x = np.random.default_rng(8).integers(0, 10**6, 5_400_000)\n"
    x = np.random.default_rng(8).integers(0, 10**6, 5_400_000)
    rows = [("sum", "np.sum"), ("mean", "np.mean"), ("std", "np.std"), ("var", "np.var"), ("median", "np.median"),
            ("average", "np.average")]
    pairs = []
    for name, reference in rows:
        ours, theirs = (lambda f=f"{name}(x)": engine.solve(f, {"x": x})), (lambda r=eval(reference): r(x).item())
        if not same(float(ours()), float(theirs())):
            print(f"  {name}: results differ")
        pairs.append((ours, theirs))
    print("statistics over 5.4e6 int64: solve against numpy, CPU time (interleaved medians) and peak growth")
    for (name, reference), (ours, theirs) in zip(rows, cpu_median(pairs)):
        peak = peak_growth(make, f"expression.Expression().solve('{name}(x)', {{'x': x}})")
        peak_np = peak_growth(make, f"{reference}(x)")
        verdict(f"{name} over int64 at numpy's step", ours <= 1.1 * theirs and peak <= peak_np + (1 << 20),
                f"ours {ours * 1e3:7.2f} ms +{peak / 2**20:5.1f} MiB  numpy {theirs * 1e3:7.2f} ms "
                f"+{peak_np / 2**20:5.1f} MiB  {ours / theirs:5.2f}x")
    # The same column as callers also hand it over: a view, truths, uint64.
    others = [("x[::2]", np.random.default_rng(8).integers(0, 10**6, 10_800_000)[::2]),
              ("bool", x % 2 == 1), ("uint64", x.astype(np.uint64))]
    cases = [(f"{name}, {label}", value, name) for label, value in others for name in ("sum", "mean")]
    pairs = [((lambda f=f"{name}(x)", v=value: engine.solve(f, {"x": v})),
              (lambda r=getattr(np, name), v=value: r(v).item())) for _, value, name in cases]
    print("  the same over other layouts and types (CPU time only):")
    for (label, _, _), (ours, theirs) in zip(cases, cpu_median(pairs)):
        print(f"    {label:16} ours {ours * 1e3:7.2f} ms  numpy {theirs * 1e3:7.2f} ms  {ours / theirs:5.2f}x")


GAP_COLUMNS = {
    "float64, 1% NaN": "x = np.random.default_rng(8).normal(1e3, 1e2, 5_400_000); "
                       "x[np.random.default_rng(9).random(x.size) < 0.01] = np.nan",
    "bool": "x = np.random.default_rng(8).integers(0, 10**6, 5_400_000) % 2 == 1",
    "uint64": "x = np.random.default_rng(8).integers(0, 10**6, 5_400_000).astype(np.uint64)",
}
# (column, function, the step: the numeric cast with the default 0, then numpy; nansum for sum;
# numeric columns without gaps pass the cast as they are)
GAP_ROWS = [("float64, 1% NaN", name, f"np.{name}(np.where(np.isfinite(x), x, 0.0))")
            for name in ("mean", "average", "std", "var", "median")] + [
    ("float64, 1% NaN", "sum", "np.nansum(x)"), ("bool", "median", "np.median(x)"),
    ("uint64", "median", "np.median(x)")]


def bench_gap_statistics():
    """Statistics over a float column with gaps and the median over truths and
    uint64, each side in fresh processes, interleaved: CPU time (medians of the
    processes' medians) and the peak the first call adds."""
    against = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--against=")), None)
    rounds = 5 if "--full" in sys.argv else 3
    engine = expression.Expression()
    print("statistics over 5.4e6 values with gaps, truths and uint64: solve against the step"
          + (f"; then {against}" if against else ""))
    for column, name, step in GAP_ROWS:
        scope = {"np": np}
        exec(GAP_COLUMNS[column].replace("; ", "\n"), scope)
        ours_value, step_value = engine.solve(f"{name}(x)", {"x": scope["x"]}), eval(step, scope)
        if not same(float(ours_value), float(step_value)):
            print(f"  {name} over {column}: results differ ({ours_value!r} against {step_value!r})")
        sides = [(sys.executable, f"engine.solve('{name}(x)', {{'x': x}})"), (sys.executable, step)]
        if against:
            sides.append((against, sides[0][1]))
        figures = [[] for _ in sides]
        setup = GAP_COLUMNS[column] + "; engine = Expression()"
        for r in range(rounds):
            for k in range(len(sides)):
                side = (k + r) % len(sides)
                python, code = sides[side]
                figures[side].append(routine_figures(python, setup, code, 5))
        (peak, ours), (peak_step, theirs), *before = [
            (statistics.median(p for p, _ in f), statistics.median(c for _, c in f)) for f in figures]
        detail = (f"ours {ours * 1e3:6.1f} ms +{peak / 2**20:5.1f} MiB  step {theirs * 1e3:6.1f} ms "
                  f"+{peak_step / 2**20:5.1f} MiB  {ours / theirs:5.2f}x")
        if before:
            detail += f"  (against {before[0][1] * 1e3:6.1f} ms +{before[0][0] / 2**20:5.1f} MiB)"
        limit, room = (1.1, 1 << 20) if column.startswith("float") else (1.3, 16 << 20)
        verdict(f"{name} over {column} within {limit}x the step's time", ours <= limit * theirs and
                peak <= peak_step + room, detail)


def bench_busdays():
    from quorvel.core.datetime import Date
    # numpy's calendar is built once, as ours is kept across calls: a list of
    # holidays would be converted and sorted again by every numpy call.
    holidays = np.busdaycalendar(holidays=holidays_br())
    start, ends = Date(2001, 3, 7), []
    pairs = []
    for days in (5, 2_500, 12_500):
        end = start.delta(days, "B", "BR")
        np_start = np.datetime64("2001-03-07")
        np_end = np.datetime64(f"{end.year:04d}-{end.month:02d}-{end.day:02d}")
        assert np.busday_offset(np_start, days, roll="forward", busdaycal=holidays) == np_end
        assert np.busday_count(np_start, np_end, busdaycal=holidays) == Date.diff(start, end, "B", "BR")
        pairs.append((lambda d=days: start.delta(d, "B", "BR"),
                      lambda d=days: np.busday_offset(np_start, d, roll="forward", busdaycal=holidays)))
        pairs.append((lambda e=end: Date.diff(start, e, "B", "BR"),
                      lambda e=np_end: np.busday_count(np_start, e, busdaycal=holidays)))
    print("business days, calendar BR, against numpy with the same holidays (per call):")
    timed = cpu_median(pairs, calls=500)
    for k, days in enumerate((5, 2_500, 12_500)):
        (od, nd), (oc, nc) = timed[2 * k], timed[2 * k + 1]
        print(f"  {days:>6} days: delta {od * 1e6:5.2f} us vs busday_offset {nd * 1e6:5.2f} us ({od / nd:.2f}x); "
              f"diff {oc * 1e6:5.2f} us vs busday_count {nc * 1e6:5.2f} us ({oc / nc:.2f}x)")


# ---------------------------------------------------------------------------
# Date columns, median and cumsum over 1e6 elements, and host objects in
# membership: each against numpy (or Python's set) with the same inputs and
# the same outputs.

def bench_columns():
    import decimal

    import pandas as pd
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression

    engine = expression.Expression()
    rng = np.random.default_rng(18)
    days = np.datetime64("2000-01-01") + rng.integers(0, 9000, N).astype("timedelta64[D]")
    d = np.char.replace(days.astype(str), "-", "").astype("<U8")
    first = np.datetime64("2024-01-01")
    x = rng.random(N) * 100
    keys = np.array([decimal.Decimal(int(k)) for k in rng.integers(0, 16000, 16000)], dtype=object)
    members = np.arange(16000)
    decimals = np.array([decimal.Decimal(int(k)) / 8 for k in rng.integers(-8000, 8000, N // 10)], dtype=object)
    cases = [
        # numpy given the same texts: read as dates (pandas' parser for the
        # compact form), then subtracted.
        ("dates_diff <U8 vs parse + subtract", lambda: engine.solve('dates_diff(d, "20240101", "D")', {"d": d}),
         lambda: (first - pd.to_datetime(d, format="%Y%m%d").values.astype("datetime64[D]")).astype(int).tolist()),
        ("median(x)", lambda: engine.solve("median(x)", {"x": x}), lambda: np.median(x).item()),
        ("cumsum(x)", lambda: engine.solve("cumsum(x)", {"x": x}), lambda: np.cumsum(x).tolist()),
        ("16000 Decimals in arange", lambda: evaluate_expression("x in y", {"x": keys, "y": members}).tolist(),
         lambda: (lambda s: [k in s for k in keys])(set(members))),
        # The definition's numeric reading of an object column of Decimals
        # (which the validator of solve refuses).
        ("cast_float(x) 1e5 Decimals vs pandas.to_numeric", lambda: evaluate_expression("cast_float(x)", {"x": decimals}).tolist(),
         lambda: pd.to_numeric(decimals, errors="coerce").tolist()),
    ]
    for name, ours, theirs in cases:
        assert same(ours(), theirs()), name
    timed = cpu_median([(ours, theirs) for _, ours, theirs in cases])
    print("columns of 1e6 (ours vs numpy / Python):")
    for (name, _, _), (o, t) in zip(cases, timed):
        verdict(f"{name} within 1.2x", o <= 1.2 * t, f"{o * 1e3:.2f} ms vs {t * 1e3:.2f} ms ({o / t:.2f}x)")
    # Beside the targets: numpy's subtraction alone, of dates parsed before.
    pre = cpu_median([(cases[0][1], lambda: (first - days).astype(int).tolist())])[0]
    print(f"  dates_diff vs numpy on dates parsed beforehand (parse not timed): {pre[0] / pre[1]:.2f}x")


def bench_texts():
    """Text as callers hand it over: padded `<U16` texts from a small pool of
    words, and pandas' object columns of str (`Series.to_numpy()`)."""
    import pandas as pd

    engine = expression.Expression()
    rng = np.random.default_rng(7)
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"])
    padded = words[rng.integers(0, len(words), N)].astype("<U16")
    series = pd.Series(padded.tolist())
    column = series.to_numpy()
    # One missing value, at the end: pandas' NaN, or None where the column keeps it.
    missing = pd.Series(padded.tolist()[:-1] + [None]).to_numpy()
    with_none = pd.Series(padded.tolist()[:-1] + [None], dtype=object)
    days = pd.Series(pd.date_range("2000-01-01", periods=9000).strftime("%Y%m%d"))
    dates = days[rng.integers(0, len(days), N)].reset_index(drop=True)
    date_column = dates.to_numpy()
    dates_none = pd.Series(dates.tolist()[:-1] + [None], dtype=object)

    def solve(formula, name, value):
        return lambda: engine.solve(formula, {name: value})

    rows = [  # label, ours, reference, target
        ("str_len <U16 vs numpy", solve("str_len(s)", "s", padded), lambda: np.strings.str_len(padded).tolist(), 1.2),
        ('find <U16 vs numpy', solve('find(s, "e")', "s", padded), lambda: np.strings.find(padded, "e").tolist(), 1.2),
        ("strip <U16 vs numpy", solve("strip(s)", "s", padded), lambda: np.strings.strip(padded).tolist(), 1.2),
        ('s == "xyz" <U16 vs numpy', solve('s == "xyz"', "s", padded), lambda: (padded == "xyz").tolist(), 1.2),
        ("str_len column vs pandas", solve("str_len(s)", "s", column), lambda: series.str.len().tolist(), 1.0),
        ("upper column vs pandas", solve("upper(s)", "s", column), lambda: series.str.upper().tolist(), 1.0),
        ("strip column vs pandas", solve("strip(s)", "s", column), lambda: series.str.strip().tolist(), 1.0),
        ("str_len column vs <U", solve("str_len(s)", "s", column), solve("str_len(s)", "s", padded), 1.5),
        ("upper column vs <U", solve("upper(s)", "s", column), solve("upper(s)", "s", padded), 1.5),
        ('s == "xyz" column vs <U', solve('s == "xyz"', "s", column), solve('s == "xyz"', "s", padded), 1.5),
        ('s == "xyz" column vs numpy object', solve('s == "xyz"', "s", column), lambda: (column == "xyz").tolist(),
         1.2),
        ('s == "xyz" column with a None vs numpy object', solve('s == "xyz"', "s", missing),
         lambda: (missing == "xyz").tolist(), 1.2),
        ("str_len column with a None vs pandas", solve("str_len(s)", "s", with_none.to_numpy()),
         lambda: [None if v != v else int(v) for v in with_none.str.len().tolist()], 1.0),
        ('dates_diff column vs <U', solve('dates_diff(d, "20300101")', "d", date_column),
         solve('dates_diff(d, "20300101")', "d", date_column.astype("<U8")), 1.5),
        ('dates_diff column vs pandas', solve('dates_diff(d, "20300101")', "d", date_column),
         lambda: (pd.Timestamp("2030-01-01") - pd.to_datetime(dates, format="%Y%m%d")).dt.days.tolist(), 1.2),
        ('dates_diff column with a None vs pandas', solve('dates_diff(d, "20300101")', "d", dates_none.to_numpy()),
         lambda: [None if v != v else int(v) for v in
                  (pd.Timestamp("2030-01-01") - pd.to_datetime(dates_none, format="%Y%m%d")).dt.days.tolist()], 1.2),
    ]
    for label, ours, theirs, _ in rows:
        assert same(ours(), theirs()), label
    print(f"texts at {N:.0e} elements as callers pass them: solve against numpy / pandas + tolist()")
    for (label, _, _, target), (ours, theirs) in zip(rows, cpu_median([(r[1], r[2]) for r in rows])):
        ratio = ours / theirs
        verdict(f"{label} within {target}x", ratio <= target,
                f"ours {ours * 1e3:.1f} ms, reference {theirs * 1e3:.1f} ms, {ratio:.2f}x")
    n = 10_000_000
    # Built without temporaries, so that the inputs' own peak is the array.
    make = f"t = np.resize(np.array(['alpha', 'beta', 'gamma', 'delta epsilon'], dtype='<U16'), {n})\n"
    inputs = peak_of(make)
    ours = peak_of(make + "out = expression.Expression().solve('str_len(t)', {'t': t})")
    theirs = peak_of(make + "out = np.strings.str_len(t).tolist()")
    verdict("str_len over 1e7 padded texts within 1.5x of numpy's peak", ours - inputs <= 1.5 * (theirs - inputs),
            f"ours {(ours - inputs) / 1e6:.0f} MB, numpy {(theirs - inputs) / 1e6:.0f} MB")


def peak_growth(make, code, python=None):
    """Peak memory growth of `code` in a fresh process (of `python`, else this
    one's), beyond the inputs `make` built (their temporaries' peak
    forgotten: the high-water mark is reset once they are made)."""
    import subprocess
    status = "[int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith('{}')][0]"
    script = ("import ctypes, gc, numpy as np, pandas as pd, expression\n"
              "from quorvel.sdk.engines.expression.interpreter import evaluate_expression\n" + make +
              "\ngc.collect(); ctypes.CDLL(None).malloc_trim(0); open('/proc/self/clear_refs', 'w').write('5')"
              "; base = " + status.format("VmRSS") +
              "\n" + code + "\nprint(" + status.format("VmHWM") + " - base)")
    out = subprocess.run([python or sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


# sort, top, bottom and unique over text columns as callers pass them, against
# the steps of their definition (None and NaN set aside, numpy's stable sort,
# pandas.unique) + tolist(); and over arrays a formula builds, against numpy.
ORDER_COLUMNS = {
    "<U17": "x = np.array(['name_%012d' % i for i in np.random.default_rng(7).integers(0, 10**12, {n})])",
    "object": "x = np.array(['name_%012d' % i for i in np.random.default_rng(7).integers(0, 10**12, {n})], "
              "dtype=object)",
    "object, 5% None": "r = np.random.default_rng(7); x = np.array(['name_%012d' % i for i in r.integers(0, 10**12, "
                       "{n})], dtype=object); x[r.random({n}) < 0.05] = None",
    "100 categories": "x = np.array(['category_%d' % i for i in range(100)], dtype=object)"
                      "[np.random.default_rng(7).integers(0, 100, {n})]",
}


def reference_sort(x, descending=False, missing_first=False):
    """The definition's steps: None and NaN set aside in their order, numpy's stable sort of the rest."""
    gone = pd_isna(x) if x.dtype == object else np.zeros(len(x), bool)
    ordered = np.sort(x[~gone], kind="stable")
    ordered = (ordered[::-1] if descending else ordered).tolist()
    return x[gone].tolist() + ordered if missing_first else ordered + x[gone].tolist()


def pd_isna(x):
    import pandas as pd
    return pd.isna(x)


def bench_ordering():
    import decimal

    import pandas as pd

    engine = expression.Expression()
    n = N
    rows = []  # label, ours, reference, target
    for kind, make in ORDER_COLUMNS.items():
        scope = {"np": np}
        exec(make.format(n=n), scope)
        x = scope["x"]
        for order in ("asc", "desc"):
            for na in ("last", "first"):
                rows.append((f"sort(x, {order!r}, {na!r}) {kind}",
                             lambda x=x, o=order, a=na: engine.solve("sort(x, o, a)", {"x": x, "o": o, "a": a}),
                             lambda x=x, o=order, a=na: reference_sort(x, o == "desc", a == "first"), 1.5))
        rows.append((f"top(x, 10) {kind}", lambda x=x: engine.solve("top(x, 10)", {"x": x}),
                     lambda x=x: reference_sort(x, True)[:10], 1.5))
        rows.append((f"bottom(x, 10) {kind}", lambda x=x: engine.solve("bottom(x, 10)", {"x": x}),
                     lambda x=x: reference_sort(x)[:10], 1.5))
        rows.append((f"unique(x) {kind}", lambda x=x: engine.solve("unique(x)", {"x": x}),
                     lambda x=x: pd.unique(x).tolist(), 1.5))
    # Objects ordered by their own < (the validator of solve takes no Decimals):
    # numpy's stable sort compares them the same way.
    decimals = np.array([decimal.Decimal(int(k)) / 4 for k in np.random.default_rng(9).integers(0, 4000, n // 10)],
                        dtype=object)
    rows.append(("sort(x) 1e5 Decimals", lambda: evaluate_expression("sort(x)", {"x": decimals}),
                 lambda: np.sort(decimals, kind="stable").tolist(), 2.5))
    built = 2**23
    for formula, reference in [
            ("sort(tile([True], 8388608))", lambda: np.sort(np.tile([True], built))),
            ('sort(tile(["a"], 8388608))', lambda: np.sort(np.tile(["a"], built), kind="stable")),
            ("sort(tile([[1.5]], 8388608))", lambda: np.sort(np.tile([[1.5]], built))),
            ('top(tile(["a"], 8388608), 3)', lambda: np.sort(np.tile(["a"], built), kind="stable")[::-1][:3]),
            ("unique(tile([18446744073709551615], 8388608))",
             lambda: pd.unique(np.tile(np.array([2**64 - 1], dtype=np.uint64), built))),
            ("unique(repeat([True], 8388608))", lambda: pd.unique(np.repeat([True], built))),
            ('unique(repeat(["a"], 8388608))', lambda: pd.unique(np.repeat(np.array(["a"], dtype=object), built)))]:
        rows.append((formula, lambda f=formula: evaluate_expression(f, {}), reference, 2.0))
    for label, ours, theirs, _ in rows:
        got, want = ours(), theirs()
        if isinstance(got, np.ndarray):
            got, want = got.tolist(), np.asarray(want).tolist()
        assert same(nones(got), nones(want)), label
    print(f"sort, top, bottom, unique over text columns of {n:.0e} and arrays of 2^23 built by a formula: "
          f"solve against the definition's steps (numpy's stable sort, pandas.unique) + tolist()")
    # An even count of rounds: each side goes first as often. The first call
    # after the other rows' large frees pays the kernel's compaction of
    # memory into huge pages, which the call right after it then finds done.
    for (label, _, _, target), (ours, theirs) in zip(rows, cpu_median([(r[1], r[2]) for r in rows], rounds=4,
                                                                       calls=1)):
        ratio = ours / theirs
        verdict(f"{label} within {target}x", ratio <= target,
                f"ours {ours * 1e3:.1f} ms, reference {theirs * 1e3:.1f} ms, {ratio:.2f}x")
    print("peak memory growth beyond the inputs, each side in a fresh process:")
    cases = []
    for kind, make in ORDER_COLUMNS.items():
        cases.append((f"sort(x) {kind}", make.format(n=n), "out = expression.Expression().solve('sort(x)', {'x': x})",
                      "out = np.sort(x[~pd.isna(x)], kind='stable').tolist() + x[pd.isna(x)].tolist()"))
        cases.append((f"unique(x) {kind}", make.format(n=n),
                      "out = expression.Expression().solve('unique(x)', {'x': x})", "out = pd.unique(x).tolist()"))
    for formula, reference in [("sort(tile([True], 8388608))", "np.sort(np.tile([True], 2**23))"),
                               ('sort(tile(["a"], 8388608))', "np.sort(np.tile(['a'], 2**23))"),
                               ("sort(tile([[1.5]], 8388608))", "np.sort(np.tile([[1.5]], 2**23))"),
                               ("unique(tile([18446744073709551615], 8388608))",
                                "pd.unique(np.tile(np.array([2**64 - 1], dtype=np.uint64), 2**23))"),
                               ("unique(repeat([True], 8388608))", "pd.unique(np.repeat([True], 2**23))")]:
        cases.append((formula, "", f"out = evaluate_expression({formula!r}, {{}})", f"out = {reference}"))
    for label, make, ours, theirs in cases:
        mine, reference = peak_growth(make, ours), peak_growth(make, theirs)
        verdict(f"{label} within 2x of the reference's peak", mine <= 2 * reference + 2**20,
                f"ours {mine / 2**20:.1f} MiB, reference {reference / 2**20:.1f} MiB, {mine / max(reference, 1):.2f}x")


# Columns with missing values (None, NaN, NaT) as pandas hands them over, each
# beside the same column without them (within 1.3x) and, at 1e6 with 3%
# missing, beside pandas' .str chain (1.0x) or numpy + tolist() (1.2x).

def bench_missing():
    import logging

    import pandas as pd

    engine = expression.Expression()
    rng = np.random.default_rng(31)

    def solve(formula, **variables):
        return lambda: engine.solve(formula, variables)

    def gaps(values, share):
        """Positions of `share` of the elements, at least one (the last)."""
        count = max(1, int(len(values) * share))
        return rng.choice(len(values) - 1, count - 1, replace=False).tolist() + [len(values) - 1]

    words = np.array(["alpha", "Beta  ", "  gamma", "delta epsilon", "ZETA7", "lorem ipsum dolor", "  a b  "])
    small = words[rng.integers(0, len(words), 200_000)].astype(object)
    small_none = small.copy()
    small_none[-1] = None
    large = words[rng.integers(0, len(words), N)].astype(object)
    large_none = large.copy()
    large_none[gaps(large, 0.03)] = None
    # read_csv marks a missing text with NaN, not None.
    large_nan = np.where(pd.isna(large_none), np.nan, large_none)
    series = pd.Series(large_none, dtype=object)

    price = rng.random(N) * 100
    qty = rng.random(N) * 20
    price_nan = price.copy()
    price_nan[gaps(price, 0.03)] = np.nan
    half, half_nan = price[:500_000], price[:500_000].copy()
    half_nan[-1] = np.nan
    chosen = "where_np(qty > 10, round(price * 0.9, 2), price)"

    days = np.datetime64("2000-01-01", "ns") + rng.integers(0, 9000, 200_000).astype("timedelta64[D]")
    days_nat = days.copy()
    days_nat[gaps(days, 0.03)] = np.datetime64("NaT")
    quiet = logging.getLogger("quorvel.sdk.engines.expression.functions.base")
    level = quiet.level
    quiet.setLevel(logging.CRITICAL)

    rows = [  # label, ours, reference, target, whether the outputs must be equal
        *[(f"{f} 2e5 texts, one None vs none", solve(f, s=small_none), solve(f, s=small), 1.3, False)
          for f in ("upper(strip(s))", "title(strip(s))", "title(s)", 'replace(s, "a", "b")', "strip(s)")],
        ("title(strip(s)) 1e6 texts, 3% None vs none", solve("title(strip(s))", s=large_none),
         solve("title(strip(s))", s=large), 1.3, False),
        ("title(strip(s)) 1e6 texts, 3% NaN vs none", solve("title(strip(s))", s=large_nan),
         solve("title(strip(s))", s=large), 1.3, False),
        ("title(strip(s)) 1e6 texts, 3% None vs pandas", solve("title(strip(s))", s=large_none),
         lambda: series.str.strip().str.title().tolist(), 1.0, True),
        (f"{chosen} 5e5, one NaN vs none", solve(chosen, qty=qty[:500_000], price=half_nan),
         solve(chosen, qty=qty[:500_000], price=half), 1.3, False),
        (f"{chosen} 1e6, 3% NaN vs none", solve(chosen, qty=qty, price=price_nan), solve(chosen, qty=qty, price=price),
         1.3, False),
        (f"{chosen} 1e6, 3% NaN vs numpy", solve(chosen, qty=qty, price=price_nan),
         lambda: np.where(qty > 10, np.round(price_nan * 0.9, 2), price_nan).tolist(), 1.2, True),
        ('is_bday(d, "BR") 2e5 datetime64[ns], 3% NaT vs none', solve('is_bday(d, "BR")', d=days_nat),
         solve('is_bday(d, "BR")', d=days), 1.3, False),
        ("get_year(d) 2e5 datetime64[ns], 3% NaT vs none", solve("get_year(d)", d=days_nat), solve("get_year(d)", d=days),
         1.3, False),
    ]
    try:
        for label, ours, theirs, _, equal in rows:
            if equal:
                assert same(ours(), nones(theirs())), label
        print("columns with missing values: solve against the same column without them, and pandas / numpy + tolist()")
        timed = cpu_median([(r[1], r[2]) for r in rows])
        # Beside the rows: pandas over the date column (not a target).
        dates = pd.Series(days_nat)
        beside = cpu_median([(solve("get_year(d)", d=days_nat), lambda: dates.dt.year.tolist())])[0]
    finally:
        quiet.setLevel(level)
    for (label, _, _, target, _), (ours, theirs) in zip(rows, timed):
        ratio = ours / theirs
        verdict(f"{label} within {target}x", ratio <= target,
                f"ours {ours * 1e3:.1f} ms, reference {theirs * 1e3:.1f} ms, {ratio:.2f}x")
    print(f"  get_year(d) with NaT beside pandas' .dt.year: {beside[0] * 1e3:.1f} ms vs {beside[1] * 1e3:.1f} ms")


# Regular expressions over text columns against a Python loop of re over the
# same texts (the pattern compiled once on both sides), same results.


def bench_regex():
    import re
    from quorvel.sdk.engines.expression.functions import string as strings

    n = 200_000
    rng = np.random.default_rng(7)
    words = np.array(["alpha 12", "Beta  ", "  gamma", "", "delta epsilon", "ZETA7", "lorem ipsum dolor sit amet"])
    padded = words[rng.integers(0, len(words), n)]  # <U26: most texts shorter than the width
    column = padded.astype(object)  # as pandas' Series.to_numpy() gives it
    pattern = "[a-z]+"
    compiled = re.compile(pattern)

    def python_extract(texts):
        search = compiled.search
        return [m.group() if (m := search(s)) else None for s in texts]

    def python_match(texts):
        match = compiled.match
        return [match(s) is not None for s in texts]

    cases = []
    for label, texts in (("<U26", padded), ("object", column)):
        cases.append((f"regex(t, {pattern!r}) over {label}", lambda t=texts: strings.func_regex(t, pattern),
                      lambda t=texts: python_extract(t)))
        cases.append((f"match(t, {pattern!r}) over {label}", lambda t=texts: strings.func_match(t, pattern),
                      lambda t=texts: python_match(t)))
        cases.append((f"regex(t, {pattern!r}, 'replace', '-') over {label}",
                      lambda t=texts: strings.func_regex(t, pattern, "replace", "-"),
                      lambda t=texts: [compiled.sub("-", s) for s in t]))
    for label, ours, theirs in cases:
        assert ours().tolist() == theirs(), label
    print(f"regular expressions over {n} texts, CPU time per call, against a Python loop of re:")
    timed = cpu_median([(ours, theirs) for _, ours, theirs in cases], rounds=5, calls=1)
    for (label, _, _), (ours, theirs) in zip(cases, timed):
        print(f"  {label:<44} ours {ours * 1e3:7.1f} ms   re loop {theirs * 1e3:7.1f} ms   {ours / theirs:5.2f}x")
    for kind in ("<U26", "object"):
        worst = max(ours / theirs for (label, _, _), (ours, theirs) in zip(cases, timed) if label.endswith(kind))
        verdict(f"regex within 1.0x of the Python loop ({kind})", worst <= 1.0, f"worst {worst:.2f}x")

    # Texts on both sides of 16,384 characters, past which the machine code's
    # stack grows: a long text must cost what a short one costs per character.
    long_cases = []
    sub = re.compile("a").sub
    for count, length in ((200, 16_000), (200, 18_000), (1, 1_000_000)):
        texts = [" ".join(words[rng.integers(0, len(words), length // 5)])[:length] for _ in range(count)]
        column = np.array(texts, dtype=object)
        long_cases.append((f"{count} text{'s' if count > 1 else ''} of {length}",
                           lambda c=column: strings.func_regex(c, "a", "replace", "c"),
                           lambda c=column: [sub("c", s) for s in c]))
    for label, ours, theirs in long_cases:
        assert ours().tolist() == theirs(), label
    print("regex(c, 'a', 'replace', 'c') over long texts, CPU time per call, against a Python loop of re.sub:")
    timed = cpu_median([(ours, theirs) for _, ours, theirs in long_cases], rounds=5, calls=1)
    for (label, _, _), (ours, theirs) in zip(long_cases, timed):
        print(f"  {label:<44} ours {ours * 1e3:7.1f} ms   re loop {theirs * 1e3:7.1f} ms   {ours / theirs:5.2f}x")
    worst = max(ours / theirs for ours, theirs in timed)
    verdict("regex over texts past 16,384 characters within 2x of re", worst <= 2.0, f"worst {worst:.2f}x")


# Text columns as callers hand them over, in four kinds: a `<U17` array, the
# same texts as an object column (pandas' `Series.to_numpy()`), that column
# with 5% None, and an object column of 100 categories. Each function that
# moves, picks or counts elements against numpy's routine + tolist(); `+`
# against numpy's object `+`, membership against numpy.isin, group_by
# against pandas. Peak memory beside the reference's, each in a fresh process.

TEXT_KINDS = ("<U17", "object", "object, 5% None", "100 categories")


def text_kinds(n):
    rng = np.random.default_rng(40)
    padded = np.array([f"name_{v:012d}" for v in rng.integers(0, 10**12, n)])
    column = padded.astype(object)
    with_none = column.copy()
    with_none[rng.random(n) < 0.05] = None
    categories = np.array([f"category_{k}" for k in range(100)], dtype=object)[rng.integers(0, 100, n)]
    return dict(zip(TEXT_KINDS, (padded, column, with_none, categories)))


def text_column_rows():
    """(row, formula, reference, kinds): the reference takes the variables."""
    def shift(x, k, fill=None):
        return [fill] * k + x[:-k].tolist()
    every = TEXT_KINDS
    objects = TEXT_KINDS[1:]
    return [
        (3, "filter(x, m)", lambda v: v["x"][v["m"]].tolist(), objects),
        (3, 'append(x, "zz")', lambda v: np.append(v["x"], "zz").tolist(), objects),
        (3, 'insert(x, 5, "zz")', lambda v: np.insert(v["x"], 5, "zz").tolist(), objects),
        (3, "delete(x, 5)", lambda v: np.delete(v["x"], 5).tolist(), every),
        (3, "roll(x, 3)", lambda v: np.roll(v["x"], 3).tolist(), objects),
        (3, "shift(x, 3)", lambda v: shift(v["x"], 3), every),
        (3, 'shift(x, 3, "zz")', lambda v: shift(v["x"], 3, "zz"), objects),
        (3, "concatenate(x, x)", lambda v: np.concatenate([v["x"], v["x"]]).tolist(), objects),
        (3, "flip(x)", lambda v: np.flip(v["x"]).tolist(), objects),
        (4, 'where_np(m, x, "none")', lambda v: np.where(v["m"], v["x"], "none").tolist(), every),
        (8, "x + y", lambda v: (v["x"] + v["y"]).tolist(), ("object", "100 categories")),
        (8, 'x + "_s"', lambda v: (v["x"] + "_s").tolist(), ("object", "100 categories")),
        (9, "is_in(x, t)", lambda v: np.isin(v["x"], v["t"]).tolist(), objects),
        (9, "x in t", lambda v: np.isin(v["x"], v["t"]).tolist(), objects),
        (10, 'group_by(x, v, "sum")',
         lambda v: __import__("pandas").Series(v["v"]).groupby(v["x"], sort=False).sum().tolist(),
         ("<U17", "object")),
    ]


def text_column_variables(x, n):
    rng = np.random.default_rng(41)
    y = x[rng.permutation(n)]
    # Membership in a short list of texts, half of them in the column (numpy's
    # isin compares object arrays pair by pair: a long list takes it minutes).
    other = np.array([f"other_{k:012d}" for k in range(5)], dtype=object)
    t = np.concatenate([x[:5], other]).astype(x.dtype)
    return {"x": x, "y": y, "t": t, "m": rng.random(n) < 0.5, "v": rng.random(n)}


def growth_of(setup, code):
    """The peak memory `code` adds to what `setup` left, in a fresh process:
    the peak is reset (clear_refs) once the setup is done."""
    import subprocess
    script = ("import ctypes, gc, numpy as np, expression\n" + setup + "gc.collect(); ctypes.CDLL(None).malloc_trim(0)\n"
              "def rss(key): return int([l.split()[1] for l in open('/proc/self/status') if l.startswith(key)][0]) * 1024\n"
              "open('/proc/self/clear_refs', 'w').write('5')\nbase = rss('VmRSS')\n" + code +
              "\nprint(rss('VmHWM') - base)")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def bench_text_columns():
    engine = expression.Expression()
    only = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--only=")]
    kinds, small = text_kinds(N), text_kinds(1000)
    print(f"text columns at {N:.0e} rows, four kinds: solve against the reference + tolist(), CPU time "
          "(target 1.5x; rows 1-2, evaluate_expression: 1e6 rows at most twice 1e3 rows)")
    # Rows 1-2 read one element or none: evaluate_expression and direct calls
    # leave the column where it lies. solve also runs the validator's pass
    # over every item's kind, which its arguments must pass: shown, no target.
    for kind in TEXT_KINDS[1:]:
        big = {"x": kinds[kind]}
        little = {"x": small[kind]}
        formulas = ("first(x)", "last(x)", "at(x, 500)", "count(x)")
        timed = cpu_median([(lambda f=f: evaluate_expression(f, little), lambda f=f: evaluate_expression(f, big))
                            for f in formulas], calls=50)
        for f, (a, b) in zip(formulas, timed):
            verdict(f"{f} on {kind}: 1e6 rows at most 2x 1e3 rows", b <= 2 * a,
                    f"1e3 {a * 1e6:.1f} us, 1e6 {b * 1e6:.1f} us, {b / a:.2f}x")
        [(a, b)] = cpu_median([(lambda: engine.solve("first(x)", little), lambda: engine.solve("first(x)", big))], calls=5)
        print(f"  solve first(x) on {kind}, with the validator's pass: 1e3 {a * 1e6:.0f} us, 1e6 {b * 1e6:.0f} us")
    memory = "--memory" in sys.argv
    for row, formula, reference, names in text_column_rows():
        if only and formula not in only[0].split("|"):
            continue
        for kind in names:
            v = text_column_variables(kinds[kind], N)
            ours, theirs = (lambda: engine.solve(formula, v)), (lambda: reference(v))
            a, b = ours(), theirs()
            # pandas' groupby sum adds with compensation: equal to the last bits only.
            close = row == 10 and len(a) == len(b) and np.allclose(a, b, rtol=1e-12, atol=0)
            if not close and not same(nones(a), nones(b)):
                print(f"  row {row} {formula} on {kind}: results differ ({str(a)[:60]} vs {str(b)[:60]})")
                continue
            [(mine, ref)] = cpu_median([(ours, theirs)], rounds=3, calls=1)
            detail = f"ours {mine * 1e3:.1f} ms, reference {ref * 1e3:.1f} ms, {mine / ref:.2f}x"
            met = mine <= 1.5 * ref
            if memory:
                make = (f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
                        f"import run; v = run.text_column_variables(run.text_kinds({N})[{kind!r}], {N})\n")
                mine_peak = growth_of(make, f"out = expression.Expression().solve({formula!r}, v)")
                ref_peak = growth_of(make, f"out = [r for r in run.text_column_rows() if r[1] == {formula!r}][0][2](v)")
                met = met and mine_peak <= 2 * max(ref_peak, 1 << 20)
                detail += f"; peak ours {mine_peak / 1e6:.0f} MB, reference {ref_peak / 1e6:.0f} MB"
            verdict(f"row {row} {formula} on {kind} within 1.5x", met, detail)
    if not only or 'split(x, "_")' in only[0].split("|"):
        bench_split_columns(kinds, small, memory)


def split_steps(x):
    """What split gives of a column: an object array of numpy.array of each
    text's pieces (None the empty text)."""
    out = np.empty(len(x), dtype=object)
    for i, s in enumerate(x):
        out[i] = np.array(("" if s is None else str(s)).split("_"))
    return out


def bench_split_columns(kinds, small, memory):
    """split's object array of piece arrays, which solve refuses: evaluate_expression
    against split_steps, at 1e6 rows and at 1e3 (the cost of one call)."""
    formula = 'split(x, "_")'
    for kind in TEXT_KINDS:
        for rows, x in ((N, kinds[kind]), (1000, small[kind])):
            ours, theirs = (lambda: evaluate_expression(formula, {"x": x})), (lambda: split_steps(x))
            a, b = ours(), theirs()
            if len(a) != len(b) or any(p.dtype != q.dtype or p.tolist() != q.tolist() for p, q in zip(a, b)):
                print(f"  {formula} on {kind}: results differ")
                continue
            [(mine, ref)] = cpu_median([(ours, theirs)], rounds=3 if rows == N else ROUNDS, calls=1 if rows == N else 20)
            detail = f"ours {mine * 1e3:.2f} ms, reference {ref * 1e3:.2f} ms, {mine / ref:.2f}x"
            met = mine <= 1.5 * ref
            if memory and rows == N:
                make = (f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
                        f"import run; x = run.text_kinds({N})[{kind!r}]\n")
                mine_peak = growth_of(make, f"from quorvel.sdk.engines.expression.interpreter import evaluate_expression\n"
                                            f"out = evaluate_expression({formula!r}, {{'x': x}})")
                ref_peak = growth_of(make, "out = run.split_steps(x)")
                met = met and mine_peak <= 1.5 * ref_peak
                detail += f"; peak ours {mine_peak / 1e6:.0f} MB, reference {ref_peak / 1e6:.0f} MB"
            verdict(f"{formula} on {kind} at {rows:.0e} rows within 1.5x", met, detail)


# The element-wise string routines over pandas' object column of distinct
# str, and their ratios to pandas / numpy on the short texts of
# bench_texts, each in fresh processes (CPU medians of several calls after
# one warm-up). With --against=PYTHON, the interpreter of another build, the
# same rows run there too, the processes of the two alternating, and both
# figures print side by side: a routine against its state at that build.

ELEMENTWISE_FORMULAS = ('x == "beta gamma1"', "str_len(x)", 'regex(x, "a(l)", "match")', 'replace(x, "a", "b")',
                        'find(x, "a")', 'startswith(x, "al")', "upper(x)", "lower(x)", "cast_float(x)", 'join(x, ",")')
# (title, label of ours, label of the reference)
ELEMENTWISE_RATIOS = (*[(title, f"{name}: ours", f"{name}: reference")
                        for title, name in (("upper(object) / pandas .str.upper", "upper"),
                                            ("strip(object) / pandas .str.strip", "strip"),
                                            ('object == text / numpy object ==', "=="),
                                            ("str_len object / <U", "str_len"))],
                      *[(f"{f} 2e5, a None at 777 / none", f"solve {f} 2e5, a None at 777", f"solve {f} 2e5, none")
                        for f in ("upper(strip(s))", "strip(s)", "upper(s)")])


def elementwise_cases():
    """{label: action} of the rows, made in this interpreter."""
    import pandas as pd

    engine = expression.Expression()
    words = ("alpha", "beta", "gamma", "delta")
    x = np.array([f"{words[i % 4]} {words[i // 4 % 4]}{i % 1000}" for i in range(N)], dtype=object)
    # bench_texts' column: short words, each its own str object
    pool = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"])
    padded = pool[np.random.default_rng(7).integers(0, len(pool), N)].astype("<U16")
    series = pd.Series(padded.tolist())
    column = series.to_numpy()

    def solve(formula, value):
        return lambda: engine.solve(formula, {"x": value})

    cases = {}
    for formula in ELEMENTWISE_FORMULAS:
        cases[f"solve {formula}"] = solve(formula, x)
        cases[f"evaluate_expression {formula}"] = lambda f=formula: evaluate_expression(f, {"x": x})
    pairs = {"upper": (solve("upper(x)", column), lambda: series.str.upper().tolist()),
             "strip": (solve("strip(x)", column), lambda: series.str.strip().tolist()),
             "==": (solve('x == "xyz"', column), lambda: (column == "xyz").tolist()),
             "str_len": (solve("str_len(x)", column), solve("str_len(x)", padded))}
    cases['solve join(x, ",") <U16'] = solve('join(x, ",")', padded)
    # bench_missing's short texts as pandas hands them over, one None among them
    texts = np.array(["alpha", "Beta  ", "  gamma", "delta epsilon", "ZETA7", "lorem ipsum dolor", "  a b  "])
    small = pd.Series(texts[np.random.default_rng(31).integers(0, len(texts), 200_000)].tolist()).to_numpy()
    small_none = small.copy()
    small_none[777] = None
    for formula in ("upper(strip(s))", "strip(s)", "upper(s)"):
        cases[f"solve {formula} 2e5, a None at 777"] = lambda f=formula: engine.solve(f, {"s": small_none})
        cases[f"solve {formula} 2e5, none"] = lambda f=formula: engine.solve(f, {"s": small})
    for name, (ours, theirs) in pairs.items():
        cases[f"{name}: ours"], cases[f"{name}: reference"] = ours, theirs
    return cases


def allocation_cases():
    """{label: action} of the routines the claim's allocation functions serve
    most often: many small formulas, and 1e6-row working sets."""
    engine = expression.Expression()
    rng = np.random.default_rng(3)
    numbers = rng.standard_normal(N)
    labels = np.array(["a", "b", "c", "d"])[rng.integers(0, 4, N)]
    words = np.array([f"w{i % 977}_x{i % 13}" for i in range(N)], dtype=object)
    scalars = {"x": 3, "y": 2.5, "ok": True, "s": "abc"}

    def solve(formula, variables):
        return lambda: engine.solve(formula, variables)

    def many(formula, calls=2000):
        def run():
            for _ in range(calls):
                engine.solve(formula, scalars)
        return run

    return {
        "2000 x solve 'x * 2 + y if ok else 0'": many("x * 2 + y if ok else 0"),
        "2000 x solve 'upper(s) + \"d\"'": many('upper(s) + "d"'),
        "sort(x)": solve("sort(x)", {"x": numbers}),
        "unique(x)": solve("unique(x)", {"x": labels}),
        "filter(x, x > 0)": solve("filter(x, x > 0)", {"x": numbers}),
        "map(x, x > 0, 0)": solve("map(x, x > 0, 0)", {"x": numbers}),
        'group_by(g, x, "sum")': solve('group_by(g, x, "sum")', {"g": labels, "x": numbers}),
        "upper(o)": solve("upper(o)", {"o": words}),
        'has_substring(o, "x1")': solve('has_substring(o, "x1")', {"o": words}),
        'apply(split(o, "_"), "first")': solve('apply(split(o, "_"), "first")', {"o": words}),
    }


ODD_ITEM_FORMULAS = ('x == "w5"', "upper(x)")


def odd_item_cases():
    """{label: action}: evaluate_expression over pandas' column of 1e6 texts
    with 1% None and one odd item, and over the same column with a float NaN
    in the item's place."""
    import pandas as pd

    texts = [None if i % 100 == 7 else f"w{i % 1000}" for i in range(N)]
    columns = {}
    for name, item in [("float NaN", float("nan"))] + list(odd_items().items()):
        texts[N // 2] = item
        columns[name] = pd.Series(texts, dtype=object).to_numpy()
    return {f"{formula} {name}": (lambda f=formula, x=x: evaluate_expression(f, {"x": x}))
            for formula in ODD_ITEM_FORMULAS for name, x in columns.items()}


# The statistics over a caller's column of every numeric type, each beside
# the step it stands for: numpy's own function over the same column (the
# narrow types read where they lie, never widened whole on entry).
NARROW_STEPS = {"sum": "np.nansum(x)", "min": "np.nanmin(x)", "max": "np.nanmax(x)", "mean": "np.mean(x)",
                "average": "np.average(x)", "var": "np.var(x)", "std": "np.std(x)", "median": "np.median(x)",
                "percentile": "np.percentile(x, 30)", "len": "len(x)"}
NARROW_TYPES = ("int8", "int16", "int32", "uint8", "uint16", "uint32", "float32")
NARROW_MAKE = ("x = np.random.default_rng(8).integers(0, 10**6, 5_400_000)\n"
               "x = (x / 7).astype('{0}') if '{0}'.startswith('float') else x.astype('{0}')\n")
NARROW_RATIOS = tuple((f"{name}, {dtype} / numpy's", f"{name} {dtype}: ours", f"{name} {dtype}: step")
                      for dtype in NARROW_TYPES + ("int64", "uint64", "float64") for name in NARROW_STEPS)


def narrow_cases():
    """{label: action} of NARROW_STEPS over 5.4e6 numbers of each type."""
    engine = expression.Expression()
    cases = {}
    for dtype in NARROW_TYPES + ("int64", "uint64", "float64"):
        made = {"np": np}
        exec(NARROW_MAKE.format(dtype), made)  # noqa: S102 - the text above, as the peaks' processes run it
        x = made["x"]
        for name, step in NARROW_STEPS.items():
            formula = f"{name}(x, 30)" if name == "percentile" else f"{name}(x)"
            cases[f"{name} {dtype}: ours"] = lambda f=formula, v=x: engine.solve(f, {"x": v})
            cases[f"{name} {dtype}: step"] = lambda s=step, v=x: eval(s, {"np": np, "x": v})  # noqa: S307
    return cases


def bench_narrow_columns():
    median = bench_side_by_side("narrow_columns")["this"]
    for dtype in NARROW_TYPES:
        for name in NARROW_STEPS:
            if name != "len":
                ours, step = median[f"{name} {dtype}: ours"], median[f"{name} {dtype}: step"]
                verdict(f"{name} over {dtype} within 1.3x of numpy's", ours <= 1.3 * step,
                        f"{ours * 1e3:.2f} ms against {step * 1e3:.2f} ms")
    bench_narrow_peaks()


def bench_narrow_peaks():
    """Peak growth of NARROW_STEPS over the narrow types, ours and numpy's, in
    fresh processes of this build (and of --against's)."""
    against = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--against=")), None)
    print("  peak growth over 5.4e6 numbers, ours against numpy's step" + (f" (and {against})" if against else ""))
    for dtype in NARROW_TYPES:
        make = NARROW_MAKE.format(dtype)
        for name, step in NARROW_STEPS.items():
            formula = f"{name}(x, 30)" if name == "percentile" else f"{name}(x)"
            solve = f"expression.Expression().solve('{formula}', {{'x': x}})"
            ours, theirs = peak_growth(make, solve), peak_growth(make, step)
            row = f"    {name:<10} {dtype:<8} ours +{ours / 2**20:5.1f} MiB  numpy +{theirs / 2**20:5.1f} MiB"
            if against:
                row += f"  against +{peak_growth(make, solve, against) / 2**20:5.1f} MiB"
            verdict(f"{name} over {dtype} within 16 MiB of numpy's peak", ours <= theirs + (16 << 20), row.strip())


# A caller's bool column (1e6 random truths) through each kind of reader:
# tests that stop at the first answer, counts, moments, casts, comparisons,
# logic, masks, orderings; and the same truths stored as 0 and 255 (a uint8
# mask viewed as bool), read where they lie.
def bool_cases():
    """{label: action} of the readers of bool storage."""
    engine = expression.Expression()
    rng = np.random.default_rng(12)
    b = rng.random(N) < 0.5
    y = rng.random(N) < 0.5
    numbers = rng.random(N)
    masked = (b.view(np.uint8) * np.uint8(255)).view(np.bool_)

    def solve(formula, x=b):
        return lambda: engine.solve(formula, {"x": x, "y": y, "v": numbers})

    def evaluated(formula, x=b):
        """The routine's own array: no list of the result made."""
        return lambda: evaluate_expression(formula, {"x": x, "y": y, "v": numbers})

    def repeated(formula, calls=1000):
        def run():
            for _ in range(calls):
                engine.solve(formula, {"x": b})
        return run

    cases = {"1000 x all(x)": repeated("all(x)"), "1000 x any(x)": repeated("any(x)")}
    for formula in ("sum(x)", "mean(x)", "var(x)", "std(x)", "average(x)", "median(x)", "unique(x)"):
        cases[f"solve {formula}"] = solve(formula)
    arrays = ("cumsum(x)", "x * 1", "x == True", "x and y", "not x", "filter(v, x)", "where_np(x, v, 0.0)",
              "sort(x)", "concatenate(x, y)")
    for formula in arrays:
        cases[f"evaluate_expression {formula}"] = evaluated(formula)
    cases["solve mean(x), bytes 0 and 255"] = solve("mean(x)", masked)
    for formula in ("x * 1", "filter(v, x)"):
        cases[f"evaluate_expression {formula}, bytes 0 and 255"] = evaluated(formula, masked)
    return cases


# Text roads over `<U` columns, beside numpy's step where one stands for the
# routine: ul six words (about 40 characters), us `<U8`, gs 50 keys as `<U3`,
# f floats, b truths, i integers. With --against=PYTHON, each row's median
# beside that build's; with --counts, callgrind's instructions at 1e5 rows.
TEXT_ROAD_MAKE = ("rng = np.random.default_rng(12)\n"
                  "words = np.array(['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'theta', 'kappa', "
                  "'lambda', 'sigma', 'omega', 'rho'])\n"
                  "ul = np.array([' '.join(w) for w in words[rng.integers(0, 12, ({0}, 6))].tolist()])\n"
                  "us = np.array([format(v, 'x') for v in rng.integers(0, 2**32, {0}).tolist()]).astype('<U8')\n"
                  "gs = np.array([f'k{{k}}' for k in range(50)])[rng.integers(0, 50, {0})]\n"
                  "f = rng.random({0}); b = rng.random({0}) < 0.5; i = rng.integers(-10**9, 10**9, {0})\n")
TEXT_ROAD_FORMULAS = ('contains(ul, "alpha")', '"alpha" in ul', 'apply(split(ul, " "), "first")', 'split(ul, " ")',
                      'group_by(gs, f, "mean")', 'us in ["1a2b3c", "ffff", "k9", "deadbeef"]', "shift(us, 2)",
                      "filter(us, b)", "lower(ul)", "is_digit(us)", "sort(us)", "upper(us)",
                      'regex(ul, "[a-z]+\\d", "extract")', "cast_string(i)")
TEXT_ROAD_STEP = "(ul == 'alpha').any()"


def text_road_columns(n):
    made = {"np": np}
    exec(TEXT_ROAD_MAKE.format(n), made)  # noqa: S102 - the text above, as the peaks' processes run it
    return {k: made[k] for k in ("ul", "us", "gs", "f", "b", "i")}


def text_road_cases():
    """{label: action}: TEXT_ROAD_FORMULAS over 1e6 rows, and numpy's step."""
    columns = text_road_columns(N)
    cases = {f: (lambda f=f: evaluate_expression(f, columns)) for f in TEXT_ROAD_FORMULAS}
    cases["step: " + TEXT_ROAD_STEP] = lambda: eval(TEXT_ROAD_STEP, {"ul": columns["ul"]})  # noqa: S307
    return cases


def bench_text_roads():
    against = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--against=")), None)
    median = bench_side_by_side("text_roads")
    ours, step = median["this"], median["this"]["step: " + TEXT_ROAD_STEP]
    for f in TEXT_ROAD_FORMULAS[:2]:
        verdict(f"{f} within 2x numpy's {TEXT_ROAD_STEP}", ours[f] <= 2 * step,
                f"{ours[f] * 1e3:.1f} ms against {step * 1e3:.1f} ms")
    if against:
        for f in TEXT_ROAD_FORMULAS[2:]:
            bound = 1.0 if f in TEXT_ROAD_FORMULAS[2:5] else 1.05
            theirs = median["against"][f]
            verdict(f"{f} within {bound}x {against}", ours[f] <= bound * theirs,
                    f"{ours[f] * 1e3:.1f} ms against {theirs * 1e3:.1f} ms, {ours[f] / theirs:.2f}x")
    make = TEXT_ROAD_MAKE.format(N)
    for f, reference in ((TEXT_ROAD_FORMULAS[0], TEXT_ROAD_STEP), (TEXT_ROAD_FORMULAS[1], TEXT_ROAD_STEP),
                         ("sort(us)", None)):
        code = f"out = evaluate_expression({f!r}, {{'ul': ul, 'us': us}})"
        peak = peak_growth(make, code)
        row = f"{f}: +{peak / 2**20:.1f} MiB"
        if reference:
            theirs = peak_growth(make, "out = " + reference)
            verdict(f"{f} within 16 MiB of numpy's peak", peak <= theirs + (16 << 20),
                    row + f", numpy +{theirs / 2**20:.1f} MiB")
        elif against:
            theirs = peak_growth(make, code, against)
            verdict(f"{f} at most {against}'s peak", peak <= theirs + (1 << 20), row + f", against +{theirs / 2**20:.1f} MiB")
    if "--counts" in sys.argv:
        bench_text_road_counts(against)


def text_road_child(formula, calls):
    """Makes the columns at 1e5 rows, then runs `formula` `calls` times (for callgrind)."""
    columns = text_road_columns(100_000)
    evaluate_expression(formula, {k: v[:10] for k, v in columns.items()})
    for _ in range(calls):
        evaluate_expression(formula, columns)


def bench_text_road_counts(against):
    import shutil

    if shutil.which("valgrind") is None:
        print("  (no valgrind here: no counts)")
        return
    builds = [("this", sys.executable)] + ([("against", against)] if against else [])
    print("  instructions per call at 1e5 rows (callgrind):")
    for formula in TEXT_ROAD_FORMULAS:
        counts = {name: callgrind_counts(python, formula, "--text-road-child")[0] for name, python in builds}
        row = f"    {formula:<44}" + "".join(f"   {name} {ir / 1e6:8.1f}M" for name, ir in counts.items())
        if against:
            row += f"   {counts['this'] / counts['against']:5.2f}x"
        print(row)


# Sections that run in fresh processes, and with --against=PYTHON in another
# build's interpreter too, alternating: {name: (title, cases, ratios)}.
SIDE_BY_SIDE = {
    "series": (f"moving means, statistics and extremes over {N:.0e} numbers", lambda: series_cases(),
               tuple((f"{f} / numpy's", f, f"{f}: numpy") for f in SERIES_STEPS)),
    "elementwise": (f"element-wise string routines over {N:.0e} object texts", lambda: elementwise_cases(),
                    ELEMENTWISE_RATIOS),
    "allocation": ("small formulas and working sets of 1e6 rows", lambda: allocation_cases(), ()),
    "odd_items": (f"one odd item among {N:.0e} pandas texts with 1% None (evaluate_expression)",
                  lambda: odd_item_cases(),
                  tuple((f"{f} {name} / float NaN", f"{f} {name}", f"{f} float NaN")
                        for f in ODD_ITEM_FORMULAS for name in ("(str, Enum) member", "IntEnum member", "pandas NaT",
                                                                "numpy NaT", "complex128", "bytearray"))),
    "narrow_columns": ("statistics over 5.4e6 numbers of each type against numpy's", lambda: narrow_cases(),
                       NARROW_RATIOS),
    "bools": (f"readers of a caller's {N:.0e} bools", lambda: bool_cases(), ()),
    "text_roads": (f"text roads over {N:.0e} `<U` rows, and numpy's step (evaluate_expression)",
                   lambda: text_road_cases(),
                   tuple((f"{f} / numpy's step", f, "step: " + TEXT_ROAD_STEP) for f in TEXT_ROAD_FORMULAS[:2])),
}


def side_by_side_child(name, runs):
    """Prints this interpreter's CPU medians of a section's rows, as JSON."""
    import json

    medians = {}
    for label, action in SIDE_BY_SIDE[name][1]().items():
        action()
        spent = []
        for _ in range(runs):
            start = time.process_time()
            action()
            spent.append(time.process_time() - start)
        medians[label] = statistics.median(spent)
    print(json.dumps(medians))


def bench_side_by_side(name):
    import json
    import subprocess

    title, _, ratios = SIDE_BY_SIDE[name]
    against = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--against=")), None)
    builds = [("this", sys.executable)] + ([("against", against)] if against else [])
    rounds, runs = (3, 5) if QUICK else (7, 7)
    samples = {build: {} for build, _ in builds}
    # numpy's BLAS threads spin a while after any call that wakes them, which
    # a process's CPU time counts: one thread, on both sides.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    for r in range(rounds):
        for build, python in builds if r % 2 == 0 else builds[::-1]:
            out = subprocess.run([python, os.path.abspath(__file__), f"--child={name}:{runs}"],
                                 capture_output=True, text=True, check=True, env=env)
            for label, seconds in json.loads(out.stdout.splitlines()[-1]).items():
                samples[build].setdefault(label, []).append(seconds)
    median = {build: {label: statistics.median(v) for label, v in rows.items()} for build, rows in samples.items()}
    print(f"{title}, CPU medians of {rounds} fresh processes ({runs} calls each)"
          + (f", this build against {against}:" if against else ":"))
    for label in median["this"]:
        if ":" in label:
            continue
        row = f"  {label:<52} {median['this'][label] * 1e3:7.1f} ms"
        if against:
            theirs = median["against"][label]
            row += f"   against {theirs * 1e3:7.1f} ms   {median['this'][label] / theirs:5.2f}x"
        print(row)
    for title, ours, reference in ratios:
        ratio = {b: m[ours] / m[reference] for b, m in median.items()}
        row = (f"  {title:<52} {ratio['this']:7.2f}x  ({median['this'][ours] * 1e3:6.2f} ms against "
               f"{median['this'][reference] * 1e3:6.2f})")
        if against:
            row += f"   against {ratio['against']:7.2f}x"
        print(row)
    if name == "elementwise" and "--counts" in sys.argv:
        bench_counts(against)
    return median


# With --counts, the rows of the pass over a caller's object column (==,
# startswith, str_len over 1e6 texts) are also counted under callgrind, in
# fresh processes of this build and of --against's: instructions, and misses
# of a simulated 32 KiB first-level and 2 MiB last-level data cache, per call.
# Unlike times, these do not move with the machine's caches and page policy.
COUNTED_FORMULAS = ('x == "beta gamma1"', 'startswith(x, "al")', "str_len(x)", "upper(x)", 'replace(x, "a", "b")')


def counted_child(formula, calls):
    """Makes the column, then runs `formula` `calls` times (for callgrind)."""
    words = ("alpha", "beta", "gamma", "delta")
    x = np.array([f"{words[i % 4]} {words[i // 4 % 4]}{i % 1000}" for i in range(N)], dtype=object)
    evaluate_expression(formula, {"x": x[:10]})
    for _ in range(calls):
        evaluate_expression(formula, {"x": x})


def callgrind_counts(python, formula, child="--counted-child"):
    """Instructions, first-level and last-level data misses of one call."""
    import re
    import subprocess
    import tempfile

    totals = []
    for calls in (0, 2):
        with tempfile.NamedTemporaryFile(suffix=".out") as out:
            subprocess.run(["valgrind", "--tool=callgrind", "--cache-sim=yes", "--D1=32768,8,64", "--I1=32768,8,64",
                            "--LL=2097152,16,64", f"--callgrind-out-file={out.name}", python,
                            os.path.abspath(__file__), f"{child}={calls}", formula],
                           capture_output=True, check=True, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
            report = subprocess.run(["callgrind_annotate", out.name], capture_output=True, text=True, check=True).stdout
        line = next(l for l in report.splitlines() if "PROGRAM TOTALS" in l)
        totals.append([int(t.replace(",", "")) for t in re.findall(r"[\d,]{4,}", line.split("PROGRAM TOTALS")[0])])
    ir, _, _, _, d1r, d1w, _, dlr, dlw = [(b - a) / 2 for a, b in zip(*totals)]
    return ir, d1r + d1w, dlr + dlw


def bench_counts(against):
    import shutil

    if shutil.which("valgrind") is None:
        print("  (no valgrind here: no counts)")
        return
    builds = [("this", sys.executable)] + ([("against", against)] if against else [])
    print(f"  per call over {N:.0e} object texts (callgrind; 32 KiB L1, 2 MiB last level simulated):")
    for formula in COUNTED_FORMULAS:
        row = f"    evaluate_expression {formula:<24}"
        counts = {name: callgrind_counts(python, formula) for name, python in builds}
        for name, (ir, d1, ll) in counts.items():
            row += f"   {name}: {ir / 1e6:7.1f}M instructions, {d1 / 1e6:5.2f}M L1 / {ll / 1e6:5.2f}M LL misses"
        print(row)
        if against:
            ours, theirs = counts["this"], counts["against"]
            verdict(f"{formula}: no more instructions nor last-level misses than {against}",
                    ours[0] <= theirs[0] * 1.02 and ours[2] <= theirs[2],
                    f"{ours[0] / theirs[0]:.2f}x instructions, {ours[2] / max(theirs[2], 1):.2f}x LL misses")


# One odd element among 1e6 texts (numpy's NaN of both widths, a numpy
# text, an int, a truth, a StrEnum member) against the same column with a Python float NaN:
# each routine within 1.3x (medians of interleaved runs).
ODD_FORMULAS = ('x == "b"', 'x != "b"', "str_len(x)", "upper(x)", 'is_in(x, ["alpha beta1", "b"])')


class OddText(enum.StrEnum):
    B = "b"


class OldOddText(str, enum.Enum):
    """The idiom before StrEnum: its str() is Enum's own, its characters "b"."""
    B = "b"


class OddLevel(enum.IntEnum):
    ONE = 1


def odd_items():
    """The odd items beside the common ones: enum members, NaT, numpy complex numbers, a bytearray."""
    import pandas as pd

    return {"(str, Enum) member": OldOddText.B, "IntEnum member": OddLevel.ONE, "pandas NaT": pd.NaT,
            "numpy NaT": np.datetime64("NaT"), "complex128": np.complex128(1 + 2j), "bytearray": bytearray(b"b")}


def bench_odd_elements():
    engine = expression.Expression()
    words = ("alpha", "beta", "gamma", "delta")
    texts = [f"{words[i % 4]} {words[i // 4 % 4]}{i % 1000}" for i in range(N)]
    odd = {"numpy NaN": np.float64("nan"), "numpy float32 NaN": np.float32("nan"), "numpy text": np.str_("b"),
           "int": 5, "bool": True, "StrEnum member": OddText.B, **odd_items()}
    columns = {}
    for name, item in [("float NaN", float("nan"))] + list(odd.items()):
        columns[name] = np.array(texts, dtype=object)
        columns[name][N // 2] = item
    print(f"one odd element among {N:.0e} object texts, against the column with a float NaN (solve, medians):")
    for formula in ODD_FORMULAS:
        spent = {name: [] for name in columns}
        for name, x in columns.items():
            engine.solve(formula, {"x": x})
        for _ in range(5 if QUICK else 9):
            for name, x in columns.items():
                start = time.perf_counter()
                engine.solve(formula, {"x": x})
                spent[name].append(time.perf_counter() - start)
        base = statistics.median(spent["float NaN"])
        ratios = {name: statistics.median(spent[name]) / base for name in odd}
        print(f"  {formula:<32} float NaN {base * 1e3:6.1f} ms; " +
              ", ".join(f"{name} {r:.2f}x" for name, r in ratios.items()))
        verdict(f"{formula} with one odd element within 1.3x of the float NaN column", max(ratios.values()) <= 1.3,
                f"worst {max(ratios.values()):.2f}x")


# pandas' 5e6-row object column of short texts with 1% None and 1% NaN:
# evaluate_expression's peak memory above the inputs, each in a fresh
# process, against the Python step over the same column: within 1.5x of the
# step, or 64 MiB above it.
COLUMN_PEAKS = [
    ('o == "k1"', 'o == "k1"'),
    ('o != "k1"', 'o != "k1"'),
    ("str_len(o)", "np.array([None if v is None else len(str(v)) for v in o], dtype=object)"),
    ('startswith(o, "k1")', 'np.array([None if v is None else str(v).startswith("k1") for v in o], dtype=object)'),
    ("strip(o)", "np.array([None if v is None else str(v).strip() for v in o], dtype=object)"),
    ('has_substring(o, "12")', '["12" in str(v) for v in o]'),
    ('str_normalize(o, "NFKD")',
     'np.array([None if v is None else unicodedata.normalize("NFKD", str(v)) for v in o], dtype=object)'),
    ('apply(o, "str_len")', "np.array([None if v is None else len(str(v)) for v in o], dtype=object)"),
    ('replace(o, "1", "x")', 'np.array([None if v is None else str(v).replace("1", "x") for v in o], dtype=object)'),
    ("str_slice(o, 0, 3)", "np.array([None if v is None else str(v)[0:3] for v in o], dtype=object)"),
    ('regex(o, "[0-9]+", "findall")', '[None if v is None else re.findall("[0-9]+", str(v)) for v in o]'),
    ('join(o, ",")', '",".join(str(v) for v in o)'),
    ("drop_nas(o)", "np.array([v for v in o if isinstance(v, str)])"),
    ("upper(o)", "np.array([None if v is None else str(v).upper() for v in o], dtype=object)"),
]


# join over the same column of longer texts (10 to 11 characters), where the
# joined text is most of the peak.
LONG_TEXT_PEAKS = [('join(o, ",")', '",".join(str(v) for v in o)')]


def bench_column_peaks():
    make = ("import re, unicodedata\nn = 5_000_000\nr = np.random.default_rng(3)\n"
            "s = pd.Series([f'k{i}' for i in r.integers(LOW, HIGH, n)], dtype=object)\n"
            "s[r.random(n) < 0.01] = None\ns[r.random(n) < 0.01] = np.nan\no = s.to_numpy()\n")
    print("pandas' 5e6-row text column with 1% None and 1% NaN: evaluate_expression's peak above the inputs, "
          "fresh processes, against the Python step:")
    columns = [("short texts", make.replace("LOW, HIGH", "0, 1000"), COLUMN_PEAKS if not QUICK else COLUMN_PEAKS[:6]),
               ("texts of 10-11 characters", make.replace("LOW, HIGH", "10**8, 10**10"), LONG_TEXT_PEAKS)]
    for texts, made, rows in columns:
        for formula, step in rows:
            ours = peak_growth(made, f"out = evaluate_expression({formula!r}, {{'o': o}})")
            theirs = peak_growth(made, "out = " + step)
            verdict(f"{formula} over {texts}: within 1.5x of the Python step or 64 MiB above it",
                    ours <= max(1.5 * theirs, theirs + (64 << 20)),
                    f"ours {ours / 2**20:.0f} MiB, step {theirs / 2**20:.0f} MiB")


def unicode_texts(n, seed=11):
    """Short texts of 5 to 20 characters mixing ASCII, accented Latin, Greek,
    CJK and compatibility characters, and one text of n * 5 of them."""
    rng = np.random.default_rng(seed)
    alphabet = np.array(list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                        + list("éèêëàâäôöûüçñÉÈÀÇÅåøß") + list("αβγδεζηθλμπσςΣΩΑΒΓΔάέήίόύώ") + list("中文字漢語日本東京")
                        + ["\ufb01", "\ufb02", "\u2460", "\u2461", "\u00bd", "\u2122", "\u01c4", "\u1e9e", "\u0301",
                           "\u0308"])
    lengths = rng.integers(5, 21, n)
    chars = "".join(alphabet[rng.integers(0, len(alphabet), int(lengths.sum()))].tolist())
    ends = np.cumsum(lengths)
    texts = [chars[e - k:e] for e, k in zip(ends.tolist(), lengths.tolist())]
    return texts, "".join(alphabet[rng.integers(0, len(alphabet), 5 * n)].tolist())


def bench_unicode():
    """Case maps and normal forms over short texts (`<U` and object columns)
    and one long text, against Python's str methods and unicodedata (with
    str_normalize's dropping of nonspacing marks) + tolist()."""
    import unicodedata

    from quorvel.sdk.engines.expression.functions import string as m

    n = 200_000
    texts, long_text = unicode_texts(n)
    kinds = {"<U": np.array(texts), "object": np.array(texts, dtype=object), "long": long_text}

    def normal(form):
        def one(t):
            return "".join(c for c in unicodedata.normalize(form, t).replace("\u00c5", "A")
                           if unicodedata.category(c) != "Mn")
        return lambda x: one(x) if isinstance(x, str) else [one(t) for t in x.tolist()]

    def method(f):
        return lambda x: f(x) if isinstance(x, str) else [f(t) for t in x.tolist()]

    def ours(f):
        return lambda x: (lambda r: r if isinstance(r, str) else r.tolist())(f(x))

    routines = [(form, ours(lambda x, form=form: m.func_str_normalize(x, form)), normal(form))
                for form in ("NFC", "NFD", "NFKC", "NFKD")]
    routines += [(name, ours(getattr(m, "func_" + name)), method(getattr(str, name)))
                 for name in ("upper", "lower", "swapcase", "title", "capitalize")]
    rows = [(f"{name} {kind}", (lambda f=f, x=x: f(x)), (lambda g=g, x=x: g(x)))
            for name, f, g in routines for kind, x in kinds.items()]
    print(f"case maps and normal forms: {n:.0e} short texts, one of {5 * n:.0e} characters; ours vs Python's")
    for (label, _, _), (mine, theirs) in zip(rows, cpu_median([(r[1], r[2]) for r in rows], rounds=3)):
        print(f"  {label}: ours {mine * 1e3:.1f} ms, Python {theirs * 1e3:.1f} ms, {mine / theirs:.2f}x")


# Routines that made a record per element (a position, a value, an array, a
# text) where the data is typed: the peak memory each adds in a fresh process
# and its CPU time, against the Python steps they stand for; with
# --against=PYTHON, the same figures of another build's interpreter beside.
# Rows without a reference are formulas of no input, held to the claim
# (512 MiB) with half as much again.

ROUTINE_ROWS = [  # label, setup, ours, reference (None: the claim), runs
    ("cast_string of 4e6 floats vs numpy astype(str)", "x = np.random.default_rng(1).standard_normal(4_000_000)",
     "evaluate_expression('cast_string(x)', {'x': x})", "x.astype(str)", 3),
    ("map(x, x > 0, 0), 1e7 floats with 1% NaN, vs masked assignment",
     "r = np.random.default_rng(2); x = r.standard_normal(10_000_000); x[r.random(10_000_000) < 0.01] = np.nan",
     "y = x.copy(); evaluate_expression('map(y, y > 0, 0)', {'y': y})", "y = x.copy(); y[y > 0] = 0", 5),
    ('apply(split(u, "_"), "first"), 1e6 <U16, vs str.split',
     "u = np.char.add('name_', np.random.default_rng(3).integers(0, 10**11, 1_000_000).astype('<U11'))"
     ".astype('<U16')",
     "evaluate_expression('apply(split(u, \"_\"), \"first\")', {'u': u})", "[s.split('_')[0] for s in u]", 3),
    ('at(split(u, "_"), 1), 1e6 <U16, vs str.split',
     "u = np.char.add('name_', np.random.default_rng(3).integers(0, 10**11, 1_000_000).astype('<U11'))"
     ".astype('<U16')",
     "evaluate_expression('at(split(u, \"_\"), 1)', {'u': u})", "[s.split('_')[1] for s in u]", 3),
    ('len(apply(tile([1], 5000000), "tile", 1))', "",
     "Expression().solve('len(apply(tile([1], 5000000), \"tile\", 1))', {})", None, 1),
    ('len(apply(split(tile(["a,b"], 3000000), ","), "len"))', "",
     "Expression().solve('len(apply(split(tile([\"a,b\"], 3000000), \",\"), \"len\"))', {})", None, 1),
    ("len(map(tile([True], 1e8), tile([True], 1e8), False))", "",
     "Expression().solve('len(map(tile([True], 100000000), tile([True], 100000000), False))', {})", None, 1),
    ("len(map(tile([1.0], 2), tile([0], 4e7), 5.0))", "",
     "Expression().solve('len(map(tile([1.0], 2), tile([0], 40000000), 5.0))', {})", None, 1),
]


def routine_figures(python, setup, code, runs):
    """(peak bytes the first call adds, median CPU seconds of `runs` calls) of
    `code` after `setup`, in a fresh process of `python`."""
    import json
    import subprocess
    script = ("import ctypes, gc, json, statistics, time, numpy as np\n"
              "from expression import Expression\n"
              "from quorvel.sdk.engines.expression.interpreter import evaluate_expression\n" + setup +
              "\ngc.collect(); ctypes.CDLL(None).malloc_trim(0)\n"
              "def rss(key): return int([l.split()[1] for l in open('/proc/self/status') if l.startswith(key)][0]) * 1024\n"
              "open('/proc/self/clear_refs', 'w').write('5')\nbase = rss('VmRSS')\n"
              f"spent = []\nfor k in range({runs}):\n"
              "    start = time.process_time()\n" + "".join(f"    {line}\n" for line in code.split("; ")) +
              "    spent.append(time.process_time() - start)\n"
              "    peak = rss('VmHWM') - base if k == 0 else peak\n"
              "print(json.dumps([peak, statistics.median(spent)]))")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([python, "-c", script], capture_output=True, text=True, check=True, env=env)
    return json.loads(out.stdout.splitlines()[-1])


def bench_routines():
    against = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--against=")), None)
    claim = 512 * 2**20
    print("routines over typed data, each in a fresh process: peak memory the call adds and CPU time, against the "
          "Python steps" + (f"; this build, then {against}" if against else ""))
    for label, setup, ours, reference, runs in ROUTINE_ROWS:
        peak, cpu = routine_figures(sys.executable, setup, ours, runs)
        detail = f"ours {peak / 2**20:.0f} MiB, {cpu * 1e3:.0f} ms"
        if against:
            other_peak, other_cpu = routine_figures(against, setup, ours, runs)
            detail += f" (against {other_peak / 2**20:.0f} MiB, {other_cpu * 1e3:.0f} ms)"
        if reference is None:
            verdict(f"{label}: a result within 1.5x the claim", peak <= 1.5 * claim, detail)
            continue
        ref_peak, ref_cpu = routine_figures(sys.executable, setup, reference, runs)
        detail += f"; steps {ref_peak / 2**20:.0f} MiB, {ref_cpu * 1e3:.0f} ms"
        verdict(f"{label}: peak within 1.5x the steps'", peak <= 1.5 * max(ref_peak, 2**20), detail)


SECTIONS = {"parse": lambda: bench_parse(), "evaluate": lambda: bench_evaluate(), "solve": lambda: bench_solve(),
            "vectorize": lambda: bench_vectorize(), "busdays": lambda: bench_busdays(),
            "math": lambda: bench_math(), "series": lambda: bench_side_by_side("series"),
            "integer_statistics": lambda: bench_integer_statistics(),
            "gap_statistics": lambda: bench_gap_statistics(),
            "scalar": lambda: bench_scalar_targets(), "families": lambda: bench_families(),
            "memory": lambda: bench_memory(), "threads": lambda: bench_threads(), "building": lambda: bench_building(),
            "membership": lambda: bench_membership(), "columns": lambda: bench_columns(),
            "texts": lambda: bench_texts(), "missing": lambda: bench_missing(), "regex": lambda: bench_regex(),
            "ordering": lambda: bench_ordering(),
            "text_columns": lambda: bench_text_columns(), "elementwise": lambda: bench_side_by_side("elementwise"),
            "allocation": lambda: bench_side_by_side("allocation"),
            "odd_items": lambda: bench_side_by_side("odd_items"),
            "narrow_columns": lambda: bench_narrow_columns(), "bools": lambda: bench_side_by_side("bools"),
            "text_roads": lambda: bench_text_roads(),
            "odd_elements": lambda: bench_odd_elements(), "column_peaks": lambda: bench_column_peaks(),
            "unicode": lambda: bench_unicode(), "routines": lambda: bench_routines()}


def main():
    """`run.py [--full] [--against=PYTHON] [--counts] [section ...]`: all sections unless some are named."""
    child = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--child=")]
    if child:
        name, runs = child[0].split(":")
        side_by_side_child(name, int(runs))
        return
    counted = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--counted-child=")]
    if counted:
        counted_child(sys.argv[-1], int(counted[0]))
        return
    counted = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--text-road-child=")]
    if counted:
        text_road_child(sys.argv[-1], int(counted[0]))
        return
    print(f"Python {sys.version.split()[0]}, {'quick' if QUICK else 'full'} run (--full for more rounds)")
    chosen = [a for a in sys.argv[1:] if not a.startswith("--")] or list(SECTIONS)
    for name in chosen:
        SECTIONS[name]()
    print("targets: " + ", ".join(f"{'met' if met else 'NOT met'}: {name}" for name, met in TARGETS))


if __name__ == "__main__":
    main()
