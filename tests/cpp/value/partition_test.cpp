#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "value/partition.hpp"

namespace expr::value {
namespace {

// What numpy.partition leaves at each position, bits included, as numpy 2.4
// gives it for these inputs (np.partition(a, kth) with float64 a).
struct Row {
  std::vector<double> input;
  std::vector<std::int64_t> kth;
  std::vector<double> numpy;
};

TEST(Partition, LeavesEachPositionAsNumpysIntroselectDoes) {
  const double z = -0.0;
  const std::vector<Row> rows = {
      {{0.0, z, 1.0, z}, {0, 3}, {0.0, z, z, 1.0}},
      {{z, 0.0, z, 0.0, z}, {2, 4}, {z, 0.0, z, 0.0, z}},
      {{3.0, 1.0, 2.0, z, 0.0, 5.0, 4.0, z}, {3, 4, 7}, {0.0, z, z, 1.0, 2.0, 3.0, 4.0, 5.0}},
      {{0.0, 0.0, z, z, 0.0, z, 0.0, z, 0.0}, {4, 8}, {z, 0.0, z, 0.0, 0.0, 0.0, z, z, 0.0}},
  };
  for (const auto& row : rows) {
    std::vector<double> v = row.input;
    partition(std::span<double>(v), row.kth);
    for (std::size_t k = 0; k < v.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(v[k], row.numpy[k]);
      EXPECT_EQ(std::signbit(v[k]), std::signbit(row.numpy[k]));
    }
  }
}

// Whatever the input, each requested position holds its order statistic,
// with nothing greater before it and nothing smaller after it, also past the
// depth limit where the pivot becomes the median of medians.
TEST(Partition, EveryRequestedPositionHoldsItsOrderStatistic) {
  std::mt19937_64 random(7);
  for (std::int64_t n : {1, 2, 3, 5, 8, 33, 257, 4099}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<std::int64_t> v(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = pattern == 0   ? static_cast<std::int64_t>(random() % 5)
                                         : pattern == 1 ? (i + n / 2) % n  // numpy's quadratic case for median of three
                                                        : n - i;
      std::vector<std::int64_t> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::int64_t> kth = {0, n / 3, n / 2, n - 1};
      std::sort(kth.begin(), kth.end());
      partition(std::span<std::int64_t>(v), kth);
      for (std::int64_t k : kth) {
        SCOPED_TRACE(testing::Message() << "n " << n << " pattern " << pattern << " kth " << k);
        const auto at = static_cast<std::size_t>(k);
        EXPECT_EQ(v[at], sorted[at]);
        EXPECT_TRUE(std::all_of(v.begin(), v.begin() + k, [&](std::int64_t x) { return x <= v[at]; }));
        EXPECT_TRUE(std::all_of(v.begin() + k, v.end(), [&](std::int64_t x) { return x >= v[at]; }));
      }
    }
  }
}

TEST(Partition, MedianAddsItsMiddleAsNumpysMean) {
  std::vector<double> one = {-0.0};
  EXPECT_FALSE(std::signbit(float_median(one)));
  std::vector<double> odd = {3.0, 1.0, 2.0};
  EXPECT_EQ(float_median(odd), 2.0);
  std::vector<double> even = {4.0, 1.0, 3.0, 2.0};
  EXPECT_EQ(float_median(even), 2.5);
  std::vector<double> nan = {1.0, std::nan(""), 2.0};
  EXPECT_TRUE(std::isnan(float_median(nan)));
}

}  // namespace
}  // namespace expr::value
