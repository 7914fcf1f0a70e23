#include "eval/host_objects.hpp"

namespace expr::eval {

using value::Kind;

Value numpy_operand(const Value& v) {
  if (!v.is(Kind::Object)) return v;
  std::optional<Value> array = v.as_object().as_array();
  return array ? *std::move(array) : v;
}

std::optional<Value> host_object_operate(HostOperator op, const Value& left, const Value& right) {
  if (left.is(Kind::Object)) {
    if (auto result = left.as_object().operate(op, left, right)) return result;
  }
  if (right.is(Kind::Object)) return right.as_object().operate(op, left, right);
  return std::nullopt;
}

}  // namespace expr::eval
