"""Operator chains over large arrays (computed block by block, without
temporaries) give what the operators give one at a time."""
import threading

import numpy as np
import pytest
from hypothesis import assume, given, reject, settings
from hypothesis import strategies as st

import expression
from quorvel.sdk.engines.expression.interpreter import evaluate_expression

ENGINE = expression.Expression()
LARGE = 5000  # past the size from which chains are computed in blocks


def solve(formula, **variables):
    return ENGINE.solve(formula, variables)


def same(ours, theirs):
    """Equal element by element, NaN included, and -0.0 told from 0.0."""
    ours, theirs = np.asarray(ours), np.asarray(theirs)
    assert ours.dtype == theirs.dtype and ours.shape == theirs.shape
    assert np.array_equal(ours, theirs, equal_nan=True)
    if ours.dtype == np.float64:
        numbers = ~np.isnan(theirs)
        assert np.array_equal(np.signbit(ours[numbers]), np.signbit(theirs[numbers]))
    return True


def divide(p, q):
    """The engine's division: numpy's true_divide with non-finite results as 0.0."""
    with np.errstate(all="ignore"):
        r = np.true_divide(p, q)
    return np.where(np.isfinite(r), r, 0.0) if isinstance(r, np.ndarray) else (float(r) if np.isfinite(r) else 0.0)


BINARY = {"+": np.add, "-": np.subtract, "*": np.multiply, "/": divide}


@st.composite
def chains(draw, names, depth=0):
    """A chain formula over `names` and number literals, with numpy's reading of it."""
    if depth >= 3 or draw(st.integers(0, 3)) == 0:
        if draw(st.booleans()):
            name = draw(st.sampled_from(names))
            return name, lambda env, name=name: env[name]
        number = draw(st.sampled_from(["2", "3", "0.5", "0", "1e300", "7"]))
        value = float(number) if "." in number or "e" in number else int(number)
        return number, lambda env, value=value: value
    if draw(st.integers(0, 5)) == 0:
        text, f = draw(chains(names, depth + 1))
        sign = draw(st.sampled_from(["-", "+"]))
        return f"{sign}({text})", lambda env: np.negative(f(env)) if sign == "-" else np.positive(f(env))
    symbol = draw(st.sampled_from(sorted(BINARY)))
    (lt, lf), (rt, rf) = draw(chains(names, depth + 1)), draw(chains(names, depth + 1))
    return f"({lt} {symbol} {rt})", lambda env: BINARY[symbol](lf(env), rf(env))


@st.composite
def inputs(draw):
    """Three same-shaped inputs, float64 or small int64, with non-finite values and signed zeros."""
    shape = draw(st.sampled_from([(LARGE,), (50, 100), (10, 10, 50)]))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    env = {}
    for name in "xyz":
        if draw(st.booleans()):
            a = rng.normal(size=shape) * 10.0 ** draw(st.integers(-3, 3))
            special = draw(st.lists(st.sampled_from([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e308]), max_size=4))
            a.flat[rng.integers(0, a.size, len(special))] = special
        else:
            a = rng.integers(-100, 100, size=shape)  # no product of eight leaves overflows
        env[name] = a
    return env


def numpy_result(f, env):
    with np.errstate(all="ignore"):
        return np.asarray(f(env))


@settings(max_examples=150, deadline=None)
@given(inputs(), chains("xyz"))
def test_chains_over_large_arrays_agree_with_numpy(env, chain):
    text, f = chain
    copies = {k: v.copy() for k, v in env.items()}
    try:
        theirs = numpy_result(f, env)
    except (OverflowError, TypeError):
        reject()
    ours = evaluate_expression(text, env)
    assert same(ours, theirs)
    if theirs.ndim == 1:  # and through solve, as the same list
        assert repr(ENGINE.solve(text, env)) == repr(ENGINE.solve("r", {"r": theirs}))
    for k, v in env.items():  # the caller's arrays are only read
        assert same(v, copies[k])


