#include "functions/math/vector_math.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/vector_units.hpp"

// Built with -ffp-contract=off (sources.cmake): a multiply-add is fused
// only where the code says so, alike in the vector body and the scalar tail
// of every loop, so a number's result does not depend on its place. Also
// with -fno-trapping-math, which changes no result.
namespace expr::functions::math {

namespace {

using Bits = std::uint64_t;

// ln 2 as hi + lo: hi keeps 42 significant bits, so k * hi is exact for
// every |k| < 2^11 that the exponents reach.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// Added to a number below 2^51 in magnitude, rounds it to an integer that
// then sits in the low bits of the sum.
constexpr double kRoundShift = 0x1.8p52;
constexpr Bits kSqrtHalfBits = 0x3fe6a09e667f3bcd;  // sqrt(2) / 2
constexpr Bits kTwo52Bits = 0x4330000000000000;     // 2^52
constexpr Bits kExponentBias = 1023;

// 1/n! for n = 13 down to 2: e^r = 1 + r + r^2 (1/2! + r/3! + ...). n! is
// exact in a double up to n = 18, so each coefficient is rounded once.
constexpr std::array<double, 12> kExpSeries = [] {
  std::array<double, 12> c{};
  for (int n = 13; n >= 2; --n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    c[13 - n] = 1.0 / f;
  }
  return c;
}();

// 2/(2n+1) for n = 10 down to 1: 2 atanh s = 2s + s z (2/3 + 2z/5 + ...),
// z = s^2.
constexpr std::array<double, 10> kAtanhSeries = [] {
  std::array<double, 10> c{};
  for (int n = 10; n >= 1; --n) c[10 - n] = 2.0 / (2 * n + 1);
  return c;
}();

template <bool Fused>
[[gnu::always_inline]] inline double mul_add(double a, double b, double c) {
  if constexpr (Fused) {
    return std::fma(a, b, c);
  } else {
    return a * b + c;
  }
}

// c[0] x^(N-1) + ... + c[N-1], highest power first.
template <bool Fused, std::size_t N>
[[gnu::always_inline]] inline double horner(double x, const std::array<double, N>& c) {
  double q = c[0];
  for (std::size_t k = 1; k < N; ++k) q = mul_add<Fused>(q, x, c[k]);
  return q;
}

// Beyond this, results are subnormal or overflow (or the input is NaN): the
// C library computes those lanes.
constexpr double kExpFastLimit = 708.0;

[[gnu::always_inline]] inline bool exp_in_fast_range(double x) { return std::fabs(x) <= kExpFastLimit; }

// e^x = 2^k e^r with k = round(x / ln 2) and |r| <= ln 2 / 2 (a hair more
// where x / ln 2 rounds across a half); e^r by its Taylor series to r^13,
// whose remainder is below 2^-57. r is carried as r + r_lo, the rounding of
// x - k ln 2, so the reduction loses nothing.
template <bool Fused>
[[gnu::always_inline]] inline double exp_fast(double x) {
  const double t = mul_add<Fused>(x, kInvLn2, kRoundShift);
  const double k = t - kRoundShift;
  const double r_hi = mul_add<Fused>(-k, kLn2Hi, x);  // exact: x and k * hi are within a factor 2
  const double c = k * kLn2Lo;
  const double r = r_hi - c;
  const double r_lo = (r_hi - r) - c;
  const double q = horner<Fused>(r, kExpSeries);
  // e^(r + r_lo) = e^r (1 + r_lo) to far below an ulp. 1 + r is carried as
  // a sum and its exact rounding error, so only the small terms and the last
  // addition round.
  const double one_r = 1.0 + r;
  const double one_r_lo = (1.0 - one_r) + r;  // exact: |r| < 1
  const double p = one_r + (one_r_lo + mul_add<Fused>(r * r, q, r_lo));
  // 2^k from k's bits in t: |k| <= 1022 keeps the scale normal.
  const double scale = std::bit_cast<double>((std::bit_cast<Bits>(t) + kExponentBias) << 52);
  return p * scale;
}

// Positive, normal and finite: zero, subnormals, negatives, infinities and
// NaN are the C library's.
constexpr double kLogFastMin = 0x1p-1022;
constexpr double kLogFastMax = 0x1.fffffffffffffp1023;

[[gnu::always_inline]] inline bool log_in_fast_range(double x) { return x >= kLogFastMin && x <= kLogFastMax; }

// The exact product a b as p + e.
template <bool Fused>
[[gnu::always_inline]] inline void two_product(double a, double b, double& p, double& e) {
  p = a * b;
  if constexpr (Fused) {
    e = std::fma(a, b, -p);
  } else {
    // Each factor split into halves of 26 bits, whose products are exact.
    constexpr double kSplit = 0x1p27 + 1;
    const double ca = kSplit * a, cb = kSplit * b;
    const double a_hi = ca - (ca - a), a_lo = a - a_hi;
    const double b_hi = cb - (cb - b), b_lo = b - b_hi;
    e = ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
  }
}

// ln x = k ln 2 + hi + lo, |lo| <= ulp(hi) / 2, for x in the fast range.
struct LogParts {
  double k, hi, lo;
};

// x = 2^k m with sqrt(2)/2 <= m < sqrt(2), f = m - 1 (exact) and
// s = f / (2 + f): ln m = 2 atanh s = 2s + s R, R = 2s^2/3 + 2s^4/5 + ...,
// |s| <= 0.1716, and the series to s^21 leaves less than 2^-62. As 2s =
// f - s f and s f = f^2/2 - s f^2/2, ln m = f - (f^2/2 - s (f^2/2 + R)): the
// rounding of s only reaches the small last term.
template <bool Fused>
[[gnu::always_inline]] inline LogParts log_parts(double x) {
  const Bits bits = std::bit_cast<Bits>(x);
  // The biased exponent of x counted from sqrt(2)/2 up rather than from 1
  // up, made a double through the bits of 2^52 + k: conversions of 64-bit
  // integers to doubles do not vectorise everywhere.
  const Bits biased = (bits - kSqrtHalfBits + (kExponentBias << 52)) >> 52;
  const double m = std::bit_cast<double>(bits - (biased << 52) + (kExponentBias << 52));
  const double k = std::bit_cast<double>(kTwo52Bits | biased) - (0x1p52 + kExponentBias);
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double big_r = z * horner<Fused>(z, kAtanhSeries);
  // f^2 exactly, as f2 + f2_lo: its rounding error moves log2 and log10 of
  // numbers near sqrt(2) past an ulp, and the baseline build has no fused
  // multiply-add to give it.
  double f2, f2_lo;
  two_product<Fused>(f, f, f2, f2_lo);
  const double half_f2 = 0.5 * f2;
  const double c = half_f2 - mul_add<Fused>(s, half_f2 + big_r, -0.5 * f2_lo);
  const double hi = f - c;
  return {k, hi, (f - hi) - c};  // exact: |c| < |f|
}

// log_b x = k log_b 2 + (hi + lo) / ln b: log_b 2 as kHi + kLo with kHi of
// 42 bits (k kHi exact), 1/ln b as kInvHi + kInvLo (1/ln e taken as exact).
struct NaturalBase {
  static constexpr double kHi = kLn2Hi, kLo = kLn2Lo;
  static constexpr bool kScaled = false;
  static constexpr double kInvHi = 1.0, kInvLo = 0.0;
};
struct Base2 {
  static constexpr double kHi = 1.0, kLo = 0.0;
  static constexpr bool kScaled = true;
  static constexpr double kInvHi = kInvLn2, kInvLo = 0x1.777d0ffda0d24p-56;
};
struct Base10 {
  static constexpr double kHi = 0x1.34413509f7800p-2, kLo = 0x1.fef311f12b358p-46;
  static constexpr bool kScaled = true;
  static constexpr double kInvHi = 0x1.bcb7b1526e50ep-2, kInvLo = 0x1.95355baaafad3p-57;
};

// The sum of k log_b 2 and log_b m is carried with its rounding error, so
// only the last addition rounds at the size of the result: |k log_b 2|
// exceeds |log_b m| whenever k is not 0.
template <bool Fused, class Base>
[[gnu::always_inline]] inline double log_fast(double number) {
  const LogParts ln = log_parts<Fused>(number);
  double b = ln.hi, b_lo = ln.lo;
  if constexpr (Base::kScaled) {
    double p_lo;
    two_product<Fused>(ln.hi, Base::kInvHi, b, p_lo);
    b_lo = p_lo + mul_add<Fused>(ln.hi, Base::kInvLo, ln.lo * Base::kInvHi);
  }
  const double a = ln.k * Base::kHi;  // exact
  const double sum = a + b;
  const double sum_lo = (a - sum) + b;
  return sum + (sum_lo + mul_add<Fused>(ln.k, Base::kLo, b_lo));
}

// ---- cube root --------------------------------------------------------------------

// c^(-1/3) on [1, 2] within 5e-5, in powers of c - 3/2: interpolated at the
// Chebyshev points of degree 4.
constexpr std::array<double, 5> kInverseCubeRoot = {0x1.c731837108c93p-6, -0x1.96db27ed19a2cp-5, 0x1.60a2305a4aedbp-4,
                                                    -0x1.8cee529e77a9bp-3, 0x1.bf45f04cef0b3p-1};
constexpr double kThird = 1.0 / 3;

// Normal and below 2^1023 in magnitude (so 2^(-3q) stays normal); zeros,
// subnormals, the top binade, infinities and NaN are computed apart.
constexpr double kCbrtFastMax = 0x1.fffffffffffffp1022;

[[gnu::always_inline]] inline bool cbrt_in_fast_range(double x) {
  const double a = std::fabs(x);
  return a >= kLogFastMin && a <= kCbrtFastMax;
}

// |x| = 2^(3q) b with b = 2^rho c in [1, 8), c in [1, 2); r = b^(-1/3) from
// the polynomial, then two Newton steps r += r (1 - b r^3) / 3 (no
// division; the relative error goes 5e-5, 5e-9, 8e-17); y = b r^2, and a
// last Newton step on y with b - y^3 computed exactly (products split into
// hi + lo), so y is right to far below an ulp before its last rounding.
template <bool Fused>
[[gnu::always_inline]] inline double cbrt_fast(double number) {
  const double x = std::fabs(number);
  const Bits bits = std::bit_cast<Bits>(x);
  // e + 3 * 1364 > 0, from the biased exponent e + 1023.
  const double e3 = std::bit_cast<double>(kTwo52Bits | (bits >> 52)) - 0x1p52 + 3 * 1023;
  // m = floor(e3 / 3) = q + 1364, as the integer nearest to (e3 - 1) / 3,
  // whose fraction is 0 or +-1/3; its bits in u.
  const double u = mul_add<Fused>(e3 - 1.0, kThird, kRoundShift);
  const double m = u - kRoundShift;
  const double rho = e3 - 3.0 * m;  // 0, 1 or 2
  const Bits mb = std::bit_cast<Bits>(u) & 0xfff;
  // 2^(-3q) and 2^q through their exponent bits 1023 - 3q and 1023 + q
  // (-1023 <= 3q <= 1020).
  const double down = std::bit_cast<double>((Bits{1023 + 3 * 1364} - 3 * mb) << 52);
  const double up = std::bit_cast<double>((mb - (1364 - 1023)) << 52);
  const double b = x * down;  // exact
  const double c = std::bit_cast<double>((bits & ((Bits{1} << 52) - 1)) | (kExponentBias << 52));
  double r = horner<Fused>(c - 1.5, kInverseCubeRoot);
  r *= rho == 0.0 ? 1.0 : rho == 1.0 ? 0x1.965fea53d6e3dp-1 : 0x1.428a2f98d728bp-1;  // 2^(-rho/3)
  for (int step = 0; step < 2; ++step) {
    const double d = mul_add<Fused>(-b, (r * r) * r, 1.0);
    r = mul_add<Fused>(r * d, kThird, r);
  }
  const double r2 = r * r;
  const double y = b * r2;
  double y2, y2_lo, y3, y3_lo;
  two_product<Fused>(y, y, y2, y2_lo);
  two_product<Fused>(y2, y, y3, y3_lo);
  const double residual = (b - y3) - mul_add<Fused>(y2_lo, y, y3_lo);  // b - y3 exact: y3 is close to b
  const double root = mul_add<Fused>(residual, r2 * kThird, y);
  return std::copysign(root * up, number);
}

// Numbers at a time, each block copied first: the fast pass and the slow
// lanes' pass read one copy, so a caller's buffer that another thread writes
// meanwhile gives each lane the answer of one of its values (a lane read out
// of range, then in range, would keep the fast pass's garbage), and `in` may
// be `out`.
constexpr std::int64_t kBlock = 256;

// out[j] = fast(in[j]), or slow(in[j]) on the lanes out of the fast range;
// whether no result is NaN, which only the slow lanes can give. Fast runs on
// every lane, as a vector loop does, and what it makes of a number out of its
// range (NaN, infinities, garbage bits: no operation traps or is undefined)
// is replaced; there is no choice of input per lane, around which the
// optimiser would build branches.
template <double (*Fast)(double), bool (*InRange)(double), double (*Slow)(double)>
[[gnu::always_inline]] inline bool run_blocks(const double* in, double* out, std::int64_t n) {
  bool numbers = true;
  double x[kBlock];
  for (std::int64_t lo = 0; lo < n; lo += kBlock) {
    const std::int64_t m = std::min(kBlock, n - lo);
    std::memcpy(x, in + lo, static_cast<std::size_t>(m) * sizeof(double));
    double* r = out + lo;
    double outside = 0.0;  // a flag kept as a double: the selection vectorises
    for (std::int64_t j = 0; j < m; ++j) {
      r[j] = Fast(x[j]);
      outside = InRange(x[j]) ? outside : 1.0;
    }
    if (outside != 0.0)
      for (std::int64_t j = 0; j < m; ++j)
        if (!InRange(x[j])) {
          r[j] = Slow(x[j]);
          numbers = numbers && !std::isnan(r[j]);
        }
  }
  return numbers;
}

double c_exp(double x) { return std::exp(x); }
double c_log(double x) { return std::log(x); }
double c_log2(double x) { return std::log2(x); }
double c_log10(double x) { return std::log10(x); }
// The C library's double cbrt is up to 3 ulps off, the extended-precision
// one within 1 ulp of the truth (the lanes here are zeros, subnormals,
// infinities and NaN).
double c_cbrt(double x) { return static_cast<double>(std::cbrt(static_cast<long double>(x))); }

// The loops of one build.
template <bool Fused>
struct Loops {
  [[gnu::always_inline]] static bool exp(const double* in, double* out, std::int64_t n) {
    return run_blocks<exp_fast<Fused>, exp_in_fast_range, c_exp>(in, out, n);
  }
  [[gnu::always_inline]] static bool log(const double* in, double* out, std::int64_t n) {
    return run_blocks<log_fast<Fused, NaturalBase>, log_in_fast_range, c_log>(in, out, n);
  }
  [[gnu::always_inline]] static bool log2(const double* in, double* out, std::int64_t n) {
    return run_blocks<log_fast<Fused, Base2>, log_in_fast_range, c_log2>(in, out, n);
  }
  [[gnu::always_inline]] static bool log10(const double* in, double* out, std::int64_t n) {
    return run_blocks<log_fast<Fused, Base10>, log_in_fast_range, c_log10>(in, out, n);
  }
  [[gnu::always_inline]] static bool cbrt(const double* in, double* out, std::int64_t n) {
    return run_blocks<cbrt_fast<Fused>, cbrt_in_fast_range, c_cbrt>(in, out, n);
  }
};

// One loop compiled as a function of its own, for the processor's baseline
// or for an instruction set picked at run time.
template <MathKernels::Block Loop>
bool baseline(const double* in, double* out, std::int64_t n) {
  return Loop(in, out, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// x86-64 promises neither vectors past SSE2 nor fused multiply-adds: the
// loops are built for the wider sets as well, and the processor picks.
template <MathKernels::Block Loop>
[[gnu::target("avx2,fma")]] bool avx2(const double* in, double* out, std::int64_t n) {
  return Loop(in, out, n);
}

template <MathKernels::Block Loop>
[[gnu::target("avx512f")]] bool avx512(const double* in, double* out, std::int64_t n) {
  return Loop(in, out, n);
}

using Plain = Loops<false>;
using Fused = Loops<true>;
constexpr MathKernels kKernels[] = {
    {"x86-64", baseline<Plain::exp>, baseline<Plain::log>, baseline<Plain::log2>, baseline<Plain::log10>,
     baseline<Plain::cbrt>},
    {"avx2+fma", avx2<Fused::exp>, avx2<Fused::log>, avx2<Fused::log2>, avx2<Fused::log10>, avx2<Fused::cbrt>},
    {"avx512f", avx512<Fused::exp>, avx512<Fused::log>, avx512<Fused::log2>, avx512<Fused::log10>,
     avx512<Fused::cbrt>},
};

std::size_t kernels_up_to(VectorUnits units) {
  switch (units) {
    case VectorUnits::Avx512: return 3;
    case VectorUnits::Avx2: return 2;
    case VectorUnits::Baseline: break;
  }
  return 1;
}
#else
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
using Native = Loops<true>;
#else
using Native = Loops<false>;
#endif
constexpr MathKernels kKernels[] = {
    {"native", baseline<Native::exp>, baseline<Native::log>, baseline<Native::log2>, baseline<Native::log10>,
     baseline<Native::cbrt>}};

std::size_t kernels_up_to(VectorUnits) { return 1; }
#endif

// The widest build this thread may use, asked at each call.
const MathKernels& chosen() { return kKernels[kernels_up_to(vector_units()) - 1]; }

}  // namespace

std::span<const MathKernels> runnable_math_kernels() {
  static const std::size_t count = kernels_up_to(processor_vector_units());
  return {kKernels, count};
}

bool exp_block(const double* in, double* out, std::int64_t n) { return chosen().exp(in, out, n); }

bool log_block(const double* in, double* out, std::int64_t n) { return chosen().log(in, out, n); }

bool log2_block(const double* in, double* out, std::int64_t n) { return chosen().log2(in, out, n); }

bool log10_block(const double* in, double* out, std::int64_t n) { return chosen().log10(in, out, n); }

bool cbrt_block(const double* in, double* out, std::int64_t n) { return chosen().cbrt(in, out, n); }

}  // namespace expr::functions::math
