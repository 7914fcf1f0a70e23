"""Values crossing into the core and back."""

import decimal
import importlib.util
import re

import expression
import expression_testing as testing
import numpy as np
import pytest
from conftest import run_fresh
from hypothesis import given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

roundtrip = testing.roundtrip


@pytest.mark.parametrize("value, expected", [
    (None, None), (True, True), (5, 5), (2**100, 2**100), (-2**70, -2**70), (1.5, 1.5), ("héllo", "héllo"),
    (np.True_, np.True_), (np.int64(7), np.int64(7)), (np.int8(-3), np.int64(-3)),
    (np.uint32(7), np.int64(7)), (np.float32(1.5), np.float64(1.5)), (np.float16(0.5), np.float64(0.5)),
    (np.str_("ab"), np.str_("ab")), (np.array(3.5), np.float64(3.5)),
    (np.uint64(2**63 + 5), np.uint64(2**63 + 5)), (np.uint64(2**64 - 1), np.uint64(2**64 - 1)),
])
def test_scalars_keep_their_kind(value, expected):
    result = roundtrip(value)
    assert type(result) is type(expected) and result == expected
    # A numpy scalar moved without a rule reading it is the caller's own object.
    if isinstance(value, np.generic):
        assert testing.moved(value) is value


def test_unknown_objects_pass_through_as_themselves():
    value = decimal.Decimal("2.5")
    assert roundtrip(value) is value


@pytest.mark.parametrize("array, dtype", [
    (np.array([[1, 2], [3, 4]], dtype=np.int32), np.int64),
    (np.array([1, 2], dtype=np.uint16), np.int64),
    (np.array([1.5, 2], dtype=np.float32), np.float64),
    (np.array([True, False]), np.bool_),
    (np.array(["a", "bcd"]), np.dtype("<U3")),
    (np.array(["a", "bcd"], dtype=">U3"), np.dtype("<U3")),
    (np.arange(10)[::-2], np.int64),
    (np.array([1, None, "x"], dtype=object), object),
    (np.array([2**64 - 1], dtype=np.uint64), np.uint64),
])
def test_arrays_widen_to_the_engine_types(array, dtype):
    result = roundtrip(array)
    assert result.dtype == dtype
    assert result.shape == array.shape and result.tolist() == array.tolist()


def test_typed_arrays_share_memory_with_the_caller():
    array = np.array([1.0, 2.0, 3.0])
    result = roundtrip(array)
    result[0] = 9.0
    assert array[0] == 9.0
    del array
    assert result.tolist() == [9.0, 2.0, 3.0]  # the core keeps the memory alive


@given(hnp.arrays(
    dtype=st.sampled_from([np.int8, np.int64, np.uint8, np.float32, np.float64, np.bool_, np.dtype("<U4")]),
    shape=hnp.array_shapes(min_dims=1, max_dims=4, max_side=4)))
def test_any_numeric_array_roundtrips(array):
    result = roundtrip(array)
    np.testing.assert_array_equal(result, array.astype(result.dtype))
    assert result.dtype.kind == {"i": "i", "u": "i", "f": "f", "b": "b", "U": "U"}[array.dtype.kind]


@pytest.mark.parametrize("array", [
    np.arange(24).reshape(2, 3, 4), np.arange(16.0).reshape(2, 2, 2, 2), np.ones((1, 1, 1, 1, 1, 1), bool),
    np.array([[["a", "bc"]], [["d", "e"]]]), np.zeros((2, 0, 3)), np.zeros((1,) * 64),
])
def test_arrays_of_more_dimensions_are_borrowed_both_ways(array):
    result = roundtrip(array)
    assert result.shape == array.shape and result.dtype == array.dtype
    assert np.shares_memory(result, array) or array.size == 0
    np.testing.assert_array_equal(result, array)


def test_items_of_a_borrowed_array_are_views_of_the_caller_memory():
    from quorvel.sdk.engines.expression.functions import list as list_functions

    array = np.arange(24).reshape(2, 3, 4)
    item = list_functions.func_at(array, 1)
    assert item.shape == (3, 4) and np.shares_memory(item, array)
    row = list_functions.func_at(array, -1, 2)
    assert row.tolist() == [20, 21, 22, 23] and np.shares_memory(row, array)
    # A view the caller made is read through a contiguous copy, with the same values.
    view = array.transpose(2, 0, 1)[::-1]
    np.testing.assert_array_equal(roundtrip(view), view)


