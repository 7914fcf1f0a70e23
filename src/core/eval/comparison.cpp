// == != <= < >= >: Python's comparison for host values, numpy's element-wise
// comparison for arrays and numpy scalars.
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "eval/elementwise.hpp"
#include "eval/host_objects.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

namespace expr::eval {

using value::Kind;

namespace {

const char* ufunc_name(CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return "equal";
    case CmpOp::Ne:
      return "not_equal";
    case CmpOp::Le:
      return "less_equal";
    case CmpOp::Lt:
      return "less";
    case CmpOp::Ge:
      return "greater_equal";
    case CmpOp::Gt:
      return "greater";
  }
  return "";
}

// Mixed int64/uint64 operands compare exactly, as numpy 2 does (no float64
// loop); std::cmp_* is that, and the plain operator for one type alike.
template <class A, class B>
void compare_loop(CmpOp op, const Shape& ls, const Strided<A>& x, const Strided<B>& y, std::uint8_t* po) {
  constexpr bool ints = std::is_integral_v<A> && std::is_integral_v<B>;
  switch (op) {
    case CmpOp::Eq:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_equal(p, q); else return p == q;
      });
      break;
    case CmpOp::Ne:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_not_equal(p, q); else return p != q;
      });
      break;
    case CmpOp::Le:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_less_equal(p, q); else return p <= q;
      });
      break;
    case CmpOp::Lt:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_less(p, q); else return p < q;
      });
      break;
    case CmpOp::Ge:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_greater_equal(p, q); else return p >= q;
      });
      break;
    case CmpOp::Gt:
      run_binary(ls, x, y, po, [](A p, B q) -> std::uint8_t {
        p = value::element_read(p), q = value::element_read(q);
        if constexpr (ints) return std::cmp_greater(p, q); else return p > q;
      });
      break;
  }
}

// A host int that the other operand's integer type cannot hold: numpy 2
// compares it exactly, so it lies beyond every element on the side of its sign.
bool beyond_integer_type(const Value& weak, DType other) {
  if (other == DType::UInt64) return weak.is_big_int() ? !weak.as_big_int().fits_uint64() : weak.as_int64() < 0;
  return other != DType::Float64 && weak.is_big_int();
}

Value constant(bool answer, const Shape& shape) {
  Shape ls = loop_shape(shape);
  Array out = Array::empty(ElementType::boolean(), ls);
  std::fill_n(out.mutable_data<std::uint8_t>(), ls.size(), answer ? 1 : 0);
  return finish(std::move(out), shape);
}

Value compare(CmpOp op, const Value& left, const Value& right);

// One comparison of two elements of an object operand: Python's, a host
// object answering for itself.
bool compare_elements(CmpOp op, const Value& p, const Value& q) {
  if (p.is_array() || q.is_array()) return compare(op, p, q).truth();
  if (auto answer = host_object_operate(host_operator(op), p, q)) return answer->truth();
  return host_compare(op, p, q);
}

