#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "value/array.hpp"
#include "value/padded_text.hpp"

namespace expr::value {

// Elements of one kind as they lie in a buffer, read by buffer position.
template <class T>
struct NumberColumn {
  const T* data;
  T at(std::size_t p) const { return data[p]; }
};
struct BoolColumn {
  const std::uint8_t* data;  // one byte per element
  bool at(std::size_t p) const { return data[p] != 0; }
};
struct TextColumn {
  const char32_t* data;
  std::size_t width;  // code points per element, NUL padded
  TextView at(std::size_t p) const { return padded_view(data + p * width, width); }
};

// read(column) over elements of `type` at `data`, as the column of their
// kind: every kind that a packed object array (Buffer::Packed) may hold is
// named here, so each reader is written for all of them, and any other kind
// fails loudly rather than being read as some other kind's bits.
template <class Read>
decltype(auto) read_column(ElementType type, const void* data, Read&& read) {
  switch (type.dtype) {
    case DType::Bool:
      return read(BoolColumn{static_cast<const std::uint8_t*>(data)});
    case DType::Int64:
      return read(NumberColumn<std::int64_t>{static_cast<const std::int64_t*>(data)});
    case DType::UInt64:
      return read(NumberColumn<std::uint64_t>{static_cast<const std::uint64_t*>(data)});
    case DType::Float64:
      return read(NumberColumn<double>{static_cast<const double*>(data)});
    case DType::Str:
      return read(TextColumn{static_cast<const char32_t*>(data), static_cast<std::size_t>(type.width)});
    case DType::Object:
      break;
  }
  throw std::logic_error("elements read as a column of numbers or texts are objects");
}

// The one reader of a packed object array's elements beside its None marks.
template <class Read>
decltype(auto) read_packed(const Buffer::Packed& packed, Read&& read) {
  return read_column(packed.numbers->type(), packed.numbers->data(), std::forward<Read>(read));
}

// Whether a column holds numbers (bool among them), not texts.
template <class Column>
inline constexpr bool kNumbers = !std::is_same_v<std::decay_t<Column>, TextColumn>;

// The texts of a packed array, nullopt where it holds numbers.
inline std::optional<TextColumn> packed_texts(const Buffer::Packed& packed) {
  return read_packed(packed, [](const auto& column) -> std::optional<TextColumn> {
    if constexpr (kNumbers<decltype(column)>) return std::nullopt;
    else return column;
  });
}

}  // namespace expr::value