def test_read_only_arrays_are_copied_not_written():
    from quorvel.sdk.engines.expression.functions import list as list_functions

    data = np.frombuffer(bytes(np.arange(4, dtype=np.int64).tobytes()), dtype=np.int64)
    assert not data.flags.writeable
    result = list_functions.func_map(data, data > 1, 0)
    assert result.tolist() == [0, 1, 0, 0] and data.tolist() == [0, 1, 2, 3]
    writeable = np.arange(4)
    list_functions.func_map(writeable, writeable > 1, 0)
    assert writeable.tolist() == [0, 1, 0, 0]  # a caller's writeable array is written, as numpy would


def test_the_shipped_module_publishes_no_test_or_bench_entry_point():
    from quorvel.sdk.engines.expression import _native

    helpers = {name for name in dir(testing) if not name.startswith("_")}
    assert helpers >= {"roundtrip", "test_registry", "time_vectorize", "time_core_evaluate", "empty_call"}
    assert not helpers & set(dir(_native))
    assert not {"_roundtrip", "_test_registry", "_to_numeric", "_array_str"} & set(dir(_native))


@pytest.mark.parametrize("call", [
    lambda: testing.time_vectorize(0), lambda: testing.time_vectorize(-5),
    lambda: testing.time_core_evaluate("1", {}, 0), lambda: testing.time_core_parse(["1"], -1),
])
def test_bench_entry_points_check_their_arguments(call):
    with pytest.raises(ValueError):
        call()


ERROR_CLASSES = [
    ("Type", TypeError), ("Value", ValueError), ("Key", KeyError), ("Index", IndexError),
    ("Overflow", OverflowError), ("ZeroDivision", ZeroDivisionError), ("Recursion", RecursionError),
    ("Attribute", AttributeError), ("Memory", MemoryError), ("Regex", re.error),
    ("UnexpectedToken", ValueError), ("UnexpectedCharacters", ValueError),
]


@pytest.mark.parametrize("road", ["direct call", "formula"])
@pytest.mark.parametrize("kind, expected", ERROR_CLASSES + [("foreign", SystemError)])
def test_every_error_leaves_through_one_translator(road, kind, expected):
    # A foreign C++ exception is an engine fault: loud, and the same on every road.
    from quorvel.sdk.engines.expression import _native
    from quorvel.sdk.engines.expression.interpreter import parse_expression

    fail = testing.test_registry("errors")["fail"]
    with pytest.raises(Exception) as error:
        if road == "direct call":
            fail(kind)
        else:
            _native.evaluate_tree(parse_expression(f'fail("{kind}")'), {}, {"fail": fail}, None)
    assert type(error.value) is expected
    message = "internal error of the expression engine: stod" if kind == "foreign" else f"failed with {kind}"
    assert error.value.args == (message,)


PEER_BESIDE_THE_ENGINE = """
    {imports}
    import expression_testing as testing
    import numpy as np
    from quorvel.sdk.engines.expression import _native
    from quorvel.sdk.engines.expression.functions import list as list_functions
    from quorvel.sdk.engines.expression.interpreter import parse_expression

    def raised(call):
        try:
            call()
        except Exception as error:
            return type(error), str(error)

    fail = testing.test_registry("errors")["fail"]
    made = []
    for _ in range(3):
        made += peer.functions(1000)
        assert [f(3) for f in made[:4]] == [0, 3, 6, 9]
        assert expression.Expression().solve("sum(x) * 2 if ok else 0", {{"x": [1, 2, 4], "ok": True}}) == 14
        assert list_functions.func_flip(np.arange(3)).tolist() == [2, 1, 0]
        label = peer.Label("a text too long for the small-string buffer")
        label.text += ", grown"
        assert label.shout() == "a text too long for the small-string buffer, grown!"
        assert [getattr(peer, f"step_{{n}}")(100) for n in range(1, 41)] == list(range(101, 141))
        # Each extension's C++ exceptions are translated by its own translators.
        assert raised(lambda: peer.raise_peer_error("peer's own")) == (peer.PeerError, "peer's own")
        assert raised(lambda: peer.raise_runtime_error("plain")) == (RuntimeError, "plain")
        assert raised(lambda: fail("Key")) == (KeyError, "'failed with Key'")
        assert raised(lambda: fail("foreign"))[0] is SystemError
        formula = lambda text: _native.evaluate_tree(parse_expression(text), {{}}, {{"fail": fail}}, None)
        assert raised(lambda: formula('fail("Value")')) == (ValueError, "failed with Value")
        assert raised(lambda: formula('fail("foreign")'))[0] is SystemError
        # A Python error of the peer's crosses a formula unchanged.
        assert raised(lambda: _native.evaluate_tree(parse_expression('boom("inside")'), {{}},
                                                    {{"boom": peer.raise_peer_error}}, None)) == (peer.PeerError, "inside")
    print("ok")
"""


