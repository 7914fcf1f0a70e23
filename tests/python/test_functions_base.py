"""The registry module: function table, argument-count check, vectorize,
native library functions, casts and the module logger."""

import datetime
import decimal
import inspect
import subprocess
import sys
import unicodedata

import numpy as np
import pandas as pd
import pytest
import expression_testing as testing
from expression import Expression
from conftest import LogRecorder, run_fresh
from quorvel.core.datetime import Date, DateTime
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.interpreter import evaluate_expression
from quorvel.sdk.engines.helpers.transform import to_int

MISSING_VALUE = "missing 1 required positional argument: 'value'"


# --- The module and the table ---------------------------------------------------------

def test_module_names_and_table_identity():
    for name in ("functools", "importlib", "inspect", "pkgutil", "Callable", "Any", "np", "Date", "DateTime",
                 "DEFAULT_DATE_FORMAT_LEN", "DEFAULT_DATE_TIME_FORMAT_LEN", "Logger", "to_int", "log",
                 "_check_arguments", "vectorize", "float_vectorize", "string_vectorize", "cast_np_array",
                 "cast_date", "cast_int", "cast_string", "get_functions", "get_names"):
        assert hasattr(base, name), name
    assert base.log.name == "quorvel.sdk.engines.expression.functions.base"
    table = base.get_functions()
    assert type(table) is dict and table is base.get_functions()
    names = base.get_names()
    assert type(names) is list and names is base.get_names()
    assert names == list(table) and len(set(names)) == len(names)
    assert all(callable(f) for f in table.values())


