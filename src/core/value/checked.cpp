/*
 * Implements the overflow-checked integer arithmetic with GCC's overflow builtins, which compute
 * the wrapped result and report whether it overflowed. Templates shared by the int64 and uint64
 * entry points raise ErrorKind::Overflow with a message naming both operands, such as "int64
 * overflow: 9223372036854775807 + 1 does not fit in 64 bits". Floor division and the remainder
 * adjust the truncating C++ operators to round toward minus infinity.
 */
#include "value/checked.hpp"

#include <limits>
#include <string>
#include <type_traits>

#include "common/error.hpp"

namespace expr::value {

namespace {

// The overflow's message names the type that could not hold the result.
template <typename T>
[[noreturn]] void overflow(T a, const char* op, T b) {
  const char* type = std::is_signed_v<T> ? "int64" : "uint64";
  throw Error(ErrorKind::Overflow, std::string(type) + " overflow: " + std::to_string(a) + " " + op + " " +
                                       std::to_string(b) + " does not fit in 64 bits");
}

template <typename T>
T add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) overflow(a, "+", b);
  return r;
}

template <typename T>
T sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) overflow(a, "-", b);
  return r;
}

template <typename T>
T mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) overflow(a, "*", b);
  return r;
}

// a ** b by squaring, for b >= 0.
template <typename T>
T power(T a, T b) {
  T result = 1, base = a, e = b;
  while (e > 0) {
    // For example, 3 ** 5: result 3 and base 9; then base 81; then result 243 and e reaches 0.
    if ((e & 1) && __builtin_mul_overflow(result, base, &result)) overflow(a, "**", b);
    e >>= 1;
    // The base is squared only while bits remain, so a final square that would overflow but is
    // never used raises nothing.
    if (e > 0 && __builtin_mul_overflow(base, base, &base)) overflow(a, "**", b);
  }
  return result;
}

}  // namespace

std::int64_t checked_add(std::int64_t a, std::int64_t b) { return add(a, b); }
std::int64_t checked_sub(std::int64_t a, std::int64_t b) { return sub(a, b); }
std::int64_t checked_mul(std::int64_t a, std::int64_t b) { return mul(a, b); }

std::int64_t checked_neg(std::int64_t a) {
  if (a == std::numeric_limits<std::int64_t>::min())
    throw Error(ErrorKind::Overflow, "int64 overflow: -(" + std::to_string(a) + ") does not fit in 64 bits");
  return -a;
}

std::int64_t checked_abs(std::int64_t a) {
  if (a == std::numeric_limits<std::int64_t>::min())
    throw Error(ErrorKind::Overflow, "int64 overflow: abs(" + std::to_string(a) + ") does not fit in 64 bits");
  return a < 0 ? -a : a;
}

std::int64_t checked_floor_div(std::int64_t a, std::int64_t b) {
  // INT64_MIN // -1 is 2**63, one past the int64 range, and that C++ division is undefined.
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1) overflow(a, "//", b);
  std::int64_t q = a / b;
  // -7 / 2 truncates to -3 with a nonzero remainder and mixed signs, so the quotient becomes -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == -1) return 0;  // avoids the INT64_MIN % -1 trap; the result is 0 anyway
  std::int64_t r = a % b;
  // -7 % 3 is -1 in C++; adding 3 gives 2, which has the divisor's sign.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::uint64_t checked_add_u64(std::uint64_t a, std::uint64_t b) { return add(a, b); }
std::uint64_t checked_sub_u64(std::uint64_t a, std::uint64_t b) { return sub(a, b); }
std::uint64_t checked_mul_u64(std::uint64_t a, std::uint64_t b) { return mul(a, b); }

std::uint64_t checked_neg_u64(std::uint64_t a) {
  if (a != 0)
    throw Error(ErrorKind::Overflow, "uint64 overflow: -(" + std::to_string(a) + ") does not fit in 64 bits");
  return 0;
}

std::uint64_t checked_pow_u64(std::uint64_t a, std::uint64_t b) { return power(a, b); }
std::int64_t checked_pow(std::int64_t a, std::int64_t b) { return power(a, b); }

}  // namespace expr::value
