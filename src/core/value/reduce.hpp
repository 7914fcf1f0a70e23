#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "common/held.hpp"

namespace expr::value {

// Two float64 in a vector register: the loads below read a pair at a time
// where an element must be tested and kept from one reading of it
// (detail::held_leaf).
using Pair [[gnu::vector_size(2 * sizeof(double))]] = double;
using PairMask = decltype(Pair{} == Pair{});

// How a reduction reads one element as float64. AsDouble is numpy's cast;
// the others read what a cast would replace as 0 where the element lies, so
// that a column with gaps is summed as its zero-filled copy would be without
// that copy: NonFiniteAsZero is the numeric cast with its default 0 (NaN and
// both infinities), NanAsZero is nansum's (NaN alone). Each names its
// `plain` reading, the same on finite elements.
struct AsDouble {
  template <class T>
  double operator()(T x) const { return static_cast<double>(x); }
  Pair operator()(Pair x) const { return x; }
  AsDouble plain() const { return {}; }
};
// A bool byte as numpy's cast reads it: 0.0 or 1.0 (value::truth_of).
// of_truths() is the load of bytes already made 0 or 1: a leaf of bytes
// makes them so in a byte-wide pass first, and then widens them as plain
// numbers, which vectorises where a compare per double would not.
struct TruthAsDouble {
  double operator()(std::uint8_t b) const { return b != 0 ? 1.0 : 0.0; }
  TruthAsDouble plain() const { return {}; }
  AsDouble of_truths() const { return {}; }
};
struct NonFiniteAsZero {
  double operator()(double x) const { return __builtin_fabs(x) <= __DBL_MAX__ ? x : 0.0; }
  Pair operator()(Pair x) const {
    const PairMask magnitude = reinterpret_cast<PairMask>(x) & std::numeric_limits<std::int64_t>::max();
    return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(x) & (reinterpret_cast<Pair>(magnitude) <= __DBL_MAX__));
  }
  AsDouble plain() const { return {}; }
};
struct NanAsZero {
  double operator()(double x) const { return x == x ? x : 0.0; }
  Pair operator()(Pair x) const { return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(x) & (x == x)); }
  AsDouble plain() const { return {}; }
};
// (x - mean)**2 of the element as `Load` reads it: numpy's var subtracts
// into float64 and squares, each step rounded, as here.
template <class Load>
struct SquaredDeviation {
  double mean;
  Load load;
  template <class T>
  auto operator()(T x) const {
    const auto d = load(x) - mean;
    return d * d;
  }
  auto plain() const { return SquaredDeviation<decltype(load.plain())>{mean, load.plain()}; }
  auto of_truths() const
    requires requires { load.of_truths(); }
  {
    return SquaredDeviation<decltype(load.of_truths())>{mean, load.of_truths()};
  }
};

// out[k] = load(*at(k)) for k < count, each float64 read once
// (common/held.hpp): a held pair at a time, through the load's pair form.
template <class At, class Load>
void read_held(std::int64_t count, At&& at, const Load& load, double* out) {
  std::int64_t k = 0;
  for (; k + 8 <= count; k += 8) {  // four pairs a step: a held pair does not unroll by itself
    Pair p[4];
    for (int j = 0; j < 4; ++j) p[j] = Pair{*at(k + 2 * j), *at(k + 2 * j + 1)};
    for (int j = 0; j < 4; ++j) hold(p[j]);
    for (int j = 0; j < 4; ++j) {
      p[j] = load(p[j]);
      std::memcpy(out + k + 2 * j, &p[j], sizeof p[j]);
    }
  }
  for (; k < count; ++k) out[k] = load(read_once(at(k)));
}

