"""The function modules as Python modules: the names they hold, the platform
helpers they import, their documentation texts and signatures."""

import datetime
import inspect
import subprocess
import sys
import textwrap
from zoneinfo import ZoneInfo

import numpy as np
import pytest
from hypothesis import example, given
from hypothesis import strategies as st
from quorvel.sdk.engines import cryptography
from quorvel.sdk.engines.expression.functions import base
from quorvel.sdk.engines.expression.functions import date as d
from quorvel.sdk.engines.expression.functions import list as lst
from quorvel.sdk.engines.expression.functions import logic as lg
from quorvel.sdk.engines.expression.functions import math as m
from quorvel.sdk.engines.expression.functions import miscellaneous as misc
from quorvel.sdk.engines.expression.functions import string as s

from conftest import LogRecorder


@pytest.fixture
def log(monkeypatch):
    """The miscellaneous module's logger, quiet: the retired functions log."""
    recorder = LogRecorder()
    monkeypatch.setattr(misc, "log", recorder)
    return recorder


@pytest.mark.parametrize("module, names", [
    (m, "float_vectorize cast_int np Any annualize float_equals scale vol_to_var vol_to_cvar var_to_vol log"),
    (lst, "np_sort np_unique cast_np_array float_vectorize string_vectorize get_functions np Any Callable"),
    (s, "string_vectorize cast_string cast_int cast_np_array vectorize log"),
    (d, "Date DateTime timedelta DEFAULT_DATE_FORMAT np cast_date cast_int cast_np_array cast_string vectorize log"),
    (misc, "CNPJ is_valid_isin format_property np_unique vectorize np math string OrderedDict Any log"),
    (lg, "vectorize within_in"),
])
def test_modules_hold_the_names_they_import(module, names):
    missing = [name for name in names.split() if not hasattr(module, name)]
    assert missing == []


def test_imported_names_are_the_helpers_themselves():
    from quorvel.sdk.brutils.cnpj import CNPJ
    from quorvel.sdk.engines.expression.interpreter import within_in
    from quorvel.sdk.engines.helpers import algorithms, formater, mathematical
    from quorvel.utils import is_valid_isin

    assert m.annualize is mathematical.annualize and m.np is np
    assert lst.np_sort is algorithms.np_sort and misc.np_unique is algorithms.np_unique
    assert misc.format_property is formater.format_property and misc.CNPJ is CNPJ
    assert misc.is_valid_isin is is_valid_isin and lg.within_in is within_in
    assert misc.math is m and misc.string is s and lst.get_functions is base.get_functions
    # No imported helper is a formula name.
    assert {"float_equals", "np_sort", "CNPJ", "format_property", "within_in"}.isdisjoint(base.get_functions())


@pytest.mark.parametrize("call, expected", [
    (lambda h: h.annualize(10.0), 10.0 * np.sqrt(252.0 / 5.0)),
    (lambda h: h.annualize(np.array([5.0]), 1.0, 252.0)[0], 5.0 * np.sqrt(252.0)),
    (lambda h: h.scale(np.array([1.0, -2.0, 4.0])).tolist(), [0.0, -1.0, 1.0]),
    (lambda h: h.float_equals(0.1 + 0.2, 0.3), True),
    (lambda h: h.float_equals(1.0, 1.1), False),
    (lambda h: round(float(h.vol_to_var(1.0, "0.95")), 6), -1.644854),
    (lambda h: round(float(h.var_to_vol(h.vol_to_var(2.0, "0.99"), "0.99")), 12), 2.0),
])
def test_mathematical_helpers(call, expected):
    from quorvel.sdk.engines.helpers import mathematical

    assert call(mathematical) == expected


def test_algorithm_formatter_and_registry_number_helpers():
    from quorvel.sdk.brutils.cnpj import CNPJ
    from quorvel.sdk.engines.helpers.algorithms import np_sort, np_unique
    from quorvel.sdk.engines.helpers.formater import format_property
    from quorvel.utils import is_valid_isin

    assert np_sort(np.array([2.0, np.nan, 1.0]), order="desc", na_position="first").tolist()[1:] == [2.0, 1.0]
    assert np_unique(np.array([1, 1.0, True, 2], dtype=object)).tolist() == [1, 2]
    assert format_property(1234.5, "N2") == {"value": "1,234.50", "format": "N2"}
    assert CNPJ("11.222.333/0001-81").sanitize() == "11222333000181"
    assert CNPJ("11222333000181").is_valid(check_dv=True) and not CNPJ("11222333000182").is_valid(check_dv=True)
    assert CNPJ("K7M2P9R4T6W835").format() == "K7.M2P.9R4/T6W8-35"
    assert CNPJ("word").normalize(errors="coerce") is None
    drawn = CNPJ.generate_random(True)
    assert CNPJ(str(drawn)).is_valid(check_dv=True) and len(str(drawn)) == 14
    assert is_valid_isin("US0378331005") and not is_valid_isin("US0378331006")
    assert is_valid_isin("US0378331006", check_digit=False)


