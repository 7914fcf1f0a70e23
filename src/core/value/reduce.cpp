#include "value/reduce.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace expr::value {

double pairwise_sum(const double* a, std::int64_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::int64_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

double float_sum(std::span<const double> x) {
  return 0.0 + pairwise_sum(x.data(), static_cast<std::int64_t>(x.size()));
}

double float_mean(std::span<const double> x) { return float_sum(x) / static_cast<double>(x.size()); }

double float_variance(std::span<const double> x, double mean) {
  std::vector<double> squares(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) squares[i] = (x[i] - mean) * (x[i] - mean);
  return float_sum(squares) / static_cast<double>(x.size());
}

namespace {

// ---- extrema --------------------------------------------------------------
// Running extremes in vector lanes, `x > lane ? x : lane` (a NaN element
// keeps the lane), so the loop has no dependency chain and no branch; the
// widest instructions the processor has are picked at run time, since the
// build targets the baseline x86-64.

template <class T, int Lanes>
using Vec [[gnu::vector_size(sizeof(T) * Lanes)]] = T;

template <bool Max, class T, int Lanes>
[[gnu::always_inline]] inline T lane_extreme(const T* x, std::int64_t n, T start) {
  using V = Vec<T, Lanes>;
  constexpr int kBlock = Lanes * 4;  // four independent vectors per step
  V acc[4];
  for (V& a : acc) a = V{} + start;
  std::int64_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    for (int j = 0; j < 4; ++j) {
      V v;
      std::memcpy(&v, x + k + j * Lanes, sizeof v);
      acc[j] = (Max ? v > acc[j] : v < acc[j]) ? v : acc[j];
    }
  }
  T best = start;
  auto better = [](T a, T b) { return Max ? a > b : a < b; };
  for (const V& a : acc)
    for (int j = 0; j < Lanes; ++j) best = better(a[j], best) ? a[j] : best;
  for (; k < n; ++k) best = better(x[k], best) ? x[k] : best;
  return best;
}

template <bool Max, class T>
[[gnu::target("avx512f")]] T lanes_avx512(const T* x, std::int64_t n, T start) {
  return lane_extreme<Max, T, 64 / sizeof(T)>(x, n, start);
}
template <bool Max, class T>
[[gnu::target("avx2")]] T lanes_avx2(const T* x, std::int64_t n, T start) {
  return lane_extreme<Max, T, 32 / sizeof(T)>(x, n, start);
}
template <bool Max, class T>
T lanes_baseline(const T* x, std::int64_t n, T start) {
  return lane_extreme<Max, T, 16 / sizeof(T)>(x, n, start);
}

template <bool Max, class T>
T lanes(const T* x, std::int64_t n, T start) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return lanes_avx512<Max>(x, n, start);
  if (__builtin_cpu_supports("avx2")) return lanes_avx2<Max>(x, n, start);
#endif
  return lanes_baseline<Max>(x, n, start);
}

template <bool Max>
double float_nan_extreme(const double* x, std::int64_t n) {
  constexpr double start = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  const double best = lanes<Max>(x, n, start);
  if (best != start && best != 0.0) return best;
  // Infinite or zero extremes: the plain pass tells all-NaN and the sign of zero.
  double seq = std::numeric_limits<double>::quiet_NaN();
  for (std::int64_t i = 0; i < n; ++i)
    if (std::isnan(seq) || (Max ? x[i] > seq : x[i] < seq)) seq = std::isnan(x[i]) ? seq : x[i];
  return seq;
}

}  // namespace

double float_fmax(const double* x, std::int64_t n) { return float_nan_extreme<true>(x, n); }
double float_fmin(const double* x, std::int64_t n) { return float_nan_extreme<false>(x, n); }

std::int64_t int_max(const std::int64_t* x, std::int64_t n) {
  return lanes<true>(x, n, std::numeric_limits<std::int64_t>::min());
}
std::int64_t int_min(const std::int64_t* x, std::int64_t n) {
  return lanes<false>(x, n, std::numeric_limits<std::int64_t>::max());
}

}  // namespace expr::value
