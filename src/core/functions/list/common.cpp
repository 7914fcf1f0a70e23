#include "functions/list/common.hpp"

#include <cmath>
#include <string>

#include "eval/host_ops.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value/promote.hpp"
#include "value/pyparse.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;

void check_built_size(std::int64_t elements) {
  if (elements > kMaxBuiltElements)
    throw Error(ErrorKind::Memory, "cannot build an array of " + std::to_string(elements) +
                                       " elements: the limit is " + std::to_string(kMaxBuiltElements));
}

namespace {

std::int64_t from_big(const value::BigInt& b, Beyond beyond) {
  if (b.fits_int64()) return b.to_int64();
  if (beyond == Beyond::Raise) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
  return b.compare(value::BigInt(0)) < 0 ? INT64_MIN : INT64_MAX;
}

std::int64_t from_double(double f, Beyond beyond) {
  if (std::isnan(f)) throw Error(ErrorKind::Value, "cannot convert float NaN to integer");
  if (std::isinf(f)) throw Error(ErrorKind::Overflow, "cannot convert float infinity to integer");
  double t = std::trunc(f);
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<std::int64_t>(t);
  return from_big(value::BigInt::from_double(t), beyond);
}

}  // namespace

std::int64_t host_int(const Value& v, Beyond beyond) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1 : 0;
    case Kind::Int:
      return v.is_big_int() ? from_big(v.as_big_int(), beyond) : v.as_int64();
    case Kind::NpInt64:
      return v.as_int64();
    case Kind::Float:
    case Kind::NpFloat64:
      return from_double(v.as_double(), beyond);
    case Kind::Str:
    case Kind::NpStr: {
      auto parsed = value::parse_python_int(v.as_text());
      if (!parsed)
        throw Error(ErrorKind::Value,
                    "invalid literal for int() with base 10: " + text_to_utf8(value::text_repr(v.as_text())));
      return from_big(*parsed, beyond);
    }
    case Kind::Array:
      // numpy 2 converts only zero-dimensional arrays, which never reach the
      // engine as arrays (they enter as their scalar).
      throw Error(ErrorKind::Type, "only 0-dimensional arrays can be converted to Python scalars");
    default:
      throw Error(ErrorKind::Type, "int() argument must be a string, a bytes-like object or a real number, not '" +
                                       eval::py_type_name(v) + "'");
  }
}

Text host_str(const Value& v) { return value::str(v); }

std::int64_t host_len(const Value& v) {
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.ndim() == 0) throw Error(ErrorKind::Type, "len() of unsized object");
    return a.length();
  }
  if (v.is_text()) return static_cast<std::int64_t>(v.as_text().size());
  if (const HostSequence* s = as_sequence(v)) return static_cast<std::int64_t>(s->items().size());
  throw Error(ErrorKind::Type, "object of type '" + eval::py_type_name(v) + "' has no len()");
}

Array as_array(const Value& v) {
  if (v.is_none()) return Array::of_objects({Value()});
  if (const HostSequence* s = as_sequence(v)) return value::array_from_list(s->items());
  return cast_np_array(v).as_array();
}

Array ravel(const Array& a) {
  if (a.ndim() == 1) return a;
  return a.reshape(value::Shape::vector(a.size()));
}

void copy_into(Array& dst, std::int64_t at, const Array& src) {
  const std::int64_t n = src.size();
  if (src.type() == dst.type() && src.dtype() != DType::Object && src.is_contiguous() && n > 0) {
    Array same = src.astype(src.type());  // contiguous copy, then element moves of one type
    for (std::int64_t i = 0; i < n; ++i) {
      switch (dst.dtype()) {
        case DType::Bool:
          dst.data<std::uint8_t>()[at + i] = same.data<std::uint8_t>()[i];
          break;
        case DType::Int64:
          dst.data<std::int64_t>()[at + i] = same.data<std::int64_t>()[i];
          break;
        case DType::Float64:
          dst.data<double>()[at + i] = same.data<double>()[i];
          break;
        default:
          dst.set_item(at + i, src.item(i));
      }
    }
    return;
  }
  // A typed element stored into an object array becomes its host value, as numpy's cast to object gives it.
  const bool to_host = dst.dtype() == DType::Object && src.dtype() != DType::Object;
  for (std::int64_t i = 0; i < n; ++i) dst.set_item(at + i, to_host ? value::to_host(src.item(i)) : src.item(i));
}

Array concatenate_flat(std::span<const Array> pieces) {
  ElementType type = pieces.front().type();
  std::int64_t total = 0;
  for (const Array& p : pieces) {
    type = value::promote_types(type, p.type());
    total += p.size();
  }
  check_built_size(total);
  Array out = Array::empty(type, value::Shape::vector(total));
  std::int64_t at = 0;
  for (const Array& p : pieces) {
    copy_into(out, at, p);
    at += p.size();
  }
  return out;
}

void not_subscriptable(const Value& v) {
  throw Error(ErrorKind::Type, "'" + eval::py_type_name(v) + "' object is not subscriptable");
}

void out_of_bounds(std::int64_t index, std::int64_t size) {
  throw Error(ErrorKind::Index, "index " + std::to_string(index) + " is out of bounds for axis 0 with size " +
                                    std::to_string(size));
}

}  // namespace expr::functions::list_detail
