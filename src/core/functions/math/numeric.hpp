#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/int.hpp"
#include "host/number.hpp"
#include "value/array.hpp"
#include "value/reduce.hpp"

// Numeric building blocks of the math module: numbers as numpy sees them
// (scalars as one-element arrays), element-wise maps with numpy's result
// types, numpy's summation order, and Python's float()/int() conversions.
namespace expr::functions::math {

using host::Beyond;
using host::host_float;
using host::host_int;

using value::Array;
using value::DType;
using value::Value;

inline constexpr double kNaN = __builtin_nan("");
inline constexpr double kInf = __builtin_inf();

// A number or a one-dimensional bool/int64/uint64/float64 array (what the numeric
// reading gives) as a contiguous array; `scalar` remembers a scalar input.
struct Numeric {
  Array array;
  bool scalar = false;
  DType dtype() const { return array.dtype(); }
  std::int64_t size() const { return array.size(); }
};

Numeric numeric_of(const Value& v, const char* ufunc);
// The result of a routine: the single element for a scalar input.
Value numeric_result(Array a, bool scalar);

// Elements as doubles / int64s (bools as 0 and 1).
std::vector<double> as_doubles(const Array& a);

// The elements in C order as doubles, read in place when the array is a
// contiguous float64 array (no copy), else converted once.
class Doubles {
 public:
  explicit Doubles(const Array& a);
  const double* data() const { return data_; }
  std::int64_t size() const { return size_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }

 private:
  std::vector<double> copy_;
  const double* data_ = nullptr;
  std::int64_t size_ = 0;
};
double element_double(const Array& a, std::int64_t k);

// Infinities and NaN have every exponent bit set: one more unit of the
// exponent carries into the top bit only for them. Masks, additions and an
// OR over a loop, with no early exit, make a scan the compiler vectorises
// (baseline x86-64 has no 64-bit compare).
inline std::uint64_t non_finite_carry(double x) {
  constexpr std::uint64_t kExponent = 0x7ff0000000000000ULL;
  constexpr std::uint64_t kExponentUnit = 0x0010000000000000ULL;
  return ((std::bit_cast<std::uint64_t>(x) & kExponent) + kExponentUnit) >> 63;
}

// How a statistic reads a float64 column's elements (other element types
// have no gaps): as they are, each value the numeric cast with its default 0
// replaces (NaN, infinities) read as 0, or each NaN read as 0 (nansum).
enum class Gaps { AsIs, NonFiniteAsZero, NanAsZero };

// The elements of a one-dimensional float64 array as the numeric cast with
// the default 0 gives them (each non-finite one 0), copied in one pass;
// nothing for any other value.
std::optional<std::vector<double>> zero_filled_copy(const Value& v);
// The elements of a one-dimensional float64 array into `out` (room for
// a.size()), copied in the same pass that tells whether every one is finite.
bool copy_finite(const Array& a, double* out);

using value::pairwise_sum;
// The elements numpy's buffered cast hands its loops at a time.
inline constexpr std::int64_t kCastBuffer = 8192;

// np.add.reduce of the array as float64, its elements read as `gaps` says:
// pairwise over the whole array for float64 input, over buffered chunks of
// 8192 when the elements are cast. Read where they lie, gathered a block at
// a time from a view.
double float_sum(const Array& a, Gaps gaps = Gaps::AsIs);

// numpy's sum of (x - mean)**2 over the elements as float64 (var's
// numerator), read as `gaps` says: pairwise over the whole count, nothing of
// its size allocated.
double squared_deviations(const Array& a, double mean, Gaps gaps = Gaps::AsIs);

// Element k of a bool, int64 or uint64 array as an exact integer.
__extension__ __int128 integer_element(const Array& a, std::int64_t k);

// int64 sum and product that raise OverflowError where numpy would wrap;
// the same in uint64, for a uint64 array.
std::int64_t checked_sum(const Array& a);
std::int64_t checked_product(const Array& a);
std::uint64_t checked_sum_u64(const Array& a);
std::uint64_t checked_product_u64(const Array& a);

// numpy's partition/sort order for float64 (NaN last).
void sort_numbers(std::vector<double>& v);

}  // namespace expr::functions::math
