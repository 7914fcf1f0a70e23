/*
 * Python's arithmetic on host operands. host_arith handles + - * on numbers, str concatenation and
 * str repetition, host_divide handles /, // and %, and host_negative and host_positive handle the
 * unary signs. Numbers are read through num_of as a Num that is Small (int64), Big or Float. Int
 * results stay in int64 until an operation overflows and then move to BigInt; a Float on either
 * side makes the operation a double one. Errors are thrown as Error with Python's message text.
 */
#include "eval/host_ops.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/built.hpp"

namespace expr::eval {

using host::big_of;
using host::big_to_double;
using host::Num;
using host::num_of;
using host::to_double;
using value::BigInt;
using value::Kind;

// The symbol used in error messages; "?" for an op outside the six cases.
const char* op_symbol(BinOp op) {
  switch (op) {
    case BinOp::Add:
      return "+";
    case BinOp::Sub:
      return "-";
    case BinOp::Mul:
      return "*";
    case BinOp::TrueDiv:
      return "/";
    case BinOp::FloorDiv:
      return "//";
    case BinOp::Mod:
      return "%";
  }
  return "?";
}

namespace {


Value int_value(const BigInt& b) { return Value::integer(b); }

// Never returns, so callers may end right after calling it without a return.
[[noreturn]] void unsupported(const char* symbol, const Value& a, const Value& b) {
  throw Error(ErrorKind::Type, std::string("unsupported operand type(s) for ") + symbol + ": '" + py_type_name(a) +
                                   "' and '" + py_type_name(b) + "'");
}

// Python's int arithmetic: int64 while it fits, exact beyond.
Value int_arith(BinOp op, const Num& x, const Num& y) {
  // Every op other than Add and Sub is treated as multiplication, both here and in the BigInt
  // switch below; INT64_MAX + 1 overflows and is redone as the BigInt 2^63.
  if (x.tag == Num::Small && y.tag == Num::Small) {
    std::int64_t r;
    bool overflow = false;
    switch (op) {
      case BinOp::Add:
        overflow = __builtin_add_overflow(x.i, y.i, &r);
        break;
      case BinOp::Sub:
        overflow = __builtin_sub_overflow(x.i, y.i, &r);
        break;
      default:
        overflow = __builtin_mul_overflow(x.i, y.i, &r);
        break;
    }
    if (!overflow) return Value::integer(r);
  }
  BigInt a = big_of(x), b = big_of(y);
  switch (op) {
    case BinOp::Add:
      return int_value(a + b);
    case BinOp::Sub:
      return int_value(a - b);
    default:
      return int_value(a * b);
  }
}

Value repeat_text(const Text& text, const Value& count) {
  std::int64_t n;
  // Python reads the count as an index first: one beyond Py_ssize_t, of
  // either sign, fails before any repetition.
  if (count.is_big_int()) throw Error(ErrorKind::Overflow, "cannot fit 'int' into an index-sized integer");
  // A uint64 above INT64_MAX, such as 2^63, fails the same way a too-large int does.
  if (count.is(Kind::NpUInt64)) {
    if (count.as_uint64() > static_cast<std::uint64_t>(INT64_MAX))
      throw Error(ErrorKind::Overflow, "cannot fit 'numpy.uint64' into an index-sized integer");
    n = static_cast<std::int64_t>(count.as_uint64());
  } else {
    // A bool counts as 0 or 1, so "ab" * True is "ab".
    n = count.is(Kind::Bool) || count.is(Kind::NpBool) ? (count.as_bool() ? 1 : 0) : count.as_int64();
  }
  // As in Python, a zero or negative count gives "", and so does empty text, without any size
  // check.
  if (n <= 0 || text.empty()) return Value::str(Text());
  auto len = static_cast<std::int64_t>(text.size());
  // The count and the byte size of one copy are checked before any memory is reserved.
  value::check_built(n, value::text_bytes(len));
  Text out;
  out.reserve(static_cast<std::size_t>(n * len));
  for (std::int64_t k = 0; k < n; ++k) out += text;
  return Value::str(std::move(out));
}

// A repetition count for str * n: Python's int and bool (np.int64 too, as an
// or np.uint64, as an index), not np.bool_ or floats.
bool is_repeat_count(const Value& v) {
  // np.bool_ is left out, so "a" * np.True_ raises the TypeError.
  return v.is(Kind::Int) || v.is(Kind::Bool) || v.is(Kind::NpInt64) || v.is(Kind::NpUInt64);
}

}  // namespace

Value host_arith(BinOp op, const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    Num x = num_of(a), y = num_of(b);
    // Without a Float on either side the ints are added exactly; otherwise both sides are
    // converted to double.
    if (x.tag != Num::Float && y.tag != Num::Float) return int_arith(op, x, y);
    double p = to_double(x), q = to_double(y);
    switch (op) {
      case BinOp::Add:
        return Value::real(p + q);
      case BinOp::Sub:
        return Value::real(p - q);
      default:
        return Value::real(p * q);
    }
  }
  const char* symbol = op_symbol(op);
  if (op == BinOp::Add && a.is_text()) {
    if (b.is_text()) return Value::str(a.as_text() + b.as_text());
    // str + anything that is not a str fails with Python's concatenate message.
    throw Error(ErrorKind::Type, "can only concatenate str (not \"" + py_type_name(b) + "\") to str");
  }
  // The text may be on either side: "ab" * 3 and 3 * "ab" both give "ababab".
  if (op == BinOp::Mul && (a.is_text() || b.is_text())) {
    const Value& text = a.is_text() ? a : b;
    const Value& count = a.is_text() ? b : a;
    if (!is_repeat_count(count))
      throw Error(ErrorKind::Type, "can't multiply sequence by non-int of type '" + py_type_name(count) + "'");
    return repeat_text(text.as_text(), count);
  }
  // Every other pairing, such as str - str, fails here.
  unsupported(symbol, a, b);
}

