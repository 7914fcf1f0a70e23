#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/limits.hpp"
#include "functions/logger.hpp"
#include "value/array.hpp"
#include "value/value.hpp"

// Casts of library function arguments to the kinds the bodies compute with.
// None of them raises for a value it cannot read.
namespace expr::functions {

using value::Value;

// numpy.array of the value: None gives an empty float64 array, a list or a
// tuple numpy's array of it (a tuple as the one row of two dimensions), an
// array itself (shared, not copied), any other value a one-element array.
// numpy's ValueError for ragged lists propagates.
Value cast_np_array(const Value& value);

// The value of numpy's `target[index] = value`: a flat list or tuple as an
// array of its items each cast into target's element type as a scalar is (a
// host int out of range raises, before any shape is compared), a nested one
// as numpy's array of it, any other value as it is.
Value assignment_value(const Value& value, const value::Array& target);
// numpy's errors of a boolean mask assignment: a value array of more than
// one dimension; `values` values for `count` places.
[[noreturn]] void boolean_assignment_dimensions(int ndim);
[[noreturn]] void boolean_assignment_count(std::int64_t values, std::int64_t count);

// A compact date text of 8 characters as its Date, of 17 as its DateTime (its
// Date when `only_date`); a Date or DateTime as itself (a DateTime's Date when
// `only_date`). Anything else, or a text that does not parse, gives
// `default_value` and logs one warning (control characters escaped, each value
// cut to kMaxLoggedValueLength code points).
Value cast_date(const Value& value, const Value& default_value, bool only_date, const Logger& logger);
// The same, with nullopt where the cast gives `default_value` (its warning
// logged), so that a caller can hand back its own default object.
std::optional<Value> cast_date_or_default(const Value& value, const Value& default_value, bool only_date,
                                          const Logger& logger);
// The same, logging through the base module's logger.
Value cast_date(const Value& value, const Value& default_value = Value(), bool only_date = false);

// cast_date with the default None over the elements of one call: the base
// module's logger is looked up at the first value to log, and the text
// logged for a None element (a column's missing value: one per element) is
// made once. The same warnings, in the same order.
class DateCasts {
 public:
  explicit DateCasts(bool only_date = false) : only_date_(only_date) {}
  Value operator()(const Value& value);

 private:
  bool only_date_;
  std::shared_ptr<const Logger> logger_;
  std::string none_text_;
};

using limits::kMaxLoggedValueLength;

// A host int: a float cut toward zero, an int as itself, a text read as
// Python's int() reads it, a one-element array through its element; booleans
// give 0 or 1. Anything else (NaN, infinities, other texts, np.bool_, dates,
// other arrays) gives `default_value`.
Value cast_int(const Value& value, const Value& default_value = Value());
// The same, with nullopt where the cast gives the default.
std::optional<Value> cast_int_or_default(const Value& value);

// `default_value` for None, else the host str of the value's text form.
Value cast_string(const Value& value, const Value& default_value = Value());
// The same, with nullopt where the cast gives the default.
std::optional<Value> cast_string_or_default(const Value& value);

// "<class 'int'>", "<class 'numpy.float64'>", ...: Python's str() of the value's type.
std::string class_text(const Value& value);

}  // namespace expr::functions
