#pragma once

#include <cstddef>
#include <string>

#include "common/text.hpp"
#include "value/array.hpp"

namespace expr::value {

// Python's repr(float) (also str(float), str(np.float64)): the shortest
// digits that read back to the same double, laid out in fixed notation when
// the decimal exponent is in [-4, 16), else as d.ddde+XX; "inf", "-inf",
// "nan", "-0.0".
std::string float_repr(double v);
// The same written at `out`, which has room for kFloatReprChars; its length
// returned. Makes nothing: for loops over many floats.
inline constexpr std::size_t kFloatReprChars = 32;
std::size_t write_float_repr(double v, char* out);

// numpy.array of each element's str() for a bool, int64, uint64 or float64
// array (its shape, as wide as the longest text): every text measured, then
// written straight into the result, no text made of any element.
Array number_texts(const Array& a);
// numpy's str() of a float32 or float16 scalar (`narrow`) widened to `v`:
// the shortest digits that read back to that type's value ("1.1", where
// float_repr gives "1.100000023841858"), in fixed notation from 1e-4 up to
// 1e6 (float32) or 1e3 (float16). Narrow::None gives float_repr.
std::string narrow_float_repr(double v, Narrow narrow);

// Python's repr of a str: quotes and escapes chosen as Python chooses them.
Text text_repr(TextView s);

// Python's str() and repr() of a value. numpy scalars take numpy's forms
// (repr(np.float64(1.5)) is "np.float64(1.5)", repr(np.True_) "np.True_");
// arrays print as numpy's str(). Date values use ISO forms until the date
// component supplies its own.
Text str(const Value& v);
Text repr(const Value& v);
// The text numpy's astype(str) makes of an object array's item: its str(),
// a numpy text whole (trailing NULs count in the array's width), a numpy
// float in its own type's digits (np.float32(1.1) is "1.1"), bytes decoded
// (HostObject::item_text).
Text item_text(const Value& item);
// The width numpy's astype(str) gives an object array's item: its own
// numbers and truths by their type (a float 32, an int64 21, a uint64 20,
// a truth 5, a narrower int its own type's), whatever their digits, and so
// an int subclass (as the int64 or uint64 it fits), a complex number (64)
// and a duration (21); any other item its item_text's length.
std::size_t item_text_width(const Value& item);
// Whether the item's width is its type's (item_text_width), which may pass
// its text's length.
bool typed_text_width(const Value& item);

// numpy's str(array): common float precision and padding, the switch to
// e-notation, quoted text, repr of objects, lines wrapped at 75 columns and
// arrays of more than 1000 elements summarised with "...".
Text array_str(const Array& a);

// A shape as a Python tuple: "(2, 3)", "(2,)".
std::string shape_text(const Shape& s);

}  // namespace expr::value
