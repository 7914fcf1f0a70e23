/*
 * Shared helpers for the list functions: converting values to arrays, reshaping, copying elements
 * between arrays, joining one-dimensional pieces, and raising Python's and numpy's index and
 * subscript errors. `concatenate_flat` promotes all piece types to one and checks the total size.
 * It then either builds a host-text column through `concatenate_host_texts` or allocates an empty
 * array and fills it piece by piece with `copy_into`. `copy_into` chooses a contiguous block move,
 * a per-position copy, a per-element conversion into an object array or a generic `set_item`.
 * `checked_position` turns an index that may be negative into a position or raises.
 */
#include "functions/list/common.hpp"

#include <type_traits>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/type_name.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "value/built.hpp"
#include "value/format.hpp"
#include "value/host_objects.hpp"
#include "value/infer.hpp"
#include "value/promote.hpp"
#include "value/pyparse.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;

Text host_str(const Value& v) { return value::str(v); }

Array as_array(const Value& v) {
  // None becomes a one-element object array holding None without passing through `cast_np_array`.
  if (v.is_none()) return Array::of_objects({Value()});
  if (const HostSequence* s = as_sequence(v)) return value::array_from_list(s->items());
  return cast_np_array(v).as_array();
}

Array ravel(const Array& a) {
  if (a.ndim() == 1) return a;
  return a.reshape(value::Shape::vector(a.size()));
}

Array as_rows(const Array& a, std::int64_t width) {
  if (a.ndim() == 2 && a.shape().dims[1] == width) return a;
  // The row count is size / width: 6 elements with width 3 give a 2 by 3 array.
  return a.reshape(value::Shape::matrix(a.size() / width, width));
}

void copy_into(Array& dst, std::int64_t at, const Array& src) {
  const std::int64_t n = src.size();
  // An empty source returns before `make_writable`, so copying nothing never touches the
  // destination's buffer.
  if (n == 0) return;
  dst.buffer()->make_writable();
  const bool contiguous = src.is_contiguous() && dst.is_contiguous();
  // `width` counts storage units per element: 1 for numeric types, the type's fixed text width in
  // char32_t for Str.
  auto move_elements = [&](auto* out, std::size_t width) {
    using T = std::remove_pointer_t<decltype(out)>;
    const T* in = src.data<T>();
    // Bools are copied one by one through `element_read` rather than as raw bytes.
    if (contiguous && std::is_same_v<T, std::uint8_t>) {
      T* to = out + dst.offset() + at;
      const T* from = in + src.offset();
      for (std::int64_t i = 0; i < n; ++i) to[i] = value::element_read(from[i]);  // bools, as read
      return;
    }
    if (contiguous) {
      // Offsets are counted in elements and scaled by width; memmove also allows the two ranges to
      // overlap.
      std::memmove(out + static_cast<std::size_t>(dst.offset() + at) * width,
                   in + static_cast<std::size_t>(src.offset()) * width,
                   static_cast<std::size_t>(n) * width * sizeof(T));
      return;
    }
    // The strided path maps each flat index through `position` on both sides.
    for (std::int64_t i = 0; i < n; ++i) {
      const auto from = static_cast<std::size_t>(src.position(i)) * width;
      T* to = out + static_cast<std::size_t>(dst.position(at + i)) * width;
      // A bool byte read from a strided source is normalised through `truth_of`.
      if constexpr (std::is_same_v<T, std::uint8_t>) *to = value::truth_of(in[from]);
      else std::copy(in + from, in + from + width, to);
    }
  };
  // The fast paths need identical element types, which for Str includes the same text width.
  if (src.type() == dst.type()) {
    switch (dst.dtype()) {
      case DType::Bool: return move_elements(dst.mutable_data<std::uint8_t>(), 1);
      case DType::Int64: return move_elements(dst.mutable_data<std::int64_t>(), 1);
      case DType::UInt64: return move_elements(dst.mutable_data<std::uint64_t>(), 1);
      case DType::Float64: return move_elements(dst.mutable_data<double>(), 1);
      case DType::Str: return move_elements(dst.mutable_data<char32_t>(), static_cast<std::size_t>(dst.type().width));
      // Object elements skip the fast paths and go through `set_item` below.
      case DType::Object: break;
    }
  }
  // A typed element stored into an object array becomes its host value, as numpy's cast to object gives it.
  if (dst.dtype() == DType::Object && src.dtype() != DType::Object) {
    Value* out = dst.mutable_data<Value>();
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t p = src.position(i);
      Value& slot = out[dst.position(at + i)];
      switch (src.dtype()) {
        case DType::Bool: slot = Value::boolean(src.data<std::uint8_t>()[p] != 0); break;
        case DType::Int64: slot = Value::integer(src.data<std::int64_t>()[p]); break;
        case DType::Float64: slot = Value::real(src.data<double>()[p]); break;
        case DType::UInt64:
        // UInt64 and text elements take their host form through `to_host` of the item, not a
        // direct read of the storage.
        case DType::Str: slot = value::to_host(src.item(i)); break;
        case DType::Object: throw std::logic_error("object elements copied as typed ones");
      }
    }
    return;
  }
  // The generic path lets `set_item` apply the assignment cast for each element, for example
  // object to object or int to float.
  for (std::int64_t i = 0; i < n; ++i) dst.set_item(at + i, src.item(i));
}

