"""Arrays written by the functions that write into their argument (map,
conditional_display), arrays handed back, and arrays handed to Python code,
compared with numpy's own assignment and views, over the element types and
layouts callers pass."""

import operator
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, given, settings, strategies as st
from expression import Expression
from quorvel.sdk.engines.expression.functions import base, miscellaneous, string
from quorvel.sdk.engines.expression.functions import list as lists

T, F = True, False
M = np.array([T, F, T, F, T])
solve = Expression().solve
map_ = lists.func_map
display = miscellaneous.func_conditional_display

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::RuntimeWarning")


def outcome(action):
    """What `action` returns, or the class and text of what it raises."""
    try:
        return "value", action()
    except Exception as error:  # noqa: BLE001  (the class and text are what is compared)
        return "error", type(error), str(error)


def same_elements(left, right):
    """Equal dtype, shape and elements (NaN equal to NaN, Python types compared for objects)."""
    assert left.dtype == right.dtype and left.shape == right.shape, (left, right)
    for a, b in zip(left.ravel().tolist(), right.ravel().tolist()):
        if isinstance(b, np.ndarray):
            same_elements(a, b)
            continue
        assert type(a) is type(b) and (a == b or (a != a and b != b)), (left, right)


def check_as_numpy(make, numpy_write, engine_write):
    """The engine's write into a fresh `make()` leaves what numpy's leaves, and
    fails where numpy fails, with the same class and text."""
    expected, written = make(), make()
    # A read-only array (pandas hands its columns out so) is never written:
    # the result is a written copy, the caller's array stays as it was.
    read_only = not written.flags.writeable
    if read_only:
        expected = expected.copy()
    expected_outcome = outcome(lambda: numpy_write(expected))
    written_outcome = outcome(lambda: engine_write(written))
    if expected_outcome[0] == "error":
        assert written_outcome[:2] == expected_outcome[:2], (written_outcome, expected_outcome)
        assert written_outcome[2] == expected_outcome[2]
    else:
        assert written_outcome[0] == "value", written_outcome
    if read_only:
        same_elements(written, make())
        if written_outcome[0] == "value":
            same_elements(written_outcome[1], expected)
        return
    if written_outcome[0] == "value":
        assert written_outcome[1] is written  # the caller's own object, written
    elif not unchanged(expected, make) and unchanged(written, make):
        # numpy failed half-way through a value array it casts element by element
        # (text into numbers); the engine casts every value first and writes nothing.
        return
    same_elements(written, expected)


def unchanged(array, make):
    """Whether `array` still holds what a fresh `make()` holds."""
    try:
        same_elements(array, make())
    except AssertionError:
        return False
    return True


def setitem(mask, value):
    def write(a):
        a[mask] = value
        return a
    return write


def setitem_pairs(*pairs):
    def write(a):
        for mask, value in zip(pairs[::2], pairs[1::2]):
            a[mask] = value
        return a
    return write


# ---- each fault, grouped by cause ---------------------------------------------------

@pytest.mark.parametrize("make, numpy_write, engine_write", [
    # A replacement that views the array written is read whole before the first write.
    (lambda: np.arange(1, 6), lambda x: setitem(x > 1, x[0:4])(x),
     lambda x: display(x, ">", 1, lists.func_slice(x, 0, 4))),
    (lambda: np.arange(1, 6), lambda x: setitem(True, x[::-1])(x), lambda x: map_(x, True, x[::-1])),
    (lambda: np.arange(1.0, 6.0)[::-1], lambda x: setitem(x > 1, x[1:])(x), lambda x: map_(x, x > 1, x[1:])),
    (lambda: np.arange(1, 6, dtype=np.int16), lambda x: setitem(True, x[::-1])(x), lambda x: map_(x, True, x[::-1])),
    # numpy misses this overlap (it reads x[0] after writing it): the value is read whole first here.
    (lambda: np.array(["ab", "c", "de", "f", "g"]), lambda x: setitem(M, x[::2][::-1].copy())(x),
     lambda x: map_(x, M, x[::2][::-1])),
], ids=["display-slice", "map-flip", "map-float-shifted", "map-int16-flip", "map-text-strided"])
def test_a_value_viewing_the_array_is_read_before_the_write(make, numpy_write, engine_write):
    check_as_numpy(make, numpy_write, engine_write)


# Long enough that the mask is read in several runs, written in between.
LONG_FLAGS = np.tile([T, F, T, T, F], 800)
LONG_INDICES = np.random.default_rng(5).permutation(4000)