// An object column's texts read where they lie against one text: Python's
// comparison of each str with it, without a value per element. An element
// that is no text (None, a number, a numpy text whose value reads alone) is
// compared by its value, as element by element (ordered against a text, it
// raises). nullopt for other operands, and for a column that holds other
// objects.
std::optional<Value> host_texts_compare(CmpOp op, const Value& left, const Value& right) {
  if (!left.is_array() || !right.is_text() || left.as_array().dtype() != value::DType::Object) return std::nullopt;
  const Array& a = left.as_array();
  const bool equality = op == CmpOp::Eq || op == CmpOp::Ne;
  const expr::TextView q = right.as_text();
  const value::HostTextEquals equals(q);
  const std::uint8_t differ = op == CmpOp::Ne;
  auto text = [&](const value::HostText& t) -> std::uint8_t {
    return equality ? equals(t) ^ differ : host::compare_as(op, value::compare_host_text(t, q), 0);
  };
  auto other = [&](const Value& v) -> std::uint8_t { return compare_elements(op, v, right); };
  // A caller's column (or one of host objects of the engine's own), a block
  // of records at a time, under the host's lock throughout: no record kept.
  if (const std::shared_ptr<const value::HostObjects> objects = a.buffer()->host_objects()) {
    Array out = Array::unset(ElementType::boolean(), a.shape());
    auto* po = out.mutable_data<std::uint8_t>();
    const bool read = value::for_each_object_text(
        a, *objects, [&](std::size_t k, const value::HostText& t) { po[k] = text(t); },
        [&](std::size_t k, const Value& v) { po[k] = other(v); });
    if (!read) return std::nullopt;
    return Value::array(std::move(out));
  }
  const std::shared_ptr<const value::HostTexts> host = a.buffer()->host_texts(value::Buffer::Missing::Read);
  if (!host) return std::nullopt;
  const value::HostText* texts = host->texts.data();
  Array out = Array::unset(ElementType::boolean(), a.shape());
  auto* po = out.mutable_data<std::uint8_t>();
  const value::Positions position(a);
  const std::int64_t n = a.size();
  if (!host->missing.empty()) {
    for (std::int64_t k = 0; k < n; ++k) {
      const auto p = static_cast<std::size_t>(position(k));
      po[k] = texts[p].missing() ? other(host->missing_at(p)) : text(texts[p]);
    }
    return Value::array(std::move(out));
  }
  const HostUnlocked unlocked(n);
  if (equality && a.is_contiguous()) {
    const value::HostText* first = texts + a.offset();
    const bool want = op == CmpOp::Eq;
    for (std::int64_t k = 0; k < n; ++k) po[k] = equals(first[k]) == want;
  } else {
    for (std::int64_t k = 0; k < n; ++k) po[k] = text(texts[position(k)]);
  }
  return Value::array(std::move(out));
}

// The left operand is an array or a numpy number.
Value numpy_compare(CmpOp op, const Value& left, const Value& right) {
  if (std::optional<Value> answer = host_texts_compare(op, left, right)) return *std::move(answer);
  Operand a = operand_of(left), b = operand_of(right);
  if (a.type.dtype == DType::Object || b.type.dtype == DType::Object) {
    // An object operand turns numpy's comparison into Python's, element by element.
    if (!a.is_array && !b.is_array) return Value::boolean(compare_elements(op, to_host(left), to_host(right)));
    Shape shape = result_shape(a, b, ElementType::boolean());
    ObjectView x(a, shape), y(b, shape);
    Array out = Array::zeros(ElementType::boolean(), shape);
    auto* po = out.mutable_data<std::uint8_t>();
    for (std::int64_t k = 0, n = shape.size(); k < n; ++k) {
      Value p = x.at(k), q = y.at(k);
      po[k] = compare_elements(op, p, q);
    }
    return Value::array(std::move(out));
  }
  bool ta = a.type.dtype == DType::Str, tb = b.type.dtype == DType::Str;
  if (ta != tb) {
    // numpy 2: text and numbers are never equal; they have no order.
    if (op != CmpOp::Eq && op != CmpOp::Ne) throw_no_loop_classes(ufunc_name(op), a, b);
    return constant(op == CmpOp::Ne, result_shape(a, b, ElementType::boolean()));
  }
  Shape shape = result_shape(a, b, ElementType::boolean());
  Shape ls = loop_shape(shape);
  Array out = Array::empty(ElementType::boolean(), ls);
  auto* po = out.mutable_data<std::uint8_t>();
  if (ta) {
    TextView x(a, ls), y(b, ls);
    const std::int64_t n = ls.size();
    if ((op == CmpOp::Eq || op == CmpOp::Ne) && !y.is_array()) {
      const std::uint8_t differ = op == CmpOp::Ne;
      for (std::int64_t k = 0; k < n; ++k) po[k] = x.equals(k, y.scalar()) ^ differ;
    } else {
      for (std::int64_t k = 0; k < n; ++k) po[k] = host::compare_as(op, x.at(k).compare(y.at(k)), 0);
    }
    return finish(std::move(out), shape);
  }
  // numpy 2 compares a host int beyond the integer type exactly: the answer
  // is the same for every element.
  const Operand* beyond = a.weak && a.value->is(Kind::Int) && beyond_integer_type(*a.value, b.type.dtype) ? &a
                          : b.weak && b.value->is(Kind::Int) && beyond_integer_type(*b.value, a.type.dtype) ? &b
                                                                                                           : nullptr;
  if (beyond) {
    int sign = beyond->value->as_big_int().sign();
    int c = beyond == &b ? -sign : sign;  // order of left against right
    return constant(host::compare_as(op, c, 0), shape);
  }
  // A host int is weak: it takes the uint64 type (checked above), not int64.
  if (a.type.dtype == DType::Int64 && !a.weak && b.type.dtype == DType::UInt64) {
    compare_loop(op, ls, Typed<std::int64_t>(a, ls).strided(), Typed<std::uint64_t>(b, ls).strided(), po);
    return finish(std::move(out), shape);
  }
  if (a.type.dtype == DType::UInt64 && b.type.dtype == DType::Int64 && !b.weak) {
    compare_loop(op, ls, Typed<std::uint64_t>(a, ls).strided(), Typed<std::int64_t>(b, ls).strided(), po);
    return finish(std::move(out), shape);
  }
  ElementType t = *common_type(a, b);
  switch (t.dtype) {
    case DType::Bool:
      compare_loop<std::uint8_t>(op, ls, Typed<std::uint8_t>(a, ls).strided(), Typed<std::uint8_t>(b, ls).strided(), po);
      break;
    case DType::Int64:
      compare_loop<std::int64_t>(op, ls, Typed<std::int64_t>(a, ls).strided(), Typed<std::int64_t>(b, ls).strided(), po);
      break;
    case DType::UInt64:
      compare_loop<std::uint64_t>(op, ls, Typed<std::uint64_t>(a, ls).strided(), Typed<std::uint64_t>(b, ls).strided(), po);
      break;
    case DType::Float64:
      compare_loop<double>(op, ls, Typed<double>(a, ls).strided(), Typed<double>(b, ls).strided(), po);
      break;
    case DType::Str:
    case DType::Object:
      throw std::logic_error("texts or objects compared as numbers");
  }
  return finish(std::move(out), shape);
}

