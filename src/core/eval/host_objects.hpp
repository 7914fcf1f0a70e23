#pragma once

#include <optional>

#include "eval/host_ops.hpp"
#include "value/value.hpp"

// Host objects (Python objects the core has no kind of its own for: lists,
// tuples, dicts, sets, ...) as operands of the formula operators. Python
// answers its own operators for them; where numpy answers instead (an array
// or a numpy number on the other side, or a division), numpy reads a list or
// a tuple as an array.
namespace expr::eval {

using value::HostOperator;
using value::Value;

// The host operator of a formula operator: the enums list them alike.
inline HostOperator host_operator(BinOp op) {
  static_assert(static_cast<int>(HostOperator::Mod) - static_cast<int>(HostOperator::Add) ==
                static_cast<int>(BinOp::Mod) - static_cast<int>(BinOp::Add));
  return static_cast<HostOperator>(static_cast<int>(HostOperator::Add) + static_cast<int>(op));
}
// A comparison's host operator, and Python's own answer of a host operand.
using host::host_object_operate;
using host::host_operator;

// `v` as numpy reads an operand: the array of a list or a tuple, else `v`.
Value numpy_operand(const Value& v);

}  // namespace expr::eval
