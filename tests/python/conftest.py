import ctypes
import functools
import inspect
import os
import subprocess
import sys
import textwrap
import threading
import time

import expression  # noqa: F401  (makes the engine's modules importable)
import numpy as np
import pytest

try:
    import expression_testing  # noqa: F401  (the tests' entry points into the engine)
except ImportError:
    pytest.exit("the tests need the module expression_testing: install with "
                "--config-settings=cmake.define.EXPR_TEST_MODULE=ON", returncode=4)
from hypothesis import settings
from lark import Token

# No time limits on examples (a loaded machine is no failure), and in CI the
# same examples on every run, so that a landing does not hang on luck. The
# test command also runs the property tests once under "explore": fresh random
# examples, more of them where a test sets no count of its own. A falsifying
# example it finds is kept as an @example of its test.
settings.register_profile("default", deadline=None, print_blob=True)
settings.register_profile("ci", deadline=None, print_blob=True, derandomize=True)
settings.register_profile("explore", deadline=None, print_blob=True, max_examples=200)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "default"))

# The share of its budgets (examples, and the seconds of the time-bounded
# checks) a run spends: the test command runs the suite whole once, and its
# other runs (Python 3.13, the sanitizer build, the fresh examples) at the
# share of the eight cores the budgets were set on that the machine has.
# Every test still runs in each, on fewer examples and seconds.
SHARE = float(os.environ.get("TEST_BUDGET_SHARE", "1"))


def pytest_collection_modifyitems(items):
    """Each property test's examples, its own count or the profile's, taken at SHARE."""
    if SHARE >= 1:
        return
    done = set()
    for item in items:
        # @given's test reads its settings from itself when it runs; a wrapper
        # (at_every_vector_width) carries a copy, so each one down the chain is set.
        test = getattr(item, "obj", None)
        while test is not None and id(test) not in done:
            done.add(id(test))
            own = getattr(test, "_hypothesis_internal_use_settings", None)
            if own is not None:
                test._hypothesis_internal_use_settings = settings(
                    own, max_examples=max(10, round(own.max_examples * SHARE)))
            test = getattr(test, "__wrapped__", None)


VECTOR_WIDTHS = expression_testing.vector_widths()


def at_every_vector_width(test):
    """The test run once at each vector width this processor has (the
    engine's loops are built per width, and would otherwise run only at the
    widest). Put it above @given and @pytest.mark.parametrize."""

    @functools.wraps(test)
    def run(vector_width, *args, **kwargs):
        return expression_testing.at_vector_width(vector_width, test, *args, **kwargs)

    signature = inspect.signature(test)
    run.__signature__ = signature.replace(parameters=[
        inspect.Parameter("vector_width", inspect.Parameter.POSITIONAL_OR_KEYWORD), *signature.parameters.values()])
    return pytest.mark.parametrize("vector_width", VECTOR_WIDTHS)(run)


# The MemoryError of the claim on what one formula may hold beyond its inputs
# (its figure grows with the caller's data).
CLAIM = r"the formula would hold more than \d+ bytes beyond its inputs"


def run_fresh(code):
    """The output of `code` run by a fresh interpreter, which must succeed."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def compact(node):
    """A tree as alias(children), tokens as their text."""
    if isinstance(node, Token):
        return node.value
    return f"{node.data}({', '.join(compact(child) for child in node.children)})"


@pytest.fixture(scope="session")
def lark_parser():
    from lark import Lark
    from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

    return Lark(EXPRESSION_GRAMMAR, parser="lalr")


class LogRecorder:
    """Stands in for a module logger and keeps what is logged."""

    def __init__(self):
        self.warnings = []
        self.deprecations = []

    def warning(self, text):
        self.warnings.append(text)

    def deprecated(self, text):
        self.deprecations.append(text)


@pytest.fixture
def recorder(monkeypatch):
    """The registry module's logger, replaced by a LogRecorder."""
    from quorvel.sdk.engines.expression.functions import base

    recorder = LogRecorder()
    monkeypatch.setattr(base, "log", recorder)
    return recorder


