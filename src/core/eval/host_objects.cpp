/*
 * Gives numpy's reading of an operand: an object's array when it has one, else the value itself.
 */
#include "eval/host_objects.hpp"

namespace expr::eval {

using value::Kind;

Value numpy_operand(const Value& v) {
  if (!v.is(Kind::Object)) return v;
  std::optional<Value> array = v.as_object().as_array();
  return array ? *std::move(array) : v;
}

}  // namespace expr::eval