def test_importing_base_imports_no_function_module():
    code = ("import sys, expression\n"
            "import quorvel.sdk.engines.expression.functions.base as base\n"
            "prefix = 'quorvel.sdk.engines.expression.functions.'\n"
            "print(sorted(m for m in sys.modules if m.startswith(prefix)))\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['quorvel.sdk.engines.expression.functions.base']"


# --- Registry order, aliases, duplicates (a registry of test modules) -----------------

def test_registry_orders_modules_then_names_and_skips_private_modules():
    # Modules zeta, _private, alpha, base_extra, beta, basement, registered out of order.
    table = testing.test_registry("order")
    assert list(table) == ["all", "shift", "abs", "shift_", "zeta_a", "zeta_b"]
    assert table["shift_"] is table["shift"]
    assert table["all"] is not table["abs"]


def test_registry_refuses_duplicate_names():
    for _ in range(2):  # nothing is kept from a failed build
        with pytest.raises(ValueError) as error:
            testing.test_registry("duplicate")
        assert str(error.value) == "Duplicate function name: all."


# --- The argument-count check and vectorize: Python functions and native ones ---------
# The example functions return what they received: (named..., extra positional,
# extra keywords as pairs).

def constant():
    return ((), ())


def label(a):
    return (a, (), ())


def pair(a, b=None):
    return (a, b, (), ())


def collect(*args):
    return (args, ())


def options(**kwargs):
    return ((), tuple(kwargs.items()))


def mixed(a, b=None, *args, **kwargs):
    return (a, b, args, tuple(kwargs.items()))


def spread(*args, **kwargs):
    return (args, tuple(kwargs.items()))


def func_times(x, factor=2):
    return x * factor


PYTHON_EXAMPLES = {f.__name__: base.vectorize(f) for f in (constant, label, pair, collect, options, mixed, spread)}
PYTHON_EXAMPLES["times"] = base.vectorize(func_times)


@pytest.fixture(params=["python", "native"])
def examples(request):
    return PYTHON_EXAMPLES if request.param == "python" else testing.test_registry("examples")


def count(name, takes, given):
    return TypeError, f"{name} takes {takes} arguments but {given} was given."


@pytest.mark.parametrize("name, args, kwargs, expected", [
    ("constant", (), {}, (TypeError, MISSING_VALUE)),
    ("constant", (1,), {}, count("constant", 0, 1)),
    ("label", (1,), {}, (1, (), ())),
    ("label", (), {"a": 1}, (TypeError, MISSING_VALUE)),
    ("label", (), {"a": 1, "b": 1}, (TypeError, MISSING_VALUE)),
    ("label", (1, 1), {}, count("label", 1, 2)),
    ("label", (1,), {"b": 1}, count("label", 1, 2)),
    ("pair", (1,), {}, (1, None, (), ())),
    ("pair", (1, 2), {}, (1, 2, (), ())),
    ("pair", (1,), {"b": 2}, (1, 2, (), ())),
    ("pair", (), {}, (TypeError, MISSING_VALUE)),
    ("pair", (), {"a": 1, "b": 2}, (TypeError, MISSING_VALUE)),
    ("pair", (), {"a": 1, "b": 2, "c": 3}, (TypeError, MISSING_VALUE)),
    ("pair", (1, 2, 3), {}, count("pair", 2, 3)),
    ("pair", (1,), {"b": 2, "c": 3}, count("pair", 2, 3)),
    ("collect", (), {}, (TypeError, MISSING_VALUE)),
    ("collect", (), {"a": 1}, (TypeError, MISSING_VALUE)),
    ("collect", (1,), {}, ((1,), ())),
    ("collect", (1, 2), {}, ((1, 2), ())),
    ("collect", (1,), {"b": 2}, (TypeError, "collect got an unexpected keyword argument.")),
    ("options", (), {}, (TypeError, MISSING_VALUE)),
    ("options", (), {"a": 1}, (TypeError, MISSING_VALUE)),
    ("options", (), {"a": 1, "b": 2}, (TypeError, MISSING_VALUE)),
    ("options", (1,), {}, count("options", 0, 1)),
    ("options", (1,), {"b": 2}, count("options", 0, 1)),  # the positional count, not 2
    ("mixed", (1,), {}, (1, None, (), ())),
    ("mixed", (1, 2), {}, (1, 2, (), ())),
    ("mixed", (1, 2, 3), {}, (1, 2, (3,), ())),
    ("mixed", (1, 2, 3), {"d": 4}, (1, 2, (3,), (("d", 4),))),
    ("mixed", (1, 2), {"c": 3, "d": 4}, (1, 2, (), (("c", 3), ("d", 4)))),
    ("mixed", (1,), {"b": 2, "c": 3, "d": 4}, (1, 2, (), (("c", 3), ("d", 4)))),
    ("mixed", (), {}, (TypeError, MISSING_VALUE)),
    ("mixed", (), {"a": 1, "b": 2, "c": 3, "d": 4}, (TypeError, MISSING_VALUE)),
    ("spread", (1,), {}, ((1,), ())),
    ("spread", (1, 2), {}, ((1, 2), ())),
    ("spread", (1,), {"b": 2}, ((1,), (("b", 2),))),
    ("spread", (), {}, (TypeError, MISSING_VALUE)),
    ("spread", (), {"a": 1, "b": 2}, (TypeError, MISSING_VALUE)),
    ("times", (3,), {}, 6),
    ("times", (), {"value": 5}, 10),
    ("times", ([1, 2],), {}, (ValueError, "Input value must be a a NumPy array.")),
    ("times", ([],), {}, (ValueError, "Input value must be a a NumPy array.")),
    # The count is checked before the list is refused.
    ("times", ([1], 2, 3), {}, count("func_times", 2, 3)),
])
def test_wrapped_example_functions(examples, name, args, kwargs, expected):
    function = examples[name]
    if isinstance(expected, tuple) and expected and isinstance(expected[0], type):
        kind, message = expected
        with pytest.raises(kind) as error:
            function(*args, **kwargs)
        if message == MISSING_VALUE:
            assert message in str(error.value)
        else:
            assert str(error.value) == message
    else:
        assert function(*args, **kwargs) == expected


@pytest.mark.parametrize("value, expected", [
    (np.array([1, 2, 3]), np.array([3, 6, 9])),
    (np.array([1.5, 2.0]), np.array([4.5, 6.0])),
    (np.array([True, False]), np.array([3, 0])),
    (np.array([], dtype=np.int64), np.array([], dtype=np.float64)),
    (np.array(["ab", "c"]), np.array(["ababab", "ccc"])),
    (np.array([[1, 2], [3, 4]]), np.array([[3, 6], [9, 12]])),
])
def test_vectorize_maps_arrays_with_numpy_element_types(examples, value, expected):
    result = examples["times"](value, factor=3)
    assert isinstance(result, np.ndarray) and result.dtype == expected.dtype
    np.testing.assert_array_equal(result, expected)


def test_vectorize_scalars_pass_through(examples):
    times = examples["times"]
    result = times(np.float64(1.5))
    assert type(result) is np.float64 and result == 3.0
    assert examples["label"]((1, 2)) == ((1, 2), (), ())  # a tuple is one value
    with pytest.raises(TypeError, match="0-d"):
        times(np.array(5))


def test_vectorize_reports_the_definition_name():
    def func_exists(value):
        return value is not None

    wrapped = base.vectorize(func_exists)
    wrapped.__name__ = "exists"
    with pytest.raises(TypeError) as error:
        wrapped(1, 2)
    assert str(error.value) == "func_exists takes 1 arguments but 2 was given."


def test_vectorize_wrapper_shape():
    wrapper = PYTHON_EXAMPLES["pair"]
    assert inspect.isfunction(wrapper)
    assert wrapper.__name__ == "wrapper" and wrapper.__qualname__ == "vectorize.<locals>.wrapper"
    assert [cell.cell_contents for cell in wrapper.__closure__] == [pair]
    assert list(inspect.signature(wrapper).parameters) == ["value", "args", "kwargs"]


def test_vectorize_per_element_calls_stop_at_the_first_failure():
    seen = []

    def scalar(x):
        seen.append(x)
        if x == 2:
            raise KeyError("two")
        return x

    with pytest.raises(KeyError):
        base.vectorize(scalar)(np.array([1, 2, 3]))
    assert seen == [1, 2]


def test_vectorize_mixed_results_give_object_arrays_and_rows_arrive_whole():
    halve = base.vectorize(lambda x: None if x % 2 else x / 2)
    result = halve(np.array([1, 2, 3, 4]))
    assert result.dtype == object and list(result) == [None, 1.0, None, 2.0]

    rows = []
    total = base.vectorize(lambda row: rows.append(row) or int(row.sum()))
    result = total(np.array([[1, 2], [3, 4], [5, 6]]))
    assert result.tolist() == [3, 7, 11] and result.dtype == np.int64
    assert all(isinstance(r, np.ndarray) and r.shape == (2,) for r in rows)


def test_vectorize_of_a_wrapper_maps_both_axes():
    inner = base.vectorize(func_times)
    outer = base.vectorize(inner)
    np.testing.assert_array_equal(outer(np.array([[1, 2], [3, 4]])), [[2, 4], [6, 8]])
    with pytest.raises(TypeError) as error:
        outer(np.array([1]), 2, 3)
    assert str(error.value) == "func_times takes 2 arguments but 3 was given."


def test_check_arguments_edges():
    with pytest.raises(IndexError):
        base._check_arguments()
    assert base._check_arguments(pair, 1, b=2) is None

    def array_default(a, b=np.array([1, 2])):
        return a

    # A default that compares element-wise does not break the check.
    assert base.vectorize(array_default)(1) == 1
    with pytest.raises(AttributeError):
        base.vectorize(len)("abc")  # no code object


# --- Native library functions -----------------------------------------------------------

def test_native_function_object():
    table = testing.test_registry("examples")
    times = table["times"]
    assert repr(times) == "func_times" and times.__name__ == "func_times"
    assert isinstance(times, _native.library_function)
    assert table is not testing.test_registry("examples")
    assert times is testing.test_registry("examples")["times"]
    with pytest.raises(TypeError):
        _native.library_function()


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "func_direct() missing 1 required positional argument: 'a'"),
    ((1, 2, 3), {}, "func_direct() takes from 1 to 2 positional arguments but 3 were given"),
    ((1,), {"c": 3}, "func_direct() got an unexpected keyword argument 'c'"),
    ((1,), {"a": 3}, "func_direct() got multiple values for argument 'a'"),
])
def test_native_function_without_vectorize_reports_python_texts(args, kwargs, message):
    direct = testing.test_registry("examples")["direct"]
    with pytest.raises(TypeError) as error:
        direct(*args, **kwargs)
    assert str(error.value) == message


