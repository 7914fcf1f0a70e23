#pragma once

#include <cstdint>

namespace expr::value {

// int64 arithmetic that never wraps. numpy's int64 operations wrap modulo
// 2**64 without an error; the engine raises ErrorKind::Overflow instead, since
// a silently wrong number is worse than a failure.
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_sub(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);
std::int64_t checked_neg(std::int64_t a);
std::int64_t checked_abs(std::int64_t a);
// Python/numpy floor division and remainder (results rounded toward minus
// infinity; the remainder takes the sign of the divisor). The divisor must
// not be zero: what division by zero gives is the caller's rule.
std::int64_t checked_floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
// a ** b for b >= 0.
std::int64_t checked_pow(std::int64_t a, std::int64_t b);

}  // namespace expr::value
