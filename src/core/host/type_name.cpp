/*
 * Gives a value's Python type name as error messages print it: numpy scalar kinds and arrays get
 * qualified numpy names, and every other kind is left to value::type_name.
 */
#include "host/type_name.hpp"

namespace expr::host {

using value::BigInt;
using value::Kind;
using value::Value;

std::string py_type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::NpBool:
      return "numpy.bool";
    case Kind::NpInt64:
      return "numpy.int64";
    case Kind::NpUInt64:
      return "numpy.uint64";
    case Kind::NpFloat64:
      return "numpy.float64";
    case Kind::NpStr:
      return "numpy.str_";
    case Kind::Array:
      return "numpy.ndarray";
    default:
      return value::type_name(v);
  }
}

}  // namespace expr::host
