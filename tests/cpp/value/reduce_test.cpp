#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Bool bytes of any value: the count, the test for any and the float64
// sums (plain and of squared deviations) read each byte as its truth, as
// they read the same truths stored as 0 and 1, to the last bit, across the
// blocks of the count and the leaves of the sums.
TEST(Reduce, BoolReadersReadEveryByteThatIsNotZeroAsTrue) {
  std::mt19937_64 random(13);
  for (std::int64_t n : {0, 1, 15, 127, 129, 4095, 4096, 4097, 20000}) {
    for (int ones = 0; ones < 2; ++ones) {
      std::vector<std::uint8_t> v(static_cast<std::size_t>(n)), truths(v.size());
      for (std::uint8_t& x : v) x = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() | 1);
      if (ones == 0 && n > 1) std::fill(v.begin(), v.end() - 1, 0);  // a true byte at the end alone
      std::transform(v.begin(), v.end(), truths.begin(), [](std::uint8_t x) { return x != 0; });
      SCOPED_TRACE(testing::Message() << "n " << n << " ones " << ones);
      const auto count = std::count(truths.begin(), truths.end(), 1);
      EXPECT_EQ(count_true(v.data(), n), count);
      EXPECT_EQ(any_true(v.data(), n), count > 0);
      EXPECT_EQ(pairwise_sum(v.data(), n, TruthAsDouble{}), pairwise_sum(truths.data(), n, AsDouble{}));
      const double mean = n == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(n);
      EXPECT_EQ(pairwise_sum(v.data(), n, SquaredDeviation<TruthAsDouble>{mean, {}}),
                pairwise_sum(truths.data(), n, SquaredDeviation<AsDouble>{mean, {}}));
    }
  }
}

// A caller's narrower integers: extremes and exact sums agree with the
// standard library's over the same values, at each type's limits and around
// the vector blocks, at every width; float32's extremes are float64's
// fmax/fmin of the widened values (NaN skipped, the first zero's sign).
template <class T>
void check_stored_integers(std::mt19937_64& random) {
  for_each_width([&](VectorUnits units) {
    for (std::int64_t n : {1, 2, 7, 8, 15, 16, 17, 63, 64, 65, 129, 1001}) {
      for (int fill = 0; fill < 3; ++fill) {
        std::vector<T> v(static_cast<std::size_t>(n));
        for (T& x : v)
          x = fill == 0 ? static_cast<T>(random())
              : fill == 1 ? std::numeric_limits<T>::min()
                          : std::numeric_limits<T>::max();
        SCOPED_TRACE(testing::Message() << "units " << static_cast<int>(units) << " n " << n << " fill " << fill
                                        << " size " << sizeof(T));
        EXPECT_EQ(stored_max(v.data(), n), *std::max_element(v.begin(), v.end()));
        EXPECT_EQ(stored_min(v.data(), n), *std::min_element(v.begin(), v.end()));
        Int128 expected = 0;
        for (T x : v) expected += x;
        EXPECT_TRUE(stored_int_sum(v.data(), n) == expected);
      }
    }
  });
}

TEST(Reduce, StoredIntegersAreReadAsTheirWidening) {
  std::mt19937_64 random(14);
  check_stored_integers<std::int8_t>(random);
  check_stored_integers<std::int16_t>(random);
  check_stored_integers<std::int32_t>(random);
  check_stored_integers<std::uint8_t>(random);
  check_stored_integers<std::uint16_t>(random);
  check_stored_integers<std::uint32_t>(random);
}

TEST(Reduce, FloatExtremesAreFmaxAndFminElementByElement) {
  std::mt19937_64 random(15);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for_each_width([&](VectorUnits units) {
    for (std::int64_t n : {1, 2, 9, 64, 65, 200, 1001}) {
      for (int fill = 0; fill < 4; ++fill) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v) {
          const float picks[] = {nan, 0.0f, -0.0f, inf, -inf, static_cast<float>(random() % 2001) - 1000.0f};
          x = fill == 0 ? picks[random() % 6] : fill == 1 ? nan : fill == 2 ? picks[1 + random() % 2] : picks[5];
        }
        const std::vector<double> wide(v.begin(), v.end());
        // fmax.reduce element by element: NaN skipped, a later equal (a zero of the other sign) not taken
        auto sequential = [&](bool max) {
          double best = std::numeric_limits<double>::quiet_NaN();
          for (double x : wide)
            if (!std::isnan(x) && (std::isnan(best) || (max ? x > best : x < best))) best = x;
          return best;
        };
        SCOPED_TRACE(testing::Message() << "units " << static_cast<int>(units) << " n " << n << " fill " << fill);
        for (const auto& [got, want] : {std::pair{stored_max(v.data(), n), sequential(true)},
                                        std::pair{stored_min(v.data(), n), sequential(false)},
                                        std::pair{static_cast<float>(float_fmax(wide.data(), n)), sequential(true)},
                                        std::pair{static_cast<float>(float_fmin(wide.data(), n)), sequential(false)}}) {
          EXPECT_EQ(std::isnan(got), std::isnan(want));
          if (!std::isnan(want)) {
            EXPECT_EQ(static_cast<double>(got), want);
          }
          EXPECT_EQ(std::signbit(got), std::signbit(want));
        }
      }
    }
  });
}

}  // namespace
}  // namespace expr::value
