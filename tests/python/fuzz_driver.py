"""Hostile calls of the engine, run in a child process by test_fuzz.py.

    python fuzz_driver.py SEED FIRST COUNT

runs the cases FIRST .. FIRST+COUNT-1 of the plan for SEED, printing
"case N" and "what DESCRIPTION" before each one and "done" at the end, so
that the parent knows which case ended the process when it crashes. A case may end in a value or
any ordinary exception; an exception that only a fault of the extension
raises is printed as "bad N ..." and the run goes on.

Every case is made from (SEED, N) alone: the same seed gives the same calls.
"""

import datetime
import decimal
import fractions
import random
import re
import sys
import threading
import warnings

import numpy as np

import expression  # noqa: F401  (makes the engine's modules importable)
from expression import Expression
from quorvel.core.datetime import Date, DateTime
from lark import Token, Tree
from quorvel.sdk.engines.expression import _native, interpreter
from quorvel.sdk.engines.expression.functions import date, list as list_, logic, math, miscellaneous, string

MODULES = (date, list_, logic, math, miscellaneous, string)

# What the plan holds, in this order.
DIRECT_PER_FUNCTION = 24
SOLVE_PER_FUNCTION = 8
FORMULAS = 2000
TREES = 600
THREAD_CASES = 8

# C++ exceptions of the extension's own making that escaped as RuntimeError.
NATIVE_LEAK = re.compile(r"nanobind|basic_string|vector::|map::at|std::|bad_(alloc|cast|optional|variant)|sto(i|l|ll|d)\b")


def is_fault(error):
    """An exception that only a fault of the extension raises."""
    return isinstance(error, SystemError) or (type(error) is RuntimeError and bool(NATIVE_LEAK.search(str(error))))


class Money(int):
    """An int whose text is not its digits."""

    def __str__(self):
        return f"R$ {int(self):,}"

    __repr__ = __str__


class Slippery:
    """An object whose every protocol fails."""

    def __eq__(self, other):
        raise ValueError("no equality")

    def __hash__(self):
        raise ValueError("no hash")

    def __bool__(self):
        raise ValueError("no truth")

    def __str__(self):
        raise ValueError("no text")

    __repr__ = __str__

    def __len__(self):
        raise ValueError("no length")


class Zone(datetime.tzinfo):
    """A Python time zone, so that reading a date-time runs Python code."""

    def utcoffset(self, moment):
        return datetime.timedelta(hours=-3)

    def dst(self, moment):
        return datetime.timedelta(0)


def self_holding():
    array = np.empty(2, dtype=object)
    array[0] = array
    array[1] = 1
    return array


def read_only(array):
    array.flags.writeable = False
    return array


def self_list():
    items = [1, 2]
    items.append(items)
    return items


LONG = "ab1 " * 5000

