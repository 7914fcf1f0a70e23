#include "value/built.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "value/host_text.hpp"
#include "value/value.hpp"

namespace expr::value {

namespace {

constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max();

std::int64_t multiply_bytes(std::int64_t count, std::int64_t each) {
  std::int64_t bytes;
  return __builtin_mul_overflow(count, each, &bytes) ? kSaturated : bytes;
}

}  // namespace

std::int64_t text_bytes(std::int64_t code_points) { return multiply_bytes(code_points, sizeof(char32_t)); }

std::int64_t elements_bytes(std::int64_t count, ElementType type) { return multiply_bytes(count, element_bytes(type)); }

std::int64_t element_bytes(ElementType type) {
  switch (type.dtype) {
    case DType::Bool: return 1;
    case DType::Int64:
    case DType::UInt64:
    case DType::Float64: return 8;
    case DType::Str: return text_bytes(std::max<std::int32_t>(type.width, 1));
    case DType::Object: return sizeof(Value);
  }
  throw std::logic_error("element size of an unknown element type");
}

std::int64_t add_bytes(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

std::int64_t held_bytes(const Array& a, ElementType as) {
  std::int64_t bytes = elements_bytes(a.size(), as);
  if (as.dtype != DType::Object) return bytes;
  switch (a.dtype()) {
    case DType::Bool:
    case DType::Int64:
    case DType::UInt64:
    case DType::Float64: return bytes;
    case DType::Str: return add_bytes(bytes, held_bytes(a, a.type()));  // an upper bound: each text at the width
    case DType::Object:
      // Host texts are measured where they lie, not made values to be measured.
      if (const std::shared_ptr<const HostTexts> texts = a.buffer()->host_texts(Buffer::Missing::Read)) {
        const Positions position(a);
        for (std::int64_t i = 0, n = a.size(); i < n; ++i) {
          const HostText& t = texts->texts[static_cast<std::size_t>(position(i))];
          if (!t.missing()) bytes = add_bytes(bytes, text_bytes(static_cast<std::int64_t>(t.size())));
        }
        return bytes;
      }
      for (std::int64_t i = 0, n = a.size(); i < n && bytes < kSaturated; ++i) {
        const Value item = a.item(i);
        if (item.is_text()) bytes = add_bytes(bytes, text_bytes(static_cast<std::int64_t>(item.as_text().size())));
      }
      return bytes;
  }
  throw std::logic_error("element size of an unknown element type");
}

void check_built(std::int64_t count, std::int64_t each, std::int64_t from) {
  const std::int64_t bytes = multiply_bytes(std::max<std::int64_t>(count, 0), std::max<std::int64_t>(each, 0));
  if (bytes > add_bytes(limits::kMaxBuiltBytes, std::max<std::int64_t>(from, 0)))
    throw Error(ErrorKind::Memory,
                "cannot build an array of more than " + std::to_string(limits::kMaxBuiltBytes) + " bytes");
}

void too_much_text(std::int64_t limit) {
  throw Error(ErrorKind::Memory,
              "the texts to build would grow by more than " + std::to_string(limit) + " characters beyond their input");
}

}  // namespace expr::value
