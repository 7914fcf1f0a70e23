#pragma once

#include <bit>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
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

// The elements of a one-dimensional float64 array into `out` (room for
// a.size()), copied in the same pass that tells whether every one is finite.
bool copy_finite(const Array& a, double* out);
// Whether every element of a one-dimensional float64 array is finite.
bool all_finite(const Array& a);

using value::pairwise_sum;
// The elements numpy's buffered cast hands its loops at a time.
inline constexpr std::int64_t kCastBuffer = 8192;

// f(data) with `a`'s elements as they are stored: the caller's narrow type
// (value::Buffer::stored), else `Wide`, the element type's own. Index data
// with a.position() (or offset and strides) as the elements' own.
template <class Wide, class F>
decltype(auto) with_stored(const Array& a, F&& f) {
  const value::Buffer::Stored stored = a.buffer()->stored();
  if (stored.type == value::Narrow::None) return f(a.data<Wide>());
  return value::with_stored_type(stored.type, [&]<class T>(std::type_identity<T>) -> decltype(auto) {
    return f(static_cast<const T*>(stored.data));
  });
}

// Elements from .. from + count - 1 (C order) of an array, `data` its
// elements as stored, each through `load`, into `out`.
template <class T, class Out, class Load>
void gather_each(const Array& a, const T* data, std::int64_t from, std::int64_t count, Out* out, const Load& load) {
  if (a.ndim() == 1) {
    const std::int64_t step = a.strides()[0];
    const T* first = data + a.offset() + from * step;
    if (step == 1) {
      for (std::int64_t k = 0; k < count; ++k) out[k] = load(first[k]);
    } else {
      for (std::int64_t k = 0; k < count; ++k) out[k] = load(first[k * step]);
    }
  } else {
    for (std::int64_t k = 0; k < count; ++k) out[k] = load(data[a.position(from + k)]);
  }
}

// gather_each, each element read once: a float's load tests it and keeps
// it, which the compiler may do with two loads of one place
// (common/held.hpp). Float64 is read a held pair at a time, through the
// load's pair form; float32 is copied a block at a time and read through
// `load` in the copy.
template <class T, class Out, class Load>
void gather(const Array& a, const T* data, std::int64_t from, std::int64_t count, Out* out, const Load& load) {
  if constexpr (std::is_same_v<T, double> && std::is_same_v<Out, double> &&
                requires { load(value::Pair{}); }) {
    if (a.ndim() == 1) {
      const std::int64_t step = a.strides()[0];
      const double* first = data + a.offset() + from * step;
      if (step == 1) value::read_held(count, [first](std::int64_t k) { return first + k; }, load, out);
      else value::read_held(count, [first, step](std::int64_t k) { return first + k * step; }, load, out);
    } else {
      value::read_held(count, [&a, data, from](std::int64_t k) { return data + a.position(from + k); }, load, out);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    constexpr std::int64_t kBlock = 2048;
    for (std::int64_t k0 = 0; k0 < count; k0 += kBlock) {
      const std::int64_t m = std::min(kBlock, count - k0);
      Out* const block = out + k0;
      gather_each(a, data, from + k0, m, block, [](T x) { return static_cast<Out>(x); });
      for (std::int64_t k = 0; k < m; ++k) block[k] = load(static_cast<T>(block[k]));
    }
  } else {
    gather_each(a, data, from, count, out, load);
  }
}

// f(run, count) over the elements of an array in C order, `data` its
// elements as stored: the memory where they lie in one run when
// contiguous, else runs of the cast buffer's size gathered as numpy's
// buffered loops gather them.
template <class T, class F>
void element_runs(const Array& a, const T* data, F&& f) {
  const std::int64_t n = a.size();
  if (a.is_contiguous()) {
    f(data + a.offset(), n);
    return;
  }
  std::vector<T> run(static_cast<std::size_t>(std::min(n, kCastBuffer)));
  for (std::int64_t start = 0; start < n; start += kCastBuffer) {
    const std::int64_t count = std::min(kCastBuffer, n - start);
    gather_each(a, data, start, count, run.data(), [](T x) { return x; });
    f(static_cast<const T*>(run.data()), count);
  }
}

// np.add.reduce of the array as float64, its elements read as `gaps` says:
// pairwise over the whole array for float64 input (a caller's float32
// too, as its widening), over buffered chunks of 8192 when the elements
// are cast. Read where they lie, gathered a block at a time from a view.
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