@pytest.fixture
def holidays(monkeypatch):
    """Installs get_holidays answering the native holidays plus `added` days."""
    from quorvel.core.datetime import calendar as holiday_calendar

    native = holiday_calendar.get_holidays

    def install(*added):
        def get_holidays(code, years=None):
            found = native(code, years)
            found.update({day: "test" for day in added if day.year in years})
            return found
        monkeypatch.setattr(holiday_calendar, "get_holidays", get_holidays)
    return install


def objects(*items):
    """An object array holding exactly `items`, sequences included."""
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def check(result, expected):
    """Value, Python type and, for arrays, numpy's element type."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray) and result.dtype == expected.dtype
        assert result.tolist() == expected.tolist()
    else:
        assert type(result) is type(expected) and result == expected


def run(function, args, expected, *, message_prefix=False):
    """Calls `function`; `expected` is a value, or (exception class, message)."""
    if isinstance(expected, tuple) and expected and isinstance(expected[0], type):
        kind, message = expected
        with pytest.raises(kind) as error:
            function(*args)
        if message is not None:
            text = str(error.value)
            assert text.startswith(message) if message_prefix else text == message
    else:
        check(function(*args), expected)


SMALL_STACK = 512 * 1024


def on_small_stack(action):
    """action() in a thread whose stack is 512 KiB: its value, or its exception raised here."""
    outcome = {}

    def target():
        try:
            outcome["value"] = action()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    previous = threading.stack_size(SMALL_STACK)
    try:
        thread = threading.Thread(target=target)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


@pytest.fixture(params=["main thread", "small stack"])
def on_stack(request):
    """Runs an action in the main thread, or in a thread with a small stack."""
    return (lambda action: action()) if request.param == "main thread" else on_small_stack


def outcome(f):
    """f()'s result (its type, or dtype and shape, and items), or its error's type and text: what two roads
    to one value must agree on."""
    try:
        result = f()
    except Exception as error:  # noqa: BLE001 - the same failure either way
        return type(error), str(error)
    if isinstance(result, np.ndarray):
        return result.dtype, result.shape, repr(result.tolist())
    return type(result), repr(result)


# Under the sanitizer's runtime numpy's own copies write a byte at a time
# (its memcpy stands in for the C library's), so an element may be caught
# half written, and calls are slower: there a race asks only that the calls
# end well, which the sanitizer watches.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def assert_held(answers, wrong, least):
    """Over more than `least` answers, none wrong; under the sanitizer, some."""
    if SANITIZED:
        assert answers
    else:
        assert len(answers) > least and not wrong, f"{len(wrong)} of {len(answers)} answers: {wrong[:1]!r:.300}"


def copy_unlocked(target, source):
    """source's bytes copied into target's memory by the C library's memmove:
    a ctypes call gives the host lock up for its whole length, so the copy
    runs on while a routine holds the lock (as C code writing a caller's
    buffer does), where np.copyto's copies meet only routines that give the
    lock up themselves."""
    assert target.flags.c_contiguous and source.flags.c_contiguous and target.nbytes == source.nbytes
    ctypes.memmove(target.ctypes.data, source.ctypes.data, source.nbytes)


# The writers a race copies states with, each for its share of the time.
COPIES = (np.copyto, copy_unlocked)


def answers_while(call, write, seconds, caught=Exception, least=20):
    """call() over and over for `seconds` (at the run's SHARE), and on until
    there are more than `least` answers (one, under the sanitizer: see
    assert_held), while another thread runs write(copy) over and over, where
    copy(target, source) is np.copyto for the first half of the time and
    copy_unlocked after (a writer that copies other than typed states, as an
    object column's items, may use neither); the answers (or the errors of
    `caught` raised). A slow machine makes fewer calls in the time, never too
    few to tell."""
    done = threading.Event()
    halfway = time.monotonic() + seconds * SHARE / 2

    def writer():
        while not done.is_set():
            write(COPIES[time.monotonic() >= halfway])

    thread = threading.Thread(target=writer)
    thread.start()
    answers = []
    try:
        end = time.monotonic() + seconds * SHARE
        enough = 1 if SANITIZED else least + 1
        while time.monotonic() < end or len(answers) < enough:
            try:
                answers.append(call())
            except caught as error:  # noqa: BLE001 - the test tells which errors are answers
                answers.append(error)
    finally:
        done.set()
        thread.join()
    return answers
