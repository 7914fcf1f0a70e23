/*
 * Implements BigInt over a Boost cpp_int kept behind a shared pointer to a const rep. Each result
 * is built once by make and then only shared, never changed. A null rep reads as zero through
 * EXPR_BIGINT_V, so a default-constructed BigInt needs no allocation. Conversions check their
 * range or return nullopt, and the operators read both operands through that macro and wrap a
 * fresh result.
 */
#include "value/bigint.hpp"

// GCC 12 reports false positives inside Boost.Multiprecision's inlined limb
// code (an uninitialised read, an overlapping string copy); they are not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wrestrict"
#include <boost/multiprecision/cpp_int.hpp>
#pragma GCC diagnostic pop
#include <cmath>
#include <limits>

namespace expr::value {

namespace mp = boost::multiprecision;

namespace detail {
struct BigIntRep {
  mp::cpp_int v;
};
}  // namespace detail

namespace {

using detail::BigIntRep;

std::shared_ptr<const BigIntRep> make(mp::cpp_int v) {
  return std::make_shared<const BigIntRep>(BigIntRep{std::move(v)});
}

const mp::cpp_int& zero() {
  static const mp::cpp_int z = 0;
  return z;
}

}  // namespace

BigInt::BigInt() = default;
BigInt::BigInt(std::int64_t v) : rep_(make(mp::cpp_int(v))) {}
BigInt::BigInt(std::shared_ptr<const detail::BigIntRep> rep) : rep_(std::move(rep)) {}

// Reads the cpp_int, or the static zero when rep_ is null, so a default-constructed BigInt behaves
// as 0.
#define EXPR_BIGINT_V(x) ((x).rep_ ? (x).rep_->v : zero())

std::optional<BigInt> BigInt::from_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text or a lone sign is refused; otherwise the empty digit run would parse as 0.
  if (i == text.size()) return std::nullopt;
  mp::cpp_int v = 0;
  // Digits are consumed in blocks of 18 so the work stays near-linear per block.
  while (i < text.size()) {
    // At most 18 digits keep block and scale below 10**19, inside uint64. For example, "12345"
    // gives block 12345 and scale 100000, so v becomes 12345.
    std::uint64_t block = 0, scale = 1;
    for (int n = 0; n < 18 && i < text.size(); ++n, ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      block = block * 10 + static_cast<unsigned>(c - '0');
      scale *= 10;
    }
    v = v * scale + block;
  }
  if (negative) v = -v;
  return BigInt(make(std::move(v)));
}

BigInt BigInt::from_double(double v) {
  double t = std::trunc(v);
  int exp = 0;
  double mant = std::frexp(t, &exp);  // t = mant * 2**exp, 0.5 <= |mant| < 1
  // With exp <= 63 the magnitude is below 2**63, so the int64 cast is exact. Larger values take
  // the 53-bit mantissa as an integer and shift it by exp - 53, which loses nothing.
  if (exp <= 63) return BigInt(static_cast<std::int64_t>(t));
  auto m = static_cast<std::int64_t>(std::ldexp(mant, 53));
  mp::cpp_int r = m;
  r <<= (exp - 53);
  return BigInt(make(std::move(r)));
}

