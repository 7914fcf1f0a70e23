#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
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
  bool exp;  // exp, or log
  double lo, hi;
};

class VectorMathAccuracy : public testing::TestWithParam<Accuracy> {};

TEST_P(VectorMathAccuracy, WithinOneUlpOverTheRange) {
  const Accuracy& c = GetParam();
  const std::vector<double> x = sweep(c.lo, c.hi, 1'000'000);
  std::vector<long double> want(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) want[k] = c.exp ? expl(x[k]) : logl(x[k]);
  std::vector<double> fused;  // what the first build with fused multiply-adds gave
  for (const ExpLogKernels& kernels : runnable_exp_log_kernels()) {
    SCOPED_TRACE(kernels.isa);
    std::vector<double> y(x.size());
    (c.exp ? kernels.exp : kernels.log)(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
    double worst = 0.0, at = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double err = ulp_error(y[k], want[k]);
      if (err > worst) worst = err, at = x[k];
    }
    EXPECT_LT(worst, 1.0) << "at " << at;
    if (std::string_view(kernels.isa) == "x86-64") continue;
    if (fused.empty()) fused = y;
    else EXPECT_EQ(std::memcmp(fused.data(), y.data(), y.size() * sizeof(double)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, VectorMathAccuracy, testing::Values(
    Accuracy{"exp_negative", true, -745.2, -0x1p-60},
    Accuracy{"exp_positive", true, 0x1p-60, 709.8},
    Accuracy{"exp_moderate", true, 0x1p-4, 16.0},
    Accuracy{"exp_moderate_negative", true, -0x1p-4, -16.0},
    Accuracy{"log_all", false, 0x1p-1074, 0x1.fffffffffffffp1023},
    Accuracy{"log_near_one", false, 0.5, 2.0},
    Accuracy{"log_sqrt_half_to_sqrt_two", false, 0.70710678118654746, 1.4142135623730951}),
  [](const auto& info) { return info.param.name; });

// Zeros, infinities, NaN, subnormal inputs and results, overflow and the
// exact points give the C library's bits, in every build.
TEST(VectorMath, EdgesAsTheCLibrary) {
  const double kSubnormal = 0x1.fffffffffffffp-1023;
  const std::vector<double> exp_edges = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 0x1p-1074, -0x1p-1074, 708.0000000000001,
                                         -708.0000000000001, 709.782712893384, 709.7827128933841, 710.0, 1e308,
                                         -740.0, -745.1332191019411, -745.1332191019412, -746.0, -1e308};
  const std::vector<double> log_edges = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 1.0, 0x1p-1074, kSubnormal, 0x1p-1022,
                                         -0x1p-1074, -1.0, -1e308, 0x1.fffffffffffffp1023};
  for (const ExpLogKernels& kernels : runnable_exp_log_kernels()) {
    for (const auto& [name, block, reference, x] :
         {std::tuple{"exp", kernels.exp, +[](double v) { return std::exp(v); }, exp_edges},
          std::tuple{"log", kernels.log, +[](double v) { return std::log(v); }, log_edges}}) {
      std::vector<double> y(x.size());
      block(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
      for (std::size_t k = 0; k < x.size(); ++k) {
        SCOPED_TRACE(std::string(kernels.isa) + ": " + name + " of " + std::to_string(x[k]));
        const double want = reference(x[k]);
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
  for (const ExpLogKernels& kernels : runnable_exp_log_kernels()) {
    for (Block block : {kernels.exp, kernels.log}) {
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