@settings(max_examples=100, deadline=None)
@given(inputs(), chains("xyz"), st.sampled_from(["sum", "mean", "std", "var"]))
def test_reductions_of_chains_are_the_reductions_of_their_results(env, chain, reduction):
    text, f = chain
    with np.errstate(all="ignore"):
        try:
            whole = numpy_result(f, env)
        except (OverflowError, TypeError):
            reject()
    assume(whole.ndim > 0 and whole.dtype == np.float64)
    def outcome(formula, variables):
        try:
            return ENGINE.solve(formula, variables)
        except Exception as error:  # sum refuses arrays of more dimensions
            return type(error)

    ours = outcome(f"{reduction}({text})", env)
    theirs = outcome(f"{reduction}(r)", {"r": whole})
    assert type(ours) is type(theirs)
    if not (isinstance(theirs, type) or theirs is None):  # else an error, or a total that is not a number
        assert same(ours, theirs) and type(ours) is float
        if reduction in ("sum", "mean") and np.isfinite(whole).all():  # numpy's pairwise order, to the last bit
            assert ours == getattr(np, reduction)(whole)


@pytest.fixture(scope="module")
def xy():
    rng = np.random.default_rng(7)
    x, y = rng.random(LARGE), rng.random(LARGE)
    x.flags.writeable = False
    return x, y


@pytest.mark.parametrize("formula, numpy", [
    ("(x * 2) + (x * 2)", lambda x, y: x * 2 + x * 2),
    ("x * 2 - x * 2 + y", lambda x, y: x * 2 - x * 2 + y),
    ("(x * 2 + y) * (x * 2 + y)", lambda x, y: (x * 2 + y) * (x * 2 + y)),
    ("sum(x * 2 + y) + sum(x * 2 + y)", lambda x, y: np.sum(x * 2 + y) + np.sum(x * 2 + y)),
    ("-x - -y", lambda x, y: -x - -y),
    ("x / (y - y)", lambda x, y: np.zeros_like(x)),
    ("mean(x * 3 - y / 2)", lambda x, y: np.mean(x * 3 - y / 2)),
    ("var(x * 3 - y / 2) + std(x - y)", lambda x, y: np.var(x * 3 - y / 2) + np.std(x - y)),
])
def test_repeated_chains_and_read_only_inputs(xy, formula, numpy):
    x, y = xy
    before = x.copy(), y.copy()
    assert same(solve(formula, x=x, y=y), numpy(x, y).tolist() if np.ndim(numpy(x, y)) else numpy(x, y))
    assert same(x, before[0]) and same(y, before[1])


