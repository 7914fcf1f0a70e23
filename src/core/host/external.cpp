#include "host/external.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "common/claim.hpp"
#include "value/built.hpp"
#include "value/compact_text.hpp"
#include "value/host_text.hpp"
#include "value/padded_text.hpp"

#include "platform/date.hpp"
#include "platform/date_format.hpp"

namespace expr::host {

using value::Kind;
using value::Value;

void external_date(const Value& date, char (&out)[kExternalDateLength]) {
  char digits[platform::kMaxDateDigits];
  platform::write_date_digits(platform::Date::from_days_since_epoch(date.as_date().days), '\0', digits);
  std::copy(digits, digits + kExternalDateLength, out);
}

std::optional<Value> external_scalar(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return Value();
    case Kind::Bool:
    case Kind::NpBool: return Value::boolean(v.as_bool());
    case Kind::Int: return v;
    case Kind::NpInt64: return Value::integer(v.as_int64());
    case Kind::NpUInt64: return value::to_host(v.without_origin());
    case Kind::Float:
    case Kind::NpFloat64: {
      const std::optional<double> d = external_float(v.as_double());
      // A host float stays itself (the float a caller gave, where it was kept).
      return !d ? Value() : v.is(Kind::Float) ? v : Value::real(*d);
    }
    case Kind::Str: return v;
    case Kind::NpStr: return Value::str(Text(value::numpy_text(v.as_text())));  // numpy's item()
    case Kind::Date: {
      char digits[kExternalDateLength];
      external_date(v, digits);
      return Value::str(Text(digits, digits + kExternalDateLength));
    }
    case Kind::DateTime:
      if (v.shown_zone() != nullptr) return std::nullopt;  // the host shows the zone's wall clock
      return Value::str(
          utf8_to_text(platform::compact(platform::DateTime::from_micros_since_epoch(v.as_datetime().micros))));
    default: return std::nullopt;
  }
}

namespace {

constexpr std::int64_t kSlot = 8;     // a list's pointer to the object
constexpr std::int64_t kNumber = 32;  // an int up to 2**60 or a float, as the allocator rounds them

std::int64_t returned_object(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
    case Kind::Bool:
    case Kind::NpBool: return 0;
    case Kind::Int:
    case Kind::Float:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::NpFloat64: return kNumber;
    case Kind::Str:
    case Kind::NpStr: {
      if (const value::CompactText* compact = v.compact_text()) return text_object(compact->size(), compact->bits());
      char32_t bits = 0;
      for (char32_t c : v.as_text()) bits |= c;
      return text_object(v.as_text().size(), bits);
    }
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time: return text_object(26, 0);  // their texts, at the longest
    case Kind::Object:
    case Kind::Array: return 0;  // handed back as they are
  }
  throw std::logic_error("returned size of an unknown value kind");
}

}  // namespace

std::int64_t text_object(std::size_t length, char32_t bits) {
  const auto n = static_cast<std::int64_t>(length) + 1;  // and its NUL
  if (bits < 0x80) return 48 + n;
  return 72 + n * (bits < 0x100 ? 1 : bits < 0x10000 ? 2 : 4);
}

std::int64_t returned_bytes(const value::Array& result) {
  const std::int64_t n = result.size();
  std::int64_t bytes = n * kSlot;
  switch (result.dtype()) {
    case value::DType::Bool: return bytes;
    case value::DType::Int64:
    case value::DType::UInt64:
    case value::DType::Float64: return n * (kSlot + kNumber);
    case value::DType::Str: {
      const auto width = static_cast<std::size_t>(result.type().width);
      const char32_t* data = result.data<char32_t>();
      const value::Positions position(result);
      for (std::int64_t i = 0; i < n; ++i) {
        const value::PaddedScan scan = value::padded_scan(data + static_cast<std::size_t>(position(i)) * width, width);
        bytes = value::add_bytes(bytes, text_object(scan.length, scan.bits));
      }
      return bytes;
    }
    case value::DType::Object: {
      const value::Buffer& buffer = *result.buffer();
      // Host objects go back as themselves, arrays as they are.
      if (buffer.host_objects() || buffer.piece_arrays()) return bytes;
      // The caller's own texts are handed back as they are; texts made here
      // (joined, a fill, a string routine's) go out as new objects.
      if (const auto texts = buffer.host_texts(value::Buffer::Missing::Read)) {
        if (texts->objects != nullptr) return bytes;
        const value::Positions position(result);
        for (std::int64_t i = 0; i < n; ++i) {
          const auto p = static_cast<std::size_t>(position(i));
          const value::HostText& t = texts->texts[p];
          if (t.missing() || (texts->moved() && texts->origin_at(p) >= 0)) continue;
          bytes = value::add_bytes(bytes, text_object(t.size(), value::host_text_bits(t)));
        }
        return bytes;
      }
      // Packed elements by their numbers or texts: every one of the buffer's.
      if (const auto packed = buffer.packed_scalars()) {
        const value::Array numbers = value::Array::view(
            packed->numbers, value::Shape::vector(packed->numbers->count()), value::Array::Strides{1}, 0);
        return value::add_bytes(bytes, returned_bytes(numbers) - packed->numbers->count() * kSlot);
      }
      for (std::int64_t i = 0; i < n; ++i) bytes = value::add_bytes(bytes, returned_object(result.item(i)));
      return bytes;
    }
  }
  throw std::logic_error("returned size of an unknown element type");
}

void check_returned(const value::Array& result) {
  // Texts each at their width and 4 bytes a code point: a ceiling that spares
  // the walk over every text where even it fits.
  if (result.dtype() == value::DType::Str &&
      claim::fits(value::multiply_bytes(
          result.size(), kSlot + text_object(static_cast<std::size_t>(result.type().width), 0x10000))))
    return;
  claim::check(returned_bytes(result));
}

}  // namespace expr::host
