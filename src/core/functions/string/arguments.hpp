#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "functions/coerce.hpp"
#include "functions/signature.hpp"
#include "value/value.hpp"

// Conversions of the further arguments of the string functions, with
// Python's and numpy's texts where they fail.
namespace expr::functions::strings {

using value::Value;

// Python's int(x) as far as widths and tab sizes need it: ints and bools,
// floats cut toward zero, integer texts, one-element arrays. Values beyond
// int64 are kept at its ends (every such width is refused as too large later).
std::int64_t python_int(const Value& x);

// Python's str(x) as a text.
Text python_str(const Value& x);

// A bound of numpy.char.find / rfind: an integer, or nullopt for the end
// bound None. Other kinds fail with numpy's casting error text.
std::optional<std::int64_t> search_bound(const Value& x, const char* routine, int input, bool none_allowed);

// Python's slice bound: an integer (bools and numpy ints included) or None;
// anything else is the TypeError of slice indices.
std::optional<std::int64_t> slice_index(const Value& x);

// One call of string_vectorize with numpy.char's routine `f` over the first
// value and the default None; the other values are the routine's own. A
// padded text array reaches `f` as it is: `f` reads it through TextElements.
Value vectorize_strings(Routine f, std::initializer_list<Value> args);

}  // namespace expr::functions::strings