# Factories, so that each case gets fresh objects. No scalar reads as a
# count in the millions (a compact date does): building the 2**26 elements a
# formula may ask for is bounded work, but too slow under the sanitizers.
POOL = [
    # integers at and beyond the int64 limits, subclasses, booleans
    lambda: 0, lambda: 1, lambda: -1, lambda: 2, lambda: 3, lambda: 7, lambda: -5, lambda: 100,
    lambda: 2**63 - 1, lambda: -2**63, lambda: 2**63, lambda: -2**63 - 1, lambda: 2**64, lambda: 10**30,
    lambda: -10**30, lambda: Money(10**20), lambda: Money(-2**70), lambda: Money(5), lambda: True,
    lambda: False,
    # floats
    lambda: float("nan"), lambda: float("inf"), lambda: -float("inf"), lambda: -0.0, lambda: 5e-324,
    lambda: 2.2250738585072014e-308, lambda: 1e308, lambda: 0.5, lambda: -1.5, lambda: 1e16,
    # numpy scalars
    lambda: np.int64(2**63 - 1), lambda: np.int64(-2**63), lambda: np.float64("nan"), lambda: np.uint64(2**64 - 1),
    lambda: np.float32(1.5), lambda: np.str_("x\ud800"), lambda: np.bool_(True), lambda: np.int8(-3),
    lambda: np.datetime64("2020-01-01"), lambda: np.complex128(1 + 2j),
    # texts
    lambda: "", lambda: "a", lambda: "\ud800", lambda: "a\udfffb", lambda: "\U0001F600", lambda: "e\u0301",
    lambda: LONG, lambda: "%s %d %(x)s {0} {} {x!r:>{y}}", lambda: "(a+)+$", lambda: "[", lambda: "\\",
    lambda: "(?P<n>a)|\\1", lambda: "*", lambda: "20200101 10:00:00", lambda: "2020-01-01",
    lambda: "1e400", lambda: "nan", lambda: "-0", lambda: " 1 ", lambda: "\x00", lambda: "BR", lambda: "ANBIMA",
    lambda: "D", lambda: "M", lambda: "Y", lambda: "W", lambda: "Q", lambda: "fb", lambda: "%Y-%m-%d %H",
    lambda: "Ⅻ٣", lambda: "ß", lambda: "America/Sao_Paulo",
    # dates and times
    lambda: datetime.date(2020, 2, 29), lambda: datetime.datetime(2021, 3, 4, 5, 6, 7),
    lambda: datetime.datetime(2021, 3, 4, tzinfo=Zone()), lambda: datetime.date.min, lambda: datetime.date.max,
    lambda: datetime.datetime.max, lambda: datetime.time(12, 30), lambda: datetime.timedelta(days=3),
    lambda: Date(2020, 1, 31), lambda: DateTime(2020, 12, 31, 23, 59),
    # other objects
    lambda: None, lambda: object(), lambda: Slippery(), lambda: decimal.Decimal("1.5"),
    lambda: fractions.Fraction(1, 3), lambda: 1 + 2j, lambda: b"abc", lambda: {"a": 1}, lambda: {1, 2},
    lambda: len, lambda: slice(1, 2), lambda: range(5), lambda: ...,
    # lists and tuples
    lambda: [], lambda: [1, 2, 3], lambda: [1, "a", None], lambda: [[1, 2], [3]], lambda: (1, 2.5),
    lambda: [[1, 2], [3, 4]], lambda: self_list(), lambda: [Money(2**70), 2**64], lambda: ["\ud800", "b"],
    lambda: [datetime.date(2020, 1, 1), None],
    # arrays of every element type and layout
    lambda: np.array(5), lambda: np.array(2.5), lambda: np.array("x"), lambda: np.array(None, dtype=object),
    lambda: np.array([], dtype=np.int64), lambda: np.array([]), lambda: np.array([], dtype=str),
    lambda: np.array([], dtype=object), lambda: np.zeros((0, 3)), lambda: np.zeros((3, 0), dtype=np.int64),
    lambda: np.array([1, 2, 3]), lambda: np.array([1.5, np.nan, np.inf, -0.0]), lambda: np.array([True, False]),
    lambda: np.array(["a", "bc", "\ud800"]), lambda: np.array([1, None, "x", 2.5], dtype=object),
    lambda: np.array([[1, 2], [3, 4]]), lambda: np.array([[1.5, 2.5], [np.nan, 4.0]]),
    lambda: np.arange(10)[::3], lambda: np.arange(12.0).reshape(3, 4).T, lambda: read_only(np.arange(4.0)),
    lambda: read_only(np.array(["x", "y"])), lambda: np.array([2**64 - 1, 1], dtype=np.uint64),
    lambda: np.array([1, 2], dtype=">i4"), lambda: np.array([1.5], dtype=np.float32),
    lambda: np.array(["2020-01-01"], dtype="datetime64[D]"), lambda: np.array([1 + 1j]),
    lambda: np.arange(8).reshape(2, 2, 2), lambda: np.array([Slippery(), object()], dtype=object),
    lambda: np.array([Money(2**70), decimal.Decimal(2)], dtype=object), lambda: self_holding(),
    lambda: np.array([datetime.datetime(2020, 1, 1, tzinfo=Zone())], dtype=object),
    lambda: np.array([[1, "a"], [None, 2.5]], dtype=object), lambda: np.array([b"ab"]),
    lambda: np.array([20200101, 20201231]), lambda: np.array(["20200101", "20201231"]),
]

