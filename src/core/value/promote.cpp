/*
 * Decides element types the way numpy does: the type a host value takes on its own, the common
 * type of two element types, the type an array keeps when it meets a weak Python int or float, and
 * whether a cast loses nothing. text_width_of feeds both promote_types and can_cast_safe, so a
 * number meeting a text promotes to, or needs, a text wide enough to print it. Among number kinds,
 * both promotion and casting rank by the order DType declares its members.
 */
#include "value/promote.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/error.hpp"

namespace expr::value {

// The code points numpy gives a number kind's text form; texts and objects have no such width and
// reach the throw below.
std::int32_t text_width_of(DType number) {
  switch (number) {
    case DType::Bool:
      return 5;  // "False"
    case DType::Int64:
      return 21;  // "-9223372036854775808" plus one, as numpy sizes it
    case DType::UInt64:
      return 20;  // "18446744073709551615"
    case DType::Float64:
      return 32;
    case DType::Str:
    case DType::Object:
      break;
  }
  throw std::logic_error("the text width of a number asked of texts or objects");
}

// Python ints take their type from their magnitude, not their kind; anything unlisted becomes an
// object.
ElementType element_type_of(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return ElementType::boolean();
    case Kind::Int:
      // numpy chooses int64, then uint64 for [2**63, 2**64), then object.
      if (!v.is_big_int()) return ElementType::int64();
      return v.as_big_int().fits_uint64() ? ElementType::uint64() : ElementType::object();
    case Kind::NpInt64:
      return ElementType::int64();
    case Kind::NpUInt64:
      return ElementType::uint64();
    case Kind::Float:
    case Kind::NpFloat64:
      return ElementType::float64();
    case Kind::Str:
    case Kind::NpStr:
      // An empty text still takes width 1, as numpy never makes a `<U0` element.
      return ElementType::str(std::max<std::int32_t>(1, static_cast<std::int32_t>(v.as_text().size())));
    case Kind::Array:
      return v.as_array().type();
    default:
      return ElementType::object();
  }
}

// Object absorbs everything, then text wins over numbers, e.g. Str width 3 with Int64 gives Str
// width 21.
ElementType promote_types(ElementType a, ElementType b) {
  if (a.dtype == DType::Object || b.dtype == DType::Object) return ElementType::object();
  if (a.dtype == DType::Str || b.dtype == DType::Str) {
    std::int32_t wa = a.dtype == DType::Str ? a.width : text_width_of(a.dtype);
    std::int32_t wb = b.dtype == DType::Str ? b.width : text_width_of(b.dtype);
    return ElementType::str(std::max(wa, wb));
  }
  if (a.dtype == b.dtype) return a;
  // int64 and uint64 have no common integer type: numpy takes float64.
  if ((a.dtype == DType::Int64 && b.dtype == DType::UInt64) || (a.dtype == DType::UInt64 && b.dtype == DType::Int64))
    return ElementType::float64();
  // Whichever kind DType declares later is taken as the wider.
  return static_cast<int>(a.dtype) >= static_cast<int>(b.dtype) ? a : b;
}

// Python ints and floats are weak: they adopt the array's type instead of widening it. A nullopt
// means a text met one of them, with no common type.
std::optional<ElementType> promote_with_host_scalar(ElementType strong, const Value& weak) {
  switch (weak.kind()) {
    case Kind::Int:
      if (strong.dtype == DType::Str) return std::nullopt;
      if (strong.dtype == DType::Object) return strong;
      if (strong.dtype == DType::Float64) return strong;
      if (strong.dtype == DType::UInt64) {
        // numpy 2 keeps uint64 and refuses an int it cannot hold there.
        host_int_as_uint64(weak.as_big_int());
        return strong;
      }
      // Against bool or int64, an int beyond int64 fails rather than widening, e.g. 2**63 with an
      // int64 array.
      if (weak.is_big_int()) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
      return ElementType::int64();  // bool and int64 operands both give int64
    case Kind::Float:
      if (strong.dtype == DType::Str) return std::nullopt;
      if (strong.dtype == DType::Object) return strong;
      return ElementType::float64();
    default:
      // bool, str and every other host value promote as their own type.
      return promote_types(strong, element_type_of(weak));
  }
}

// Two messages: an int that fits int64 but not uint64 (any negative one, e.g. -1) is out of
// bounds; one beyond both ranges is too large.
std::uint64_t host_int_as_uint64(const BigInt& i) {
  if (i.fits_uint64()) return i.to_uint64();
  if (i.fits_int64()) throw Error(ErrorKind::Overflow, "Python integer " + i.to_decimal() + " out of bounds for uint64");
  throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
}

std::string dtype_class_name(DType dtype) {
  switch (dtype) {
    case DType::Bool:
      return "<class 'numpy.dtypes.BoolDType'>";
    case DType::Int64:
      return "<class 'numpy.dtypes.Int64DType'>";
    case DType::UInt64:
      return "<class 'numpy.dtypes.UInt64DType'>";
    case DType::Float64:
      return "<class 'numpy.dtypes.Float64DType'>";
    case DType::Str:
      return "<class 'numpy.dtypes.StrDType'>";
    case DType::Object:
      return "<class 'numpy.dtypes.ObjectDType'>";
  }
  return "";
}

std::string no_common_type_message(ElementType strong, const Value& weak) {
  std::string a = dtype_class_name(strong.dtype);
  // Only a Python float or int reaches here, so anything not a float is named as the int type.
  std::string b = weak.is(Kind::Float) ? "<class 'numpy.dtypes._PyFloatDType'>" : "<class 'numpy.dtypes._PyLongDType'>";
  return "The DType " + a + " could not be promoted by " + b +
         ". This means that no common DType exists for the given inputs. For example they cannot be stored in a "
         "single array unless the dtype is `object`. The full list of DTypes is: (" +
         a + ", " + b + ")";
}

// Object receives anything and gives nothing; a number casts to text only when the width holds its
// printed form, e.g. Int64 to width 20 fails and to width 21 passes.
bool can_cast_safe(ElementType from, ElementType to) {
  if (to.dtype == DType::Object) return true;
  if (from.dtype == DType::Object) return false;
  if (to.dtype == DType::Str) {
    std::int32_t need = from.dtype == DType::Str ? from.width : text_width_of(from.dtype);
    return to.width >= need;
  }
  if (from.dtype == DType::Str) return false;
  if (from.dtype == to.dtype) return true;
  // Neither 64-bit integer type holds all of the other's values.
  if ((from.dtype == DType::Int64 && to.dtype == DType::UInt64) || (from.dtype == DType::UInt64 && to.dtype == DType::Int64))
    return false;
  return static_cast<int>(from.dtype) <= static_cast<int>(to.dtype);
}

}  // namespace expr::value
