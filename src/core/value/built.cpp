/*
 * Computes the byte sizes that the evaluation's claim checks. The arithmetic saturates, so an
 * overflowing count reaches the claim as the largest int64 rather than a wrapped, possibly small,
 * number. element_bytes gives one element's size per dtype, and the other sizes are built from it.
 * caller_bytes measures what the caller handed in at the width it was stored or passed at.
 */
#include "value/built.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "value/host_text.hpp"
#include "value/value.hpp"

namespace expr::value {

namespace {

constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::int64_t multiply_bytes(std::int64_t count, std::int64_t each) {
  std::int64_t bytes;
  // Negative inputs count as 0 before multiplying.
  return __builtin_mul_overflow(std::max<std::int64_t>(count, 0), std::max<std::int64_t>(each, 0), &bytes) ? kSaturated
                                                                                                            : bytes;
}

std::int64_t add_bytes(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

std::int64_t text_bytes(std::int64_t code_points) { return multiply_bytes(code_points, sizeof(char32_t)); }

std::int64_t elements_bytes(std::int64_t count, ElementType type) { return multiply_bytes(count, element_bytes(type)); }

std::int64_t element_bytes(ElementType type) {
  switch (type.dtype) {
    case DType::Bool: return 1;
    case DType::Int64:
    case DType::UInt64:
    case DType::Float64: return 8;
    // A text element holds width UTF-32 code points, at least one, so width 3 takes 12 bytes.
    case DType::Str: return text_bytes(std::max<std::int32_t>(type.width, 1));
    case DType::Object: return sizeof(Value);
  }
  // Reached only for a dtype value outside the listed cases.
  throw std::logic_error("element size of an unknown element type");
}

void check_built(std::int64_t count, std::int64_t each) { claim::check(multiply_bytes(count, each)); }

void check_text_width(std::int64_t width) {
  if (width > std::numeric_limits<std::int32_t>::max())
    throw Error(ErrorKind::Value,
                "array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum possible size.");
}

std::int64_t caller_bytes(const Array& a) {
  // A caller's narrow numbers count at the bytes they were passed in: their
  // widening, where a routine needs it, is the engine's and taken from the
  // claim when it is made.
  if (const Narrow stored = a.buffer()->stored().type; stored != Narrow::None)
    return multiply_bytes(a.size(), with_stored_type(stored, []<class T>(std::type_identity<T>) {
                            return static_cast<std::int64_t>(sizeof(T));
                          }));
  if (a.buffer()->widened_on_entry()) return multiply_bytes(a.size(), 2);  // float16's bytes
  std::int64_t bytes = elements_bytes(a.size(), a.type());
  if (a.dtype() != DType::Object) return bytes;
  // Host objects' texts raise the claim when they are read.
  if (a.buffer()->host_objects()) return bytes;
  if (const auto texts = a.buffer()->host_texts(Buffer::Missing::Read)) {
    // Each host text adds its code points shifted left by its unit, so 5 code points at unit 1 add
    // 10 bytes.
    for (const HostText& t : texts->texts) bytes = add_bytes(bytes, static_cast<std::int64_t>(t.size() << t.unit()));
  }
  return bytes;
}

std::int64_t caller_bytes(const Value& v) {
  if (v.is_array()) return caller_bytes(v.as_array());
  // A text counts at 4 bytes a code point.
  if (v.is_text()) return text_bytes(static_cast<std::int64_t>(v.as_text().size()));
  return 0;
}

}  // namespace expr::value