def test_native_function_keeps_host_sequences_apart():
    direct = testing.test_registry("examples")["direct"]
    assert direct([1, [2, 3]], b=(4, "x")) == ([1, [2, 3]], (4, "x"), (), ())


# --- Casts ------------------------------------------------------------------------------

def test_cast_np_array():
    array = np.array([1.5])
    assert base.cast_np_array(array) is array
    for value, expected in [(None, np.array([])), ([], np.array([])), (1, np.array([1])), ("ab", np.array(["ab"])),
                            ([1, 2, 3], np.array([1, 2, 3])), ((1, 2), np.array([(1, 2)])),
                            ([1, 2.5, True], np.array([1, 2.5, True])), ([1, "a"], np.array([1, "a"])),
                            ([[1, 2], [3, 4]], np.array([[1, 2], [3, 4]])), ({"a": 1}, np.array([{"a": 1}])),
                            (((1, 2), (3, 4)), np.array([((1, 2), (3, 4))])),
                            ([[[1], [2]], [[3], [4]]], np.array([[[1], [2]], [[3], [4]]])),
                            (Date(2023, 7, 4), np.array([Date(2023, 7, 4)]))]:
        result = base.cast_np_array(value)
        assert result.dtype == expected.dtype and result.shape == expected.shape, value
        assert result.tolist() == expected.tolist()
    with pytest.raises(ValueError, match="inhomogeneous"):
        base.cast_np_array([[1, 2], [3]])


