"""What the sweeps of the whole function table share: the table read from the
published modules (names, inspect signatures), a call of each function found
by trying values, and a runner that takes cases to child processes so that a
crash, a sanitizer report or a runaway allocation is one failed case with its
reproducer, not the end of the run.

A function added to the table is swept without editing a test: its argument
places come from its signature, the values of the other places from trying
candidates (below) until the call gives a value.

Run as a script, this module is the runner's driver: it imports the engine
once, then for each task it reads forks a child that runs the task's cases
one by one, and starts another child after the next case when one dies.
"""

import atexit
import contextlib
import ctypes
import fcntl
import functools
import inspect
import itertools
import json
import logging
import os
import reprlib
import resource
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

# --- The table ------------------------------------------------------------------


@functools.cache
def functions():
    """Every library function by formula name, as the table holds them."""
    import expression  # noqa: F401  (makes the engine's modules importable)
    from quorvel.sdk.engines.expression.functions import base

    return dict(base.get_functions())


def places(name):
    """The argument places of a function, by label: its parameters that take a
    position, then the first two of a variadic tail ("*args[0]", "*args[1]")."""
    parameters = inspect.signature(functions()[name]).parameters.values()
    out = [p.name for p in parameters if p.kind == p.POSITIONAL_OR_KEYWORD]
    out += [f"*{p.name}[{i}]" for p in parameters if p.kind == p.VAR_POSITIONAL for i in range(2)]
    return out


# Values tried for a place, in this order after the hints for its name and the
# values its module's functions mostly take: texts, numbers, dates as texts,
# small arrays and the words of the table's vocabulary arguments.
CANDIDATES = ["a", 2, 1.5, True, "20240131", [1.0, 2.0], ["a", "b"], None, "sum", "=", ",", 0, "D", "abs"]
# A second call of each function, with numbers and False tried before texts
# and True (the column sweep takes both).
SECOND = [2, 0, 1.5, False, None, [1.0, 2.0], "a", True, "20240131", ["a", "b"], "sum", "=", ",", "D", "abs"]
VARIANTS = (CANDIDATES, SECOND)
MODULE_FIRST = {"date": ["20240131"], "math": [1.5, [1.0, 2.0]], "list": [[1.0, 2.0]], "string": ["a"]}
# Parameters whose name says what they take, where the candidates would find
# only a value that reads as nothing (a date function's None) or an error.
HINTS = {
    "agg": ["sum"], "func_name": ["abs"], "operator": ["="], "bizday_position": ["1"],
    "weekday": ["monday"], "day": ["1"], "month": [1], "year": [2024], "input_format": ["%Y%m%d"],
    "output_format": ["%Y-%m-%d"], "format": ["N2"], "mask": [[True, False]], "min_value": [0],
    "max_value": [1],
}
TRIES = 1500


def _substantive(value):
    """Whether a value says something: not None, NaN or an array of Nones only."""
    if value is None or (isinstance(value, float) and value != value):
        return False
    return not (isinstance(value, np.ndarray) and value.dtype == object
                and all(item is None for item in value.ravel().tolist()))


def as_argument(value):
    """A candidate as a direct call takes it: lists as numpy arrays."""
    return np.array(value) if isinstance(value, list) else value


@functools.cache
def base_call(name, variant=0):
    """Arguments for every place of `name` with which the direct call gives a
    value (an error or None where no candidate does better): the candidates
    are tried by the sum of their ranks, a variadic tail with two, one, then
    no values; the parameters that have a default are given it, and searched
    only where no call gives a value so. None where every try raised."""
    function = functions()[name]
    parameters = [p for p in inspect.signature(function).parameters.values() if p.kind == p.POSITIONAL_OR_KEYWORD]
    variadic = any(p.kind == p.VAR_POSITIONAL for p in inspect.signature(function).parameters.values())
    module = function.__module__.rsplit(".", 1)[-1]
    required = [p for p in parameters if p.default is p.empty]

    def ranked(parameter):
        seen = []
        for value in HINTS.get(parameter, []) + MODULE_FIRST.get(module, []) + VARIANTS[variant]:
            if value not in seen:
                seen.append(value)
        return seen

    fallback = None
    for searched in (required, parameters):
        for tail in ((2, 1, 0) if variadic else (0,)):
            lists = [ranked(p.name) for p in searched] + [ranked("")] * tail
            fixed = [p.default for p in parameters[len(searched):]]
            for ranks in _by_rank_sum([len(values) for values in lists], TRIES):
                args = [values[r] for values, r in zip(lists, ranks)]
                args = args[:len(searched)] + fixed + args[len(searched):]
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        value = function(*[as_argument(a) for a in args])
                except Exception:  # noqa: BLE001 - a try that failed
                    continue
                if _substantive(value):
                    return args
                fallback = fallback or args
    return fallback


def _by_rank_sum(sizes, limit):
    """Index tuples into lists of `sizes`, by the sum of their indexes, at most `limit`."""
    count = 0
    for total in range(sum(sizes) - len(sizes) + 1):
        for ranks in itertools.product(*[range(min(size, total + 1)) for size in sizes]):
            if sum(ranks) == total:
                yield ranks
                count += 1
                if count >= limit:
                    return


def place_index(name, label, variant=0):
    """The position of a place in the argument list of `base_call(name)`, or
    None where the call found has no such place (a variadic tail shorter)."""
    if label.startswith("*"):
        fixed = sum(1 for p in inspect.signature(functions()[name]).parameters.values()
                    if p.kind == p.POSITIONAL_OR_KEYWORD)
        index = fixed + int(label.split("[")[1].rstrip("]"))
    else:
        index = places(name).index(label)
    args = base_call(name, variant)
    return index if args is not None and index < len(args) else None


def literal(value):
    """A value as formula text."""
    if isinstance(value, list):
        return "[" + ", ".join(literal(item) for item in value) + "]"
    if isinstance(value, str):
        assert '"' not in value and "\\" not in value, value
        return f'"{value}"'
    return repr(value)


def call_text(name, texts):
    return f"{name}({', '.join(texts)})"


@functools.cache
def deterministic(name):
    """Whether two direct calls of the base call give the same value (now,
    time and the random ids do not)."""
    args = base_call(name) or []
    return describe(lambda: functions()[name](*map(as_argument, args))) == \
        describe(lambda: functions()[name](*map(as_argument, args)))


