"""The core's value model held against numpy and Python: array inference,
float text, printed arrays."""

import math

import numpy as np
from hypothesis import example, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
import expression_testing as testing

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-2**63, 2**63 - 1), st.floats(width=64),
    st.text(max_size=4), st.builds(np.float64, st.floats()), st.builds(np.int64, st.integers(-9, 9)),
    st.builds(np.bool_, st.booleans()))


def outcome(build, items):
    try:
        array = build(items)
    except Exception as error:  # the class and the first words are what must agree
        return type(error), str(error).split(":")[0]
    return array.dtype, array.shape, [repr(x) for x in array.ravel().tolist()]


@settings(max_examples=500, deadline=None)
@given(st.one_of(st.lists(scalars, max_size=5),
                 st.lists(st.lists(scalars, max_size=3), max_size=3),
                 st.lists(st.one_of(scalars, st.lists(scalars, max_size=2)), max_size=3),
                 st.lists(st.lists(st.lists(st.one_of(scalars, st.lists(scalars, max_size=2)), max_size=2),
                                   max_size=2), max_size=2)))
@example([1, 2.5])
@example([[[1, 2]], [[3, 4]]])
@example([[[[True]]], [[[2.5]]]])
@example([[[]], [[]]])
@example(["1", 2, True])
@example([[1], 2])
def test_array_inference_agrees_with_numpy(items):
    assert outcome(testing.array_from_list, items) == outcome(np.array, items)


@settings(max_examples=2000, deadline=None)
@given(st.one_of(st.floats(), st.integers(0, 2**64 - 1).map(
    lambda bits: np.frombuffer(bits.to_bytes(8, "little"), dtype=np.float64)[0].item())))
@example(1e16)
@example(1e-5)
@example(0.0001)
@example(-0.0)
@example(5e-324)
def test_float_repr_agrees_with_python(value):
    assert testing.float_repr(value) == repr(value)


printable = st.one_of(
    hnp.arrays(np.float64, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7),
               elements=st.one_of(st.floats(), st.sampled_from([0.0, 1.0, 1e-8, 123456789.0, 1e20, -2.5]))),
    hnp.arrays(np.int64, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7)),
    hnp.arrays(np.bool_, hnp.array_shapes(min_dims=1, max_dims=4, max_side=7)),
    hnp.arrays(np.dtype("<U5"), hnp.array_shapes(min_dims=1, max_dims=4, max_side=5),
               elements=st.text(st.characters(min_codepoint=32, max_codepoint=126), max_size=5)),
)


@settings(max_examples=500, deadline=None)
@given(printable)
@example(np.arange(2000.0))
@example(np.array([1e-5, 1.0, math.inf]))
@example(np.array([[]]))
@example(np.arange(2000).reshape(10, 10, 20))
@example(np.arange(48.0).reshape(2, 2, 3, 4) / 7)
@example(np.arange(3000.0).reshape(3, 10, 100) * 1e10)
@example(np.array([[["a", "bb"]], [["ccc", ""]]]))
@example(np.zeros((2, 0, 3)))
@example(np.arange(7.0).reshape((1,) * 6 + (7,)))
def test_printed_arrays_agree_with_numpy(array):
    assert testing.array_str(array) == str(array)