F = base.get_functions()
WARNING = "Datetime to_date forced to default: {}, {} -> {}, {}"




@pytest.mark.parametrize("value, default, logged", [
    (None, None, WARNING.format("None", "<class 'NoneType'>", "None", "<class 'NoneType'>")),
    (141212, None, WARNING.format("141212", "<class 'int'>", "None", "<class 'NoneType'>")),
    (141212, 1, WARNING.format("141212", "<class 'int'>", "1", "<class 'int'>")),
    ("invalid", None, WARNING.format("invalid", "<class 'str'>", "None", "<class 'NoneType'>")),
    ("2023-07-04", None, WARNING.format("2023-07-04", "<class 'str'>", "None", "<class 'NoneType'>")),
    ("20231515", None, WARNING.format("20231515", "<class 'str'>", "None", "<class 'NoneType'>")),
    ("2023071", "x", WARNING.format("2023071", "<class 'str'>", "x", "<class 'str'>")),
    ([20230704], None, WARNING.format("[20230704]", "<class 'list'>", "None", "<class 'NoneType'>")),
    (np.float64(1.5), None, WARNING.format("1.5", "<class 'numpy.float64'>", "None", "<class 'NoneType'>")),
    ("a\nb\x1b" + "x" * 5, None, WARNING.format("a\\nb\\x1bxxxxx", "<class 'str'>", "None", "<class 'NoneType'>")),
    (datetime.date(2023, 1, 2), None, WARNING.format("2023-01-02", "<class 'datetime.date'>", "None", "<class 'NoneType'>")),
    (decimal.Decimal(1), None, WARNING.format("1", "<class 'decimal.Decimal'>", "None", "<class 'NoneType'>")),
])
def test_cast_date_falls_back_to_the_default_with_one_warning(recorder, value, default, logged):
    assert base.cast_date(value, default) is default
    assert recorder.warnings == [logged]


def test_cast_date_cuts_long_values_in_the_warning(recorder):
    base.cast_date("9" * 100_000)
    (text,) = recorder.warnings
    assert len(text) < 1000


@pytest.mark.parametrize("value, only_date, expected", [
    ("20230704", False, Date(2023, 7, 4)),
    ("20230704", True, Date(2023, 7, 4)),
    ("20230704 01:02:03", False, DateTime(2023, 7, 4, 1, 2, 3)),
    ("20230704 01:02:03", True, Date(2023, 7, 4)),
    (DateTime(2023, 7, 4, 1, 2, 3), True, Date(2023, 7, 4)),
])
def test_cast_date_reads_dates(recorder, value, only_date, expected):
    result = base.cast_date(value, only_date=only_date)
    assert type(result) is type(expected) and result == expected
    assert recorder.warnings == []


def test_cast_date_returns_date_values_themselves(recorder):
    for value in (Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3), DateTime.now(tzinfo="America/New_York")):
        assert base.cast_date(value) is value
    day = Date(2023, 7, 4)
    assert base.cast_date(day, None, True) is day
    assert recorder.warnings == []


# --- Zero-dimensional arrays among the per-element results --------------------------
# A direct call keeps a 0-d array an array, and a default passes through the
# cast unchanged: numpy's array of the per-element results reads it as a
# scalar of its element type (an object result keeps the 0-d arrays).

