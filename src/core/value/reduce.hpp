#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace expr::value {

// numpy's pairwise summation of float64 (eight accumulators in blocks of
// 128), so that sums agree with numpy's to the last bit. Without the
// reduction's starting 0.0: numpy's `add.reduce` is `0.0 + pairwise_sum`.
double pairwise_sum(const double* a, std::int64_t n);

// pairwise_sum of f(a[0]) .. f(a[n - 1]) (f gives a double: a caller's
// narrow number widened, a squared deviation): the same additions in the
// same order as over an array of those values, without the array.
template <class T, class F>
double pairwise_sum_mapped(const T* a, std::int64_t n, F f) {
  if (n < 8) {
    double res = 0.0;
    for (std::int64_t i = 0; i < n; ++i) res += f(a[i]);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = f(a[j]);
    std::int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += f(a[i + j]);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += f(a[i]);
    return res;
  }
  std::int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum_mapped(a, n2, f) + pairwise_sum_mapped(a + n2, n - n2, f);
}

// pairwise_sum of n values that are made `block` (>= 128) at a time:
// fill(lo, count) returns values lo .. lo + count - 1. The halves are split
// where pairwise_sum splits them, so the result is the same to the last bit.
template <class Fill>
double pairwise_sum_blocked(std::int64_t n, std::int64_t block, Fill&& fill) {
  if (n <= block) return pairwise_sum(fill(std::int64_t{0}, n), n);
  struct Half {
    static double sum(std::int64_t lo, std::int64_t n, std::int64_t block, Fill& fill) {
      if (n <= block) return pairwise_sum(fill(lo, n), n);
      std::int64_t n2 = n / 2;
      n2 -= n2 % 8;
      return sum(lo, n2, block, fill) + sum(lo + n2, n - n2, block, fill);
    }
  };
  return Half::sum(0, n, block, fill);
}

// numpy's add.reduce of float64 values: 0.0 + the pairwise sum.
double float_sum(std::span<const double> x);
// numpy's mean of float64 values (the sum over the count).
double float_mean(std::span<const double> x);
// numpy's var with ddof 0 about `mean`: the mean of the squared deviations.
double float_variance(std::span<const double> x, double mean);

// numpy's fmax.reduce / fmin.reduce over float64 (n > 0): NaNs are skipped,
// all NaN gives NaN; of zeros of both signs the first met wins.
double float_fmax(const double* x, std::int64_t n);
double float_fmin(const double* x, std::int64_t n);
// max / min over int64 (n > 0).
std::int64_t int_max(const std::int64_t* x, std::int64_t n);
std::int64_t int_min(const std::int64_t* x, std::int64_t n);
// The least and the greatest int64 in one pass (n > 0).
std::pair<std::int64_t, std::int64_t> int_range(const std::int64_t* x, std::int64_t n);

__extension__ typedef __int128 Int128;
// The exact sum of int64 or uint64 values, whatever their count.
Int128 int_sum(const std::int64_t* x, std::int64_t n);
Int128 int_sum(const std::uint64_t* x, std::int64_t n);
// A caller's narrower numbers read where they lie (T: int8 ... uint32, and
// float32 for the extrema): max / min (n > 0; float32 as float_fmax and
// float_fmin), and the exact sum of the integers, whatever their count.
template <class T>
T stored_max(const T* x, std::int64_t n);
template <class T>
T stored_min(const T* x, std::int64_t n);
template <class T>
Int128 stored_int_sum(const T* x, std::int64_t n);
// How many of n bytes are not zero (numpy's sum of a bool array).
std::int64_t count_true(const std::uint8_t* x, std::int64_t n);

}  // namespace expr::value
