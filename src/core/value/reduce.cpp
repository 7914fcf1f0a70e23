#include "value/reduce.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/held.hpp"
#include "common/vector_units.hpp"

namespace expr::value {

double pairwise_sum(const double* a, std::int64_t n) { return pairwise_sum<double>(a, n, AsDouble{}); }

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

// Both extremes at once when `Both` (the least in .first, the greatest in
// .second), else only the one `Max` asks for (in both members). `Zeros`
// (floats): which zeros were met, in `zeros` (1: +0.0, 2: -0.0), in the same
// pass.
template <bool Max, bool Both, bool Zeros, class T, int Lanes>
[[gnu::always_inline]] inline std::pair<T, T> lane_extremes(const T* x, std::int64_t n, T start, T other,
                                                            unsigned* zeros) {
  using V = Vec<T, Lanes>;
  using Mask = decltype(V{} == V{});
  constexpr int kStreams = Both ? 2 : 4;  // independent vectors per extreme and step
  constexpr int kBlock = Lanes * kStreams;
  V high[kStreams], low[kStreams];
  Mask plus{}, minus{};
  for (int j = 0; j < kStreams; ++j) {
    high[j] = V{} + start;
    low[j] = V{} + other;
  }
  std::int64_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    for (int j = 0; j < kStreams; ++j) {
      V v;
      std::memcpy(&v, x + k + j * Lanes, sizeof v);
      hold(v);  // compared, then kept: one reading
      high[j] = (Max ? v > high[j] : v < high[j]) ? v : high[j];
      if constexpr (Both) low[j] = v < low[j] ? v : low[j];
      if constexpr (Zeros) {
        // The sign bits of the zeros, and of their complements: masks and
        // ORs only, which every width has.
        const Mask zero = v == 0, bits = __builtin_bit_cast(Mask, v);
        minus |= zero & bits;
        plus |= zero & ~bits;
      }
    }
  }
  T best = start, least = other;
  auto better = [](T a, T b) { return Max ? a > b : a < b; };
  for (int j = 0; j < kStreams; ++j) {
    for (int i = 0; i < Lanes; ++i) {
      best = better(high[j][i], best) ? high[j][i] : best;
      if constexpr (Both) least = low[j][i] < least ? low[j][i] : least;
    }
  }
  if constexpr (Zeros)
    for (int i = 0; i < Lanes; ++i) *zeros |= (plus[i] < 0 ? 1U : 0U) | (minus[i] < 0 ? 2U : 0U);
  for (; k < n; ++k) {
    const T v = read_once(x + k);
    best = better(v, best) ? v : best;
    if constexpr (Both) least = v < least ? v : least;
    if constexpr (Zeros)
      if (v == 0) *zeros |= std::signbit(v) ? 2U : 1U;
  }
  return Both ? std::pair<T, T>{least, best} : std::pair<T, T>{best, best};
}

template <bool Max, bool Both, bool Zeros, class T>
EXPR_VECTOR_TARGET("avx512f")
std::pair<T, T> lanes_avx512(const T* x, std::int64_t n, T start, T other, unsigned* zeros) {
  return lane_extremes<Max, Both, Zeros, T, 64 / sizeof(T)>(x, n, start, other, zeros);
}
template <bool Max, bool Both, bool Zeros, class T>
EXPR_VECTOR_TARGET("avx2")
std::pair<T, T> lanes_avx2(const T* x, std::int64_t n, T start, T other, unsigned* zeros) {
  return lane_extremes<Max, Both, Zeros, T, 32 / sizeof(T)>(x, n, start, other, zeros);
}
template <bool Max, bool Both, bool Zeros, class T>
std::pair<T, T> lanes_baseline(const T* x, std::int64_t n, T start, T other, unsigned* zeros) {
  return lane_extremes<Max, Both, Zeros, T, 16 / sizeof(T)>(x, n, start, other, zeros);
}

template <bool Max, bool Both = false, bool Zeros = false, class T>
std::pair<T, T> lanes_pair(const T* x, std::int64_t n, T start, T other = T{}, unsigned* zeros = nullptr) {
  switch (vector_units()) {
    case VectorUnits::Avx512: return lanes_avx512<Max, Both, Zeros>(x, n, start, other, zeros);
    case VectorUnits::Avx2: return lanes_avx2<Max, Both, Zeros>(x, n, start, other, zeros);
    case VectorUnits::Baseline: break;
  }
  return lanes_baseline<Max, Both, Zeros>(x, n, start, other, zeros);
}

template <bool Max, class T>
T lanes(const T* x, std::int64_t n, T start) {
  return lanes_pair<Max>(x, n, start).first;
}