@pytest.mark.parametrize("make, mask, value", [
    (lambda: np.array([T, F, T, T]), lambda x: x, False),
    # numpy reads this mask as it writes (x[x[::-1]] = False leaves x[3]): the engine reads it whole first.
    (lambda: LONG_FLAGS.copy(), lambda x: x[::-1], False),
    (lambda: LONG_FLAGS.reshape(40, 100).copy(), lambda x: x[::-1, ::-1], False),
    (lambda: LONG_INDICES.copy(), lambda x: x, 5),
    (lambda: LONG_INDICES.copy(), lambda x: x[::-1], np.arange(4000)),
    (lambda: np.array([3, 0, 1, 2]), lambda x: x, np.array([7, 8, 9, 6])),
], ids=["bool-itself", "bool-flipped", "bool-2d-flipped", "index-itself", "index-flipped", "index-itself-values"])
def test_a_mask_viewing_the_array_is_read_before_the_write(make, mask, value):
    check_as_numpy(make, lambda x: setitem(mask(x).copy(), value)(x), lambda x: map_(x, mask(x), value))


@pytest.mark.parametrize("formula, variables, numpy_write", [
    ('conditional_display(x, ">", 1, slice(x, 0, 4))', {"x": np.arange(1, 6)},
     lambda v: setitem(v["x"] > 1, v["x"][0:4].copy())(v["x"])),
    ("map(x, True, flip(x))", {"x": np.arange(10)[::2]}, lambda v: setitem(True, v["x"][::-1].copy())(v["x"])),
    ('map(o, m, [7, 8, 9])', {"o": np.array([1, 2, 3, 4, 5], dtype=object), "m": M},
     lambda v: setitem(M, [7, 8, 9])(v["o"])),
    ('map(x, m, 9, m, "x")', {"x": np.arange(5, dtype=np.int32), "m": M}, lambda v: setitem_pairs(M, 9, M, "x")(v["x"])),
])
def test_solve_writes_as_numpy_into_a_copy_of_its_own(formula, variables, numpy_write):
    before = {name: value.copy() for name, value in variables.items()}
    expected = outcome(lambda: numpy_write({name: value.copy() for name, value in variables.items()}).tolist())
    result = outcome(lambda: solve(formula, variables))
    assert result[:2] == expected[:2]
    for name, value in variables.items():
        same_elements(value, before[name])


@pytest.mark.parametrize("dtype, value", [
    # A host int out of the caller's range: numpy's OverflowError, nothing written.
    (np.uint8, -1), (np.uint8, 256), (np.int8, 128), (np.int16, -2**15 - 1), (np.uint16, 2**16),
    (np.int32, 2**40), (np.uint32, -1), (np.uint64, -1), (np.int8, 300.0), (np.uint8, "300"),
    # numpy values are cast unsafely: they wrap.
    (np.int32, np.array([1, 2**40, 3])), (np.uint8, np.array([-1, 256, 7])), (np.int8, np.int64(300)),
    (np.uint16, np.array([70000.0, 1.5, -0.5])),
    # In range: stored as is; floats rounded to the caller's precision.
    (np.uint8, 255), (np.int8, [-128, 127, True]), (np.float32, 0.1), (np.float16, [0.1, 1e5, 3]),
    (np.float32, np.array([1e40, -1e-50, 2.5])),
])
def test_values_are_cast_into_the_callers_element_type(dtype, value):
    make = lambda: np.arange(5, dtype=dtype)  # noqa: E731
    check_as_numpy(make, setitem(M, value), lambda a: map_(a, M, value))
    check_as_numpy(make, setitem(make() > 1, value), lambda a: display(a, ">", 1, value))


@pytest.mark.parametrize("write", [
    lambda a: map_(a, M, np.array([-1, 2, 3])),
    lambda a: display(a, ">", 1, np.int64(-5)),
    lambda a: solve("map(a, m, 0 - v)", {"a": a, "m": M, "v": np.array([1, 2, 3])}),
])
def test_a_uint64_array_refuses_a_value_wrapping_past_int64(write):
    # numpy stores 2**64 - 1 for -1; the engine refuses the wrap, leaving the array.
    a = np.arange(5, dtype=np.uint64)
    with pytest.raises(OverflowError, match="would wrap"):
        write(a)
    assert a.tolist() == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("dtype, value", [(np.uint8, -1), (np.int32, 2**40), (np.int8, "300")])