namespace detail {

// pairwise_sum's leaf (n <= 128).
template <class T, class Load>
[[gnu::always_inline]] inline double pairwise_leaf(const T* a, std::int64_t n, const Load& load) {
  if constexpr (sizeof(T) < 4) {
    // Bytes and halfwords are widened in a loop of their own, which
    // vectorises where the accumulators' own reads would not.
    double wide[128];
    if constexpr (requires { load.of_truths(); }) {
      std::uint8_t truths[128];
      for (std::int64_t i = 0; i < n; ++i) truths[i] = a[i] < 1 ? a[i] : 1;
      const auto widen = load.of_truths();
      for (std::int64_t i = 0; i < n; ++i) wide[i] = widen(truths[i]);
    } else {
      for (std::int64_t i = 0; i < n; ++i) wide[i] = load(a[i]);
    }
    return pairwise_leaf(static_cast<const double*>(wide), n, AsDouble{});
  } else {
    if (n < 8) {
      double res = 0.0;
      for (std::int64_t i = 0; i < n; ++i) res += load(a[i]);
      return res;
    }
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = load(a[j]);
    std::int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += load(a[i + j]);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += load(a[i]);
    return res;
  }
}

// pairwise_leaf over floats, each read once (common/held.hpp): a pair at a
// time, held in a register and read through `load` there. The pairs are
// the accumulators', so the sum is pairwise_leaf's to the bit.
template <class T, class Load>
double held_leaf(const T* a, std::int64_t n, const Load& load) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);
  auto pair_at = [a, &load](std::int64_t i) {
    if constexpr (std::is_same_v<T, double>) {
      Pair p;
      std::memcpy(&p, a + i, sizeof p);
      hold(p);
      return load(p);
    } else {
      T v[2];
      std::memcpy(v, a + i, sizeof v);
      hold(v[0]);
      hold(v[1]);
      return load(Pair{v[0], v[1]});
    }
  };
  if (n < 8) {
    double res = 0.0;
    for (std::int64_t i = 0; i < n; ++i) res += load(read_once(a + i));
    return res;
  }
  Pair r[4];
  for (int j = 0; j < 4; ++j) r[j] = pair_at(2 * j);
  std::int64_t i = 8;
  for (; i < n - (n % 8); i += 8)
    for (int j = 0; j < 4; ++j) r[j] += pair_at(i + 2 * j);
  double res = ((r[0][0] + r[0][1]) + (r[1][0] + r[1][1])) + ((r[2][0] + r[2][1]) + (r[3][0] + r[3][1]));
  for (; i < n; ++i) res += load(read_once(a + i));
  return res;
}

}  // namespace detail

// numpy's pairwise summation of float64 (eight accumulators in blocks of
// 128), so that sums agree with numpy's to the last bit, over n elements of
// type T each read through `load`. Without the reduction's starting 0.0:
// numpy's `add.reduce` is `0.0 + pairwise_sum`.
template <class T, class Load = AsDouble>
double pairwise_sum(const T* a, std::int64_t n, const Load& load = {}) {
  if (n <= 128) {
    if constexpr (!std::is_same_v<Load, decltype(load.plain())>) {
      // A leaf whose plain sum is finite held no gap (a NaN or an infinity
      // would have carried into it): only the others are read again, from
      // the cache, through the replacing load. Columns without gaps thus
      // pay nothing for it.
      const double plain = detail::pairwise_leaf(a, n, load.plain());
      if (plain - plain == 0) return plain;
      // The replacing load tests each number and keeps it: one reading of
      // it (common/held.hpp).
      if constexpr (std::is_floating_point_v<T>) return detail::held_leaf(a, n, load);
    }
    return detail::pairwise_leaf(a, n, load);
  }
  std::int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2, load) + pairwise_sum(a + n2, n - n2, load);
}
// The plain float64 sum, compiled once.
double pairwise_sum(const double* a, std::int64_t n);

// pairwise_sum of n elements that are gathered `block` (>= 128) at a time:
// fill(lo, count) returns a pointer to elements lo .. lo + count - 1, each
// then read through `load`. The halves are split where pairwise_sum splits
// them, so the result is the same to the last bit.
template <class Fill, class Load = AsDouble>
double pairwise_sum_blocked(std::int64_t n, std::int64_t block, Fill&& fill, const Load& load = {}) {
  if (n <= block) return pairwise_sum(fill(std::int64_t{0}, n), n, load);
  struct Half {
    static double sum(std::int64_t lo, std::int64_t n, std::int64_t block, Fill& fill, const Load& load) {
      if (n <= block) return pairwise_sum(fill(lo, n), n, load);
      std::int64_t n2 = n / 2;
      n2 -= n2 % 8;
      return sum(lo, n2, block, fill, load) + sum(lo + n2, n - n2, block, fill, load);
    }
  };
  return Half::sum(0, n, block, fill, load);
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
// Whether any of n bool bytes is True (not 0): an OR over a block at a time.
bool any_true(const std::uint8_t* x, std::int64_t n);

}  // namespace expr::value