# Plain values most functions accept, mixed in so that calls get past their checks.
USUAL = [
    lambda: np.array([1.0, 2.0, 3.0]), lambda: np.array([3, 1, 2]), lambda: 2, lambda: 0.5, lambda: "abc",
    lambda: np.array(["a", "b"]), lambda: "20200115 12:00:00", lambda: None, lambda: [1, 2],
]

# What a formula may name as a variable (solve accepts these).
EXTERNAL = [
    lambda: 0, lambda: 2**63, lambda: -2**63, lambda: Money(10**20), lambda: float("nan"), lambda: -0.0,
    lambda: 5e-324, lambda: "\ud800", lambda: LONG, lambda: "(a+)+$", lambda: "20200101 10:00:00", lambda: "%s{0}",
    lambda: None, lambda: True, lambda: np.int64(-2**63), lambda: np.float64("inf"), lambda: [1, 2, 3],
    lambda: [1.5, None], lambda: ["a", "\U0001F600"], lambda: (2**64, 1), lambda: np.array([1, 2]),
    lambda: np.arange(10.0)[::2], lambda: read_only(np.array([1.0])),
    lambda: np.array([], dtype=object), lambda: np.array([1, None], dtype=object), lambda: [],
    lambda: np.array(["x", ""]), lambda: 3, lambda: 1.5, lambda: "abc",
]


def functions():
    """(module, definition name) of every published library function, in order."""
    found = []
    for module in MODULES:
        found.extend((module, name) for name in sorted(vars(module)) if name.startswith("func_"))
    return found


FUNCTIONS = functions()


def pick(rng):
    return rng.choice(USUAL if rng.random() < 0.4 else POOL)()


ARITIES = {}


def arity(rng, function):
    """A count of arguments: mostly one the function takes, else any of 0 to 5."""
    if function not in ARITIES:
        taken = []
        for count in range(6):
            try:
                function(*[None] * count)
            except TypeError as error:
                if re.search(r"takes|missing \d+ required|positional argument", str(error)):
                    continue
            except Exception:
                pass
            taken.append(count)
        ARITIES[function] = taken
    taken = ARITIES[function]
    return rng.choice(taken) if taken and rng.random() < 0.75 else rng.randrange(6)


# --- Formulas ---------------------------------------------------------------------

OPERATORS = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "and", "or", "in", "not in"]
LITERALS = ["0", "1", "2.5", "1e400", "9223372036854775808", '""', '"a"', '"\ud800"', "True", "False", "None",
            "[]", "[1, 2]", "[1, \"a\"]", "[[1, 2], [3, 4]]", "-1"]
NAMES = [name[len("func_"):] for _, name in FUNCTIONS] + ["unknown", "x"]


def formula(rng, depth=0):
    roll = rng.random()
    if depth > 4 or roll < 0.3:
        leaf = rng.random()
        if leaf < 0.4:
            return rng.choice(["a", "b", "c", "`a`", "'b'"])
        return rng.choice(LITERALS)
    if roll < 0.55:
        return f"({formula(rng, depth + 1)} {rng.choice(OPERATORS)} {formula(rng, depth + 1)})"
    if roll < 0.65:
        return f"{rng.choice(['-', '+', 'not '])}{formula(rng, depth + 1)}"
    if roll < 0.72:
        return f"({formula(rng, depth + 1)} if {formula(rng, depth + 1)} else {formula(rng, depth + 1)})"
    if roll < 0.8:
        return "[" + ", ".join(formula(rng, depth + 1) for _ in range(rng.randrange(4))) + "]"
    arguments = ", ".join(formula(rng, depth + 1) for _ in range(rng.randrange(5)))
    return f"{rng.choice(NAMES)}({arguments})"


EDITS = list("()[]\"'`,.+-*/%<>=! \\") + ["\ud800", "\U0001F600", "if", "else", "not", "in", "1e", "x(", "\x00"]


def mutated(rng, text):
    chars = list(text)
    for _ in range(rng.randrange(1, 4)):
        where = rng.randrange(len(chars) + 1)
        roll = rng.random()
        if roll < 0.4 or not chars:
            chars.insert(where, rng.choice(EDITS))
        elif roll < 0.7:
            del chars[min(where, len(chars) - 1)]
        else:
            chars[min(where, len(chars) - 1)] = rng.choice(EDITS)
    return "".join(chars)