@pytest.mark.parametrize("first", ["expression", "peer"])
def test_an_ordinary_nanobind_extension_works_beside_the_engine(first):
    # tests/peer is built as most nanobind extensions are: nanobind's default
    # domain and the shared C++ runtime. The engine keeps nanobind's internals
    # and translators of its own, so neither module frees the other's memory
    # (the peer's new functions grow a registry the engine would otherwise
    # have allocated) nor translates the other's exceptions, whichever is
    # imported first.
    assert importlib.util.find_spec("peer"), "tests/peer is not installed (tools/run-tests.sh installs it)"
    second = "peer" if first == "expression" else "expression"
    assert run_fresh(PEER_BESIDE_THE_ENGINE.format(imports=f"import {first}\n    import {second}")) == "ok"


@pytest.mark.parametrize("first", ["expression", "peer"])
def test_the_engine_keeps_a_nanobind_domain_of_its_own(first):
    # Each domain's internals are kept under a key of the interpreter's
    # dictionary naming it: the engine's and the peer's are two, and a class
    # the peer binds is none of the engine's domain.
    assert importlib.util.find_spec("peer"), "tests/peer is not installed (tools/run-tests.sh installs it)"
    second = "peer" if first == "expression" else "expression"
    keys, peer_type = run_fresh(f"""
        import {first}, {second}
        import expression_testing as testing
        print(";".join(testing.nanobind_domains()), testing.is_nanobind_type(peer.Label))
    """).split()
    keys = keys.split(";")
    assert len(keys) == 2 and len([k for k in keys if k.endswith("_expression__")]) == 1, keys
    assert peer_type == "False"


def defined_dynamic_symbols(path):
    """The names an ELF64 shared object defines in its dynamic symbol table
    (.dynsym), read from the file itself."""
    import struct

    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "a little-endian ELF64 file"
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, section_offset + k * entry_size) for k in range(count)]
    names = []
    for _, kind, _, _, offset, size, link, _, _, item in sections:
        if kind != 11:  # SHT_DYNSYM
            continue
        strings = sections[link][4]
        for at in range(offset + item, offset + size, item):  # the first entry is the null symbol
            name, _, _, index = struct.unpack_from("<IBBH", data, at)
            if index != 0:  # SHN_UNDEF: a symbol taken from elsewhere
                names.append(data[strings + name:data.index(b"\0", strings + name)].decode())
    return names


def test_the_extension_exports_only_its_modules_entry_points():
    # Every call of the extension's code binds inside it, whatever the process
    # has loaded: it exports its modules' PyInit and nothing else (exports.map),
    # and the zone library's shim its one C entry point.
    import os

    extension = expression.__file__
    exported = defined_dynamic_symbols(extension)
    assert "PyInit_expression" in exported and all(name.startswith("PyInit_") for name in exported), exported
    shim = defined_dynamic_symbols(os.path.join(os.path.dirname(extension), "libexpr_zone.so"))
    assert shim and all(name.startswith("expr_zone_") for name in shim), shim


@pytest.mark.parametrize("formula, expected", [
    ("map(x, x > 1, 0)", [0, 1, 0, 0]),
    ("sum(map(x, x > 1, 0)) + sum(x)", 2),  # the formula sees its own write
    ("conditional_display(x, '>', 2, 9)", [0, 1, 2, 9]),
    ("flip(x)", [3, 2, 1, 0]),
])
@pytest.mark.parametrize("writeable", [True, False])
def test_solve_borrows_arrays_without_writing_them(formula, expected, writeable):
    data = np.arange(4) if writeable else np.frombuffer(bytes(np.arange(4).tobytes()), dtype=np.int64)
    if "conditional_display" in formula:
        formula = formula.replace("'>'", '">"')
    assert expression.Expression().solve(formula, {"x": data}) == expected
    assert data.tolist() == [0, 1, 2, 3]


def test_views_of_read_only_memory_stay_read_only():
    from quorvel.sdk.engines.expression.functions import list as list_functions

    data = np.frombuffer(bytes(np.arange(4, dtype=np.int64).tobytes()), dtype=np.int64)
    flipped = list_functions.func_flip(data)
    assert flipped.tolist() == [3, 2, 1, 0]
    with pytest.raises(ValueError):
        flipped[0] = 7


def test_threads_solving_large_arrays_at_once_get_their_own_answers():
    import threading

    engine = expression.Expression()
    inputs = [np.random.default_rng(seed).random(200_000) for seed in range(4)]
    want = [(float(np.sum(x * 2 + 1)), (x * 2 - x).tolist()) for x in inputs]
    got = [None] * 4

    def run(k):
        got[k] = [(engine.solve("sum(x * 2 + 1)", {"x": inputs[k]}), engine.solve("x * 2 - x", {"x": inputs[k]}))
                  for _ in range(5)]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(results == [want[k]] * 5 for k, results in enumerate(got))
