#pragma once

#include <optional>

#include "value/value.hpp"

// Host objects (Python objects the core has no kind of its own for: lists,
// tuples, dicts, sets, ...) as operands of the formula operators. Python
// answers its own operators for them; where numpy answers instead (an array
// or a numpy number on the other side, or a division), numpy reads a list or
// a tuple as an array.
namespace expr::eval {

using value::HostOperator;
using value::Value;

// `v` as numpy reads an operand: the array of a list or a tuple, else `v`.
Value numpy_operand(const Value& v);

// Python's own `left op right` when either operand is a host object that
// answers it; nullopt otherwise.
std::optional<Value> host_object_operate(HostOperator op, const Value& left, const Value& right);

}  // namespace expr::eval
