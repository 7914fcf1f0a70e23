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

// The same for uint64, where numpy wraps modulo 2**64 as well: a result
// below zero or from 2**64 on raises. -a is refused for any a but 0.
std::uint64_t checked_add_u64(std::uint64_t a, std::uint64_t b);
std::uint64_t checked_sub_u64(std::uint64_t a, std::uint64_t b);
std::uint64_t checked_mul_u64(std::uint64_t a, std::uint64_t b);
std::uint64_t checked_neg_u64(std::uint64_t a);
std::uint64_t checked_pow_u64(std::uint64_t a, std::uint64_t b);

}  // namespace expr::value