bool BigInt::fits_int64() const {
  const auto& v = EXPR_BIGINT_V(*this);
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

std::int64_t BigInt::to_int64() const { return EXPR_BIGINT_V(*this).convert_to<std::int64_t>(); }

BigInt BigInt::from_uint64(std::uint64_t v) { return BigInt(make(mp::cpp_int(v))); }

bool BigInt::fits_uint64() const {
  const auto& v = EXPR_BIGINT_V(*this);
  return v >= 0 && v <= std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t BigInt::to_uint64() const { return EXPR_BIGINT_V(*this).convert_to<std::uint64_t>(); }

std::optional<double> BigInt::to_double() const {
  const auto& v = EXPR_BIGINT_V(*this);
  // Round to nearest, ties to even, by hand: keep 54 significant bits plus a
  // sticky bit, then let the hardware round that exactly representable value.
  mp::cpp_int a = mp::abs(v);
  if (a == 0) return 0.0;
  std::size_t bits = mp::msb(a) + 1;
  double r;
  if (bits <= 64) {
    r = static_cast<double>(a.convert_to<std::uint64_t>());
  } else {
    // Keeps the top 64 bits, and folds any nonzero dropped bit into bit 0. That bit lies below the
    // 53 bits the conversion keeps, so it only breaks ties.
    std::size_t shift = bits - 64;
    mp::cpp_int top = a >> shift;
    std::uint64_t t = top.convert_to<std::uint64_t>();
    if ((top << shift) != a) t |= 1;  // sticky: lower bits were not all zero
    r = std::ldexp(static_cast<double>(t), static_cast<int>(shift));
  }
  // ldexp gives infinity once the value passes the largest double.
  if (std::isinf(r)) return std::nullopt;
  return v < 0 ? -r : r;
}

std::string BigInt::to_decimal() const { return EXPR_BIGINT_V(*this).str(); }

int BigInt::sign() const { return EXPR_BIGINT_V(*this).sign(); }

int BigInt::compare(const BigInt& other) const {
  return EXPR_BIGINT_V(*this).compare(EXPR_BIGINT_V(other)) < 0 ? -1
         : EXPR_BIGINT_V(*this) == EXPR_BIGINT_V(other)          ? 0
                                                                 : 1;
}

std::int64_t BigInt::python_hash() const {
  const auto& v = EXPR_BIGINT_V(*this);
  // The magnitude is reduced modulo 2**61 - 1 and the sign restored, so 2**61 hashes to 1. A
  // result of -1 becomes -2, as in Python.
  const mp::cpp_int modulus = (mp::cpp_int(1) << 61) - 1;
  mp::cpp_int r = mp::abs(v) % modulus;
  auto h = r.convert_to<std::int64_t>();
  if (v < 0) h = -h;
  return h == -1 ? -2 : h;
}

BigInt operator+(const BigInt& a, const BigInt& b) { return BigInt(make(EXPR_BIGINT_V(a) + EXPR_BIGINT_V(b))); }
BigInt operator-(const BigInt& a, const BigInt& b) { return BigInt(make(EXPR_BIGINT_V(a) - EXPR_BIGINT_V(b))); }
BigInt operator*(const BigInt& a, const BigInt& b) { return BigInt(make(EXPR_BIGINT_V(a) * EXPR_BIGINT_V(b))); }
BigInt BigInt::operator-() const { return BigInt(make(-EXPR_BIGINT_V(*this))); }

BigInt BigInt::floor_div(const BigInt& a, const BigInt& b) {
  mp::cpp_int q, r;
  mp::divide_qr(EXPR_BIGINT_V(a), EXPR_BIGINT_V(b), q, r);  // truncates
  // Truncation rounds toward zero, so a nonzero remainder whose sign differs from the divisor's
  // steps the quotient down: -7 // 2 gives q = -3, r = -1, then -4.
  if (r != 0 && ((r < 0) != (EXPR_BIGINT_V(b) < 0))) q -= 1;
  return BigInt(make(std::move(q)));
}

BigInt BigInt::floor_mod(const BigInt& a, const BigInt& b) {
  mp::cpp_int r = EXPR_BIGINT_V(a) % EXPR_BIGINT_V(b);  // sign of a
  // The remainder takes the dividend's sign; adding b fixes a mismatch: -7 % 2 is -1, then 1.
  if (r != 0 && ((r < 0) != (EXPR_BIGINT_V(b) < 0))) r += EXPR_BIGINT_V(b);
  return BigInt(make(std::move(r)));
}

#undef EXPR_BIGINT_V

}  // namespace expr::value