Value compare(CmpOp op, const Value& left_operand, const Value& right_operand) {
  if (Value out; plain_compare(op, left_operand, right_operand, out)) return out;
  // An array reads a list or a tuple facing it as an array; without one,
  // Python answers for a host object.
  const bool array_side = left_operand.is_array() || right_operand.is_array();
  if (!array_side) {
    if (auto answer = host_object_operate(host_operator(op), left_operand, right_operand)) return *std::move(answer);
  }
  const Value left = array_side ? numpy_operand(left_operand) : left_operand;
  const Value right = array_side ? numpy_operand(right_operand) : right_operand;
  bool numpy_left = left.is_array() || is_numpy_number(left);
  bool numpy_right = right.is_array() || is_numpy_number(right);
  // Python asks the left operand first; numpy's array (or number) answers the
  // mirrored comparison when the left operand declines, e.g. 3 < array.
  if (!left.is_array() && right.is_array()) return numpy_compare(mirrored(op), right, left);
  if (numpy_left) return numpy_compare(op, left, right);
  if (numpy_right) return numpy_compare(mirrored(op), right, left);
  return Value::boolean(host_compare(op, left, right));
}

}  // namespace

Value equal(const Value& left, const Value& right) { return compare(CmpOp::Eq, left, right); }
Value not_equal(const Value& left, const Value& right) { return compare(CmpOp::Ne, left, right); }
Value less_equal(const Value& left, const Value& right) { return compare(CmpOp::Le, left, right); }
Value less_than(const Value& left, const Value& right) { return compare(CmpOp::Lt, left, right); }
Value greater_equal(const Value& left, const Value& right) { return compare(CmpOp::Ge, left, right); }
Value greater_than(const Value& left, const Value& right) { return compare(CmpOp::Gt, left, right); }

}  // namespace expr::eval
