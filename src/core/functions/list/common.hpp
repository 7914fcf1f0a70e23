#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "functions/host_sequence.hpp"
#include "host/int.hpp"
#include "functions/signature.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"

// What the list functions share: Python's int(), str() and len() of their
// arguments, numpy.asarray, and the bound on the arrays a formula may ask for.
namespace expr::functions::list_detail {

using value::Array;
using value::ElementType;
using value::Value;


using host::Beyond;
using host::host_int;
using functions::host_len;

// Python's str(value).
Text host_str(const Value& v);


// numpy.asarray(value): an array itself; a list or tuple numpy's array of it;
// None a one-element object array; any other value a one-element array.
Array as_array(const Value& v);

// An array's elements in C order as one flat view or copy.
Array ravel(const Array& a);
// `a` as two dimensions whose rows are its consecutive runs of `width`
// elements in C order (width > 0): a view when the elements lie in order.
Array as_rows(const Array& a, std::int64_t width);

// The host texts of an object array (value::HostTexts: a caller's column of
// str, or one made by moving its elements), missing elements included; null
// for any other array. Functions that only move elements move the array's
// host column instead (value::host_column).
std::shared_ptr<const value::HostTexts> column_texts(const Array& a);

// numpy.concatenate of one-dimensional pieces, element type numpy's common
// type of all of them.
Array concatenate_flat(std::span<const Array> pieces);

// Copies `src` (any shape) element by element into the flat positions
// [at, at + src.size()) of the contiguous `dst`, with numpy's assignment cast.
void copy_into(Array& dst, std::int64_t at, const Array& src);

// Python's "'int' object is not subscriptable" and its relatives.
[[noreturn]] void not_subscriptable(const Value& v);

// numpy's IndexError for a position outside an axis; the index's decimal
// text where it lies beyond int64.
[[noreturn]] void out_of_bounds(std::int64_t index, std::int64_t size);
[[noreturn]] void out_of_bounds(std::string_view index, std::int64_t size);

// numpy's IndexError for an index array of elements that are no integers.
[[noreturn]] void not_integer_indices();

// Position i along an axis of n elements, as numpy's indexing checks it:
// a negative one counts from the end, an unsigned one from the start only
// (past int64 it is past any axis, as numpy.delete finds; numpy's indexing
// would wrap it to a negative one).
std::int64_t checked_position(std::int64_t i, std::int64_t n);
std::int64_t checked_position(std::uint64_t i, std::int64_t n);

// f(position) for each element of an integer index array (int64 or uint64,
// any shape, C order), checked against an axis of n elements.
template <class F>
void for_each_position(const Array& m, std::int64_t n, F&& f) {
  const value::Positions position(m);
  auto each = [&](const auto* data) {
    for (std::int64_t k = 0, size = m.size(); k < size; ++k) f(checked_position(data[position(k)], n));
  };
  if (m.dtype() == value::DType::Int64) each(m.data<std::int64_t>());
  else if (m.dtype() == value::DType::UInt64) each(m.data<std::uint64_t>());
  else not_integer_indices();
}

}  // namespace expr::functions::list_detail
