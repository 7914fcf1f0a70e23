// or, and, not: Python's truth and operand selection for scalars, numpy's
// element-wise logical functions as soon as an operand is an array.
#include "common/error.hpp"
#include "eval/elementwise.hpp"
#include "eval/host_objects.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"

namespace expr::eval {

using value::Kind;

namespace {

// Text as its truth (numpy's logical loops for strings test non-emptiness,
// of the text as numpy holds it: "\0" is empty), so that the typed loop sees
// only numbers.
Value truth_of_text(const Operand& op) {
  const Value& v = *op.value;
  if (v.is_text()) return Value::np_bool(!op.text.empty());
  if (!v.is_array() || v.as_array().dtype() != DType::Str) return v;
  const Array& a = v.as_array();
  Array out = Array::zeros(ElementType::boolean(), a.shape());
  auto* po = out.mutable_data<std::uint8_t>();
  for (std::int64_t k = 0, n = a.size(); k < n; ++k) po[k] = a.text_at(a.position(k)).empty() ? 0 : 1;
  return Value::array(std::move(out));
}

Value logical(bool is_or, const Value& left_operand, const Value& right_operand) {
  if (!left_operand.is_array() && !right_operand.is_array()) {
    // Python's `or` and `and` return one of the operands, unconverted.
    if (is_or) return left_operand.truth() ? left_operand : right_operand;
    return left_operand.truth() ? right_operand : left_operand;
  }
  // numpy reads a list or a tuple facing an array as an array.
  const Value left = numpy_operand(left_operand), right = numpy_operand(right_operand);
  Operand a = operand_of(left), b = operand_of(right);
  if (a.type.dtype == DType::Object || b.type.dtype == DType::Object) {
    // numpy's object loop keeps Python's selection of operands per element.
    return object_loop(a, b, [is_or](const Value& x, const Value& y) {
      if (is_or) return x.truth() ? x : y;
      return x.truth() ? y : x;
    });
  }
  Value l = truth_of_text(a), r = truth_of_text(b);
  Operand x = operand_of(l), y = operand_of(r);
  Shape shape = result_shape(x, y, ElementType::boolean());
  Array out = Array::empty(ElementType::boolean(), shape);
  Typed<std::uint8_t> p(x, shape), q(y, shape);
  if (is_or)
    run_binary(shape, p.strided(), q.strided(), out.mutable_data<std::uint8_t>(),
               [](std::uint8_t s, std::uint8_t t) -> std::uint8_t { return value::truth_of(s | t); });
  else
    run_binary(shape, p.strided(), q.strided(), out.mutable_data<std::uint8_t>(),
               [](std::uint8_t s, std::uint8_t t) -> std::uint8_t { return value::truth_of(s) & value::truth_of(t); });
  return Value::array(std::move(out));
}

}  // namespace

Value logical_or(const Value& left, const Value& right) { return logical(true, left, right); }
Value logical_and(const Value& left, const Value& right) { return logical(false, left, right); }

Value logical_not(const Value& operand) {
  if (!operand.is_array()) return Value::boolean(!operand.truth());
  const Array& a = operand.as_array();
  Shape shape = a.shape();
  switch (a.dtype()) {
    case DType::Object: {
      // numpy's object loop: Python's `not` per element, in an object array.
      Array out = Array::zeros(ElementType::object(), shape);
      for (std::int64_t k = 0, n = a.size(); k < n; ++k)
        out.mutable_data<Value>()[k] = Value::boolean(!a.data<Value>()[a.position(k)].truth());
      return Value::array(std::move(out));
    }
    case DType::Str:
      throw_not_supported("logical_not");
    default: {
      Operand x = operand_of(operand);
      Array out = Array::empty(ElementType::boolean(), shape);
      run_unary(shape, Typed<std::uint8_t>(x, shape).strided(), out.mutable_data<std::uint8_t>(),
                [](std::uint8_t s) -> std::uint8_t { return s ? 0 : 1; });
      return Value::array(std::move(out));
    }
  }
}

}  // namespace expr::eval