ZERO_D = {
    "int64": np.array(5), "uint64": np.array(7, dtype=np.uint64), "float64": np.array(2.5),
    "bool": np.array(True), "text": np.array("ab"), "text-nul": np.array("a\x00"), "object": np.array(None, dtype=object),
}
# Each road with what it calls for each item along the first axis: vectorize
# calls the cast itself (a row is a value it cannot read), apply the table's
# vectorized function (which maps a row in turn).
GATHERING_ROADS = {
    "cast_date": (lambda values, default: F["cast_date"](values, default), base.cast_date),
    "apply": (lambda values, default: F["apply"](values, "cast_date", default), F["cast_date"]),
}


@pytest.mark.parametrize("road", GATHERING_ROADS.values(), ids=GATHERING_ROADS.keys())
@pytest.mark.parametrize("default", ZERO_D.values(), ids=ZERO_D.keys())
@pytest.mark.parametrize("values", [
    np.array([1, 2]), np.array([1, 2], dtype=np.uint8)[::-1], np.array(["20240131", "x", "20240201"]),
    pd.Series(["x", None, "20240131"], dtype=object).to_numpy(), np.array([[1, 2], [3, 4]]),
    np.array([], dtype=np.int64),
], ids=["int64", "uint8-reversed", "texts", "pandas-object", "rows", "empty"])
def test_per_element_0d_results_gather_as_numpy_gathers_them(recorder, road, values, default):
    call, per_element = road
    expected = np.array([per_element(item, default) for item in values])
    result = call(values, default)
    assert result.dtype == expected.dtype and result.shape == expected.shape
    for got, want in zip(result.ravel().tolist(), expected.ravel().tolist()):
        assert type(got) is type(want)
        if isinstance(want, np.ndarray):
            assert got.dtype == want.dtype and got.tolist() == want.tolist()
        else:
            assert got == want


@pytest.mark.parametrize("road", GATHERING_ROADS.values(), ids=GATHERING_ROADS.keys())
@pytest.mark.parametrize("values", [np.array([1, 2]), np.array(["20240101", "x"])])
@pytest.mark.parametrize("default", [np.datetime64("2024-01-31", "D"), np.datetime64("2024-01-31T10:30", "s")])
def test_a_0d_datetime64_default_stands_for_its_date(recorder, road, values, default):
    # The engine reads datetime64 as its dates: a 0-d one gives what its
    # scalar gives (where numpy would keep a datetime64 array).
    call, _ = road
    expected = call(values, default)
    result = call(values, np.array(default))
    assert result.dtype == expected.dtype == object and result.tolist() == expected.tolist()


def test_cast_date_with_0d_defaults(recorder):
    result = F["cast_date"](np.array([1, 2]), np.array(5))
    assert result.dtype == np.int64 and result.tolist() == [5, 5]
    result = F["cast_date"](np.array([1, 2]), np.array(np.datetime64("2024-01-31", "D")))
    assert result.tolist() == [Date(2024, 1, 31)] * 2
    # A 0-d array given as the value is not iterated, as numpy's iteration refuses it.
    with pytest.raises(TypeError, match="0-d"):
        F["cast_date"](np.array(5), np.array(5))
    # A formula's variable is read as its element; solve's validation refuses it first.
    assert evaluate_expression("cast_date(x, d)", {"x": np.array([1, 2]), "d": np.array(5)}).tolist() == [5, 5]
    with pytest.raises(TypeError, match="0-d"):
        Expression().solve("cast_date(x, d)", {"x": [1, 2], "d": np.array(5)})


def test_cast_date_logs_through_the_standard_logger_by_default(caplog):
    with caplog.at_level("WARNING", logger=base.log.name):
        base.cast_date(None)
    assert [r.getMessage() for r in caplog.records] == [
        WARNING.format("None", "<class 'NoneType'>", "None", "<class 'NoneType'>")]