def _names():
    return list(base.get_functions())


@pytest.mark.parametrize("name", _names())
def test_every_function_has_a_signature_with_its_parameters(name):
    function = base.get_functions()[name]
    signature = inspect.signature(function)
    # The signature binds exactly the calls the function accepts: one argument
    # per required parameter.
    required = [p for p in signature.parameters.values()
                if p.default is inspect.Parameter.empty and p.kind == p.POSITIONAL_OR_KEYWORD]
    signature.bind(*range(len(required)))
    assert function.__module__.startswith("quorvel.sdk.engines.expression.functions.")


@pytest.mark.parametrize("function, text", [
    (m.func_round, "(value: Any, precision: int = 0) -> float | numpy.ndarray | None"),
    (m.func_clip, "(value: Any, min_value: float | None = None, max_value: float | None = None)"
                  " -> float | numpy.ndarray | None"),
    (m.func_round_up, "(num: float, decimals: int = 0)"),
    (lst.func_map, "(arr, *args)"),
    (lst.func_apply, "(arr: numpy.ndarray, func_name: str, *args: Any) -> numpy.ndarray"),
    (lst.func_sort, "(arr: numpy.ndarray, order: str = 'asc', na_position: str = 'last') -> numpy.ndarray"),
    (misc.func_conditional, "(*args: Any) -> Any"),
    (misc.func_port_attribute, "(arr: list, default: Any = 0.0) -> Any"),
    (d.func_get_last_day_of_week,
     "(string_date: Any, bdays: bool = False, calendar: str | None = None)"
     " -> quorvel.core.datetime.Date | None"),
    (d.func_now, "(tzinfo: str | None = None) -> quorvel.core.datetime.DateTime"),
    # Functions whose types were never declared show none.
    (s.func_str_slice, "(source_string, start_index=None, end_index=None, step=None)"),
    (lg.func_is_in, "(source, target)"),
])
def test_signatures_show_the_declared_types(function, text):
    assert str(inspect.signature(function)) == text


def test_documentation_texts():
    assert inspect.getdoc(m.func_drop_nan) == textwrap.dedent("""\
        Drops NaN values from the input array.

        Args:
            value (np.ndarray): The input array.

        Returns:
            np.ndarray: The array with NaN values removed.

        Examples:
            >>> func_drop_nan([1.0, 2.0, np.nan, None, 3.0, np.inf])
            array([1., 2., 3.])""")
    assert m.func_square.__doc__.splitlines()[0] == "Calculates the square of the input value."
    assert "float | np.ndarray | None: The squared of the input value." in m.func_square.__doc__
    assert lst.func_flip.__doc__ == "Reverses the order of elements in the input array."
    # No text where none is given, and no generic text anywhere.
    for undocumented in (m.func_to_float_fixed, m.func_round_down, m.func_round_up, lst.func_map):
        assert undocumented.__doc__ is None
    assert m.__doc__ is None and lst.__doc__ is None
    texts = {f.__doc__ for f in base.get_functions().values()}
    assert not any(text and "library function of formulas" in text for text in texts)