std::shared_ptr<const value::HostTexts> column_texts(const Array& a) {
  if (a.dtype() != DType::Object) return nullptr;
  return a.buffer()->host_texts(value::Buffer::Missing::Read);
}

namespace {

// Pieces joined as host texts, where one of them is a column of host texts
// and the others hold only texts, floats and missing values (an empty piece
// holds nothing): nullopt otherwise.
std::optional<Array> concatenate_host_texts(std::span<const Array> pieces, std::int64_t total) {
  // `any` records whether at least one piece is a host column; without one the caller takes the
  // generic path.
  bool any = false;
  for (const Array& p : pieces) {
    if (value::host_column(p)) {
      any = true;
    } else if (p.dtype() == DType::Object) {
      for (std::int64_t i = 0; i < p.size(); ++i)
        if (!value::HostColumnBuilder::holds(p.item(i))) return std::nullopt;
    } else if (p.dtype() != DType::Str && p.dtype() != DType::Float64 && p.size() != 0) {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  std::vector<value::HostColumn> sources;
  // `sources` stays aligned with `pieces`, holding a null column for each piece that is not a host
  // column.
  for (const Array& p : pieces) sources.push_back(value::host_column(p));
  value::HostColumnBuilder built(static_cast<std::size_t>(total), sources);
  for (const Array& p : pieces) {
    const value::Positions position(p);
    if (const value::HostColumn host = value::host_column(p)) {
      built.take_all(host, p);
    } else {
      // A text or float element is the host str or float numpy's cast to
      // object makes of it.
      for (std::int64_t i = 0; i < p.size(); ++i)
        built.put(built.made(p.dtype() == DType::Str       ? Value::str(p.text_at(position(i)))
                             : p.dtype() == DType::Float64 ? Value::real(p.data<double>()[position(i)])
                                                           : p.item(i)));
    }
  }
  return built.finish(value::Shape::vector(total));
}

}  // namespace

Array concatenate_flat(std::span<const Array> pieces) {
  // Reads the front piece, so the span must not be empty.
  ElementType type = pieces.front().type();
  std::int64_t total = 0;
  for (const Array& p : pieces) {
    // Folds each piece's type into the running common type, so an Int64 piece and a Float64 piece
    // give Float64, as numpy does.
    type = value::promote_types(type, p.type());
    total += p.size();
  }
  // The total byte size is checked before anything is allocated.
  value::check_built(total, value::element_bytes(type));
  // An object result first tries the host-text join, which returns nullopt when the pieces do not
  // qualify.
  if (type.dtype == DType::Object)
    if (std::optional<Array> texts = concatenate_host_texts(pieces, total)) return *std::move(texts);
  Array out = Array::empty(type, value::Shape::vector(total));
  std::int64_t at = 0;
  for (const Array& p : pieces) {
    // `at` advances by each piece's size, so the pieces land back to back in their given order.
    copy_into(out, at, p);
    at += p.size();
  }
  return out;
}

void not_subscriptable(const Value& v) {
  throw Error(ErrorKind::Type, "'" + host::py_type_name(v) + "' object is not subscriptable");
}

// Forwards to the text overload, which also serves indices past int64 that are given as decimal
// text.
void out_of_bounds(std::int64_t index, std::int64_t size) { out_of_bounds(std::to_string(index), size); }

void out_of_bounds(std::string_view index, std::int64_t size) {
  throw Error(ErrorKind::Index, "index " + std::string(index) + " is out of bounds for axis 0 with size " +
                                    std::to_string(size));
}

void not_integer_indices() {
  throw Error(ErrorKind::Index, "arrays used as indices must be of integer (or boolean) type");
}

std::int64_t checked_position(std::int64_t i, std::int64_t n) {
  // Valid indices lie in [-n, n): with n = 5, -5 gives 0, -1 gives 4, and 5 or -6 raise.
  if (i < -n || i >= n) out_of_bounds(i, n);
  return i < 0 ? i + n : i;
}

std::int64_t checked_position(std::uint64_t i, std::int64_t n) {
  // Compared as unsigned, so a value such as 2^63 counts as past the end and is reported with its
  // own decimal text.
  if (i >= static_cast<std::uint64_t>(n)) out_of_bounds(std::to_string(i), n);
  return static_cast<std::int64_t>(i);
}

}  // namespace expr::functions::list_detail
