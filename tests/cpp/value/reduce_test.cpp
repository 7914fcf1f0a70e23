#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/vector_units.hpp"
#include "value/reduce.hpp"

namespace expr::value {
namespace {

constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min(), kHigh = std::numeric_limits<std::int64_t>::max();

// f(units) under each vector width the processor runs.
template <class F>
void for_each_width(F&& f) {
  for (VectorUnits units : {VectorUnits::Baseline, VectorUnits::Avx2, VectorUnits::Avx512}) {
    if (units > processor_vector_units()) continue;
    const VectorUnitsCap cap(units);
    f(units);
  }
}

// Both extremes in one pass agree with the two single ones and with the
// standard library, at every length around the vector blocks and with the
// extremes at either end, in the middle, or at int64's own limits; at each
// vector width the processor runs.
TEST(Reduce, IntRangeIsTheLeastAndTheGreatest) {
  std::mt19937_64 random(11);
  for_each_width([&](VectorUnits units) {
    for (std::int64_t n : {1, 2, 7, 8, 15, 16, 17, 31, 33, 64, 65, 100, 1001}) {
      for (int place = 0; place < 4; ++place) {
        std::vector<std::int64_t> v(static_cast<std::size_t>(n));
        for (std::int64_t& x : v) x = static_cast<std::int64_t>(random() % 2001) - 1000;
        if (place == 1) v.front() = kLow, v.back() = kHigh;
        if (place == 2) v.back() = kLow, v.front() = kHigh;
        if (place == 3) v[v.size() / 2] = -5000;
        SCOPED_TRACE(testing::Message() << "units " << static_cast<int>(units) << " n " << n << " place " << place);
        const auto [low, high] = int_range(v.data(), n);
        const auto [min_at, max_at] = std::minmax_element(v.begin(), v.end());
        EXPECT_EQ(low, *min_at);
        EXPECT_EQ(high, *max_at);
        EXPECT_EQ(low, int_min(v.data(), n));
        EXPECT_EQ(high, int_max(v.data(), n));
      }
    }
  });
}

// The sum is exact past int64's range, at every width: full-range values,
// all at one limit, and small ones of both signs, at lengths around the
// blocks; the same bits as uint64 likewise.
TEST(Reduce, IntSumIsExact) {
  std::mt19937_64 random(12);
  for_each_width([&](VectorUnits units) {
    for (std::int64_t n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 1001}) {
      for (int fill = 0; fill < 4; ++fill) {
        std::vector<std::int64_t> v(static_cast<std::size_t>(n));
        for (std::int64_t& x : v)
          x = fill == 0 ? static_cast<std::int64_t>(random())
              : fill == 1 ? kLow
              : fill == 2 ? kHigh
                          : static_cast<std::int64_t>(random() % 2001) - 1000;
        Int128 expected = 0, expected_unsigned = 0;
        for (std::int64_t x : v) expected += x, expected_unsigned += static_cast<std::uint64_t>(x);
        SCOPED_TRACE(testing::Message() << "units " << static_cast<int>(units) << " n " << n << " fill " << fill);
        EXPECT_TRUE(int_sum(v.data(), n) == expected);
        const std::vector<std::uint64_t> u(v.begin(), v.end());
        EXPECT_TRUE(int_sum(u.data(), n) == expected_unsigned);
      }
    }
  });
}

// Any byte but zero counts, across the blocks of the count.
TEST(Reduce, CountTrueCountsEveryByteThatIsNotZero) {
  std::mt19937_64 random(13);
  for (std::int64_t n : {0, 1, 15, 4095, 4096, 4097, 20000}) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (std::uint8_t& x : v) x = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
    EXPECT_EQ(count_true(v.data(), n), std::count_if(v.begin(), v.end(), [](std::uint8_t x) { return x != 0; }));
  }
}

}  // namespace
}  // namespace expr::value
