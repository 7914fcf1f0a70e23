#pragma once

#include <cstdint>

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

// Python's comparison of two non-array values. Orderings between kinds
// without an order raise TypeError
// "'<' not supported between instances of 'str' and 'int'".
bool host_compare(CmpOp op, const Value& a, const Value& b);

// Python's a == b as a set lookup sees it (NaN equals nothing, 1 == 1.0 == True).
bool host_equal(const Value& a, const Value& b);

}  // namespace expr::host