def _run_fresh(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_random_text_length_is_the_setting_when_the_module_loads():
    out = _run_fresh("""
        from quorvel.config import settings
        settings.SIMPLE_UNIQUE_ID_LENGTH = 7
        import expression
        from quorvel.sdk.engines.expression.functions import string
        import inspect
        settings.SIMPLE_UNIQUE_ID_LENGTH = 9
        print(len(string.func_str_random()), len(expression.Expression().solve("str_random()", {})),
              inspect.signature(string.func_str_random).parameters["length"].default)
    """)
    assert out == "7 7 7"


def _arrays():
    return {
        "object": lambda: np.array(["a", None, 3], dtype=object),
        "int64": lambda: np.array([1, 2, 3]),
        "int32": lambda: np.array([1, 2, 3], dtype=np.int32),
        "strided": lambda: np.array([1.0, 9.0, 2.0, 9.0, 3.0])[::2],
        "text": lambda: np.array(["a", "b", "c"]),
    }


@pytest.mark.parametrize("kind", list(_arrays()))
def test_map_writes_into_the_callers_array_and_returns_it(kind, log):
    arr = _arrays()[kind]()
    expected = arr.copy()
    mask = np.array([False, True, True])
    expected[mask] = expected[0]
    assert lst.func_map(arr, mask, arr[0]) is arr
    assert arr.tolist() == expected.tolist()
    assert misc.func_conditional_display(arr, "!=", arr[0], arr[0]) is arr


@pytest.mark.parametrize("call", [
    lambda x: misc.func_display(x),
    lambda x: misc.func_global(x),
    lambda x: misc.func_first_day(x),
])
@pytest.mark.parametrize("value", [
    np.array([1.5, 2.0]), np.array(["a", None], dtype=object), "some text" * 2, 10 ** 30, 2.5,
])
def test_pass_through_functions_give_the_callers_object(call, value, log):
    assert call(value) is value


def test_casts_and_filters_give_the_callers_object(log):
    from quorvel.core.datetime import Date, DateTime

    day, moment, text, empty = Date(2024, 1, 2), DateTime(2024, 1, 2, 3), "abc" * 3, np.array([])
    assert d.func_cast_date(day) is day and d.func_cast_date(moment) is moment
    assert d.func_cast_date(moment, only_date=True) == day
    assert base.cast_string(text) is text and base.cast_string(5) == "5"
    assert misc.func_where(empty, ">", 1) is empty
    # Functions that promise a value of their own never hand the argument back.
    arr = np.array([1, 2, 3])
    assert lst.func_slice(arr) is not arr and lst.func_filter(arr, np.array([True] * 3)) is not arr


def test_apply_and_the_evaluator_read_the_same_table():
    from expression import Expression

    table = base.get_functions()
    table["scaled_by"] = lambda value, factor=2: value * factor
    try:
        assert Expression().solve("scaled_by(3)", {}) == 6
        assert Expression().solve('apply(x, "scaled_by", 5)', {"x": [1, 2]}) == [5, 10]
        assert lst.func_apply(np.array([1, 2]), "scaled_by").tolist() == [2, 4]
        # A library entry replaced in the table is what apply calls.
        table["abs"] = lambda value: "replaced"
        assert lst.func_apply(np.array([-1]), "abs").tolist() == ["replaced"]
    finally:
        table.pop("scaled_by")
        table["abs"] = m.func_abs
    with pytest.raises(KeyError, match="Function not found: 'scaled_by'"):
        lst.func_apply(np.array([1]), "scaled_by")


class _FakeCNPJ:
    def __init__(self, value):
        self.value = value

    def is_valid(self, check_dv=False):
        return f"valid {self.value} {check_dv}"

    def sanitize(self, zfill=True):
        return f"sanitized {zfill}"

    def normalize(self, zfill=False, errors="raise"):
        return f"normalized {zfill} {errors}"

    def format(self, errors="raise"):  # noqa: A003
        return f"formatted {errors}"

    @classmethod
    def generate_random(cls, valid_dv=False):
        return f"random {valid_dv}"


@pytest.mark.parametrize("module, name, replacement, formula, expected", [
    (misc, "CNPJ", _FakeCNPJ, 'is_valid_cnpj("a", True)', "valid a True"),
    (misc, "CNPJ", _FakeCNPJ, 'sanitize_cnpj("a")', "sanitized True"),
    (misc, "CNPJ", _FakeCNPJ, 'normalize_cnpj("a", True, "coerce")', "normalized True coerce"),
    (misc, "CNPJ", _FakeCNPJ, 'format_cnpj("a", "coerce")', "formatted coerce"),
    (misc, "CNPJ", _FakeCNPJ, "cnpj_random(True)", "random True"),
    (misc, "CNPJ", _FakeCNPJ, "generate_cnpj()", "random False"),
    (misc, "is_valid_isin", lambda value, check_digit: f"isin {value} {check_digit}", 'is_valid_isin("x")',
     "isin x True"),
    (misc, "func_cnpj_random", lambda valid_dv: f"drawn {valid_dv}", "generate_cnpj(1)", "drawn 1"),
    (misc, "func_single_value", lambda arr, default=None: f"single {default}", "single_number(x)", "single 0.0"),
    (misc, "func_single_value", lambda arr, default=None: f"single {default}", "single_text(x)", "single -"),
    (lg, "within_in", lambda a, b: f"within {a}", "is_in(2, x)", "within 2"),
    (lg, "within_in", lambda a, b: f"within {a}", "contains(x, 2)", "within 2"),
    (lg, "func_is_in", lambda a, b: f"is_in {a}", "contains(x, 2)", "is_in 2"),
    (s, "func_is_substring", lambda a, b: f"sub {a} {b}", 'has_substring("abc", "b")', "sub b abc"),
    (s, "generate_random_id", lambda length, characters: f"id {length} {characters[:3]}", 'str_random(4, "xyz")',
     "id 4 xyz"),
    (misc, "format_property", lambda value, format: {"value": f"{format}:{value}"}, 'to_format(x, "N0")',
     ["N0:1", "N0:2"]),
    (m, "func_cast_float", lambda arr: np.array([7.0, 7.0]), "single_number(x)", 7.0),
    (s, "func_cast_string", lambda arr: np.array(["t", "t"]), "single_text(x)", "t"),
    (misc, "np_unique", lambda arr: np.array(["only"]), "single_value(x)", 1),
    (misc, "np_unique", lambda arr: np.array(["only"]), "port_attribute(y)", "only"),
    (misc, "np_unique", lambda arr: np.array([7.0]), "single_number(x)", 1.0),
    (s, "func_cast_string", lambda arr: np.array(["p", "q"]), 'multiple_text(x, ";")', "p; q"),
    (cryptography, "generate_random_id", lambda length, characters: f"drawn {length}", "str_random(4)", "drawn 4"),
])
def test_names_looked_up_at_each_call_take_effect_when_replaced(monkeypatch, log, module, name, replacement,
                                                                formula, expected):
    from expression import Expression

    engine = Expression()
    variables = {"x": [1, 2], "y": [5, 5]}
    before = engine.solve(formula, variables)
    held = base.get_functions()[formula.split("(")[0]]
    monkeypatch.setattr(module, name, replacement)
    assert engine.solve(formula, variables) == expected
    # A reference taken before the replacement sees it too.
    assert held.__name__.startswith("func_") and callable(held)
    monkeypatch.undo()
    after = engine.solve(formula, variables)
    assert type(after) is type(before)
    if "random" not in formula and "generate" not in formula:
        assert after == before


def test_a_held_function_follows_the_replacement_and_its_restoration(monkeypatch):
    held = misc.func_is_valid_cnpj
    monkeypatch.setattr(misc, "CNPJ", _FakeCNPJ)
    assert held("a") == "valid a False"
    assert held(np.array(["a", "b"])).tolist() == ["valid a False", "valid b False"]
    with pytest.raises(TypeError, match="func_is_valid_cnpj takes 2 arguments but 3 was given"):
        held("a", 1, 2)
    monkeypatch.undo()
    assert held("11222333000181", check_dv=True) is True


def test_cast_int_reads_to_int_at_each_call(monkeypatch):
    monkeypatch.setattr(base, "to_int", lambda value, default=None: ("read", value, default))
    assert base.cast_int("7", default=0) == ("read", "7", 0)
    monkeypatch.undo()
    assert base.cast_int("7") == 7


@pytest.mark.parametrize("value, expected", [
    ("20230701", "20230701"),
    (20241231.0, "20241231"),
    (np.float64(20241231.0), "20241231"),
    ("20241231.0", "20241231"),
    (np.array(["20230701", "x"]), "20230701"),
    (np.array([0, 20230701]), None),
    (np.array([]), None),
    ("Any", None),
    (None, None),
])
def test_days_range_publishes_its_date_reading(value, expected):
    sanitize_value = d.func_days_range.sanitize_value
    assert sanitize_value(value) == expected
    assert str(inspect.signature(sanitize_value)) == "(value: str | float | numpy.ndarray | None) -> str | None"


@pytest.mark.parametrize("zone", [
    None, "Asia/Tokyo", "America/Sao_Paulo", datetime.timezone.utc, ZoneInfo("America/Sao_Paulo"),
    datetime.timezone(datetime.timedelta(hours=5, minutes=30)),
], ids=str)
def test_now_shows_the_wall_clock_of_its_zone(zone):
    from expression import Expression
    from quorvel.core.datetime import DateTime

    before = DateTime.now(tzinfo=zone)
    result = d.func_now(zone)
    hour = d.func_get_hour(result)
    # Through a formula the zone can only be a name (or None).
    shown = Expression().solve("now(zone)", {"zone": zone}) if zone is None or isinstance(zone, str) else None
    after = DateTime.now(tzinfo=zone)
    assert isinstance(result, DateTime) and before <= result <= after
    assert result.utcoffset() == before.utcoffset()
    if zone is not None and not isinstance(zone, str):
        assert result.tzinfo is zone
    assert hour in (before.hour, after.hour)
    if shown is not None:
        assert before.strftime("%Y%m%d %H:%M:%S") <= shown <= after.strftime("%Y%m%d %H:%M:%S")
    assert d.func_time(zone).hour in (before.hour, after.hour)


def test_now_refuses_what_is_no_zone():
    with pytest.raises(TypeError, match="tzinfo must be a time-zone name, a tzinfo or None, not list"):
        d.func_now([1])
    with pytest.raises(ValueError, match="unknown time zone"):
        d.func_now("Nowhere/City")


def test_group_by_looks_the_numpy_aggregate_up_at_each_call(monkeypatch):
    groups, values = np.array(["a", "b", "a"]), np.array([1, 2, 3])
    seen = []

    def counted(group):
        seen.append(group.tolist())
        return len(group) * 10

    monkeypatch.setattr(np, "sum", counted)
    assert lst.func_group_by(groups, values, "sum").tolist() == [20, 10]
    assert seen == [[1, 3], [2]]
    monkeypatch.setattr(np, "sum", 5)
    with pytest.raises(ValueError, match="`np.sum` is not callable."):
        lst.func_group_by(groups, values, "sum")
    monkeypatch.delattr(np, "sum")
    with pytest.raises(ValueError, match="`agg='sum'` is not a valid permitted NumPy function name"):
        lst.func_group_by(groups, values, "sum")
    monkeypatch.undo()
    assert lst.func_group_by(groups, values, "sum").tolist() == [4, 2]


@given(moment=st.datetimes(min_value=datetime.datetime(1900, 1, 2), max_value=datetime.datetime(9998, 12, 30)),
       minutes=st.integers(-23 * 60 - 59, 23 * 60 + 59), seconds=st.sampled_from([0, 15]),
       zone_name=st.sampled_from([None, "Asia/Tokyo", "America/Sao_Paulo", "Europe/London"]))
# Beyond 2^53 microseconds, where dividing the count as a double rounded twice.
@example(moment=datetime.datetime(2515, 1, 1, 0, 0, 0, 1791), minutes=0, seconds=0, zone_name=None)
def test_a_zoned_moment_keeps_python_parts_and_text(moment, minutes, seconds, zone_name):
    from quorvel.core.datetime import DateTime

    zone = (ZoneInfo(zone_name) if zone_name
            else datetime.timezone(datetime.timedelta(minutes=minutes, seconds=seconds)))
    value = DateTime(moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second,
                     moment.microsecond).astimezone(zone)
    parts = [d.func_get_year(value), d.func_get_month(value), d.func_get_day(value), d.func_get_hour(value),
             d.func_get_minute(value), d.func_get_second(value)]
    assert parts == [value.year, value.month, value.day, value.hour, value.minute, value.second]
    assert d.func_to_iso_format(value) == value.isoformat()
    assert d.func_to_timestamp(value) == value.timestamp()


def _examples():
    from quorvel.sdk.engines.expression.functions._docs import DOCS

    for name, text in DOCS.items():
        lines = [line.strip() for line in text.splitlines()]
        for i, line in enumerate(lines):
            if line.startswith(">>> "):
                yield name, line[4:], lines[i + 1]


@pytest.mark.parametrize("name, call, shown", list(_examples()))
def test_documented_examples_print_what_they_show(name, call, shown, recwarn):
    namespace = {"np": np}
    for module in (m, lst, d):
        namespace.update((key, value) for key, value in vars(module).items() if key.startswith("func_"))
    # The texts show numpy scalars as numpy printed them before 2.0.
    with np.printoptions(legacy="1.25"):
        assert repr(eval(call, namespace)) == shown  # noqa: S307  (the documented call)