def test_solve_refuses_what_numpy_refuses_for_the_callers_type(dtype, value):
    a = np.arange(5, dtype=dtype)
    expected = outcome(lambda: setitem(M, value)(a.copy()))
    assert outcome(lambda: solve("map(a, m, v)", {"a": a, "m": M, "v": value}))[:3] == expected
    assert a.tolist() == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("dtype, value, expected", [
    (np.int32, np.array([1, 2**40, 3]), [1, 1, 0, 3, 3]),
    (np.uint8, np.array([-1, 256, 7]), [255, 1, 0, 3, 7]),
    (np.float32, 0.1, [float(np.float32(0.1)), 1.0, float(np.float32(0.1)), 3.0, float(np.float32(0.1))]),
])
def test_solve_reads_back_what_the_callers_type_holds(dtype, value, expected):
    a = np.arange(5, dtype=dtype)
    assert solve("map(a, m, v)", {"a": a, "m": M, "v": value}) == expected
    assert a.tolist() == [0, 1, 2, 3, 4]  # solve writes into a copy of its own


@pytest.mark.parametrize("make", [
    lambda: np.arange(5), lambda: np.arange(5, dtype=np.int32), lambda: np.arange(5.0)[::-1],
    lambda: np.arange(10, dtype=np.uint8)[::2], lambda: np.array(list("abcde"), dtype=object),
    lambda: pd.Series(["a", "bb", None, "d", "e"]).to_numpy(),
], ids=["int64", "int32", "float-flipped", "uint8-strided", "object", "pandas-object"])
def test_pairs_before_a_failing_pair_stay_written(make):
    check_as_numpy(make, setitem_pairs(M, 9, M, "x", ~M, 0), lambda a: map_(a, M, 9, M, "x", ~M, 0))
    check_as_numpy(make, setitem_pairs(M, 9, np.array([T, F]), 1), lambda a: map_(a, M, 9, np.array([T, F]), 1))


# numpy's masked write stores a caller's np.str_ through its own cast, which
# drops trailing NULs.
@pytest.mark.parametrize("make", [
    lambda: np.ones(5, dtype=bool), lambda: np.arange(5), lambda: np.arange(5, dtype=np.int32),
    lambda: np.arange(5, dtype=np.uint64), lambda: np.arange(5, dtype=np.uint8), lambda: np.arange(5.0),
    lambda: np.arange(5, dtype=np.float32)[::-1], lambda: np.array(list("abcde")), lambda: np.arange(5).astype(object),
], ids=["bool", "int64", "int32", "uint64", "uint8", "float64", "float32-flipped", "text", "object"])
@pytest.mark.parametrize("text", ["1\x00", "\x00", "", "x\x00", "7"])
def test_a_numpy_text_scalar_is_written_as_numpy_casts_it(make, text):
    check_as_numpy(make, setitem(M, np.str_(text)), lambda a: map_(a, M, np.str_(text)))


@pytest.mark.parametrize("make, value", [
    (lambda: np.array([1, 2, 3, 4, 5], dtype=object), [7, 8, 9]),
    (lambda: np.array([1, 2, 3, 4, 5]), [7, 8, 9]),
    (lambda: np.array([1, 2, 3, 4, 5], dtype=np.uint8), (7, 8.5, True)),
    (lambda: np.array([1, 2, 3, 4, 5], dtype=np.uint8), [7, -8, 9]),
    (lambda: np.array(["a", "b", "c", "d", "e"]), [1, "xyz", None]),
    (lambda: np.arange(5.0), [1, None, "2.5"]),
    (lambda: np.arange(5), [7]),
    (lambda: np.arange(5), [7, 8]),
    (lambda: np.arange(5), [[7, 8, 9]]),
    (lambda: np.array([1, "b", 3, None, 5], dtype=object), ("x", None, 2.5)),
])
def test_a_list_of_values_is_read_as_values(make, value):
    check_as_numpy(make, setitem(M, value), lambda a: map_(a, M, value))
    check_as_numpy(make, setitem(make() != make()[1], value), lambda a: display(a, "!=", make()[1], value))


