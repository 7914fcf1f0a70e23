#pragma once

#include <cstdint>
#include <optional>

#include "value/value.hpp"

// Python's comparisons of single values.
namespace expr::host {

using value::Value;

enum class CmpOp : std::uint8_t { Eq, Ne, Le, Lt, Ge, Gt };

// "==", "!=", "<=", "<", ">=", ">".
const char* op_symbol(CmpOp op);
// The comparison asked of the right operand when the operands swap sides.
CmpOp mirrored(CmpOp op);

// `x op y` for two values of one C++ type.
template <class T>
bool compare_as(CmpOp op, T x, T y) {
  switch (op) {
    case CmpOp::Eq: return x == y;
    case CmpOp::Ne: return x != y;
    case CmpOp::Le: return x <= y;
    case CmpOp::Lt: return x < y;
    case CmpOp::Ge: return x >= y;
    default: return x > y;
  }
}

// The host operator of a comparison: the enums list them alike.
inline value::HostOperator host_operator(CmpOp op) {
  using value::HostOperator;
  static_assert(static_cast<int>(HostOperator::Gt) - static_cast<int>(HostOperator::Eq) ==
                static_cast<int>(CmpOp::Gt) - static_cast<int>(CmpOp::Eq));
  return static_cast<HostOperator>(static_cast<int>(HostOperator::Eq) + static_cast<int>(op));
}

// Python's own `left op right` when either operand is a host object that
// answers it (the left one asked first); nullopt otherwise.
std::optional<Value> host_object_operate(value::HostOperator op, const Value& left, const Value& right);

// Python's comparison of two non-array values. A host object orders itself
// (its own operator, whose failure propagates); orderings between other
// kinds without an order raise TypeError
// "'<' not supported between instances of 'str' and 'int'".
bool host_compare(CmpOp op, const Value& a, const Value& b);

// Python's a == b as a set lookup sees it (NaN equals nothing, 1 == 1.0 == True).
bool host_equal(const Value& a, const Value& b);

// The date component's equality, the one rule for `==`, hashing and sets: a
// `Date` is the `DateTime` at 00:00:00 UTC of its day. The UTC moment of a
// date or a date-time in microseconds since 1970; nullopt for other kinds.
// Dates and date-times stay unordered against each other.
std::optional<std::int64_t> date_moment(const Value& v);

}  // namespace expr::host
