#include "eval/host_ops.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include "common/error.hpp"
#include "value/array.hpp"

namespace expr::eval {

using value::BigInt;
using value::Kind;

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

const char* op_symbol(CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return "==";
    case CmpOp::Ne:
      return "!=";
    case CmpOp::Le:
      return "<=";
    case CmpOp::Lt:
      return "<";
    case CmpOp::Ge:
      return ">=";
    case CmpOp::Gt:
      return ">";
  }
  return "?";
}

CmpOp mirrored(CmpOp op) {
  switch (op) {
    case CmpOp::Le:
      return CmpOp::Ge;
    case CmpOp::Lt:
      return CmpOp::Gt;
    case CmpOp::Ge:
      return CmpOp::Le;
    case CmpOp::Gt:
      return CmpOp::Lt;
    default:
      return op;
  }
}

std::string py_type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::NpBool:
      return "numpy.bool";
    case Kind::NpInt64:
      return "numpy.int64";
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

bool is_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::NpBool:
    case Kind::NpInt64:
    case Kind::NpFloat64:
      return true;
    default:
      return false;
  }
}

bool is_numpy_number(const Value& v) {
  return v.is(Kind::NpBool) || v.is(Kind::NpInt64) || v.is(Kind::NpFloat64);
}

namespace {

// A number as Python sees it: an int (int64 or big) or a float.
struct Num {
  enum Tag { Small, Big, Float } tag;
  std::int64_t i = 0;
  BigInt big;
  double f = 0.0;
};

Num num_of(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return Num{Num::Small, v.as_bool() ? 1 : 0, {}, 0.0};
    case Kind::Int:
      if (v.is_big_int()) return Num{Num::Big, 0, v.as_big_int(), 0.0};
      return Num{Num::Small, v.as_int64(), {}, 0.0};
    case Kind::NpInt64:
      return Num{Num::Small, v.as_int64(), {}, 0.0};
    default:
      return Num{Num::Float, 0, {}, v.as_double()};
  }
}

BigInt big_of(const Num& n) { return n.tag == Num::Big ? n.big : BigInt(n.i); }

double big_to_double(const BigInt& b) {
  auto d = b.to_double();
  if (!d) throw Error(ErrorKind::Overflow, "int too large to convert to float");
  return *d;
}

double to_double(const Num& n) {
  switch (n.tag) {
    case Num::Small:
      return static_cast<double>(n.i);
    case Num::Big:
      return big_to_double(n.big);
    case Num::Float:
      return n.f;
  }
  return 0.0;
}

Value int_value(const BigInt& b) { return Value::integer(b); }

[[noreturn]] void unsupported(const char* symbol, const Value& a, const Value& b) {
  throw Error(ErrorKind::Type, std::string("unsupported operand type(s) for ") + symbol + ": '" + py_type_name(a) +
                                   "' and '" + py_type_name(b) + "'");
}

// Python's int arithmetic: int64 while it fits, exact beyond.
Value int_arith(BinOp op, const Num& x, const Num& y) {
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
  if (count.is_big_int()) {
    if (count.as_big_int().sign() < 0) return Value::str(Text());
    throw Error(ErrorKind::Overflow, "cannot fit 'int' into an index-sized integer");
  }
  n = count.is(Kind::Bool) || count.is(Kind::NpBool) ? (count.as_bool() ? 1 : 0) : count.as_int64();
  if (n <= 0 || text.empty()) return Value::str(Text());
  auto len = static_cast<std::int64_t>(text.size());
  if (n > kMaxRepeatedText / len)
    throw Error(ErrorKind::Memory, "repeated text would hold more than " + std::to_string(kMaxRepeatedText) +
                                       " characters");
  Text out;
  out.reserve(static_cast<std::size_t>(n * len));
  for (std::int64_t k = 0; k < n; ++k) out += text;
  return Value::str(std::move(out));
}

// A repetition count for str * n: Python's int and bool (np.int64 too, as an
// index), not np.bool_ or floats.
bool is_repeat_count(const Value& v) {
  return v.is(Kind::Int) || v.is(Kind::Bool) || v.is(Kind::NpInt64);
}

}  // namespace

Value host_arith(BinOp op, const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    Num x = num_of(a), y = num_of(b);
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
    throw Error(ErrorKind::Type, "can only concatenate str (not \"" + py_type_name(b) + "\") to str");
  }
  if (op == BinOp::Mul && (a.is_text() || b.is_text())) {
    const Value& text = a.is_text() ? a : b;
    const Value& count = a.is_text() ? b : a;
    if (!is_repeat_count(count))
      throw Error(ErrorKind::Type, "can't multiply sequence by non-int of type '" + py_type_name(count) + "'");
    return repeat_text(text.as_text(), count);
  }
  unsupported(symbol, a, b);
}

// ---- Division -------------------------------------------------------------

