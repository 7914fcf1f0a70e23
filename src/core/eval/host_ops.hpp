#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "host/compare.hpp"
#include "host/hash.hpp"
#include "host/number.hpp"
#include "host/type_name.hpp"
#include "value/value.hpp"

// Python's own operator semantics on single values: what the host does when
// neither operand is an array and numpy does not take over. Also the building
// blocks of object arrays, whose elements follow Python's rules.
namespace expr::eval {

using value::Value;

enum class BinOp : std::uint8_t { Add, Sub, Mul, TrueDiv, FloorDiv, Mod };

// "+", "-", "*", "/", "//", "%".
const char* op_symbol(BinOp op);

// The host's value rules, which the operators build on.
using host::CmpOp;
using host::host_compare;
using host::host_equal;
using host::host_hash;
using host::HostSet;
using host::is_number;
using host::is_numpy_number;
using host::mirrored;
using host::op_symbol;
using host::py_type_name;

using value::to_host;

// Python's float // and %: the quotient rounds toward minus infinity, the
// remainder takes the divisor's sign. The divisor is not zero.
double float_floor_div(double a, double b);
double float_mod(double a, double b);


// Python's a + b, a - b, a * b for values that are not arrays; numpy numeric
// scalars count as their host values. TypeError and OverflowError with
// Python's texts. Date values and host objects support none of them here.
Value host_arith(BinOp op, const Value& a, const Value& b);

// Python's a / b, a // b, a % b, except that a zero divisor gives the float
// 0.0 instead of ZeroDivisionError: the engine's division never raises for it.
// The result is the raw Python result (an int for int // int), not mapped.
Value host_divide(BinOp op, const Value& a, const Value& b);

// Python's -v and +v.
Value host_negative(const Value& v);
Value host_positive(const Value& v);

// Host ints within int64 and host floats: the operands of most scalar
// formulas, which the operators answer before their general machinery (with
// the same results).
inline bool is_plain_number(const Value& v) {
  return (v.is(value::Kind::Int) && !v.is_big_int()) || v.is(value::Kind::Float);
}
inline double plain_double(const Value& v) {
  return v.is(value::Kind::Int) ? static_cast<double>(v.as_int64()) : v.as_double();
}
// Converts to a double without rounding: every float, ints up to 2**53.
inline bool exact_as_double(const Value& v) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  return !v.is(value::Kind::Int) || (v.as_int64() >= -kExact && v.as_int64() <= kExact);
}

// a + b, a - b, a * b and a / b of two plain numbers into `out`; false where
// the general machinery answers (int64 overflow, a zero divisor, two ints
// beyond 2**53 divided). A quotient that is not finite is 0.0, as the
// division operator makes it.
[[gnu::always_inline]] inline bool plain_arith(BinOp op, const Value& a, const Value& b, Value& out) {
  if (!is_plain_number(a) || !is_plain_number(b)) return false;
  const bool ints = a.is(value::Kind::Int) && b.is(value::Kind::Int);
  if (op == BinOp::TrueDiv) {
    if (ints && !(exact_as_double(a) && exact_as_double(b))) return false;
    const double q = plain_double(b);
    if (q == 0.0) return false;
    const double r = plain_double(a) / q;
    out = Value::real(std::isfinite(r) ? r : 0.0);
    return true;
  }
  if (ints) {
    std::int64_t r;
    const std::int64_t x = a.as_int64(), y = b.as_int64();
    const bool overflow = op == BinOp::Add   ? __builtin_add_overflow(x, y, &r)
                          : op == BinOp::Sub ? __builtin_sub_overflow(x, y, &r)
                                             : __builtin_mul_overflow(x, y, &r);
    if (overflow) return false;
    out = Value::integer(r);
    return true;
  }
  const double p = plain_double(a), q = plain_double(b);
  out = Value::real(op == BinOp::Add ? p + q : op == BinOp::Sub ? p - q : p * q);
  return true;
}

// A comparison of two plain numbers into `out`, as Python compares them;
// false for an int beyond 2**53 meeting a float. IEEE comparison of exact
// doubles gives Python's answers, NaN included.
inline bool plain_compare(CmpOp op, const Value& a, const Value& b, Value& out) {
  if (!is_plain_number(a) || !is_plain_number(b)) return false;
  if (a.is(value::Kind::Int) && b.is(value::Kind::Int)) {
    out = Value::boolean(host::compare_as(op, a.as_int64(), b.as_int64()));
    return true;
  }
  if (!exact_as_double(a) || !exact_as_double(b)) return false;
  out = Value::boolean(host::compare_as(op, plain_double(a), plain_double(b)));
  return true;
}

}  // namespace expr::eval
