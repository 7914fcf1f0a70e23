#pragma once

#include <cstdint>

#include "value/bigint.hpp"
#include "value/value.hpp"

// Python's numbers as one type: the host's bool, int and float and numpy's
// numeric scalars, seen as the int or float Python would compute with.
namespace expr::host {

using value::Value;

// A host or numpy bool, int or float.
bool is_number(const Value& v);
// np.bool_, np.int64, np.uint64 or np.float64: the scalars that make numpy answer.
bool is_numpy_number(const Value& v);

// A number as Python sees it: an int (int64 or big) or a float.
struct Num {
  enum Tag { Small, Big, Float } tag;
  std::int64_t i = 0;
  value::BigInt big;
  double f = 0.0;
};

// The number a value holds; the value is a number (`is_number`).
Num num_of(const Value& v);
value::BigInt big_of(const Num& n);
// Python's float() of an int: OverflowError "int too large to convert to
// float" beyond the double range.
double big_to_double(const value::BigInt& b);
double to_double(const Num& n);

// Python's float(v), with Python's errors: OverflowError beyond the double
// range for ints, ValueError for text that is no number, TypeError for the
// other kinds (numpy 2's for arrays).
double host_float(const Value& v);

}  // namespace expr::host