double float_floor_div(double a, double b) {
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div == 0.0) return std::copysign(0.0, a / b);
  double floordiv = std::floor(div);
  if (div - floordiv > 0.5) floordiv += 1.0;
  return floordiv;
}

double float_mod(double a, double b) {
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

namespace {

BigInt pow2(int k) {
  BigInt r(1);
  while (k >= 62) {
    r = r * BigInt(std::int64_t{1} << 62);
    k -= 62;
  }
  return r * BigInt(std::int64_t{1} << k);
}

int approx_bits(const BigInt& b) {
  std::string d = b.to_decimal();
  std::size_t digits = d.size() - (d[0] == '-' ? 1 : 0);
  return static_cast<int>(static_cast<double>(digits) * 3.3219280948873623);
}

// Python's int / int: correctly rounded, OverflowError when too large.
double int_true_divide(const Num& x, const Num& y) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (x.tag == Num::Small && y.tag == Num::Small && x.i > -kExact && x.i < kExact && y.i > -kExact && y.i < kExact)
    return static_cast<double>(x.i) / static_cast<double>(y.i);
  BigInt a = big_of(x), b = big_of(y);
  bool negative = (a.sign() < 0) != (b.sign() < 0);
  if (a.sign() < 0) a = -a;
  if (b.sign() < 0) b = -b;
  if (a.sign() == 0) return negative ? -0.0 : 0.0;
  // Scale so the integer quotient keeps at least 60 significant bits, then
  // fold the remainder into a sticky bit: rounding that integer once is the
  // correctly rounded quotient.
  int k = std::max(0, 70 + approx_bits(b) - approx_bits(a));
  BigInt scaled = a * pow2(k);
  BigInt q = BigInt::floor_div(scaled, b);
  bool sticky = BigInt::floor_mod(scaled, b).sign() != 0;
  BigInt q2 = q * BigInt(2) + BigInt(sticky ? 1 : 0);
  auto d = q2.to_double();
  double r = d ? std::ldexp(*d, -(k + 1)) : HUGE_VAL;
  if (std::isinf(r)) throw Error(ErrorKind::Overflow, "integer division result too large for a float");
  return negative ? -r : r;
}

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
  if (!is_number(a) || !is_number(b)) unsupported(op_symbol(op), a, b);
  Num x = num_of(a), y = num_of(b);
  if (is_zero(y)) return Value::real(0.0);
  bool ints = x.tag != Num::Float && y.tag != Num::Float;
  if (op == BinOp::TrueDiv) {
    if (ints) return Value::real(int_true_divide(x, y));
    return Value::real(to_double(x) / to_double(y));
  }
  if (ints) {
    if (x.tag == Num::Small && y.tag == Num::Small && !(x.i == std::numeric_limits<std::int64_t>::min() && y.i == -1)) {
      std::int64_t q = x.i / y.i, r = x.i % y.i;
      if (r != 0 && ((r < 0) != (y.i < 0))) {
        q -= 1;
        r += y.i;
      }
      return Value::integer(op == BinOp::FloorDiv ? q : r);
    }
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
  if (v.is(Kind::Bool) || v.is(Kind::NpBool)) return Value::integer(v.as_bool() ? 1 : 0);
  return to_host(v);
}

// ---- Comparison -------------------------------------------------------------

namespace {

// -1, 0, 1; nullopt when unordered (NaN).
std::optional<int> compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return std::nullopt;
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  return d > t ? -1 : d < t ? 1 : 0;
}

std::optional<int> compare_big_double(const BigInt& b, double d) {
  if (std::isnan(d)) return std::nullopt;
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  double t = std::trunc(d);
  int c = b.compare(BigInt::from_double(t));
  if (c != 0) return c;
  return d > t ? -1 : d < t ? 1 : 0;
}

std::optional<int> compare_numbers(const Num& x, const Num& y) {
  if (x.tag == Num::Float && y.tag == Num::Float) {
    if (std::isnan(x.f) || std::isnan(y.f)) return std::nullopt;
    return x.f < y.f ? -1 : x.f > y.f ? 1 : 0;
  }
  if (x.tag == Num::Float) {
    auto c = y.tag == Num::Small ? compare_int_double(y.i, x.f) : compare_big_double(y.big, x.f);
    if (c) return -*c;
    return std::nullopt;
  }
  if (y.tag == Num::Float) return x.tag == Num::Small ? compare_int_double(x.i, y.f) : compare_big_double(x.big, y.f);
  if (x.tag == Num::Small && y.tag == Num::Small) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  return big_of(x).compare(big_of(y));
}

bool decide(CmpOp op, std::optional<int> c) {
  if (!c) return op == CmpOp::Ne;
  switch (op) {
    case CmpOp::Eq:
      return *c == 0;
    case CmpOp::Ne:
      return *c != 0;
    case CmpOp::Le:
      return *c <= 0;
    case CmpOp::Lt:
      return *c < 0;
    case CmpOp::Ge:
      return *c >= 0;
    case CmpOp::Gt:
      return *c > 0;
  }
  return false;
}

// The three-way order of two values of one orderable kind; nullopt when the
// kinds have no order between them (then only == and != answer).
std::optional<std::optional<int>> ordered(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) return compare_numbers(num_of(a), num_of(b));
  if (a.is_text() && b.is_text()) {
    int c = a.as_text().compare(b.as_text());
    return std::optional<int>(c < 0 ? -1 : c > 0 ? 1 : 0);
  }
  auto three_way = [](std::int64_t x, std::int64_t y) { return std::optional<int>(x < y ? -1 : x > y ? 1 : 0); };
  if (a.is(Kind::Date) && b.is(Kind::Date)) return three_way(a.as_date().days, b.as_date().days);
  if (a.is(Kind::DateTime) && b.is(Kind::DateTime)) return three_way(a.as_datetime().micros, b.as_datetime().micros);
  if (a.is(Kind::Time) && b.is(Kind::Time)) return three_way(a.as_time().micros, b.as_time().micros);
  return std::nullopt;
}

}  // namespace

