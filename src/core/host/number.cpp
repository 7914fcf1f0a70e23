/*
 * Recognises host and numpy numeric scalars and converts them to the int or float Python would
 * compute with. num_of folds each numeric kind into a Num tagged Small, Big or Float, so
 * arithmetic need not care whether a value came from Python or numpy. big_of and to_double then
 * read a Num back as a BigInt or a double. host_float is Python's float() over any value: it
 * parses text and unwraps zero-dimensional arrays, raising Python's error kinds.
 */
#include "host/number.hpp"

#include <cmath>

#include "common/error.hpp"
#include "host/type_name.hpp"
#include "value/format.hpp"
#include "value/pyparse.hpp"

namespace expr::host {

using value::BigInt;
using value::Kind;
using value::Value;

bool is_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::NpBool:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::NpFloat64:
      return true;
    default:
      return false;
  }
}

bool is_numpy_number(const Value& v) {
  return v.is(Kind::NpBool) || v.is(Kind::NpInt64) || v.is(Kind::NpUInt64) || v.is(Kind::NpFloat64);
}

// The caller must pass a value for which is_number holds. The default branch reads any other kind
// as a double, which is where Float and NpFloat64 land.
Num num_of(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return Num{Num::Small, v.as_bool() ? 1 : 0, {}, 0.0};
    case Kind::Int:
      if (v.is_big_int()) return Num{Num::Big, 0, v.as_big_int(), 0.0};
      return Num{Num::Small, v.as_int64(), {}, 0.0};
    case Kind::NpInt64:
      return Num{Num::Small, v.as_int64(), {}, 0.0};
    case Kind::NpUInt64:
      // A uint64 above INT64_MAX, such as 2^63, cannot be held as Small and becomes Big; smaller
      // ones cast unchanged.
      if (v.as_uint64() > static_cast<std::uint64_t>(INT64_MAX))
        return Num{Num::Big, 0, BigInt::from_uint64(v.as_uint64()), 0.0};
      return Num{Num::Small, static_cast<std::int64_t>(v.as_uint64()), {}, 0.0};
    default:
      return Num{Num::Float, 0, {}, v.as_double()};
  }
}

// Small widens to BigInt. A Float-tagged Num yields BigInt of its i field, which num_of leaves at
// 0.
BigInt big_of(const Num& n) { return n.tag == Num::Big ? n.big : BigInt(n.i); }

double big_to_double(const BigInt& b) {
  auto d = b.to_double();
  // An empty result from to_double, meaning the int is beyond the double range, becomes Python's
  // OverflowError.
  if (!d) throw Error(ErrorKind::Overflow, "int too large to convert to float");
  return *d;
}

double to_double(const Num& n) {
  switch (n.tag) {
    case Num::Small:
      return static_cast<double>(n.i);
    case Num::Big:
      return big_to_double(n.big);
    case Num::Float:
      return n.f;
  }
  // Unreachable for the three tags of the enum.
  return 0.0;
}

double host_float(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1.0 : 0.0;
    case Kind::Int:
      return v.is_big_int() ? big_to_double(v.as_big_int()) : static_cast<double>(v.as_int64());
    case Kind::NpInt64:
      return static_cast<double>(v.as_int64());
    case Kind::NpUInt64:
      // A uint64 converts directly, rounding to the nearest double; unlike a big int, it cannot
      // overflow.
      return static_cast<double>(v.as_uint64());
    case Kind::Float:
    case Kind::NpFloat64:
      return v.as_double();
    case Kind::Str:
    case Kind::NpStr: {
      auto parsed = value::parse_python_float(v.as_text());
      if (!parsed)
        throw Error(ErrorKind::Value, "could not convert string to float: " + text_to_utf8(value::repr(v)));
      return *parsed;
    }
    case Kind::Array:
      // numpy converts a zero-dimensional array as its element, and no other.
      if (v.as_array().ndim() == 0) return host_float(v.as_array().item(0));
      throw Error(ErrorKind::Type, "only 0-dimensional arrays can be converted to Python scalars");
    default:
      throw Error(ErrorKind::Type, "float() argument must be a string or a real number, not '" + py_type_name(v) + "'");
  }
}

}  // namespace expr::host