template <bool Max, class T>
T float_nan_extreme(const T* x, std::int64_t n) {
  constexpr T start = Max ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  // Wide vectors note in the same pass which zeros they met; baseline's
  // two or four lanes pay more for that than a second look, taken only
  // when the extreme is a zero.
  const bool noted = vector_units() != VectorUnits::Baseline;
  unsigned zeros = 0;
  const T best = noted ? lanes_pair<Max, false, true>(x, n, start, T{}, &zeros).first : lanes<Max>(x, n, start);
  if (best != start && best != 0) return best;
  // A zero extreme: the first zero met gives its sign, where zeros of both
  // signs may have been met.
  if (best == 0 && noted && zeros != 3) return zeros == 2 ? -T{0} : T{0};
  if (best == 0) {
    std::int64_t i = 0;
    for (bool zero = false; !zero && i + 64 <= n; i += zero ? 0 : 64)  // blocks without a branch each
      for (int j = 0; j < 64; ++j) zero |= x[i + j] == 0;
    for (; i < n; ++i)
      if (x[i] == 0) return x[i];
  }
  // An infinite extreme: the plain pass tells all-NaN.
  T seq = std::numeric_limits<T>::quiet_NaN();
  for (std::int64_t i = 0; i < n; ++i)
    if (std::isnan(seq) || (Max ? x[i] > seq : x[i] < seq)) seq = std::isnan(x[i]) ? seq : x[i];
  return seq;
}

// ---- exact integer sums ----------------------------------------------------
// Each element as an unsigned one (an int64 offset by 2**63), its high and
// low 32 bits summed apart in 64-bit lanes: logical shifts and masks, which
// every width has (an arithmetic 64-bit shift needs AVX-512). Neither sum
// can overflow within 2**31 elements, so a span of that many is exact.

constexpr std::int64_t kExactSpan = std::int64_t{1} << 31;

template <class T, int Lanes>
[[gnu::always_inline]] inline Int128 exact_span(const T* x, std::int64_t n) {
  using V = Vec<std::uint64_t, Lanes>;
  constexpr int kStreams = 2;
  constexpr std::uint64_t kBias = std::is_signed_v<T> ? std::uint64_t{1} << 63 : 0;
  V high[kStreams] = {}, low[kStreams] = {};
  std::int64_t k = 0;
  for (; k + Lanes * kStreams <= n; k += Lanes * kStreams) {
    for (int j = 0; j < kStreams; ++j) {
      V u;
      std::memcpy(&u, x + k + j * Lanes, sizeof u);
      u ^= kBias;
      high[j] += u >> 32;
      low[j] += u & 0xffffffffU;
    }
  }
  std::uint64_t h = 0, l = 0;
  for (int j = 0; j < kStreams; ++j)
    for (int i = 0; i < Lanes; ++i) h += high[j][i], l += low[j][i];
  for (; k < n; ++k) {
    const std::uint64_t u = static_cast<std::uint64_t>(x[k]) ^ kBias;
    h += u >> 32;
    l += u & 0xffffffffU;
  }
  const Int128 offset = std::is_signed_v<T> ? static_cast<Int128>(n) << 63 : 0;
  return (static_cast<Int128>(h) << 32) + static_cast<Int128>(l) - offset;
}

// A caller's narrower integers (at most 32 bits) are widened in the lanes
// (`Lanes` of 64 bits wide) and added there: 8- and 16-bit ones into 32-bit
// lanes, emptied into the total before 2**14 additions each could overflow
// them; 32-bit ones into 64-bit lanes, which no span can overflow. Bytes go
// a pair at a time as 16-bit words (signed ones offset by 128, so that both
// halves are unsigned), which the lanes widen well.
template <class T, int Lanes>
[[gnu::always_inline]] inline Int128 narrow_span(const T* x, std::int64_t n) {
  using A = std::conditional_t<(sizeof(T) <= 2), std::int32_t, std::int64_t>;
  constexpr int kLanes = Lanes * 8 / static_cast<int>(sizeof(A));
  constexpr bool kBytes = sizeof(T) == 1;
  using V = Vec<std::conditional_t<kBytes, std::uint16_t, T>, kLanes>;
  using W = Vec<A, kLanes>;
  constexpr int kStreams = 2;
  constexpr std::int64_t kStep = kLanes * (kBytes ? 2 : 1);  // elements a vector holds
  constexpr std::int64_t kBlock = kStep * kStreams;
  constexpr std::int64_t kEmptied = sizeof(A) == 4 ? (std::int64_t{1} << 14) * kBlock : kExactSpan;
  constexpr std::uint16_t kBias = kBytes && std::is_signed_v<T> ? 0x8080 : 0;
  std::int64_t total = 0;
  std::int64_t k = 0;
  while (k + kBlock <= n) {
    W acc[kStreams] = {};
    for (const std::int64_t end = std::min(n, k + kEmptied); k + kBlock <= end; k += kBlock) {
      for (int j = 0; j < kStreams; ++j) {
        V v;
        std::memcpy(&v, x + k + j * kStep, sizeof v);
        if constexpr (kBytes) {
          v ^= kBias;
          acc[j] += __builtin_convertvector(v & 0xff, W) + __builtin_convertvector(v >> 8, W);
        } else {
          acc[j] += __builtin_convertvector(v, W);
        }
      }
    }
    for (int j = 0; j < kStreams; ++j)
      for (int i = 0; i < kLanes; ++i) total += acc[j][i];
  }
  if (kBias != 0) total -= 128 * k;
  for (; k < n; ++k) total += x[k];
  return total;
}

