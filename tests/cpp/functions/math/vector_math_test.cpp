#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "functions/math/vector_math.hpp"

namespace expr::functions::math {
namespace {

using Block = bool (*)(const double*, double*, std::int64_t);

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The error of `got` in units in the last place of the true value, from an
// extended-precision reference.
double ulp_error(double got, long double truth) {
  const double rounded = static_cast<double>(truth);
  const int e = std::ilogb(rounded == 0.0 ? std::numeric_limits<double>::min() : rounded);
  const long double ulp = std::ldexp(1.0L, std::max(e, std::numeric_limits<double>::min_exponent - 1) - 52);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - truth) / ulp);
}

// Numbers spread evenly over the bits between lo and hi (same sign).
std::vector<double> sweep(double lo, double hi, std::int64_t count) {
  const auto a = std::bit_cast<std::uint64_t>(lo), b = std::bit_cast<std::uint64_t>(hi);
  std::vector<double> v;
  for (std::int64_t k = 0; k < count; ++k)
    v.push_back(std::bit_cast<double>(a + static_cast<std::uint64_t>(static_cast<long double>(b - a) * k / count)));
  return v;
}

struct Accuracy {
  const char* name;
  MathKernels::Block MathKernels::*routine;
  long double (*truth)(long double);
  double lo, hi;
  double max_ulp;  // what each build keeps below, under 1
};

class VectorMathAccuracy : public testing::TestWithParam<Accuracy> {};

TEST_P(VectorMathAccuracy, WithinItsBoundOverTheRange) {
  const Accuracy& c = GetParam();
  const std::vector<double> x = sweep(c.lo, c.hi, 1'000'000);
  std::vector<long double> want(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) want[k] = c.truth(x[k]);
  std::vector<double> fused;  // what the first build with fused multiply-adds gave
  for (const MathKernels& kernels : runnable_math_kernels()) {
    SCOPED_TRACE(kernels.isa);
    std::vector<double> y(x.size());
    (kernels.*c.routine)(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
    double worst = 0.0, at = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double err = ulp_error(y[k], want[k]);
      if (err > worst) worst = err, at = x[k];
    }
    EXPECT_LT(worst, c.max_ulp) << "at " << at;
    if (std::string_view(kernels.isa) == "x86-64") continue;
    if (fused.empty()) fused = y;
    else EXPECT_EQ(std::memcmp(fused.data(), y.data(), y.size() * sizeof(double)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, VectorMathAccuracy, testing::Values(
    Accuracy{"exp_negative", &MathKernels::exp, expl, -745.2, -0x1p-60, 0.7},
    Accuracy{"exp_positive", &MathKernels::exp, expl, 0x1p-60, 709.8, 0.7},
    Accuracy{"exp_moderate", &MathKernels::exp, expl, 0x1p-4, 16.0, 0.7},
    Accuracy{"exp_moderate_negative", &MathKernels::exp, expl, -0x1p-4, -16.0, 0.7},
    Accuracy{"log_all", &MathKernels::log, logl, 0x1p-1074, 0x1.fffffffffffffp1023, 0.95},
    Accuracy{"log_near_one", &MathKernels::log, logl, 0.5, 2.0, 0.95},
    Accuracy{"log_sqrt_half_to_sqrt_two", &MathKernels::log, logl, 0.70710678118654746, 1.4142135623730951, 0.95},
    Accuracy{"log2_all", &MathKernels::log2, log2l, 0x1p-1074, 0x1.fffffffffffffp1023, 0.95},
    Accuracy{"log2_near_one", &MathKernels::log2, log2l, 0.5, 2.0, 0.95},
    Accuracy{"log2_below_one", &MathKernels::log2, log2l, 0.25, 0.75, 0.95},
    Accuracy{"log10_all", &MathKernels::log10, log10l, 0x1p-1074, 0x1.fffffffffffffp1023, 0.95},
    Accuracy{"log10_near_one", &MathKernels::log10, log10l, 0.5, 2.0, 0.95},
    Accuracy{"log10_below_one", &MathKernels::log10, log10l, 0.05, 0.75, 0.95},
    Accuracy{"log10_above_one", &MathKernels::log10, log10l, 1.5, 40.0, 0.95},
    Accuracy{"cbrt_positive", &MathKernels::cbrt, cbrtl, 0x1p-1074, 0x1.fffffffffffffp1023, 0.51},
    Accuracy{"cbrt_negative", &MathKernels::cbrt, cbrtl, -0x1p-1074, -0x1.fffffffffffffp1023, 0.51},
    Accuracy{"cbrt_moderate", &MathKernels::cbrt, cbrtl, 0.1, 30.0, 0.51}),
  [](const auto& info) { return info.param.name; });

// Numbers near sqrt(2), where f = m - 1 is largest: without f^2's rounding
// error (which the baseline build gets from the two-product split, having
// no fused multiply-add) log2 and log10 of these went past an ulp.
TEST(VectorMath, LogarithmsNearSqrtTwoWithinAnUlp) {
  const std::vector<double> x = {1.4114050575431552, 1.4036786965654746, 1.3969902411917337,
                                 0.70570252877157760, 2.8228101150863104};
  for (const MathKernels& kernels : runnable_math_kernels()) {
    using Truth = long double (*)(long double);
    for (const auto& [block, truth] : {std::pair<Block, Truth>{kernels.log2, log2l},
                                       std::pair<Block, Truth>{kernels.log10, log10l},
                                       std::pair<Block, Truth>{kernels.log, logl}}) {
      std::vector<double> y(x.size());
      block(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
      for (std::size_t k = 0; k < x.size(); ++k) {
        SCOPED_TRACE(std::string(kernels.isa) + " at " + std::to_string(x[k]));
        EXPECT_LT(ulp_error(y[k], truth(x[k])), 1.0);
      }
    }
  }
}

// Zeros, infinities, NaN, subnormal inputs and results, overflow and the
// exact points (powers of 2 for log2, of 10 for log10, cubes for cbrt) give
// the C library's bits (its long double cbrt's), in every build.
TEST(VectorMath, EdgesAsTheCLibrary) {
  const std::vector<double> any = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 0x1p-1074, -0x1p-1074, 0x1.fffffffffffffp-1023,
                                   -1.0, -1e308, 1.0};
  auto with_any = [&any](std::vector<double> v) {
    v.insert(v.end(), any.begin(), any.end());
    return v;
  };
  const std::vector<double> exp_edges = with_any({708.0000000000001, -708.0000000000001, 709.782712893384,
                                                  709.7827128933841, 710.0, 1e308, -740.0, -745.1332191019411,
                                                  -745.1332191019412, -746.0});
  std::vector<double> powers_of_2 = with_any({}), powers_of_10 = with_any({}), cubes = with_any({});
  for (int k = -1074; k <= 1023; ++k) powers_of_2.push_back(std::ldexp(1.0, k));
  for (double p = 10.0; p <= 1e22; p *= 10) powers_of_10.push_back(p);  // exact up to 1e22
  for (double c = 2.0; c <= 1e5; c = std::ceil(c * 1.7)) cubes.insert(cubes.end(), {c * c * c, -c * c * c});
  for (int k = -358; k <= 341; k += 3) cubes.push_back(std::ldexp(1.0, 3 * k));
  struct Routine {
    const char* name;
    MathKernels::Block MathKernels::*block;
    double (*reference)(double);
    const std::vector<double>& x;
  };
  for (const MathKernels& kernels : runnable_math_kernels()) {
    for (const Routine& r : {Routine{"exp", &MathKernels::exp, [](double v) { return std::exp(v); }, exp_edges},
                             Routine{"log", &MathKernels::log, [](double v) { return std::log(v); }, any},
                             Routine{"log2", &MathKernels::log2, [](double v) { return std::log2(v); }, powers_of_2},
                             Routine{"log10", &MathKernels::log10, [](double v) { return std::log10(v); },
                                     powers_of_10},
                             // the C library's double cbrt is up to 3 ulps off
                             Routine{"cbrt", &MathKernels::cbrt,
                                     [](double v) { return static_cast<double>(cbrtl(v)); }, cubes}}) {
      std::vector<double> y(r.x.size());
      (kernels.*r.block)(r.x.data(), y.data(), static_cast<std::int64_t>(r.x.size()));
      for (std::size_t k = 0; k < r.x.size(); ++k) {
        SCOPED_TRACE(std::string(kernels.isa) + ": " + r.name + " of " + std::to_string(r.x[k]));
        const double want = r.reference(r.x[k]);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(y[k]));
        } else {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(y[k]), std::bit_cast<std::uint64_t>(want));
        }
      }
    }
  }
}