// ---- Division -------------------------------------------------------------

double float_floor_div(double a, double b) {
  // Python's float floor division works from fmod's remainder: -7.0 // 2.0 has fmod -1, div
  // (-7+1)/2 = -3, and the signs differ, so the result is -4.
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
  // A zero quotient keeps the sign of the true quotient: 0.0 // -3.0 gives -0.0.
  if (div == 0.0) return std::copysign(0.0, a / b);
  double floordiv = std::floor(div);
  // (a - mod) / b may land just off an integer, so it is snapped to the nearest one.
  if (div - floordiv > 0.5) floordiv += 1.0;
  return floordiv;
}

double float_mod(double a, double b) {
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    // The result takes the divisor's sign: -7.0 % 2.0 has fmod -1, plus 2 gives 1.0; 4.0 % -2.0
    // gives -0.0.
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

namespace {

// 2^k is built from 2^62 factors so that each shift fits in int64; k = 70 becomes 2^62 times 2^8.
BigInt pow2(int k) {
  BigInt r(1);
  while (k >= 62) {
    r = r * BigInt(std::int64_t{1} << 62);
    k -= 62;
  }
  return r * BigInt(std::int64_t{1} << k);
}

// A rough bit length, from the decimal digit count times log2(10): 1000 has 4 digits and gives 13,
// against a true 10. It only sizes the scaling below.
int approx_bits(const BigInt& b) {
  std::string d = b.to_decimal();
  std::size_t digits = d.size() - (d[0] == '-' ? 1 : 0);
  return static_cast<int>(static_cast<double>(digits) * 3.3219280948873623);
}

// Python's int / int: correctly rounded, OverflowError when too large.
double int_true_divide(const Num& x, const Num& y) {
  // Magnitudes under 2^53 convert to double exactly, so one double division is already correctly
  // rounded.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (x.tag == Num::Small && y.tag == Num::Small && x.i > -kExact && x.i < kExact && y.i > -kExact && y.i < kExact)
    return static_cast<double>(x.i) / static_cast<double>(y.i);
  BigInt a = big_of(x), b = big_of(y);
  // The sign is worked out apart and both magnitudes are made positive, so floor division acts as
  // truncation.
  bool negative = (a.sign() < 0) != (b.sign() < 0);
  if (a.sign() < 0) a = -a;
  if (b.sign() < 0) b = -b;
  // Zero divided by a negative number gives -0.0, as in Python.
  if (a.sign() == 0) return negative ? -0.0 : 0.0;
  // Scale so the integer quotient keeps at least 60 significant bits, then
  // fold the remainder into a sticky bit: rounding that integer once is the
  // correctly rounded quotient.
  int k = std::max(0, 70 + approx_bits(b) - approx_bits(a));
  BigInt scaled = a * pow2(k);
  BigInt q = BigInt::floor_div(scaled, b);
  bool sticky = BigInt::floor_mod(scaled, b).sign() != 0;
  // The quotient is doubled and the sticky bit added, so an inexact quotient sitting at a halfway
  // point rounds as above it; ldexp by -(k+1) then undoes both the scaling and the doubling.
  BigInt q2 = q * BigInt(2) + BigInt(sticky ? 1 : 0);
  auto d = q2.to_double();
  // When to_double gives no value the result counts as infinite and raises the OverflowError.
  double r = d ? std::ldexp(*d, -(k + 1)) : HUGE_VAL;
  if (std::isinf(r)) throw Error(ErrorKind::Overflow, "integer division result too large for a float");
  return negative ? -r : r;
}

// A Big number is reported as nonzero without being examined.
bool is_zero(const Num& n) {
  switch (n.tag) {
    case Num::Small:
      return n.i == 0;
    case Num::Big:
      return false;
    case Num::Float:
      return n.f == 0.0;
  }
  return false;
}

}  // namespace

Value host_divide(BinOp op, const Value& a, const Value& b) {
  // Both operands must be numbers; str and other host values are unsupported here.
  if (!is_number(a) || !is_number(b)) unsupported(op_symbol(op), a, b);
  Num x = num_of(a), y = num_of(b);
  if (is_zero(y)) return Value::real(0.0);
  bool ints = x.tag != Num::Float && y.tag != Num::Float;
  if (op == BinOp::TrueDiv) {
    if (ints) return Value::real(int_true_divide(x, y));
    return Value::real(to_double(x) / to_double(y));
  }
  if (ints) {
    // INT64_MIN // -1 is left out because its quotient, 2^63, overflows. C++ truncates toward
    // zero, so the result is moved to the floor: -7 // 2 gives q = -3 and r = -1, the signs
    // differ, so q = -4 and r = 1.
    if (x.tag == Num::Small && y.tag == Num::Small && !(x.i == std::numeric_limits<std::int64_t>::min() && y.i == -1)) {
      std::int64_t q = x.i / y.i, r = x.i % y.i;
      if (r != 0 && ((r < 0) != (y.i < 0))) {
        q -= 1;
        r += y.i;
      }
      return Value::integer(op == BinOp::FloorDiv ? q : r);
    }
    // The BigInt path handles operands outside int64 and the INT64_MIN / -1 case.
    BigInt p = big_of(x), d = big_of(y);
    return int_value(op == BinOp::FloorDiv ? BigInt::floor_div(p, d) : BigInt::floor_mod(p, d));
  }
  double p = to_double(x), d = to_double(y);
  return Value::real(op == BinOp::FloorDiv ? float_floor_div(p, d) : float_mod(p, d));
}

// ---- Signs ------------------------------------------------------------------

Value host_negative(const Value& v) {
  if (!is_number(v)) throw Error(ErrorKind::Type, "bad operand type for unary -: '" + py_type_name(v) + "'");
  Num n = num_of(v);
  switch (n.tag) {
    case Num::Small:
      // -INT64_MIN does not fit in int64, so it becomes the BigInt 2^63.
      if (n.i == std::numeric_limits<std::int64_t>::min()) return int_value(-BigInt(n.i));
      return Value::integer(-n.i);
    case Num::Big:
      return int_value(-n.big);
    case Num::Float:
      return Value::real(-n.f);
  }
  return v;
}

Value host_positive(const Value& v) {
  if (!is_number(v)) throw Error(ErrorKind::Type, "bad operand type for unary +: '" + py_type_name(v) + "'");
  // Unary + on a bool gives a plain int: +True is 1.
  if (v.is(Kind::Bool) || v.is(Kind::NpBool)) return Value::integer(v.as_bool() ? 1 : 0);
  // A new number: + of an int subclass is the plain int.
  return to_host(v).without_origin();
}

}  // namespace expr::eval