RULES = ["conditional", "logical_or", "logical_and", "atom_not", "comparison_equal", "comparison_less_than",
         "within_in", "within_not_in", "add", "sub", "mul", "div", "floor_div", "mod", "atom_pos", "atom_neg",
         "function", "cpp_var", "str_var", "string", "number", "true", "false", "null", "array", "arguments_list",
         "arguments"]


def odd_tree(rng, depth=0):
    """A hand-built tree: rule names and any other names, any children."""
    name = rng.choice(RULES + ["\ud800", "", "no_rule", Token("RULE", "add"), 5])
    children = []
    for _ in range(rng.randrange(4) if depth < 6 else 0):
        roll = rng.random()
        if roll < 0.5:
            children.append(odd_tree(rng, depth + 1))
        elif roll < 0.85:
            children.append(rng.choice(["1", "a", "\ud800", "2.5", '"x"', "len", "", Token("NUMBER", "7")]))
        else:
            children.append(pick(rng))
    return Tree(name, children)


# --- Cases ------------------------------------------------------------------------

def function_case(rng, index):
    """A library function called directly, or through solve, with hostile arguments."""
    per_function = DIRECT_PER_FUNCTION + SOLVE_PER_FUNCTION
    module, name = FUNCTIONS[index // per_function]
    arguments = [pick(rng) for _ in range(arity(rng, getattr(module, name)))]
    if index % per_function < DIRECT_PER_FUNCTION:
        function = getattr(module, name)
        return f"{name}{tuple(map(short, arguments))}", lambda: function(*arguments)
    variables = {f"v{k}": rng.choice(EXTERNAL)() for k in range(len(arguments))}
    text = f"{name[len('func_'):]}({', '.join(variables)})"
    return f"solve({text!r}, {short(variables)})", lambda: Expression().solve(text, variables)


def formula_case(rng, index):
    """A generated formula, mutated on odd cases, over external values."""
    text = formula(rng)
    if index % 2:
        text = mutated(rng, text)
    variables = {name: rng.choice(EXTERNAL)() for name in "abc"}

    def run_formula():
        engine = Expression()
        engine.is_valid_expression(text)
        try:
            engine.tokenize(text)
        except Exception:
            return None
        return engine.solve(text, variables)
    return f"formula {text!r} over {short(variables)}", run_formula


def tree_case(rng, index):
    """An odd lark tree, evaluated by the interpreter and by the native walk."""
    tree = odd_tree(rng)
    variables = {name: pick(rng) for name in ("a", "len", "\ud800")}
    alias = rng.choice([None, None] + RULES + ["\ud800"])

    def run_tree():
        interpreter.Eval(variables).visit(tree)
        return _native.evaluate_tree(tree, variables, interpreter.get_functions(), alias)
    return f"tree {short(tree)} as {alias!r} over {short(variables)}", run_tree


def thread_case(rng, index):
    return f"threads {index}", lambda: threads(rng)


# --- Membership and date columns -----------------------------------------------------
# Host objects whose __eq__ and __hash__ misbehave (raise, answer oddly, or
# change the arrays being looked through) in `in` and is_in; datetime64
# columns of any unit, byte order and raw value.

MEMBERSHIP_CASES = 400


class Meddler:
    """Hashes as `hash_` and, when compared, runs `act` on what it is given."""

    def __init__(self, hash_, act, victim):
        self.hash_, self.act, self.victim = hash_, act, victim

    def __hash__(self):
        if isinstance(self.hash_, BaseException):
            raise self.hash_
        return self.hash_

    def __eq__(self, other):
        return self.act(self.victim, other)


MEDDLING = [
    lambda victim, other: True, lambda victim, other: False, lambda victim, other: np.array([1, 2]),
    lambda victim, other: victim.resize(0, refcheck=False), lambda victim, other: victim.fill(0),
    lambda victim, other: victim.clear() if isinstance(victim, list) else None,
    lambda victim, other: 1 / 0, lambda victim, other: NotImplemented, lambda victim, other: Slippery(),
]


def datetime_column(rng):
    unit = rng.choice(["Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns", "ps", "fs", "as", "7s", "3D", ""])
    order = rng.choice(["<", ">"])
    raw = [rng.choice([-2**63, 2**63 - 1, 0, -1, 1, rng.randrange(-2**63, 2**63)]) for _ in range(rng.randrange(4))]
    values = np.array(raw, dtype=np.int64).view(f"{order}M8[{unit}]" if unit else f"{order}M8")
    return values[::rng.choice([1, -1])] if rng.random() < 0.5 else values.reshape(-1, 1)


def membership_case(rng, index):
    right = np.array([1, 2.5, "a", None], dtype=object)
    left = np.array([None] * rng.randrange(1, 4), dtype=object)
    for k in range(len(left)):
        victim = rng.choice([right, left])
        hash_ = rng.choice([0, 1, -1, 2**62, hash("a"), hash(2.5), TypeError("unhashable"), RecursionError()])
        left[k] = Meddler(hash_, rng.choice(MEDDLING), victim)
    right[rng.randrange(len(right))] = rng.choice(list(left) + [pick(rng)])
    if index % 3 == 2:
        dates = datetime_column(rng)
        text = rng.choice(["get_month(d)", 'dates_diff(d, "20240101")', "d in d", "cast_date(d)", "d"])
        return (f"solve({text!r}) over {dates.dtype} {dates.view(np.int64).tolist()}",
                lambda: Expression().solve(text, {"d": dates}))
    text = rng.choice(["x in y", "x not in y", "is_in(x, y)", "contains(y, x)", "x in x"])
    # The interpreter's own entry: solve refuses object arrays of such objects.
    return (f"evaluate_expression({text!r}) with meddling objects",
            lambda: interpreter.evaluate_expression(text, {"x": left, "y": right}))


# --- Shapes and children: arrays of 0 to 65 dimensions, trees of any children -----

SHAPES_PER_FUNCTION = 12
CHILDREN_TREES = 300
SHAPE_DTYPES = [np.bool_, np.int8, np.uint16, np.int64, np.float32, np.float64, "<U3", object]


def odd_dims(rng):
    """A shape of 0 to 65 dimensions: small sides, an empty axis anywhere or none."""
    ndim = rng.choice([0, 1, 2, 3, 4, 6, 31, 63, 64, 65])
    dims = [1 if ndim > 6 else rng.randrange(3) for _ in range(ndim)]
    for side in (2, 0):  # kept small: one axis of two, maybe an empty one
        if ndim and rng.random() < 0.4:
            dims[rng.randrange(ndim)] = side
    return dims


def nested_literal(dims, leaf):
    """The array literal of a shape: "[[], []]" for (2, 0)."""
    if not dims:
        return leaf
    return "[" + ", ".join(nested_literal(dims[1:], leaf) for _ in range(dims[0])) + "]"


def odd_array(rng):
    """A numpy array of an odd shape (at most numpy's 64 dimensions), maybe a strided or reversed view."""
    dims = odd_dims(rng)[:64]
    dtype = rng.choice(SHAPE_DTYPES)
    if dtype == object:
        a = np.full(dims, rng.choice([None, 1, "a", -0.0]), dtype=object)
    else:
        a = np.zeros(dims, dtype=dtype)
    if a.ndim and a.shape[0] > 1 and rng.random() < 0.3:
        a = a[::-1] if rng.random() < 0.5 else a[::2]
    return a


def shape_case(rng, index):
    """A library function given an odd array: as a numpy array directly, or as a formula's literal."""
    module, name = FUNCTIONS[index // SHAPES_PER_FUNCTION]
    function = getattr(module, name)
    extra = [rng.choice([0, 1, -1, "a", None, True, 2.5]) for _ in range(max(arity(rng, function) - 1, 0))]
    if index % 2:
        array = odd_array(rng)
        arguments = [array, *extra] if rng.random() < 0.7 else [array, array, *extra[1:]]
        return f"{name}(array of shape {array.shape} {array.dtype}, ...)", lambda: function(*arguments)
    dims = odd_dims(rng)
    literal = nested_literal(dims, rng.choice(["1", "1.5", "-0.0", '"a"', "None", "True"]))
    text = f"{name[len('func_'):]}({', '.join([literal, *map(repr, extra)])})"
    return f"solve of {name} over a literal of shape {dims}", lambda: Expression().solve(text, {})


class SequenceOfChildren:
    """A sequence by __len__ and __getitem__ only."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]


class ListOfChildren(list):
    pass


CHILD_SEQUENCES = [tuple, list, ListOfChildren, SequenceOfChildren, lambda c: (x for x in c), iter,
                   lambda c: dict.fromkeys(range(len(c))), lambda c: "ab", lambda c: b"ab", lambda c: 7]


def children_tree(rng, depth=0):
    """A tree whose children come in any kind of sequence."""
    if depth > 3 or rng.random() < 0.3:
        return rng.choice([Tree("number", [Token("NUMBER", "1")]), Tree("true", ()), Token("NUMBER", "2")])
    make = rng.choice(CHILD_SEQUENCES)
    children = [children_tree(rng, depth + 1) for _ in range(rng.randrange(4))]
    return Tree(rng.choice(RULES), make(children))


def children_case(rng, index):
    tree = children_tree(rng)

    def run_tree():
        try:
            interpreter.Eval({}).visit(tree)
        finally:
            _native.evaluate_tree(tree, {}, interpreter.get_functions(), None)
    return f"tree with odd children {short(tree)}", run_tree


# The plan's sections, in order: (number of cases, maker of case i of the section).
# A sweep of its own is one more row.
SECTIONS = [
    (len(FUNCTIONS) * (DIRECT_PER_FUNCTION + SOLVE_PER_FUNCTION), function_case),
    (FORMULAS, formula_case),
    (TREES, tree_case),
    (THREAD_CASES, thread_case),
    (MEMBERSHIP_CASES, membership_case),
    (len(FUNCTIONS) * SHAPES_PER_FUNCTION, shape_case),
    (CHILDREN_TREES, children_case),
]


def plan_size():
    return sum(count for count, _ in SECTIONS)


def case(seed, index):
    """(description, action) of case `index`."""
    rng = random.Random(f"{seed}:{index}")
    for count, make in SECTIONS:
        if index < count:
            return make(rng, index)
        index -= count
    raise IndexError(f"case {index} is past the plan")


def threads(rng):
    """Threads calling the engine on shared values while another changes them."""
    shared_list = [1, 2.5, Money(10**20), datetime.datetime(2020, 1, 1, tzinfo=Zone()), "a"] * 20
    shared_array = np.array(shared_list, dtype=object)
    variables = {"x": [1.0, 2.0, 3.0], "y": 2}
    done = threading.Event()

    def change():
        step = 0
        while not done.is_set():
            step += 1
            shared_list.extend([Money(step), datetime.datetime(2020, 1, 2, tzinfo=Zone())])
            del shared_list[: len(shared_list) // 3]
            shared_array[step % len(shared_array)] = shared_list if step % 5 == 0 else step
            variables["x"] = [float(step)] * (step % 7)

    calls = [
        lambda: list_.func_len(shared_list), lambda: list_.func_unique(shared_array),
        lambda: list_.func_first(shared_list), lambda: string.func_cast_string(shared_array),
        lambda: Expression().solve("sum(x) + y", dict(variables)),
        lambda: interpreter.evaluate_expression("len(x)", {"x": shared_array}),
        lambda: logic.func_is_in(shared_list, shared_array),
    ]
    errors = []

    def work(worker):
        local = random.Random(worker)
        for _ in range(60):
            try:
                local.choice(calls)()
            except Exception as error:
                if is_fault(error):
                    errors.append(error)

    changer = threading.Thread(target=change)
    workers = [threading.Thread(target=work, args=(rng.random(),)) for _ in range(4)]
    changer.start()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    done.set()
    changer.join()
    if errors:
        raise errors[0]


def short(value):
    try:
        text = repr(value)
    except Exception:
        text = f"<{type(value).__name__}>"
    return text if len(text) <= 80 else text[:77] + "..."


def main(seed, first, count):
    warnings.simplefilter("ignore")
    for index in range(first, min(first + count, plan_size())):
        print(f"case {index}", flush=True)
        print(f"case {index}", file=sys.stderr, flush=True)  # where the crash report starts
        description, action = case(seed, index)
        print(f"what {description}", flush=True)
        try:
            action()
        except Exception as error:
            if is_fault(error):
                print(f"bad {index} {description}: {type(error).__name__}: {short(str(error))}", flush=True)
    print("done", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