@pytest.mark.parametrize("formula, variables", [
    # operands the chain does not take: the operators run one at a time
    ("x * 2 + c", {"c": np.ones((LARGE, 1))}),        # broadcasting
    ("x * 2 + t", {"t": np.full(LARGE, "a")}),        # text
    ("x * 2 + b", {"b": np.ones(LARGE, bool)}),       # bool array
    ("x * 2 + o", {"o": np.ones(LARGE, object)}),     # object array
    ("x * 2 + s", {"s": np.ones(2 * LARGE)[::2]}),    # a strided view
    ("x * 2 + f", {"f": np.asfortranarray(np.ones((2, LARGE // 2)))}),
    ("x * 2 + g", {"g": 10 ** 30}),                   # a host int beyond int64
    ("x * 2 + n", {"n": None}),
    ("x * 2 + missing", {}),
    ("i * 4611686018427387904 * 4 + missing", {"i": np.arange(LARGE)}),  # overflow before the lookup
    ("x * 2 + [1, 2]", {}),
])
def test_operands_outside_chains_give_the_operators_results_and_errors(xy, formula, variables):
    x, y = xy
    small = {k: (v[..., :4] if isinstance(v, np.ndarray) and v.ndim and v.shape[-1] >= 4 else v)
             for k, v in variables.items()}

    def outcome(env):
        try:
            return np.asarray(ENGINE.solve(formula, env)).tolist()
        except Exception as error:
            return type(error)

    large = outcome({"x": x, "y": y, **variables})
    # the same operators over arrays too small for chains
    reference = outcome({"x": x[:4], "y": y[:4], **small})
    if isinstance(reference, type):
        assert large is reference
    else:
        assert not isinstance(large, type)


def test_threads_solving_at_once_get_their_own_results():
    rng = np.random.default_rng(11)
    jobs = [(rng.random(200_000), rng.random(200_000)) for _ in range(6)]
    expected = [(np.sum(x * 2 + y), (x * 3 - y / 2).tolist()) for x, y in jobs]
    failures = []

    def work(k):
        x, y = jobs[k]
        for _ in range(5):
            total = solve("sum(x * 2 + y)", x=x, y=y)
            values = solve("x * 3 - y / 2", x=x, y=y)
            if total != expected[k][0] or values != expected[k][1]:
                failures.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


class Writer:
    """A host object whose operator writes into an array, as host code may."""

    def __init__(self, target):
        self.target = target

    def __mul__(self, other):
        self.target[:] = 0.0
        return other


class WritingMapping(dict):
    """A mapping whose lookup of `y` writes into `x`."""

    def __getitem__(self, name):
        if name == "y":
            super().__getitem__("x")[:] = 0.0
        return super().__getitem__(name)


def test_host_code_writing_into_an_input_runs_after_the_operations_before_it():
    rng = np.random.default_rng(5)
    x, y = rng.random(LARGE), rng.random(LARGE)
    expected = (x * 2 + y).tolist()
    written = x.copy()
    variables = {"x": written, "y": y, "o": Writer(written)}
    assert evaluate_expression("x * 2 + o * y", variables).tolist() == expected
    assert not written.any()
    written = x.copy()
    assert evaluate_expression("x * 2 + y", WritingMapping(x=written, y=y)).tolist() == expected


# ---- calls of element-wise functions inside chains ---------------------------------

CALLED = ["sqrt", "log", "exp", "abs", "log2", "log10", "cbrt", "round", "rint", "floor", "ceil", "fix", "square",
          "sign", "sum", "mean", "len", "cast_float"]


@st.composite
def call_chains(draw, depth=0):
    """A chain formula over x, y, i and numbers with calls of one argument."""
    roll = draw(st.integers(0, 5))
    if depth >= 3 or roll == 0:
        return draw(st.sampled_from(["x", "y", "i", "2", "0.5", "-3"]))
    if roll == 1:
        return f"{draw(st.sampled_from(CALLED))}({draw(call_chains(depth + 1))})"
    if roll == 2:
        return f"-({draw(call_chains(depth + 1))})"
    return f"({draw(call_chains(depth + 1))} {draw(st.sampled_from(sorted(BINARY)))} {draw(call_chains(depth + 1))})"


@st.composite
def call_inputs(draw):
    """x and y float64 (negatives, zeros, NaN and infinities where drawn), i int64."""
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    env = {"i": rng.integers(-5, 100, LARGE)}
    for name in "xy":
        a = rng.random(LARGE) * 10.0 ** draw(st.integers(-2, 3))
        special = draw(st.lists(st.sampled_from([np.nan, np.inf, -np.inf, 0.0, -0.0, -1.0]), max_size=3))
        a[rng.integers(0, LARGE, len(special))] = special
        env[name] = a if draw(st.booleans()) else np.repeat(a, 2)[::2]  # strided views are not recorded
    return env


def listed(result):
    """A result as solve gives it back."""
    return ENGINE.solve("r", {"r": result})


def outcome(call):
    try:
        result = call()
    except Exception as error:  # the order of errors is what is compared
        return type(error), str(error)
    return type(result), repr(result)


@settings(max_examples=150, deadline=None)
@given(call_inputs(), call_chains())
def test_calls_in_chains_give_what_calls_made_one_at_a_time_give(env, text):
    """solve reads its variables without host code, so chains record the
    calls; evaluate_expression reads a dict, so calls are made where they
    stand. Both give the same values and the same first error."""
    assume("(" in text)
    copies = {k: v.copy() for k, v in env.items()}
    with np.errstate(all="ignore"):
        assert outcome(lambda: ENGINE.solve(text, env)) == outcome(lambda: listed(evaluate_expression(text, env)))
    for k, v in env.items():
        assert same(v, copies[k])


@pytest.mark.parametrize("formula, numpy", [
    ("sqrt(x) * 2 + y", lambda x, y: np.sqrt(x) * 2 + y),
    ("sum(sqrt(x) * log(y + 1))", lambda x, y: np.sum(np.sqrt(x) * np.log(y + 1))),
    ("abs(x - y) / 2", lambda x, y: np.fabs(x - y) / 2),
    ("sqrt(sqrt(sqrt(x)))", lambda x, y: np.sqrt(np.sqrt(np.sqrt(x)))),
    ("mean(exp(-x)) + std(cbrt(y))", lambda x, y: np.mean(np.exp(-x)) + np.std(np.cbrt(y))),
])
def test_calls_in_chains_agree_with_numpy(xy, formula, numpy):
    x, y = xy
    want = numpy(x, y)
    got = solve(formula, x=x, y=y)
    # exp, log and cbrt are computed otherwise than numpy's vector routines
    np.testing.assert_allclose(got, want, rtol=1e-14, atol=0)
    assert type(got) is (list if np.ndim(want) else float)


NEGATIVE = np.linspace(-1.0, 1.0, LARGE)  # sqrt and log give NaN for some, which they make none


class Zeroing:
    """A host object whose operator writes into an array, as host code may."""

    def __init__(self, target):
        self.target = target

    def __mul__(self, other):
        self.target[:] = -1.0
        return other


@pytest.mark.parametrize("formula, variables, expected", [
    # a NaN from a recorded call: what follows sees none, as the call made alone gives
    ("sqrt(n) * 2 + missing", {}, (TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'")),
    ("sqrt(n) + missing", {}, (KeyError, str(KeyError("'Variable not found: 'missing'")))),
    ("nosuch(x) + sqrt(n)", {}, (KeyError, str(KeyError("Function not found: 'nosuch'")))),
    ("sqrt(n) + nosuch(x)", {}, (KeyError, str(KeyError("Function not found: 'nosuch'")))),
    ("sqrt(n) * i * 4611686018427387904 * 4", {"i": np.arange(LARGE)}, TypeError),
    ("sum(sqrt(n))", {}, float),
    ("sqrt(n)", {}, list),
    ("len(sqrt(n) + 1)", {}, TypeError),
    # calls the chain does not record
    ("sqrt(b) + x", {"b": np.ones(LARGE, bool)}, list),
    ("sqrt(t) + x", {"t": np.full(LARGE, "4")}, list),
    ("sqrt(o) + x", {"o": np.ones(LARGE, object)}, list),
    ("sqrt(s) * 2 + missing", {"s": np.array([1.0, -1.0])},  # too small for a chain: the same first error
     (TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'")),
])
def test_calls_in_chains_keep_the_order_of_results_and_errors(xy, formula, variables, expected):
    x, y = xy
    env = {"x": x, "y": y, "n": NEGATIVE, **variables}
    fused = outcome(lambda: ENGINE.solve(formula, env))
    plain = outcome(lambda: listed(evaluate_expression(formula, env)))
    assert fused == plain
    if isinstance(expected, tuple):
        assert fused == expected
    elif expected is not Exception:
        assert fused[0] is expected or issubclass(fused[0], expected)


def test_host_code_after_a_recorded_call_runs_after_it():
    import expression_testing as testing  # its variables are read without host code, and may be any object

    x = np.linspace(1.0, 2.0, LARGE)
    for formula in ("sqrt(x) + o * y", "sqrt(x) * 2 + o * y"):
        written = x.copy()
        got = testing.time_core_evaluate(formula, {"x": written, "y": x, "o": Zeroing(written)}, 1)[1]
        want = np.sqrt(x) * (2 if "2" in formula else 1) + x
        assert np.array_equal(got, want) and (written == -1.0).all()
