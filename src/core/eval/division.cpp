// / // %: numpy's true_divide, floor_divide and remainder, then every
// non-finite result mapped to 0.0; scalar results are host floats, array
// results keep numpy's element type. A zero divisor never raises, whatever
// the operands (host ints of any size, object arrays included).
#include <cmath>

#include "common/error.hpp"
#include "eval/elementwise.hpp"
#include "eval/host_objects.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"
#include "value/pyparse.hpp"

namespace expr::eval {

using value::Kind;

namespace {

const char* ufunc_name(BinOp op) {
  switch (op) {
    case BinOp::TrueDiv:
      return "divide";
    case BinOp::FloorDiv:
      return "floor_divide";
    default:
      return "remainder";
  }
}

// numpy's float floor_divide and remainder, which agree with Python's except
// that a zero divisor gives inf or NaN instead of raising.
double np_floor_divide(double a, double b) { return b == 0.0 ? a / b : float_floor_div(a, b); }

double np_remainder(double a, double b) { return b == 0.0 ? std::fmod(a, b) : float_mod(a, b); }

// numpy's integer floor_divide and remainder: a zero divisor gives 0. The one
// quotient that does not fit, INT64_MIN // -1, raises instead of wrapping.
std::int64_t int_floor_divide(std::int64_t a, std::int64_t b) {
  return b == 0 ? 0 : value::checked_floor_div(a, b);
}
std::int64_t int_remainder(std::int64_t a, std::int64_t b) { return b == 0 ? 0 : value::floor_mod(a, b); }

Value divide_raw(BinOp op, const Value& left, const Value& right);

// The division of one pair of object elements: Python's operator (a zero
// divisor gives 0.0), numpy's for numpy scalars, the whole operator for arrays.
Value divide_element(BinOp op, const Value& x, const Value& y) {
  if (x.is_array() || y.is_array()) {
    switch (op) {
      case BinOp::TrueDiv:
        return true_divide(x, y);
      case BinOp::FloorDiv:
        return floor_divide(x, y);
      default:
        return remainder(x, y);
    }
  }
  return divide_raw(op, x, y);
}

Value numpy_divide(BinOp op, const Value& left, const Value& right) {
  Operand a = operand_of(left), b = operand_of(right);
  if (a.type.dtype == DType::Object || b.type.dtype == DType::Object) {
    return object_loop(a, b, [op](const Value& x, const Value& y) { return divide_element(op, x, y); });
  }
  if (a.type.dtype == DType::Str || b.type.dtype == DType::Str) throw_not_supported(ufunc_name(op));
  // Every quotient is an 8-byte number.
  Shape shape = result_shape(a, b, ElementType::float64());
  Shape ls = loop_shape(shape);
  if (op == BinOp::TrueDiv) {
    // true_divide runs in float64 for every numeric input, host ints beyond
    // int64 included (converted to float, not refused).
    Typed<double> x(a, ls), y(b, ls);
    Array out = Array::empty(ElementType::float64(), ls);
    // The mapping of non-finite results is done in the same pass.
    run_binary(ls, x.strided(), y.strided(), out.mutable_data<double>(),
               [](double p, double q) { return true_quotient(p, q); });
    return finish(std::move(out), shape);
  }
  ElementType t = *common_type(a, b);
  if (t.dtype == DType::Float64) {
    Typed<double> x(a, ls), y(b, ls);
    Array out = Array::empty(t, ls);
    if (op == BinOp::FloorDiv)
      run_binary(ls, x.strided(), y.strided(), out.mutable_data<double>(), [](double p, double q) {
        double r = np_floor_divide(p, q);
        return std::isfinite(r) ? r : 0.0;
      });
    else
      run_binary(ls, x.strided(), y.strided(), out.mutable_data<double>(), [](double p, double q) {
        double r = np_remainder(p, q);
        return std::isfinite(r) ? r : 0.0;
      });
    return finish(std::move(out), shape);
  }
  if (t.dtype == DType::UInt64) {
    // numpy's unsigned floor_divide and remainder: a zero divisor gives 0.
    Typed<std::uint64_t> x(a, ls), y(b, ls);
    Array out = Array::empty(t, ls);
    if (op == BinOp::FloorDiv)
      run_binary(ls, x.strided(), y.strided(), out.mutable_data<std::uint64_t>(),
                 [](std::uint64_t p, std::uint64_t q) { return q == 0 ? std::uint64_t{0} : p / q; });
    else
      run_binary(ls, x.strided(), y.strided(), out.mutable_data<std::uint64_t>(),
                 [](std::uint64_t p, std::uint64_t q) { return q == 0 ? std::uint64_t{0} : p % q; });
    return finish(std::move(out), shape);
  }
  // bool // bool is int8 in numpy; the engine has no int8 and widens to int64.
  Typed<std::int64_t> x(a, ls), y(b, ls);
  Array out = Array::empty(ElementType::int64(), ls);
  if (op == BinOp::FloorDiv)
    run_binary(ls, x.strided(), y.strided(), out.mutable_data<std::int64_t>(), int_floor_divide);
  else
    run_binary(ls, x.strided(), y.strided(), out.mutable_data<std::int64_t>(), int_remainder);
  return finish(std::move(out), shape);
}

// The division before the mapping of non-finite results.
Value divide_raw(BinOp op, const Value& left, const Value& right) {
  if (!left.is_array() && !right.is_array()) {
    if (auto answer = host_object_operate(host_operator(op), left, right)) return *std::move(answer);
  }
  if (left.is_array() || right.is_array() || is_numpy_number(left) || is_numpy_number(right))
    return numpy_divide(op, left, right);
  if (is_number(left) && is_number(right)) return host_divide(op, left, right);
  // Host values numpy cannot divide: object-typed ones (None, big ints, dates,
  // host objects) reach Python's operator and its TypeError, text numpy's.
  Operand a = operand_of(left), b = operand_of(right);
  if (a.type.dtype == DType::Object || b.type.dtype == DType::Object) return host_divide(op, left, right);
  throw_not_supported(ufunc_name(op));
}

Value finite_or_zero(const Value& v) {
  if ((v.is(Kind::Float) || v.is(Kind::NpFloat64)) && !std::isfinite(v.as_double())) return Value::real(0.0);
  if (v.is_text()) {
    // The finiteness test reads the result as floats: a text (what `%`
    // formatting of object elements gives) must spell a number.
    std::optional<double> number = value::parse_python_float(v.as_text());
    if (!number) {
      throw Error(ErrorKind::Value,
                  "could not convert string to float: " + text_to_utf8(value::text_repr(v.as_text())));
    }
    if (!std::isfinite(*number)) return Value::real(0.0);
  }
  return v;
}

// Every non-finite element becomes 0.0; numbers that are finite stay as they
// are (a big int in an object array stays exact). The float loops map their
// results themselves, so only object results are left to scan.
Value map_array(Value result) {
  Array a = result.as_array();  // the new result's handle, written in place
  if (a.dtype() == DType::Object) {
    Value* p = a.mutable_data<Value>();
    for (std::int64_t k = 0, n = a.size(); k < n; ++k) p[k] = finite_or_zero(p[k]);
  }
  return result;
}

// A scalar result as a host float; non-finite values become 0.0 (never -0.0
// from an infinity). An int too large for a float raises OverflowError.
Value map_scalar(const Value& v) {
  double d;
  switch (v.kind()) {
    case Kind::Float:
    case Kind::NpFloat64:
      d = v.as_double();
      break;
    case Kind::Int:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::Bool:
    case Kind::NpBool:
      d = scalar_as<double>(v);
      break;
    default:
      // numpy's finiteness test has no loop for anything else: a text that
      // `%` formatted, a host object's own result.
      throw_not_supported("isfinite");
  }
  return Value::real(std::isfinite(d) ? d : 0.0);
}

// numpy's division functions read a list or a tuple operand as an array,
// whatever the other operand (not so the elements of an object array).
Value divide(BinOp op, const Value& left, const Value& right) {
  if (Value out; op == BinOp::TrueDiv && plain_arith(op, left, right, out)) return out;
  Value r = divide_raw(op, numpy_operand(left), numpy_operand(right));
  return r.is_array() ? map_array(std::move(r)) : map_scalar(r);
}

}  // namespace

Value true_divide(const Value& left, const Value& right) { return divide(BinOp::TrueDiv, left, right); }
Value floor_divide(const Value& left, const Value& right) { return divide(BinOp::FloorDiv, left, right); }
Value remainder(const Value& left, const Value& right) { return divide(BinOp::Mod, left, right); }

}  // namespace expr::eval