@pytest.mark.parametrize("make, mask, value", [
    (lambda: np.array(5), True, 9),
    (lambda: np.array(5), False, 9),
    (lambda: np.array(5, dtype=np.uint8), np.True_, 9),
    (lambda: np.array(5, dtype=np.uint8), True, -1),
    (lambda: np.array(5.5), np.array(True), [7]),
    (lambda: np.array("ab"), True, "xyz"),
    (lambda: np.array(5, dtype=object), True, [1, 2]),
    (lambda: np.array(5), True, [7, 8]),
    (lambda: np.array(5), 0, 9),
    (lambda: np.array(5), np.array([True]), 9),
    (lambda: np.array(5), np.array([0]), 9),
])
def test_a_0d_array_is_written_in_place(make, mask, value):
    check_as_numpy(make, setitem(mask, value), lambda a: map_(a, mask, value))


@pytest.mark.parametrize("make, operand, value", [
    (lambda: np.array(5), 1, 9), (lambda: np.array(5), 7, 9), (lambda: np.array(5, dtype=np.int8), 1, 200),
    (lambda: np.array(5.0), 1, None), (lambda: np.array(5, dtype=object), 1, None),
])
def test_conditional_display_writes_a_0d_array_in_place(make, operand, value):
    check_as_numpy(make, lambda a: setitem(a > operand, value)(a), lambda a: display(a, ">", operand, value))


def bump(a):
    np.add(a, 1, out=a, casting="unsafe")
    return a


@pytest.mark.parametrize("x", [
    np.arange(5), np.arange(10)[::2], np.arange(5.0)[::-1], np.arange(5, dtype=np.int32),
    np.array([True, False]), np.array(["a", "bc"]), np.lib.stride_tricks.as_strided(np.arange(3), (4,), (0,)),
])
@pytest.mark.parametrize("formula, part", [("bump(x)", slice(None)), ("bump(slice(x, 0, 2))", slice(0, 2)),
                                           ("bump(x) if True else 0", slice(None))])
def test_python_code_gets_a_writable_array_of_its_own(x, formula, part):
    before = x.copy()
    expected = outcome(lambda: bump(np.array(x[part])).tolist())
    functions = base.get_functions()
    functions["bump"] = bump
    try:
        result = outcome(lambda: solve(formula, {"x": x}))
    finally:
        del functions["bump"]
    same_elements(x, before)
    assert result[:2] == expected[:2]


def write_first(a, *_):
    a[0] = a[-1]
    return a


@pytest.mark.parametrize("x, call", [
    (np.arange(3.0), lambda x: base.float_vectorize(write_first, True, None, x)),
    (np.arange(6.0)[::-2], lambda x: base.float_vectorize(write_first, False, None, x)),
    (np.array(["a", "b"]), lambda x: base.string_vectorize(write_first, None, x)),
])
def test_a_routine_given_to_the_coercion_wrappers_gets_an_array_of_its_own(x, call):
    before = x.copy()
    assert call(x).tolist() == write_first(before.copy()).tolist()
    same_elements(x, before)


@pytest.mark.parametrize("call", [
    lambda a: miscellaneous.func_conditional(True, a, 0),
    lambda a: miscellaneous.func_conditional(False, 0, a),
    lambda a: miscellaneous.func_single_value([], a),
    lambda a: miscellaneous.func_port_attribute([], a),
    lambda a: string.func_cast_string(None, a),
])
@pytest.mark.parametrize("a", [np.arange(5), np.arange(5, dtype=np.int32), np.array(["a"]), np.arange(6.0)[::-2],
                               np.array([1, None], dtype=object)])
def test_an_argument_handed_back_is_the_callers_own_object(call, a):
    assert call(a) is a


@pytest.mark.parametrize("v", [
    np.arange(10)[::2], np.arange(10.0)[::-3], np.arange(24).reshape(2, 3, 4)[:, ::2, ::-1],
    np.array([True, False, True, True])[::-1], np.array(["ab", "c", "de", "fgh"])[1::2],
    np.lib.stride_tricks.as_strided(np.arange(6), shape=(4,), strides=(8,)),
    np.broadcast_to(np.arange(3.0), (4, 3)),
    np.arange(8)[::-1][::3],
])
def test_slice_of_a_view_shares_its_storage(v):
    for bounds in [(1, 3), (None, None, -1), (0, None, 2)]:
        result = lists.func_slice(v, *bounds)
        expected = v[slice(*bounds)]
        same_elements(result, expected)
        if expected.size:
            assert np.shares_memory(result, v)


@pytest.mark.parametrize("dtype", [np.int32, np.float32, np.uint8, ">i8"])
def test_slice_of_a_widened_type_is_a_copy_with_the_same_elements(dtype):
    v = np.arange(10, dtype=dtype)[::2]
    result = lists.func_slice(v, 1, 3)
    assert result.tolist() == v[1:3].tolist()