bool host_equal(const Value& a, const Value& b) {
  if (a.is(Kind::Object)) return a.as_object().equals(b);
  if (b.is(Kind::Object)) return b.as_object().equals(a);
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  auto c = ordered(a, b);
  return c && *c && **c == 0;
}

bool host_compare(CmpOp op, const Value& a, const Value& b) {
  if (op == CmpOp::Eq) return host_equal(a, b);
  if (op == CmpOp::Ne) return !host_equal(a, b);
  auto c = ordered(a, b);
  if (!c)
    throw Error(ErrorKind::Type, std::string("'") + op_symbol(op) + "' not supported between instances of '" +
                                     py_type_name(a) + "' and '" + py_type_name(b) + "'");
  return decide(op, *c);
}

// ---- Hash ---------------------------------------------------------------------

namespace {

constexpr int kHashBits = 61;
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << kHashBits) - 1;

std::int64_t hash_int64(std::int64_t i) {
  if (i == std::numeric_limits<std::int64_t>::min()) return BigInt(i).python_hash();
  std::uint64_t m = static_cast<std::uint64_t>(i < 0 ? -i : i) % kHashModulus;
  auto h = static_cast<std::int64_t>(m);
  if (i < 0) h = -h;
  return h == -1 ? -2 : h;
}

// Python's hash of a finite float: its exact value reduced modulo 2**61 - 1,
// so that a float equal to an int hashes like it.
std::int64_t hash_double(double d) {
  if (std::isinf(d)) return d > 0 ? 314159 : -314159;
  int e = 0;
  double m = std::frexp(d, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  std::uint64_t x = 0;
  while (m != 0.0) {
    x = ((x << 28) & kHashModulus) | x >> (kHashBits - 28);
    m *= 268435456.0;
    e -= 28;
    auto y = static_cast<std::uint64_t>(m);
    m -= static_cast<double>(y);
    x += y;
    if (x >= kHashModulus) x -= kHashModulus;
  }
  e = e >= 0 ? e % kHashBits : kHashBits - 1 - ((-1 - e) % kHashBits);
  x = ((x << e) & kHashModulus) | x >> (kHashBits - e);
  auto h = static_cast<std::int64_t>(x) * sign;
  return h == -1 ? -2 : h;
}

}  // namespace

bool HostSet::contains(const Value& v) const {
  auto [first, last] = members_.equal_range(host_hash(v));
  for (auto it = first; it != last; ++it)
    if (host_equal(it->second, v)) return true;
  return false;
}

bool HostSet::insert(const Value& v) {
  const std::int64_t hash = host_hash(v);
  auto [first, last] = members_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (host_equal(it->second, v)) return false;
  members_.emplace(hash, v);
  return true;
}

std::int64_t host_hash(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return 0x5bd1e995;
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1 : 0;
    case Kind::Int:
      return v.is_big_int() ? v.as_big_int().python_hash() : hash_int64(v.as_int64());
    case Kind::NpInt64:
      return hash_int64(v.as_int64());
    case Kind::Float:
    case Kind::NpFloat64:
      // NaN never equals anything, so any hash will do.
      return std::isnan(v.as_double()) ? 0 : hash_double(v.as_double());
    case Kind::Str:
    case Kind::NpStr:
      return static_cast<std::int64_t>(std::hash<Text>{}(v.as_text()));
    case Kind::Date:
      return v.as_date().days * 31 + 1;
    case Kind::DateTime:
      return v.as_datetime().micros * 31 + 2;
    case Kind::Time:
      return v.as_time().micros * 31 + 3;
    case Kind::Object:
      return v.as_object().hash();
    case Kind::Array:
      throw Error(ErrorKind::Type, "unhashable type: 'numpy.ndarray'");
  }
  return 0;
}

}  // namespace expr::eval