template <class T, int Lanes>
[[gnu::always_inline]] inline Int128 exact_sum(const T* x, std::int64_t n) {
  Int128 total = 0;
  for (std::int64_t start = 0; start < n; start += kExactSpan) {
    const std::int64_t count = std::min(kExactSpan, n - start);
    if constexpr (sizeof(T) == 8) total += exact_span<T, Lanes>(x + start, count);
    else total += narrow_span<T, Lanes>(x + start, count);
  }
  return total;
}

template <class T>
EXPR_VECTOR_TARGET("avx512f") Int128 exact_sum_avx512(const T* x, std::int64_t n) {
  return exact_sum<T, 8>(x, n);
}
template <class T>
EXPR_VECTOR_TARGET("avx2") Int128 exact_sum_avx2(const T* x, std::int64_t n) {
  return exact_sum<T, 4>(x, n);
}
template <class T>
Int128 exact_sum_baseline(const T* x, std::int64_t n) {
  return exact_sum<T, 2>(x, n);
}

template <class T>
Int128 exact_sum_picked(const T* x, std::int64_t n) {
  switch (vector_units()) {
    case VectorUnits::Avx512: return exact_sum_avx512(x, n);
    case VectorUnits::Avx2: return exact_sum_avx2(x, n);
    case VectorUnits::Baseline: break;
  }
  return exact_sum_baseline(x, n);
}

}  // namespace

template <class T>
Int128 stored_int_sum(const T* x, std::int64_t n) {
  return exact_sum_picked(x, n);
}

template <class T>
T stored_max(const T* x, std::int64_t n) {
  if constexpr (std::is_floating_point_v<T>) return float_nan_extreme<true>(x, n);
  else return lanes<true>(x, n, std::numeric_limits<T>::min());
}
template <class T>
T stored_min(const T* x, std::int64_t n) {
  if constexpr (std::is_floating_point_v<T>) return float_nan_extreme<false>(x, n);
  else return lanes<false>(x, n, std::numeric_limits<T>::max());
}

template float stored_max(const float*, std::int64_t);
template float stored_min(const float*, std::int64_t);
#define EXPR_STORED_INTEGERS(T)                                \
  template T stored_max(const T*, std::int64_t);               \
  template T stored_min(const T*, std::int64_t);               \
  template Int128 stored_int_sum(const T*, std::int64_t);
EXPR_STORED_INTEGERS(std::int8_t)
EXPR_STORED_INTEGERS(std::int16_t)
EXPR_STORED_INTEGERS(std::int32_t)
EXPR_STORED_INTEGERS(std::uint8_t)
EXPR_STORED_INTEGERS(std::uint16_t)
EXPR_STORED_INTEGERS(std::uint32_t)
#undef EXPR_STORED_INTEGERS

Int128 int_sum(const std::int64_t* x, std::int64_t n) { return exact_sum_picked(x, n); }
Int128 int_sum(const std::uint64_t* x, std::int64_t n) { return exact_sum_picked(x, n); }

std::int64_t count_true(const std::uint8_t* x, std::int64_t n) {
  // A 32-bit count per block keeps the vector lanes narrow.
  std::int64_t total = 0;
  for (std::int64_t start = 0; start < n; start += 4096) {
    const std::int64_t end = std::min(n, start + 4096);
    std::uint32_t block = 0;
    for (std::int64_t k = start; k < end; ++k) block += x[k] != 0;
    total += block;
  }
  return total;
}

bool any_true(const std::uint8_t* x, std::int64_t n) {
  // A byte wide OR, so that the loop takes a vector's width of them at once.
  for (std::int64_t start = 0; start < n; start += 4096) {
    const std::int64_t end = std::min(n, start + 4096);
    std::uint8_t any = 0;
    for (std::int64_t k = start; k < end; ++k) any |= x[k];
    if (any != 0) return true;
  }
  return false;
}

double float_fmax(const double* x, std::int64_t n) { return float_nan_extreme<true>(x, n); }
double float_fmin(const double* x, std::int64_t n) { return float_nan_extreme<false>(x, n); }

std::int64_t int_max(const std::int64_t* x, std::int64_t n) {
  return lanes<true>(x, n, std::numeric_limits<std::int64_t>::min());
}
std::int64_t int_min(const std::int64_t* x, std::int64_t n) {
  return lanes<false>(x, n, std::numeric_limits<std::int64_t>::max());
}
std::pair<std::int64_t, std::int64_t> int_range(const std::int64_t* x, std::int64_t n) {
  return lanes_pair<true, true>(x, n, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
}

}  // namespace expr::value