def test_map_through_a_strided_view_writes_the_callers_memory():
    base_array = np.arange(10)
    view = base_array[::-2]
    assert map_(view, M, 0) is view
    assert base_array.tolist() == [0, 0, 2, 3, 4, 0, 6, 7, 8, 0]


def test_solve_sees_a_write_in_later_references_and_leaves_the_caller_alone():
    for x in (np.arange(5), np.arange(10)[::2], np.arange(5, dtype=np.uint16)):
        before = x.copy()
        assert solve("sum(map(x, x > 2, 0)) * 100 + sum(x)", {"x": x}) == 100 * int(before[before <= 2].sum()) + int(
            before[before <= 2].sum())
        same_elements(x, before)


# ---- the sweep: every element type and layout against numpy's masked assignment --------

DTYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
          np.float16, np.float32, np.float64, "<U2", object]
LAYOUTS = ["contiguous", "strided", "negative", "overlapping", "empty", "zero-d", "matrix", "cube-view",
           "pandas"]


def build(layout, dtype, data):
    """A fresh array of `layout` holding the elements of `data` (cycled), each call a new buffer."""
    dtype = np.dtype(dtype)

    def fill(n):
        values = [data[i % len(data)] for i in range(n)]
        if dtype.kind == "U":
            return np.array([str(v)[:4] for v in values], dtype="<U4").astype(dtype)
        if dtype == object:
            out = np.empty(n, dtype=object)
            out[:] = values
            return out
        return np.array(values).astype(dtype)

    if layout == "contiguous":
        return fill(5)
    if layout == "strided":
        return fill(10)[::2]
    if layout == "negative":
        return fill(15)[::-3]
    if layout == "overlapping":
        full = fill(6)
        return np.lib.stride_tricks.as_strided(full, shape=(4, 3), strides=(full.strides[0], full.strides[0]),
                                               writeable=True)
    if layout == "empty":
        return fill(0).reshape(0, 3)
    if layout == "zero-d":
        return fill(1).reshape(())
    if layout == "matrix":
        return fill(6).reshape(2, 3)
    if layout == "cube-view":
        return fill(24).reshape(2, 3, 4)[:, ::-1, 1::2]
    if layout == "pandas":
        return pd.Series(fill(5)).to_numpy() if dtype == object else fill(5)
    raise AssertionError(layout)


ELEMENTS = st.one_of(st.booleans(), st.integers(-300, 300), st.floats(-300, 300, allow_nan=False, width=32),
                     st.sampled_from(["0", "7", "a", "xyz", "1.5", ""]), st.none())
VALUES = st.one_of(
    ELEMENTS,
    st.integers(-2**70, 2**70),
    st.lists(ELEMENTS, min_size=1, max_size=3),
    st.lists(st.integers(-2**40, 2**40), min_size=1, max_size=3).map(np.array),
    st.lists(st.floats(-1e6, 1e6, allow_nan=False), min_size=1, max_size=3).map(np.array),
    st.lists(st.booleans(), min_size=1, max_size=3).map(np.array),
    st.lists(st.sampled_from(["a", "bcd", "7"]), min_size=1, max_size=3).map(np.array),
)


@st.composite
def masks(draw, shape):
    kind = draw(st.sampled_from(["full", "first-axis", "scalar", "index", "index-scalar", "list"]))
    if kind == "full":
        return draw(st.lists(st.booleans(), min_size=int(np.prod(shape)), max_size=int(np.prod(shape)))
                    .map(lambda v: np.array(v, dtype=bool).reshape(shape)))
    if kind == "first-axis" and shape:
        return np.array(draw(st.lists(st.booleans(), min_size=shape[0], max_size=shape[0])), dtype=bool)
    if kind == "index" and shape and shape[0]:
        return np.array(draw(st.lists(st.integers(-shape[0], shape[0] - 1), max_size=3)), dtype=np.intp)
    if kind == "index-scalar" and shape and shape[0]:
        return draw(st.integers(-shape[0], shape[0] - 1))
    if kind == "list" and shape:
        return draw(st.lists(st.booleans(), min_size=shape[0], max_size=shape[0]))
    return draw(st.booleans())