def describe(call):
    """call()'s value as text that two roads to one value must agree on (its
    type, and an array's dtype, shape and items), or its error's type."""
    try:
        value = call()
    except Exception as error:  # noqa: BLE001 - the same failure either way
        return f"raises {type(error).__name__}"
    if isinstance(value, np.ndarray):
        return f"ndarray {value.dtype.str} {value.shape} {_shown(value)}"
    return f"{type(value).__name__} {value!r}"


def _shown(array):
    """The repr of an array's items; a `<U` array's as their code points
    where numpy makes no str of one (past U+10FFFF), at any depth."""
    try:
        return repr(array.tolist())
    except SystemError:
        if array.dtype.kind == "U":
            return f"code points {np.ascontiguousarray(array).view(np.uint32).tolist()!r}"
        return "[" + ", ".join(_shown(item) if isinstance(item, np.ndarray) else repr(item)
                               for item in array.ravel().tolist()) + "]"


# --- The columns callers hand over --------------------------------------------


def objects(*items):
    """An object array holding exactly `items`."""
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


# By name, as the text that makes them (the reproducer shows it); every road
# evaluates it afresh, since map writes into its argument.
COLUMNS = {
    "pandas texts with None and NaN": 'pd.Series(["a", None, "b", np.nan, "a"], dtype=object).to_numpy()',
    "texts with a float NaN": 'objects("a", "b", np.float64("nan"), "a")',
    "texts with np.str_": 'objects("a", np.str_("b"), "a")',
    "texts with an int": 'objects("a", 1, "b")',
    "texts with a bool": 'objects("a", True, "b")',
    "date texts with None": 'objects("20240131", None, "20240229")',
    "<U texts": 'np.array(["a", "bb", "", "a"])',
    # What np.frombuffer, a memory map or np.load of a damaged file give: a
    # code point no str holds, beside a lone surrogate, which one does.
    "<U past U+10FFFF": "code_points([0x41, 0x110000], [0xD800, 0], [0x110000, 0], [0x41, 0x42], [0x41, 0])",
    "floats with NaN": "np.array([1.5, np.nan, -2.0, 1.5])",
    "float32": "np.array([1.1, 0.1], dtype=np.float32)",
    "int8": "np.array([1, -2, 3, 1], dtype=np.int8)",
    "uint8": "np.array([1, 2, 255, 1], dtype=np.uint8)",
    "uint64": "np.array([1, 2**63, 3, 1], dtype=np.uint64)",
    "int64": "np.array([1, -2, 3, 1])",
    "bools": "np.array([True, False, True])",
    "bools stored as 0, 2, 255 and 0x80": "np.frombuffer(bytes([2, 0, 255, 0x80]), np.bool_)",
    "dates": 'np.array(["2024-01-31", "NaT", "2024-02-29"], dtype="datetime64[D]")',
    "pandas times with NaT": 'pd.to_datetime(pd.Series(["2024-01-31 10:30", None, "2024-02-29 00:00"])).to_numpy()',
    "empty floats": "np.array([], dtype=float)",
    "empty objects": "np.array([], dtype=object)",
    "one text": 'objects("a")',
    "one float": "np.array([2.0])",
}


def code_points(*rows):
    """A `<U` column of the code points of each row (any 32-bit numbers, NUL padded), as the bytes lie."""
    return np.array(rows, dtype=np.uint32).view(f"<U{len(rows[0])}").ravel()


# The columns of COLUMNS holding a code point past U+10FFFF, each with the
# same column where U+10FFFF stands in for it: an error that column raises
# too is no refusal of the code point.
PAST_UNICODE = {"<U past U+10FFFF": "code_points([0x41, 0x10FFFF], [0xD800, 0], [0x10FFFF, 0], [0x41, 0x42], [0x41, 0])"}


def column(name, control=False):
    """A fresh column of COLUMNS (its PAST_UNICODE stand-in, with `control`)."""
    import pandas as pd

    text = PAST_UNICODE[name] if control else COLUMNS[name]
    return eval(text, {"np": np, "pd": pd, "objects": objects, "code_points": code_points})  # noqa: S307 - the tables above


def refusal_fault(call, control):
    """What is wrong with call()'s outcome over a column of PAST_UNICODE, or
    None: Python's ValueError, an error that control() (the same over the
    stand-in column) raises too, or an answer whose strs are valid. A
    SystemError or a UnicodeError is never one, nor an invalid str in an
    answer or a message."""
    import expression_testing

    try:
        answer = call()
    except Exception as error:  # noqa: BLE001 - told apart below
        said = f"raises {type(error).__name__}: {reprlib.repr(str(error))}"
        if isinstance(error, (SystemError, UnicodeError)) or _unclear(error):
            return said
        if expression_testing.str_faults(str(error)):
            return f"{said}, a message that is an invalid str: {expression_testing.str_faults(str(error))}"
        if isinstance(error, ValueError):
            return None
        try:
            control()
        except Exception as other:  # noqa: BLE001 - the same failure either way
            if type(other) is type(error):
                return None
        return f"{said}, where the column without the code point does not"
    fault = expression_testing.str_faults(answer)
    return f"an invalid str: {fault}" if fault else None


# The columns given in two places of one call.
TWICE = ["pandas texts with None and NaN", "<U texts", "floats with NaN", "int64", "dates"]

# --- The runner -------------------------------------------------------------------

GIB = 1 << 30
MIB = 1 << 20


def memory(field):
    """A field of /proc/self/status in bytes (VmHWM: the peak resident memory)."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith(field + ":"))


def reset_peak():
    """Frees what the allocator keeps and sets VmHWM to the present resident memory."""
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


SANITIZER_REPORT = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")


def _slots():
    # Room for one child at the cap per 5 GiB of the machine's memory: the
    # rest is for the workers and the runs outside the slots, of both builds'
    # suites at once (at 4 GiB a 24 GiB machine ran out).
    with open("/proc/meminfo") as info:
        total = next(int(line.split()[1]) * 1024 for line in info if line.startswith("MemTotal:"))
    return max(1, min(len(os.sched_getaffinity(0)), total // (5 * GIB)))


def _slot(k, wait):
    lock = open(os.path.join(tempfile.gettempdir(), f"expression-sweep-slot-{k}.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
    except BlockingIOError:
        lock.close()
        return None
    return lock


@contextlib.contextmanager
def memory_slots(count=1):
    """Holds `count` of the machine's slots for children that may grow to the
    cap, so that the test workers' children together never exhaust the
    memory: one slot is the first free one, or the worker's own when none is;
    more are taken in the slots' order (no two holders wait on each other)."""
    slots = _slots()
    if count == 1:
        worker = int(os.environ.get("PYTEST_XDIST_WORKER", "gw0")[2:] or 0)
        held = [next(filter(None, (_slot(k, False) for k in range(slots))), None) or _slot(worker % slots, True)]
    else:
        held = [_slot(k, True) for k in range(min(count, slots))]
    try:
        yield
    finally:
        for lock in held:
            lock.close()


