/*
 * Converts the further arguments of the string functions into int64 widths, search and slice
 * bounds, and texts, failing with the error texts Python and numpy give. search_bound and
 * slice_index switch on the value's kind, and any kind they do not take ends in one thrown Error;
 * search_bound's text names the source dtype through numpy_dtype_of. A one-element array
 * (python_int) or a zero-dimensional bool or integer array (search_bound) is reduced to its item
 * and converted again.
 */
#include "functions/string/arguments.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "host/int.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions::strings {

using value::Kind;

namespace {

// Gives int64's end on the side of b's sign; b's magnitude is never read.
std::int64_t clamp_big(const value::BigInt& b) {
  if (b.sign() < 0) return std::numeric_limits<std::int64_t>::min();
  return std::numeric_limits<std::int64_t>::max();
}

// Builds the dtype numpy would report for x in a failed cast. A text has width at least 1, so "ab"
// gives "<U2" and the empty text gives "<U1".
std::string numpy_dtype_of(const Value& x) {
  switch (x.kind()) {
    case Kind::Float:
    case Kind::NpFloat64: return "float64";
    case Kind::Str:
    case Kind::NpStr: return "<U" + std::to_string(std::max<std::size_t>(x.as_text().size(), 1));
    case Kind::Array: {
      const value::Array& a = x.as_array();
      switch (a.dtype()) {
        case value::DType::Bool: return "bool";
        case value::DType::Int64: return "int64";
        case value::DType::UInt64: return "uint64";
        case value::DType::Float64: return "float64";
        case value::DType::Str: return "<U" + std::to_string(std::max<std::int32_t>(a.type().width, 1));
        case value::DType::Object: return "O";
      }
      throw std::logic_error("numpy_dtype_of: unknown element type");
    }
    default: return "O";
  }
}

}  // namespace

std::int64_t python_int(const Value& x) {
  // A one-element array of any shape is unwrapped to its item; everything else saturates at
  // int64's ends.
  if (x.is_array() && x.as_array().size() == 1) return python_int(x.as_array().item(0));
  return host::host_int(x, host::Beyond::Saturate);
}

Text python_str(const Value& x) { return value::str(x); }

// Bools become 0 or 1, and a big Int overflows as a C long. With routine "find" and input 1, a
// float gives "...input 1 from dtype('float64') to dtype('int64')...".
std::optional<std::int64_t> search_bound(const Value& x, const char* routine, int input, bool none_allowed) {
  switch (x.kind()) {
    case Kind::Bool:
    case Kind::NpBool: return x.as_bool() ? 1 : 0;
    case Kind::Int:
      if (x.is_big_int()) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
      return x.as_int64();
    case Kind::NpInt64: return x.as_int64();
    // numpy's same-kind cast to int64 wraps a uint64
    case Kind::NpUInt64: return static_cast<std::int64_t>(x.as_uint64());
    case Kind::Array: {
      // a zero-dimensional array of a direct call is an operand of its type
      const value::Array& a = x.as_array();
      if (a.ndim() == 0 && (a.dtype() == value::DType::Bool || a.dtype() == value::DType::Int64 ||
                            a.dtype() == value::DType::UInt64))
        return search_bound(a.item(0), routine, input, none_allowed);
      break;
    }
    case Kind::None:
      if (none_allowed) return std::nullopt;
      break;
    default: break;
  }
  // Reached by None when none_allowed is false, by arrays other than zero-dimensional bool or
  // integer ones, and by every other kind.
  throw Error(ErrorKind::Type, std::string("Cannot cast ufunc '") + routine + "' input " + std::to_string(input) +
                                   " from dtype('" + numpy_dtype_of(x) +
                                   "') to dtype('int64') with casting rule 'same_kind'");
}

std::optional<std::int64_t> slice_index(const Value& x) {
  switch (x.kind()) {
    case Kind::None: return std::nullopt;
    case Kind::Bool:
    case Kind::NpBool: return x.as_bool() ? 1 : 0;
    // A big int stands at int64's end of its sign, as Python clamps slice bounds.
    case Kind::Int: return x.is_big_int() ? clamp_big(x.as_big_int()) : x.as_int64();
    case Kind::NpInt64: return x.as_int64();
    case Kind::NpUInt64: return clamp_big(value::BigInt::from_uint64(x.as_uint64()));
    default:
      throw Error(ErrorKind::Type, "slice indices must be integers or None or have an __index__ method");
  }
}

Value vectorize_strings(Routine f, std::initializer_list<Value> args) {
  // Value() passes None as the default, and PaddedText::AsIs hands padded arrays to `f`
  // unconverted.
  return string_vectorize(f, Value(), std::span<const Value>(args.begin(), args.size()), PaddedText::AsIs);
}

}  // namespace expr::functions::strings