// A number's result does not depend on where it sits in a block, on the
// block's length, or on whether the results overwrite the numbers; a NaN
// result is reported.
TEST(VectorMath, SameBitsWhereverTheNumberIs) {
  std::vector<double> x = sweep(0x1p-30, 700.0, 3001);
  for (std::size_t k = 0; k < x.size(); k += 7) x[k] = -x[k];
  x[1500] = kNaN;  // a lane outside the fast range in the middle of a block
  for (const MathKernels& kernels : runnable_math_kernels()) {
    for (Block block : {kernels.exp, kernels.log, kernels.log2, kernels.log10, kernels.cbrt}) {
      SCOPED_TRACE(kernels.isa);
      std::vector<double> whole(x.size());
      EXPECT_FALSE(block(x.data(), whole.data(), static_cast<std::int64_t>(x.size())));
      std::vector<double> in_place = x;
      block(in_place.data(), in_place.data(), static_cast<std::int64_t>(x.size()));
      for (std::size_t k = 0; k < x.size(); ++k) {
        double one = 0.0;
        block(&x[k], &one, 1);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(one), std::bit_cast<std::uint64_t>(whole[k])) << x[k];
        ASSERT_EQ(std::bit_cast<std::uint64_t>(in_place[k]), std::bit_cast<std::uint64_t>(whole[k])) << x[k];
      }
      const double positive[] = {1.0, 2.0, 3.0};
      double y[3];
      EXPECT_TRUE(block(positive, y, 3));
    }
  }
}

}  // namespace
}  // namespace expr::functions::math
