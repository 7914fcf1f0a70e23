/*
 * Converts a value to an int64 or to a whole BigInt the way Python's int() does, raising Python's
 * errors and messages. host_int dispatches on the value's kind: bools become 0 or 1, floats are
 * truncated toward zero, text is parsed as a base-10 literal, and a zero-dimensional array is
 * converted as its element. Any result beyond int64 goes through from_big, which either raises
 * OverflowError or clamps, depending on the Beyond policy. host_int_exact keeps results whole
 * where they can exceed int64 and hands every other case to host_int with the Raise policy, so its
 * errors match host_int's.
 */
#include "host/int.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "host/type_name.hpp"
#include "value/format.hpp"
#include "value/pyparse.hpp"

namespace expr::host {

using value::Kind;
using value::Value;

namespace {

// Saturation clamps to the int64 end on the value's side: a negative BigInt gives INT64_MIN, and
// any other that doesn't fit gives INT64_MAX.
std::int64_t from_big(const value::BigInt& b, Beyond beyond) {
  if (b.fits_int64()) return b.to_int64();
  if (beyond == Beyond::Raise) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
  return b.compare(value::BigInt(0)) < 0 ? INT64_MIN : INT64_MAX;
}

std::int64_t from_double(double f, Beyond beyond) {
  if (std::isnan(f)) throw Error(ErrorKind::Value, "cannot convert float NaN to integer");
  if (std::isinf(f)) throw Error(ErrorKind::Overflow, "cannot convert float infinity to integer");
  double t = std::trunc(f);
  // The bounds are -2^63 and 2^63 as doubles. The upper bound is exclusive because 2^63 is outside
  // int64, and casting an out-of-range double is undefined, so the check must come first. For
  // example, 9.3e18 goes through BigInt instead.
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
    case Kind::NpUInt64:
      // Every uint64 goes through BigInt, so values above INT64_MAX saturate or raise instead of
      // wrapping to negatives.
      return from_big(value::BigInt::from_uint64(v.as_uint64()), beyond);
    case Kind::Float:
    case Kind::NpFloat64:
      return from_double(v.as_double(), beyond);
    case Kind::Str:
    case Kind::NpStr: {
      auto parsed = value::parse_python_int(v.as_text());
      if (!parsed)
        throw Error(ErrorKind::Value, "invalid literal for int() with base 10: " + text_to_utf8(value::repr(v)));
      return from_big(*parsed, beyond);
    }
    case Kind::Array:
      // numpy converts a zero-dimensional array (a direct call's argument
      // stays one) as its element, and no other.
      if (v.as_array().ndim() == 0) return host_int(v.as_array().item(0), beyond);
      throw Error(ErrorKind::Type, "only 0-dimensional arrays can be converted to Python scalars");
    default:
      throw Error(ErrorKind::Type, "int() argument must be a string, a bytes-like object or a real number, not '" +
                                       py_type_name(v) + "'");
  }
}

value::BigInt host_int_exact(const Value& v) {
  switch (v.kind()) {
    case Kind::Int:
      if (v.is_big_int()) return v.as_big_int();
      break;
    case Kind::NpUInt64: return value::BigInt::from_uint64(v.as_uint64());
    case Kind::Float:
    case Kind::NpFloat64: {
      const double f = v.as_double();
      // NaN and infinity fall through to host_int, which throws ValueError and OverflowError
      // respectively.
      if (std::isnan(f) || std::isinf(f)) break;  // int()'s errors, below
      return value::BigInt::from_double(std::trunc(f));
    }
    case Kind::Str:
    case Kind::NpStr:
      if (auto parsed = value::parse_python_int(v.as_text())) return *parsed;
      break;
    case Kind::Array:
      if (v.as_array().ndim() == 0) return host_int_exact(v.as_array().item(0));
      break;
    default: break;
  }
  // what remains fits int64, or raises as int() does
  return value::BigInt(host_int(v));
}

}  // namespace expr::host