class Driver:
    """A driver process (this module as a script) with `preload` imported."""

    def __init__(self, preload=()):
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), *preload], cwd=HERE, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        atexit.register(self.close)

    def close(self):
        """Ends the driver: it returns when its input closes."""
        self.process.stdin.close()
        self.process.wait(timeout=60)

    def run(self, runner, cases, *, timeout, limit=None):
        """The outcomes of runner(case) for each case in children of the driver,
        in order: {"value": ...}, or {"crash": ..., "stderr": ...} for a case
        that ended its process (a timeout is a SIGALRM), and for any case
        "report" with what a sanitizer wrote meanwhile. `limit` caps each
        child's address space; then each case has a child of its own."""
        self.process.stdin.write(json.dumps({"runner": runner, "cases": cases, "timeout": timeout,
                                             "limit": limit}) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the sweep's driver ended (exit {self.process.wait()})")
        outcomes = json.loads(line)
        for outcome in outcomes:
            if isinstance(outcome.get("value"), dict) and "sweep error" in outcome["value"]:
                raise RuntimeError(f"the sweep failed in {runner}:\n{outcome['value']['sweep error']}")
        return outcomes


@functools.cache
def driver(*preload):
    """This process's driver for `preload`, started on first use (it ends with
    this process, when its input closes)."""
    return Driver(preload)


def _child(runner, cases, first, timeout, limit, out, errors):
    os.dup2(errors.fileno(), 1)
    os.dup2(errors.fileno(), 2)
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    for i in range(first, len(cases)):
        out.write(json.dumps({"start": i}) + "\n")
        out.flush()
        signal.alarm(timeout)
        try:
            value = runner(cases[i])
        except BaseException:  # noqa: BLE001 - a fault of the sweep itself, shown as one
            value = {"sweep error": traceback.format_exc()}
        signal.alarm(0)
        sys.stdout.flush()
        sys.stderr.flush()
        errors.seek(0)
        text = errors.read().decode(errors="replace")
        errors.seek(0)
        errors.truncate()
        report = text if any(mark in text for mark in SANITIZER_REPORT) else ""
        report = report if len(report) < 8000 else report[:5000] + "\n...\n" + report[-3000:]
        out.write(json.dumps({"end": i, "value": value, "report": report}) + "\n")
        out.flush()
        if limit:
            break


def _run_task(task):
    runner = RUNNERS[task["runner"]]
    cases, timeout, limit = task["cases"], task["timeout"], task["limit"]
    outcomes = [None] * len(cases)
    first = 0
    while first < len(cases):
        read, write = os.pipe()
        errors = tempfile.TemporaryFile()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            try:
                with os.fdopen(write, "w") as out:
                    _child(runner, cases, first, timeout, limit, out, errors)
            finally:
                os._exit(0)
        os.close(write)
        started = None
        with os.fdopen(read) as lines:
            for line in lines:
                message = json.loads(line)
                if "start" in message:
                    started = message["start"]
                else:
                    outcomes[message["end"]] = {"value": message["value"], "report": message["report"]}
                    started = None
                    first = message["end"] + 1
        _, status = os.waitpid(pid, 0)
        if started is not None:
            errors.seek(0)
            if os.WIFSIGNALED(status):
                ended = "timeout" if os.WTERMSIG(status) == signal.SIGALRM else f"signal {os.WTERMSIG(status)}"
            else:
                ended = f"exit {os.WEXITSTATUS(status)}"
            text = errors.read().decode(errors="replace")
            # A report's head says what and where; a deep stack fills its middle.
            text = text if len(text) < 8000 else text[:5000] + "\n...\n" + text[-3000:]
            outcomes[started] = {"crash": ended, "stderr": text}
            first = started + 1
        elif first < len(cases) and not limit:
            raise RuntimeError(f"a sweep child ended before case {first} (status {status})")
        errors.close()
    return outcomes


def serve(preload):
    for module in preload:
        __import__(module)
    functions()
    logging.getLogger("quorvel").setLevel(logging.CRITICAL)
    for line in sys.stdin:
        print(json.dumps(_run_task(json.loads(line))), flush=True)


# Case runners by name; each takes a case (plain data) and gives plain data.
RUNNERS = {}


def runner(function):
    RUNNERS[function.__name__] = function
    return function


def _roads():
    from expression import Expression
    from quorvel.sdk.engines.expression import validator
    from quorvel.sdk.engines.expression.interpreter import evaluate_expression

    def external(value):
        # What solve makes of the value its formula gives, in the steps its
        # Python form takes.
        validator.validate_internal_values(value)
        return validator.convert_to_external_value(value)

    return Expression().solve, evaluate_expression, external


# --- The claim: what a formula may hold beyond the caller's data -----------------

CLAIM = 512 * MIB
CLAIM_MESSAGE = "the formula would hold more than"
# A child's address space, and what the sizes aim its spending at: past the
# peak allowed (1.5 times the claim) by a margin, were nothing refused.
CAP = 3 * GIB
PEAK = CLAIM * 3 // 2
TARGET = GIB
PROBE = 4 * MIB
LARGEST_INPUT = 448 * MIB
SLOWEST = 4.0


def ended(call):
    """How a call ended, as text: "result" and a short form of it, or the
    error's type and message."""
    try:
        value = call()
    except Exception as error:  # noqa: BLE001 - reported as it is
        return f"{type(error).__name__} {str(error)[:300]}"
    return f"result {reprlib.repr(value)}"


def _unit(items):
    """Bytes per element of numpy's array of `items` (texts 4 per code point)."""
    def width(item):
        return 4 * max(len(item), 1) if isinstance(item, str) else 1 if isinstance(item, bool) else 8

    return max(map(width, items)) * len(items)


def claim_inputs(name, label):
    """The formulas that build the argument at `label` of `name` from tile or
    rjust: for each input, alternatives (what, template with {n}, bytes of the
    arguments built per n), of which the first that runs at a small size is
    taken: the other arguments as the call has them, then its other arrays
    tiled alike (a mask, the values beside groups, where_np's choices)."""
    args = base_call(name)
    index = place_index(name, label)
    if index is None:
        return []
    value = args[index]
    elements = value if isinstance(value, list) else [value]
    if not elements or any(item is None for item in elements):
        return []
    texts = [literal(v) for v in args]
    others = [i for i, v in enumerate(args) if isinstance(v, list) and i != index]
    kinds = [("its own values", f"tile({literal(elements)}, {{n}})", elements)]
    if not all(type(item) is bool for item in elements):
        kinds.append(("bools", f"tile({literal([True] * len(elements))}, {{n}})", [True] * len(elements)))
    if all(type(item) in (int, float) for item in elements):
        # All distinct: what hashes or sorts them keeps a value of each.
        kinds.append(("distinct numbers", f"cumsum(tile({literal([1.0] * len(elements))}, {{n}}))", elements))
    inputs = []
    for what, builder, items in kinds:
        alternatives = []
        for tied in [[], others] if others else [[]]:
            built = list(texts)
            built[index] = builder
            for i in tied:
                built[i] = f"tile({literal(args[i])}, {{n}})"
            unit = _unit(items) + sum(_unit(args[i]) for i in tied)
            alternatives.append((what + (", the other arrays tiled alike" if tied else ""), call_text(name, built),
                                 unit))
        inputs.append(alternatives)
    if isinstance(value, str):
        built = texts[:index] + [f'rjust({literal(value)}, {{n}}, "a")'] + texts[index + 1:]
        inputs.append([("one wide text", call_text(name, built), 4)])
    return inputs


def applied_inputs(name):
    """apply of `name` over tile of its call's first argument (an array's
    first item), where the call with that one value gives an array: one
    array per element."""
    args = base_call(name)
    if not args:
        return []
    first = args[0][0] if isinstance(args[0], list) and args[0] else args[0]
    if first is None or isinstance(first, list):
        return []
    try:
        if not isinstance(functions()[name](first, *map(as_argument, args[1:])), np.ndarray):
            return []
    except Exception:  # noqa: BLE001 - no array from one value
        return []
    rest = "".join(", " + literal(v) for v in args[1:])
    return [[("an array per element", f'apply(tile([{literal(first)}], {{n}}), "{name}"{rest})', _unit([first]))]]


def _formula_at(template, n):
    return template.replace("{n}", str(n))


@runner
def claim_plan(case):
    """The runs of a case of the claim sweep, each at the size where the
    formula, were nothing refused, would spend about TARGET: measured with
    arguments of PROBE bytes, then scaled (the arguments kept under the
    claim, the time under SLOWEST). case: {"templates": [(what, template,
    unit)]}, {"function", "place"} or {"apply": function}. Gives {"runs":
    [...], "skipped": [...]}, a reason for each input not run."""
    solve, evaluate_expression, _ = _roads()
    if "templates" in case:
        inputs = [[tuple(template)] for template in case["templates"]]
    elif "apply" in case:
        inputs = applied_inputs(case["apply"])
    else:
        inputs = claim_inputs(case["function"], case["place"])
    runs, skipped = [], []
    for alternatives in inputs:
        for what, template, unit in alternatives:
            small = _formula_at(template, 3)
            try:
                value = evaluate_expression(small, {})
                break
            except Exception as error:  # noqa: BLE001 - this input is not for this place
                failed = f"{what}: {small} raises {type(error).__name__}"
        else:
            skipped.append(failed)
            continue
        if isinstance(value, np.ndarray):
            template = f"len({template})"
        n0 = max(PROBE // unit, 1)
        probe = _formula_at(template, n0)
        reset_peak()
        before = memory("VmRSS")
        start = time.process_time()  # the processor's time: the machine's load does not change the size
        outcome = ended(lambda: solve(probe, {}))
        seconds = time.process_time() - start
        spent = memory("VmHWM") - before
        if not outcome.startswith(("result", "MemoryError")):
            # An argument this long means something else (a wide text where
            # a word of the vocabulary goes).
            skipped.append(f"{what}: {probe[:200]} gives {outcome[:100]}")
            continue
        if not outcome.startswith("result"):
            runs.append({"what": what, "formula": probe, "note": "at the probe's size"})
            continue
        if spent < 5 * n0 * unit // 4 + MIB:
            skipped.append(f"{what}: spends no more than its input ({spent >> 20} MiB at {n0})")
            continue
        n = n0 * TARGET // spent
        note = ""
        if n * unit > LARGEST_INPUT:
            n, note = LARGEST_INPUT // unit, "input at its largest"
        if seconds * n / n0 > SLOWEST:
            n, note = int(n0 * SLOWEST / seconds), f"time-bound ({seconds:.2f} s at {n0})"
        runs.append({"what": what, "formula": _formula_at(template, n), "note": note})
    return {"runs": runs, "skipped": skipped}


@runner
def claim_run(case):
    """case: {"formula"} solved with no input, or {"setup", "call"}: the call
    (Python text) after the setup (names it makes: solve, evaluate_expression,
    np, the function modules) and the peak above the memory after the setup.
    Gives how it ended, the peak (VmHWM) and the seconds."""
    solve, evaluate_expression, _ = _roads()
    from quorvel.sdk.engines.expression.functions import list as lists
    from quorvel.sdk.engines.expression.functions import string as strings

    names = {"solve": solve, "evaluate_expression": evaluate_expression, "np": np, "lists": lists,
             "strings": strings}
    exec(case.get("setup", ""), names)  # noqa: S102 - the tests' own text
    call = case.get("call") or f"solve({case['formula']!r}, {{}})"
    reset_peak()
    before = memory("VmRSS")
    start = time.perf_counter()
    outcome = ended(lambda: eval(call, names))  # noqa: S307
    return {"ended": outcome, "peak": memory("VmHWM"), "above": memory("VmHWM") - before,
            "seconds": round(time.perf_counter() - start, 2)}


# --- Columns through the three roads ---------------------------------------------


def column_call(name, labels, column_name, read=lambda x: x, variant=0):
    """(formula, direct call) of `name` with the column at the places `labels`
    (as the variable x; the direct call gets read(x)) and the base call's
    values elsewhere; None where the call has no such place."""
    args = base_call(name, variant)
    indexes = [place_index(name, label, variant) for label in labels]
    if args is None or None in indexes:
        return None
    texts = [literal(v) for v in args]
    for i in indexes:
        texts[i] = "x"

    def direct():
        values = [as_argument(v) for v in args]
        x = read(column(column_name))
        for i in indexes:
            values[i] = x
        return functions()[name](*values)

    return call_text(name, texts), direct


@runner
def formula_of(case):
    """The formula of a case of the column sweeps (for the reproducer of a crash)."""
    made = column_call(case["function"], case.get("places") or [case["place"]], "one text",
                       variant=case.get("variant", 0))
    return made and made[0]


def excerpt(report):
    """The head of a sanitizer's report (what and where) and its summary, or the end of other output."""
    found = [at for at in (report.find("==ERROR"), report.find("runtime error:")) if at >= 0]
    if not found:
        return report[-3000:]
    start = min(found)
    lines = report[start:].splitlines()
    return "\n".join(lines[:30] + [line for line in lines[30:] if line.startswith("SUMMARY")])


@runner
def columns_case(case):
    """One function, places and column through solve, evaluate_expression and
    the direct call: the three descriptions (and what solve makes of the
    direct call's value), or {"skip"}; with case["road"], that road alone.
    case["variant"] picks the function's first or second call."""
    solve, evaluate_expression, external = _roads()
    variant = case.get("variant", 0)
    made = column_call(case["function"], case["places"], case["column"], variant=variant)
    if made is None or (variant and base_call(case["function"], variant) == base_call(case["function"])):
        return {"skip": "the call found has no such place, or is the first call"}
    formula, direct = made
    roads = {
        "direct": direct,
        "evaluated": lambda: evaluate_expression(formula, {"x": column(case["column"])}),
        "solved": lambda: solve(formula, {"x": column(case["column"])}),
        "direct solved": lambda: external(direct()),
    }
    if "road" in case:
        return {"formula": formula, case["road"]: describe(roads[case["road"]])}
    seen = {road: describe(call) for road, call in roads.items()}
    if case["column"] in PAST_UNICODE:
        _, control = column_call(case["function"], case["places"], case["column"],
                                 lambda _: column(case["column"], control=True), variant)
        controls = {"direct": control,
                    "evaluated": lambda: evaluate_expression(formula, {"x": column(case["column"], control=True)}),
                    "solved": lambda: solve(formula, {"x": column(case["column"], control=True)}),
                    "direct solved": lambda: external(control())}
        refused = {road: refusal_fault(call, controls[road]) for road, call in roads.items()}
        seen["refusals"] = {road: fault for road, fault in refused.items() if fault}
    # The core reads narrow numbers as 64 bits and datetime64 as dates: a
    # formula sees the column so, and the direct call then too.
    import expression_testing

    if expression_testing.roundtrip(column(case["column"])).dtype != column(case["column"]).dtype:
        _, widened = column_call(case["function"], case["places"], case["column"], expression_testing.roundtrip,
                                  variant)
        seen["direct widened"] = describe(widened)
        seen["direct widened solved"] = describe(lambda: external(widened()))
    return dict(seen, formula=formula, deterministic=deterministic(case["function"]))


# --- The caller's own objects moved ------------------------------------------------


def _odd_classes():
    import enum

    class Level(enum.IntEnum):
        HIGH = 300

    class Code(str, enum.Enum):  # the idiom before StrEnum
        W5 = "w5w5"

    class Name(enum.StrEnum):
        X = "xyxy"

    return Level, Code, Name


ODD_CLASSES = _odd_classes()


def _fresh(text):
    """A str object of its own (a literal's is shared by every use)."""
    return "".join(list(text))


# Items of each column of object_pairs.
OBJECT_ITEMS = 10


def object_pairs():
    """{name: (odd, plain, roads)}: a caller's object column of odd items
    (enum members, numpy scalars, a NaT), its twin with an exact int, float
    or str of its own of the same value in each odd item's place (a NaT's
    is None), and the roads that take both (solve's validator refuses a NaT
    and a Decimal). The same objects each call: the answers are told apart
    by identity."""
    import decimal

    import pandas as pd

    level, code, name = ODD_CLASSES
    odd = [level.HIGH, code.W5, name.X, np.float64(2.5), np.int64(301), np.str_("npnp"), _fresh("abab"),
           float("7.5"), int("302"), None]
    plain = [int("300"), _fresh("w5w5"), _fresh("xyxy"), float("2.5"), int("301"), _fresh("npnp"), _fresh("abab"),
             float("7.5"), int("302"), None]
    return {"odd scalars": (objects(*odd), objects(*plain), ("direct", "evaluated", "solved")),
            "odd scalars, a NaT and a Decimal": (objects(*odd[:-2], pd.NaT, decimal.Decimal("1.5")),
                                                 objects(*plain[:-2], None, decimal.Decimal("1.5")),
                                                 ("direct", "evaluated"))}


def _flat_items(value):
    """The objects an answer holds, in order (an array's items, those of the
    arrays among them too), or [value] for a scalar."""
    if isinstance(value, np.ndarray):
        if value.dtype != object:
            return [None] * value.size
        return [item for inner in value.ravel().tolist() for item in _flat_items(inner)]
    if isinstance(value, (list, tuple)):
        return [item for inner in value for item in _flat_items(inner)]
    return [value]


def _origin(item, column):
    """The index of the column's item that `item` is, or None."""
    return next((j for j, own in enumerate(column) if own is not None and item is own), None)


@runner
def objects_case(case):
    """case["function"] with each column of object_pairs at case["place"],
    the odd one and its twin, on each road: the answers' items that are one
    of the column's items, position by position. Gives the faults: where
    the twin's answer hands back its item j and the odd answer does not hand
    back the odd column's item j, or hands back one where the twin's holds
    neither its item nor an equal value (an exact item is its own value,
    which a road that reads values gives back equal); solve hands back no
    numpy scalar, which its result turns into the plain value."""
    solve, evaluate_expression, _ = _roads()
    name, label = case["function"], case["place"]
    args = base_call(name)
    index = place_index(name, label)
    if args is None or index is None:
        return {"faults": []}

    def call_with(x, road, values):
        """The call with x at the place and `values` elsewhere, on `road`."""
        texts = [literal(v) for v in values]
        texts[index] = "x"
        formula = call_text(name, texts)
        direct = [as_argument(v) for v in values]
        direct[index] = x
        calls = {"direct": lambda: functions()[name](*direct),
                 "evaluated": lambda: evaluate_expression(formula, {"x": x}),
                 "solved": lambda: solve(formula, {"x": x})}
        return formula, calls[road]

    def answer(call):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return _flat_items(call())
        except Exception:  # noqa: BLE001 - no answer to hold items
            return None

    # The base call's values, and its other arrays made as long as the column
    # (a mask, the other operand of where_np), which most moves need.
    variants = [args]
    if any(isinstance(v, list) for i, v in enumerate(args) if i != index):
        variants.append([np.resize(np.array(v), OBJECT_ITEMS).tolist() if isinstance(v, list) and i != index else v
                         for i, v in enumerate(args)])
    texts_made = functions()[name].__module__.endswith(".string")
    faults = []
    for (column_name, (odd, plain, roads)), values in itertools.product(object_pairs().items(), variants):
        for road in roads:
            formula, call = call_with(plain, road, values)
            theirs, ours = answer(call), answer(call_with(odd, road, values)[1])
            if theirs is None or ours is None or len(theirs) != len(ours):
                continue
            for k, (twin, item) in enumerate(zip(theirs, ours)):
                expected = _origin(twin, plain)
                if expected is not None and road == "solved" and isinstance(odd[expected], np.generic):
                    expected = None
                found = _origin(item, odd)
                # A NaT's twin is None, which tells nothing of where it came from.
                if twin is None and found is not None and plain[found] is None:
                    continue
                # A text routine is Python's str method, whose text left as it
                # was is the str itself where it is exact, else a new exact str.
                if texts_made and expected is not None and type(item) is str and isinstance(odd[expected], str) \
                        and item == str.__str__(odd[expected]):
                    continue
                # An exact item is its own value: a road that reads values
                # gives an equal one back, and the odd item in its place.
                if found is not None and expected is None and type(twin) is type(plain[found]) \
                        and twin == plain[found]:
                    continue
                if expected is not None and type(odd[expected]) in (int, float, str) \
                        and type(item) is type(odd[expected]) and item == odd[expected]:
                    continue
                if found != expected:
                    faults.append(f"{road} {formula} over {column_name}: item {k} is {item!r}"
                                  + (f" (the caller's item {found})" if found is not None else "")
                                  + (f", not the caller's {odd[expected]!r}" if expected is not None else
                                     ", where the twin column's answer holds a new object"))
    return {"faults": faults}


# --- Columns rewritten by another thread -------------------------------------------

# The columns rewritten, as the text that makes them, and how they are rewritten.
REWRITTEN = {"<U": 'np.full(2**15, "a", dtype="<U64")', "object": 'np.array(["a"] * 2**15, dtype=object)',
             "bool": "np.zeros(2**15, dtype=bool)", "int64": "np.zeros(2**15, dtype=np.int64)",
             "float64": "np.zeros(2**15)"}
# Texts of every kind the host keeps (ASCII, Latin-1, the BMP, past it), of
# the full width, shorter and empty, each a state of the whole column, and
# one state of them mixed by position.
TEXTS = ["a", "\u00e9" * 3, "\u4e2d" * 64, "\U0001d538" * 7, "", "b" * 60]
MIXED = [",".join(["bb"] * 20), "\u00ff", "\u0100x", "\U0001f600" * 2, "", "a"]
REWRITES = {"<U": f"np.copyto(x, each of: x full of each of {TEXTS}, then x cycling through {MIXED}), in a loop",
            "object": "its items replaced by new texts of every kind and length, by None, NaN and texts, then by "
                      "numerals, in a loop",
            "bool": "x[:] = True, then x[:] = its first half True and the rest False, then False, in a loop",
            "int64": "x[:] = range(2**15), then x[:] = -1 (or 2**62), then x[:] = 0, in a loop",
            "float64": "x[:] = NaN, inf, range(2**15), NaN at every third place, then 0, in a loop"}
# A typed column is written by np.copyto for the first half of the time, then
# by copy_unlocked, which needs no lock.
REWRITES = {kind: how if kind == "object" else f"{how}; np.copyto, then ctypes.memmove, each half of the time"
            for kind, how in REWRITES.items()}


def _cycling(n, items):
    return [items[i % len(items)] for i in range(n)]


def states(kind, n):
    """The states of a rewritten column, the first its state before the
    writer starts: each one whole, as the writer copies it in."""
    counting = np.arange(n)
    if kind == "<U":
        return ([np.full(n, t, dtype="<U64") for t in TEXTS]
                + [np.array(_cycling(n, MIXED), dtype="<U64")])
    if kind == "object":
        items = [["a"] * n, [f"{i},{'b' * (i % 50)}" for i in range(n)],
                 [None, float("nan"), "a"] * (n // 3) + ["a"] * (n % 3),
                 _cycling(n, ["\u00e9" * 3, "\u4e2d" * 8, "\U0001d538" * 2, "", None, float("nan")]),
                 [str(i) for i in range(n)]]
        out = []
        for each in items:
            column = np.empty(n, dtype=object)
            column[:] = each
            out.append(column)
        return out
    if kind == "bool":
        return [np.zeros(n, dtype=bool), np.ones(n, dtype=bool), counting < n // 2]
    if kind == "int64":
        return [np.zeros(n, dtype=np.int64), counting.astype(np.int64), np.full(n, -1, dtype=np.int64),
                np.full(n, 2**62, dtype=np.int64)]
    return [np.zeros(n), np.full(n, np.nan), np.full(n, np.inf), counting.astype(float),
            np.where(counting % 3 == 0, np.nan, counting.astype(float))]


def rewrite(x, kind, written, stop, halfway):
    """Copies the states of the column, `written`, into x in turn until stop
    is set (an object column's states are made anew, so that its old items
    are freed as the new ones replace them; numpy's copies into a typed
    column run without the host's lock), a typed column's by memmove
    (conftest.copy_unlocked, which meets routines that hold the lock) from
    the time `halfway` on."""
    from conftest import copy_unlocked

    if kind == "object":
        written = states(kind, len(x))
    while True:
        copy = copy_unlocked if kind != "object" and time.monotonic() >= halfway else np.copyto
        for state in written[1:] + written[:1]:
            if stop.is_set():
                return
            copy(x, state)


def _unclear(error):
    """Whether an error is no clear answer: an internal fault of the engine."""
    return isinstance(error, SystemError) or "internal error" in str(error)


def _equal_at(answer, reference):
    """Per position, whether two sequences of one length hold equal items
    (NaN and NaT equal to themselves); None where they cannot be compared so."""
    a = answer if isinstance(answer, np.ndarray) else np.array(answer, dtype=object)
    r = reference if isinstance(reference, np.ndarray) else np.array(reference, dtype=object)
    if a.shape != r.shape or a.ndim != 1:
        return None
    if (a.dtype == object) != (r.dtype == object):  # texts held as objects where None is among them
        a, r = a.astype(object), r.astype(object)
    try:
        with warnings.catch_warnings(), np.errstate(invalid="ignore"):
            warnings.simplefilter("ignore")
            same = np.asarray(a == r)
            if same.shape != a.shape or same.dtype != bool:
                return None
            if a.dtype.kind in "fcmMO":
                same = same | (np.asarray(a != a, dtype=bool) & np.asarray(r != r, dtype=bool))
    except (ValueError, TypeError):
        return None
    return same


def _keys(items):
    """The keys of items (_key), at the host's speed where every item is its
    own key."""
    kinds = set(map(type, items))
    if kinds <= {str, int, bool, type(None)}:
        return set(items)
    if kinds <= {str, int, bool, type(None), float}:
        return {item if item == item else ("nan",) for item in items}
    return set(map(_key, items))


def _key(item):
    """A hashable form of an item of an answer, NaN equal to itself."""
    if isinstance(item, float) and item != item:
        return ("nan",)
    if isinstance(item, np.ndarray):
        return ("ndarray", item.dtype.str, item.shape, tuple(map(_key, item.ravel().tolist())))
    if isinstance(item, (list, tuple)):
        return (type(item).__name__, tuple(map(_key, item)))
    try:
        hash(item)
    except TypeError:
        return ("repr", repr(item))
    return item


# Items of a selection checked against the states' items: the check of
# every answer stays a few milliseconds.
SAMPLED = 512
# numpy's copies write an element in pieces (16 or 32 bytes at a time), so a
# reading that crosses the writer may find an element half old, half new: no
# reader can take it whole. An answer may hold that many such elements (a
# fault of the routine's own, a stale width or kind, spoils thousands).
TORN = 16


def torn(itemsize):
    """The elements a reading may find mid-copy in a column of wide elements:
    the C library's large copies (the writer's, and the reader's own copy)
    keep up to four pages open at once, interleaved, so one crossing may tear
    every element of 16 KiB, and a reading may cross the writer twice, once
    with each of those copies. Elements of a word or less are stored whole."""
    return TORN if itemsize <= 8 else TORN + 4 * 16384 // itemsize


# Seconds of one call over a rewritten column past which the column is
# SHORT items long.
SLOW_CALL = 0.003
SHORT = 2**11


def _items(value):
    if isinstance(value, np.ndarray):
        return value.ravel().tolist()
    return value if isinstance(value, (list, tuple)) else None


class Answers:
    """The answers of one call over the column's states (computed before the
    writer starts), against which an answer under the writer is checked."""

    def __init__(self, call, written, rule_of=None, convert=None):
        """`rule_of`: Answers of the same function on another road, whose
        rule this road keeps; `convert` makes this road's answers of its."""
        self.values = []
        self.rule = None
        self.keys = None
        self.torn = torn(written[0].dtype.itemsize)
        self._keys_made = {}
        if rule_of is not None:
            if rule_of.rule is not None and len(rule_of.values) == len(written):
                try:
                    self.values = [convert(value) for value in rule_of.values]
                except Exception:  # noqa: BLE001 - a state this road refuses leaves it unchecked
                    return
                self.rule = rule_of.rule
            return
        for state in written:
            try:
                self.values.append(call(state.copy()))
            except Exception:  # noqa: BLE001 - a state that raises leaves the answers unchecked
                return
        self.keys = None
        # The rule the call keeps over mixes of two states, each state in
        # one (even positions from the one, odd from the other): each
        # position the answer of its own state there (element-wise), or each
        # item one of the two states' answers holds (a selection). Each state
        # is mixed with the next, as the writer copies them, and the last
        # with the first: then a routine of the whole column (scale's range)
        # keeps neither rule, as no torn reading of it would.
        rules = {"positions", "items"}
        pairs = [(i, (i + 1) % len(written)) for i in range(len(written) if len(written) > 2 else 1)]
        for i, j in pairs:
            mixed = written[i].copy()
            mixed[1::2] = written[j][1::2]
            try:
                answer = call(mixed)
            except Exception:  # noqa: BLE001 - no rule told by it
                return
            if "positions" in rules:
                even = _equal_at(answer, self.values[i])
                odd = _equal_at(answer, self.values[j])
                if even is None or odd is None or not (even[0::2].all() and odd[1::2].all()):
                    rules.discard("positions")
            if "items" in rules:
                held = self._keys_of(i) | self._keys_of(j)
                if _items(answer) is None or not _keys(_items(answer)) <= held:
                    rules.discard("items")
            if not rules:
                return
        self.rule = "positions" if "positions" in rules else "items"

    def _keys_of(self, i):
        """The keys of the items of the answer over state i, made once."""
        if i not in self._keys_made:
            self._keys_made[i] = _keys(_items(self.values[i]) or [])
        return self._keys_made[i]

    def fault(self, answer, deterministic):
        """What is wrong with an answer, or None: a str of the wrong form, or
        (where the call keeps a rule over the states) more than `torn`
        positions no state gives there, or items no state holds."""
        import expression_testing

        fault = expression_testing.str_faults(answer)
        if fault:
            return f"an invalid str: {fault}"
        # Under the sanitizer's runtime numpy's copies write a byte at a time,
        # tearing elements anywhere the reader crosses the writer: there the
        # sweep watches memory and the strs; the Release build the states.
        if not deterministic or self.rule is None or SANITIZED:
            return None
        if self.rule == "positions":
            position = None
            for value in self.values:
                same = _equal_at(answer, value)
                if same is None:
                    return f"an answer of another form than the states' answers: {reprlib.repr(answer)}"
                position = same if position is None else position | same
            wrong = np.flatnonzero(~position)
            if len(wrong) <= self.torn:
                return None
            at = int(wrong[0])
            return (f"{len(wrong)} positions hold what no state gives there, the first {at}: "
                    f"{reprlib.repr(answer[at])} ({sorted({reprlib.repr(v[at]) for v in self.values})})")
        if self.keys is None:
            self.keys = set().union(*(self._keys_of(i) for i in range(len(self.values))))
        items = _items(answer)
        if items is None:
            return f"no sequence: {reprlib.repr(answer)}"
        step = max(1, len(items) // SAMPLED)
        unheld = [item for item in items[::step] if _key(item) not in self.keys]
        if len(unheld) <= self.torn:
            return None
        return f"{len(unheld)} of {len(items[::step])} items checked held by no state, as {reprlib.repr(unheld[0])}"


@runner
def written_case(case):
    """case["function"] called with a column of REWRITTEN at one place while
    another thread copies the column's states into it, for case["seconds"],
    by solve and the direct call in turn. Each answer is checked: its strs
    valid, and one some mix of the column's states gives (Answers.fault), or
    a clear error. Gives the calls made, their errors by type and the faults
    found (with the first answer of each)."""
    import threading

    solve, _, external = _roads()
    made = column_call(case["function"], [case["place"]], "one text")
    if made is None:
        return {"skip": "the call found has no such place"}
    formula, _ = made
    args = base_call(case["function"])
    index = place_index(case["function"], case["place"])
    x = eval(REWRITTEN[case["kind"]], {"np": np})  # noqa: S307 - the table above
    function = functions()[case["function"]]

    def direct(column):
        values = [as_argument(v) for v in args]
        values[index] = column
        return function(*values)

    # The answers over the states take some twenty calls: where one call
    # over the column is slow, the column is shorter (the rounds bounded,
    # not what is covered).
    start = time.perf_counter()
    with contextlib.suppress(Exception):
        direct(x.copy())
    if time.perf_counter() - start > SLOW_CALL:
        x = x[:SHORT].copy()
    written = states(case["kind"], len(x))
    roads = {"solve": (lambda column: solve(formula, {"x": column})), "direct": direct}
    answers = {"direct": Answers(direct, written)}
    answers["solve"] = Answers(None, written, rule_of=answers["direct"], convert=external)
    steady = deterministic(case["function"])
    np.copyto(x, written[0])
    stop = threading.Event()
    start = time.monotonic()
    writer = threading.Thread(target=rewrite, args=(x, case["kind"], written, stop, start + case["seconds"] / 2))
    sys.setswitchinterval(1e-4)
    errors, faults = {}, {}
    calls = 0
    writer.start()
    deadline = start + case["seconds"]
    try:
        while calls == 0 or time.monotonic() < deadline:
            for road, call in roads.items():
                calls += 1
                try:
                    answer = call(x)
                except Exception as error:  # noqa: BLE001 - counted; only unclear ones fail
                    errors[type(error).__name__] = errors.get(type(error).__name__, 0) + 1
                    if _unclear(error):
                        faults.setdefault(f"{road}: {type(error).__name__}: {str(error)[:200]}", 0)
                        faults[f"{road}: {type(error).__name__}: {str(error)[:200]}"] += 1
                    continue
                # The caller's own array handed back (or a view of it) goes on
                # changing: only its strs are checked.
                live = isinstance(answer, np.ndarray) and np.shares_memory(answer, x)
                fault = answers[road].fault(answer, steady and not live)
                if fault:
                    faults[f"{road}: {fault}"] = faults.get(f"{road}: {fault}", 0) + 1
    finally:
        stop.set()
        writer.join()
    return {"formula": formula, "length": len(x), "calls": calls, "errors": errors, "faults": faults}


# --- A refusal at each allocation point ---------------------------------------


def refusal_case(name):
    """The function's base call as a formula: its arrays as the variables x0,
    x1... (numpy arrays, as callers pass columns), the rest as literals. None
    where no call was found."""
    args = base_call(name)
    if args is None:
        return None
    texts, variables = [], {}
    for value in args:
        if isinstance(value, list):
            texts.append(f"x{len(variables)}")
            variables[f"x{len(variables)}"] = value
        else:
            texts.append(literal(value))
    return {"formula": call_text(name, texts), "variables": variables, "same": deterministic(name)}


def _solved(case):
    import expression_testing
    from expression import Expression

    variables = {key: as_argument(value) for key, value in case["variables"].items()}
    before = expression_testing.claim_ledgers_in_use()
    try:
        value = Expression().solve(case["formula"], variables)
        outcome = f"result {type(value).__name__} {reprlib.repr(value)}"
    except Exception as error:  # noqa: BLE001 - reported as it is
        outcome = f"{type(error).__name__} {str(error)[:300]}"
    left = expression_testing.claim_ledgers_in_use() - before
    return outcome, expression_testing.claim_takes(), left


@runner
def refusal_first_call(case):
    """The formula solved twice in a fresh process: the outcomes and the takes
    of each (the first call's differ where it fills something for later)."""
    import expression_testing

    expression_testing.claim_refuse_take(0)
    first = _solved(case)
    expression_testing.claim_refuse_take(0)
    second = _solved(case)
    return {"first": first[0], "takes": first[1], "second": second[0], "takes_again": second[1]}


@runner
def refusal_at(case):
    """The formula solved with its `at`-th take refused (in turn each from
    `at` to `to`), then again without a refusal: each point's two outcomes and
    the ledgers either left behind."""
    import expression_testing

    points = []
    for n in range(case["at"], case["to"] + 1):
        expression_testing.claim_refuse_take(n)
        refused, takes, left = _solved(case)
        expression_testing.claim_refuse_take(0)
        again, _, left_again = _solved(case)
        points.append({"n": n, "refused": refused, "takes": takes, "left": left + left_again, "again": again})
    return points


@runner
def masked_case(case):
    """filter(x, m) or map(x, m, v) while another thread rewrites the mask m
    (m[:] = all True, then half True, in a loop), for case["seconds"]: the
    lengths of the results and the errors by type and text."""
    import threading

    n = 200_000
    x, m, v = np.zeros(n), np.zeros(n, dtype=bool), np.ones(n // 2)
    half, every = np.arange(n) < n // 2, np.ones(n, dtype=bool)
    function = functions()[case["function"]]
    stop = threading.Event()

    def write():
        while not stop.is_set():
            m[:] = every
            m[:] = half

    writer = threading.Thread(target=write)
    sys.setswitchinterval(1e-4)
    lengths, errors = set(), {}
    writer.start()
    deadline = time.monotonic() + case["seconds"]
    try:
        while time.monotonic() < deadline:
            try:
                out = function(x, m) if case["function"] == "filter" else function(x.copy(), m, v)
                lengths.add(len(out) if case["function"] == "filter" and not out.any() else -1)
            except ValueError as error:
                errors[str(error)[:40]] = errors.get(str(error)[:40], 0) + 1
    finally:
        stop.set()
        writer.join()
    return {"lengths": sorted(lengths), "errors": errors}


if __name__ == "__main__":
    sys.modules.setdefault("table_sweeps", sys.modules[__name__])
    serve(sys.argv[1:])
