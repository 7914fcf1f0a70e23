#pragma once

#include <optional>
#include <string>

#include "value/array.hpp"

namespace expr::value {

// numpy's element type for one scalar as the array constructor discovers it:
// host bool -> bool, int -> int64 (uint64 in [2**63, 2**64), object beyond),
// float -> float64,
// str -> <U len (at least 1); numpy scalars their own type; anything else object.
ElementType element_type_of(const Value& scalar);

// numpy.result_type of two element types (numpy.promote_types): bool < int64
// < float64 and bool < uint64 < float64 (int64 with uint64 gives float64); text with a number is text wide enough for the number's longest
// text (bool 5, int64 21, float64 32); anything with object is object.
ElementType promote_types(ElementType a, ElementType b);

// NEP 50 promotion of an array (or numpy scalar) operand of type `strong`
// with a host scalar operand `weak`. Host int and float are "weak": they take
// the other operand's type when its kind can hold them (int64 array + 1 ->
// int64, bool array + 1 -> int64, int64 array + 1.5 -> float64). nullopt
// where numpy finds no common type (a host number with a text array). A host
// int that int64 cannot hold, meeting an int64 or bool type, raises
// numpy's OverflowError; uint64 stays uint64 for an int in [0, 2**64) and
// raises numpy's OverflowError for any other.
std::optional<ElementType> promote_with_host_scalar(ElementType strong, const Value& weak);

// A host int as numpy 2 converts it to uint64, with its OverflowError texts:
// a negative int within int64 is out of bounds, any int beyond int64 and
// uint64 does not convert at all.
std::uint64_t host_int_as_uint64(const BigInt& i);

// numpy's DTypePromotionError text (a TypeError) for a host number meeting a
// text type, as numpy.result_type reports it.
std::string no_common_type_message(ElementType strong, const Value& weak);

// numpy's class of an element type as its messages print it
// ("<class 'numpy.dtypes.Int64DType'>").
std::string dtype_class_name(DType dtype);

// numpy.can_cast(from, to, "safe").
bool can_cast_safe(ElementType from, ElementType to);

// Width numpy gives the text of a number when numbers are cast to text.
std::int32_t text_width_of(DType number);

}  // namespace expr::value