def wraps_past_int64(dtype, value):
    """A negative numpy value cast into a uint64 array: numpy wraps it past
    int64's range, which the engine refuses (its integer rule)."""
    return (np.dtype(dtype) == np.uint64 and isinstance(value, (np.ndarray, np.generic))
            and value.dtype.kind in "if" and bool((np.asarray(value) < 0).any()))


def copied_over_overlap(layout, dtype):
    """A type the boundary copies (narrow, object) over overlapping memory: the
    changed elements are written back in C order, not in numpy's order of writing."""
    dtype = np.dtype(dtype)
    return layout == "overlapping" and dtype not in (np.bool_, np.int64, np.float64) and dtype.kind != "U"


def unsafe_float_into_int(dtype, value):
    """numpy's cast of an out-of-range float array into integers is the platform's
    (undefined in C): no answer to compare with."""
    dtype = np.dtype(dtype)
    if dtype.kind not in "iu":
        return False
    floats = np.asarray(value, dtype=object).ravel() if isinstance(value, (list, np.ndarray)) else [value]
    info = np.iinfo(dtype)
    is_array_of_floats = isinstance(value, np.ndarray) and value.dtype.kind == "f"
    return is_array_of_floats and any(not (info.min <= float(v) <= info.max) for v in floats)


@settings(max_examples=600)
@given(layout=st.sampled_from(LAYOUTS), dtype=st.sampled_from(DTYPES), data=st.data())
def test_sweep_map_writes_as_numpys_masked_assignment(layout, dtype, data):
    elements = data.draw(st.lists(ELEMENTS, min_size=1, max_size=4), label="elements")
    try:
        make = lambda: build(layout, dtype, elements)  # noqa: E731
        shape = make().shape
    except (ValueError, TypeError, OverflowError):
        assume(False)
    assume(not copied_over_overlap(layout, dtype))
    mask = data.draw(masks(shape), label="mask")
    value = data.draw(VALUES, label="value")
    assume(not unsafe_float_into_int(dtype, value) and not wraps_past_int64(dtype, value))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_as_numpy(make, setitem(mask, value), lambda a: map_(a, mask, value))


@settings(max_examples=300)
@given(layout=st.sampled_from(LAYOUTS), dtype=st.sampled_from(DTYPES[:-2]), data=st.data())
def test_sweep_conditional_display_writes_as_numpy(layout, dtype, data):
    elements = data.draw(st.lists(st.integers(-100, 100), min_size=1, max_size=4), label="elements")
    make = lambda: build(layout, dtype, elements)  # noqa: E731
    assume(not copied_over_overlap(layout, dtype))
    name, compare = data.draw(st.sampled_from([(">", operator.gt), ("<", operator.lt), ("=", operator.eq),
                                               ("!=", operator.ne), (">=", operator.ge)]), label="operator")
    operand = data.draw(st.integers(-100, 100), label="operand")
    value = data.draw(VALUES, label="value")
    assume(not unsafe_float_into_int(dtype, value) and not wraps_past_int64(dtype, value))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_as_numpy(make, lambda a: setitem(compare(a, operand), value)(a),
                       lambda a: display(a, name, operand, value))


def plain(values):
    """solve's rendering of a result list: non-finite numbers as None."""
    return [None if isinstance(v, float) and not np.isfinite(v) else v for v in values]


@settings(max_examples=300)
@given(layout=st.sampled_from(["contiguous", "strided", "negative", "pandas"]),
       dtype=st.sampled_from(DTYPES), data=st.data())
def test_sweep_solve_map_as_numpy_leaving_the_caller_alone(layout, dtype, data):
    elements = data.draw(st.lists(st.integers(-100, 100), min_size=1, max_size=4), label="elements")
    x = build(layout, dtype, elements)
    before = x.copy()
    mask = np.array(data.draw(st.lists(st.booleans(), min_size=len(x), max_size=len(x))), dtype=bool)
    value = data.draw(st.one_of(ELEMENTS.filter(lambda v: v is not None or np.dtype(dtype).kind in "fOU"),
                                st.lists(st.integers(-100, 100), min_size=1, max_size=3).map(np.array)),
                      label="value")
    assume(not unsafe_float_into_int(dtype, value) and not wraps_past_int64(dtype, value))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = outcome(lambda: setitem(mask, value)(x.copy()))
        result = outcome(lambda: solve("map(x, m, v)", {"x": x, "m": mask, "v": value}))
    if expected[0] == "error":
        assert result[:2] == expected[:2], (result, expected)
    else:
        assert result == ("value", plain(expected[1].tolist()))
    same_elements(x, before)
