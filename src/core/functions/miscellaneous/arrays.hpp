#pragma once

#include "value/array.hpp"

// The few numpy array routines this module needs beyond the value model:
// boolean selection, first-appearance distinct values, masked assignment and
// the sum of an array.
namespace expr::functions::miscellaneous {

using value::Array;
using value::Value;

// numpy's a[mask] for a bool mask of a's shape (the selected elements, one
// dimension, in C order) or of a's first axis (the selected rows). numpy's
// IndexError for a mask of another type or length.
Array select(const Array& a, const Value& mask);

// a[mask] = v: each selected element receives v (or, for an array v, the next
// of its values, one for each selected element) with numpy's assignment cast.
void assign(Array& a, const Array& mask, const Value& v);

// The distinct elements in order of first appearance, by Python's equality
// and hash (1, 1.0 and True are one value; NaN equals nothing), in a new
// array of a's element type; a two-dimensional array is read flat.
Array distinct(const Array& a);

// numpy.sum of the whole array: np.int64 for bool and int64 elements
// (OverflowError instead of wrapping), np.float64 summed pairwise in numpy's
// order, Python's + across an object array (0 when empty).
Value sum(const Array& a);

}  // namespace expr::functions::miscellaneous