def test_a_logger_that_runs_out_of_memory_on_first_use_logs_next_time():
    """The module logger makes the names it calls through on first use. Each
    child process fails one allocation more into its first warning, until
    the warning gets through: after a MemoryError the next warning is
    logged, never a crash on a name left unmade."""
    pytest.importorskip("_testcapi")
    outcomes = run_fresh("""
        import os, _testcapi
        from quorvel.sdk.engines.expression.functions import base

        class Recorder:
            def __init__(self):
                self.warnings = []
            def warning(self, text):
                self.warnings.append(text)

        base.log = Recorder()
        outcomes = []
        for k in range(1000):
            pid = os.fork()
            if pid == 0:
                _testcapi.set_nomemory(k, k + 1)
                try:
                    base.cast_date(None)
                    failed = False
                except MemoryError:
                    failed = True
                finally:
                    _testcapi.remove_mem_hooks()
                base.cast_date(None)
                os._exit(len(base.log.warnings) if failed else 9)
            status = os.waitpid(pid, 0)[1]
            outcomes.append(os.waitstatus_to_exitcode(status))
            if outcomes[-1] == 9:
                break
        print(*outcomes)
    """)
    outcomes = [int(code) for code in outcomes.split()]
    assert outcomes[-1] == 9 and set(outcomes[:-1]) == {1}, outcomes


def test_log_replacements_take_effect_at_once(monkeypatch, caplog):
    first, second = LogRecorder(), LogRecorder()
    monkeypatch.setattr(base, "log", first)
    base.cast_date(None)
    monkeypatch.setattr(base, "log", second)
    base.cast_date(1)
    assert len(first.warnings) == 1 and len(second.warnings) == 1
    # Replacing a method of the original logger counts too.
    monkeypatch.undo()
    seen = []
    monkeypatch.setattr(base.log, "warning", seen.append)
    base.cast_date(2)
    assert seen == [WARNING.format("2", "<class 'int'>", "None", "<class 'NoneType'>")]


def test_a_failing_logger_propagates(monkeypatch):
    class Broken:
        def warning(self, text):
            raise RuntimeError("log is down")

    monkeypatch.setattr(base, "log", Broken())
    with pytest.raises(RuntimeError, match="log is down"):
        base.cast_date(None)


@pytest.mark.parametrize("value, default, expected", [
    (10.5, None, 10), (-10.5, None, -10), (1.0, None, 1), (7, None, 7), ("1", None, 1),
    ("invalid", None, None), (None, None, None), (None, 3, 3), (np.array(["invalid"]), 5, 5),
    (np.array([3.9]), None, 3), (float("nan"), -1, -1), (float("inf"), -1, -1), (True, None, 1),
    (2 ** 70, None, 2 ** 70), (1e20, None, 10 ** 20), (" 12 ", None, 12), ("1_000", None, 1000),
])
def test_cast_int(value, default, expected):
    result = base.cast_int(value, default)
    assert result == expected and type(result) is type(expected)


def test_cast_int_default_is_the_given_object():
    default = object()
    assert base.cast_int("x", default) is default
    assert base.cast_int("x", default=default) is default


@pytest.mark.parametrize("value, default, expected", [
    (None, None, None), (None, "batata", "batata"), (1, None, "1"), (3.14, None, "3.14"), ("abc", None, "abc"),
    ("", "x", ""), (True, None, "True"), (np.float64(0.1), None, "0.1"), (1e16, None, "1e+16"),
    ([1, 2.5, "a", None], None, "[1, 2.5, 'a', None]"), ((1,), None, "(1,)"),
    (np.array([1, 2, 3]), None, "[1 2 3]"), (Date(2023, 7, 4), None, str(Date(2023, 7, 4))),
])
def test_cast_string(value, default, expected):
    assert base.cast_string(value, default) == expected


# --- The casts against the platform's and Python's own conversions ------------------------

from hypothesis import assume, example, given, strategies as st  # noqa: E402

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=12), st.integers(-10 ** 30, 10 ** 30).map(str), st.floats(allow_nan=False).map(str),
)


@given(scalars)
@example("0\x1f")
@example("\xa0 7\u3000")
def test_cast_int_agrees_with_to_int(value):
    assert base.cast_int(value, "default") == to_int(value, default="default")


def assigned_here(value):
    """Whether every character of the value's text is assigned in this
    interpreter's Unicode database: repr's escaping of newer characters
    follows the engine's newer tables (as Python 3.14's do)."""
    if isinstance(value, (list, tuple)):
        return all(assigned_here(item) for item in value)
    return not isinstance(value, str) or all(unicodedata.category(c) != "Cn" for c in value)


@given(st.one_of(scalars, st.lists(scalars, max_size=4), st.tuples(scalars, scalars)))
def test_cast_string_agrees_with_str(value):
    assume(assigned_here(value))
    assert base.cast_string(value) == (None if value is None else str(value))
