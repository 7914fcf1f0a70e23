#pragma once

#include <optional>

#include "value/value.hpp"

// The operators of the formula language applied to two (or one) finished
// values: Python's semantics for host values, numpy's for numpy scalars and
// arrays (element by element, broadcasting, NEP 50 promotion of host
// scalars), object arrays element by element with Python's semantics. Errors
// carry Python's and numpy's exact texts.
namespace expr::eval {

using value::Value;

// + - * and the signs.
Value add(const Value& left, const Value& right);
Value subtract(const Value& left, const Value& right);
Value multiply(const Value& left, const Value& right);
Value negative(const Value& operand);
Value positive(const Value& operand);

// / // %: numpy's true_divide, floor_divide and mod, then every non-finite
// result mapped to 0.0; scalar results are host floats.
Value true_divide(const Value& left, const Value& right);
Value floor_divide(const Value& left, const Value& right);
Value remainder(const Value& left, const Value& right);

// == != <= < >= >.
Value equal(const Value& left, const Value& right);
Value not_equal(const Value& left, const Value& right);
Value less_equal(const Value& left, const Value& right);
Value less_than(const Value& left, const Value& right);
Value greater_equal(const Value& left, const Value& right);
Value greater_than(const Value& left, const Value& right);

// in, not in.
Value within_in(const Value& left, const Value& right);
// Python's `item in container` for one item (an array too) and a container
// that is not an array: substring for texts, Python's TypeError otherwise.
bool host_contains(const Value& container, const Value& item);
Value within_not_in(const Value& left, const Value& right);
// within_in of two one-dimensional arrays, or nullopt where an item of
// `left` is itself an array (an object array's element), which the set of
// `right`'s items cannot hold.
std::optional<Value> within_in_scalars(const Value& left, const Value& right);
// Whether one number or text is among the elements of a one-dimensional
// int64, float64 or `<U` array: a scan, the set's answer without building
// it (values of these kinds are equal exactly when their values are; NaN
// equals nothing). nullopt for other items and arrays.
std::optional<bool> find_item(const Value& item, const Value& target);

// or, and, not.
Value logical_or(const Value& left, const Value& right);
Value logical_and(const Value& left, const Value& right);
Value logical_not(const Value& operand);

}  // namespace expr::eval
