/*
 * Tests the math module: its registration under formula names, the pairwise summation that
 * reproduces numpy's order of additions, its block-by-block and gap-reading variants, the reading
 * of numeric columns, the Python-like conversion errors, and the normal quantile with the float
 * tolerance. Summation cases compare bits with EXPECT_EQ, so any change in the grouping of the
 * additions shows up as a failure. Sum variants are checked against the plain sum of an explicitly
 * transformed copy of the same input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/math/finance.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/numeric.hpp"
#include "functions/registry.hpp"
#include "value/reduce.hpp"

namespace expr::functions::math {
namespace {

TEST(MathModule, RegistersItsFormulaNamesCallableFromFormulas) {
  const auto& table = get_functions();
  // Each name must be registered with module "math".
  for (const char* name : {"cast_float", "round", "sum", "percentile", "return", "scale", "round_up"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(table.function(name), nullptr);
    EXPECT_EQ(table.function(name)->module(), "math");
  }
  std::vector<Value> args = {Value::array(Array::of_float64({1.0, 2.0, 4.0}))};
  // find takes the name as UTF-32 text, unlike function, and sum of an array returns a numpy
  // float64 scalar: 1 + 2 + 4 = 7.
  Value total = table.find(U"sum")->call(args);
  ASSERT_TRUE(total.is(value::Kind::NpFloat64));
  EXPECT_EQ(total.as_double(), 7.0);
}

TEST(PairwiseSum, KeepsNumpysOrderAcrossBlocks) {
  // 1e16 followed by ones: a plain left-to-right sum loses every one; the
  // eight accumulators and the split at 128 keep some of them, as numpy does.
  struct Row {
    std::int64_t n;
    double expected;
  };
  // Each expected sum lies above 1e16, which a plain running sum would return unchanged, since
  // 1e16 + 1 rounds back to 1e16.
  for (Row r : {Row{8, 1.0000000000000006e16}, Row{16, 1.0000000000000014e16}, Row{300, 1.000000000000029e16}}) {
    SCOPED_TRACE(r.n);
    std::vector<double> v(static_cast<std::size_t>(r.n), 1.0);
    v[0] = 1e16;
    EXPECT_EQ(pairwise_sum(v.data(), r.n), r.expected);
  }
}

TEST(PairwiseSum, BlockByBlockIsTheSameSum) {
  // Values of mixed magnitudes, so that any other grouping of the additions
  // changes the last bits.
  std::vector<double> v(20000);
  // Mantissas cycle over 97 steps and exponents over 61, from 2^-30 upward.
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = std::ldexp(1.0 + static_cast<double>(k % 97) / 97.0, static_cast<int>(k % 61) - 30);
  // Lengths on both sides of 128 and 1024, and ones that are not a multiple of any block.
  for (std::int64_t n : {1, 7, 128, 129, 1000, 1024, 1025, 4099, 20000}) {
    for (std::int64_t block : {128, 1000, 1024}) {
      SCOPED_TRACE(std::to_string(n) + " in blocks of " + std::to_string(block));
      std::int64_t largest = 0;
      // The callback is asked for count elements starting at lo and returns a pointer to them;
      // largest records the biggest request.
      const double blocked = value::pairwise_sum_blocked(n, block, [&](std::int64_t lo, std::int64_t count) {
        largest = std::max(largest, count);
        return v.data() + lo;
      });
      // The blocked sum must match the one-pass sum bit for bit.
      EXPECT_EQ(blocked, pairwise_sum(v.data(), n));
      EXPECT_LE(largest, block);
    }
  }
}

TEST(PairwiseSum, ReadsGapsAsTheZeroFilledCopyWouldHoldThem) {
  // Gaps alone, in runs and at the edges of the 128-element leaves, read
  // through each load: the same bits as the plain sum of the filled copy.
  std::vector<double> v(5000);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = std::ldexp(1.0 + static_cast<double>(k % 89) / 89.0, static_cast<int>(k % 53) - 26);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Odd positions get NaN and even ones infinity, at and around the edges of the 128-element
  // leaves.
  for (std::size_t k : {0, 127, 128, 129, 1000, 1001, 1002, 4999}) v[k] = k % 2 ? nan : inf;
  // A run of 300 NaNs spanning several leaves.
  for (std::size_t k = 2000; k < 2300; ++k) v[k] = nan;
  v[3000] = -inf;
  for (std::int64_t n : {1, 5, 128, 129, 1003, 2200, 5000}) {
    SCOPED_TRACE(n);
    // filled replaces every non-finite value with zero; nan_filled replaces only NaN and keeps the
    // infinities.
    std::vector<double> filled(v.begin(), v.begin() + n), nan_filled = filled;
    for (double& x : filled) x = std::isfinite(x) ? x : 0.0;
    for (double& x : nan_filled) x = std::isnan(x) ? 0.0 : x;
    EXPECT_EQ(pairwise_sum(v.data(), n, value::NonFiniteAsZero{}), pairwise_sum(filled.data(), n));
    const double nan_total = pairwise_sum(v.data(), n, value::NanAsZero{});
    const double nan_expected = pairwise_sum(nan_filled.data(), n);
    // With the infinities kept, both sums can be NaN, which never compares equal, so two NaN
    // results count as a match.
    EXPECT_TRUE(nan_total == nan_expected || (std::isnan(nan_total) && std::isnan(nan_expected)));
    std::vector<double> squares(filled);
    for (double& x : squares) x = (x - 0.75) * (x - 0.75);
    // Gaps read as zero before the deviation is taken, so each contributes (0 - 0.75)^2 = 0.5625,
    // as in the squared filled copy.
    EXPECT_EQ(pairwise_sum(v.data(), n, value::SquaredDeviation<value::NonFiniteAsZero>{0.75, {}}),
              pairwise_sum(squares.data(), n));
  }
}

TEST(PairwiseSum, NarrowElementsWidenToTheSameSum) {
  std::vector<std::uint8_t> bytes(3000);
  std::vector<std::int64_t> wide(bytes.size());
  // (k * 37) % 251 stays below 251, so every value fits a byte unchanged.
  for (std::size_t k = 0; k < bytes.size(); ++k) wide[k] = bytes[k] = static_cast<std::uint8_t>((k * 37) % 251);
  for (std::int64_t n : {1, 7, 8, 128, 129, 3000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pairwise_sum(bytes.data(), n), pairwise_sum(wide.data(), n));
    // Deviation from 100.5, with each element read through AsDouble.
    const value::SquaredDeviation<value::AsDouble> deviation{100.5, {}};
    EXPECT_EQ(pairwise_sum(bytes.data(), n, deviation), pairwise_sum(wide.data(), n, deviation));
  }
}

TEST(NumericReading, TakesTheEnginesOwnColumnAsItIsAndCopiesACallers) {
  // What a caller's buffer looks like to the core: memory kept alive by an owner.
  std::vector<double> floats{1.5, -2.0, 3.25};
  std::vector<std::int64_t> integers{4, -5, 6};
  // The owner given to Buffer::borrow stands for whatever keeps the caller's memory alive.
  const auto owner = std::make_shared<int>(0);
  auto callers = [&](value::ElementType type, void* data) {
    // A three-element vector view over the borrowed memory, with stride 1 and offset 0.
    return Array::view(value::Buffer::borrow(type, data, 3, owner), value::Shape::vector(3), {1}, 0);
  };
  const double nan = std::nan("");
  struct Row {
    const char* what;
    Array column;
    bool kept;
  };
  const Row rows[] = {
      {"the engine's floats", Array::of_float64({1.5, -2.0, 3.25}), true},
      {"the engine's integers", Array::of_int64({4, -5, 6}), true},
      {"the engine's truths", Array::of_bools({true, false, true}), true},
      {"the engine's floats with a gap", Array::of_float64({1.5, nan, 3.25}), false},
      {"a caller's floats", callers(value::ElementType::float64(), floats.data()), false},
      {"a caller's integers", callers(value::ElementType::int64(), integers.data()), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Value read = readable_float_value(Value::array(row.column), Value::real(0.0));
    ASSERT_TRUE(read.is_array());
    // Compares buffer pointers: engine-made columns without NaN come back as the same buffer,
    // while a NaN column or a borrowed caller buffer comes back as a new one.
    EXPECT_EQ(read.as_array().buffer() == row.column.buffer(), row.kept);
    EXPECT_EQ(read.as_array().size(), 3);
    for (std::int64_t k = 0; k < 3; ++k) {
      const double was = element_double(row.column, k);
      // Every element must read the same, except that a NaN reads as 0.0.
      EXPECT_EQ(element_double(read.as_array(), k), std::isnan(was) ? 0.0 : was);
    }
  }
}

TEST(PythonConversions, RaisePythonsErrors) {
  struct Row {
    Value value;
    bool to_int;
    ErrorKind kind;
    const char* message;
  };
  std::vector<Row> rows = {
      {Value(), false, ErrorKind::Type, "float() argument must be a string or a real number, not 'NoneType'"},
      {Value::str(U"x1"), false, ErrorKind::Value, "could not convert string to float: 'x1'"},
      {Value::real(NAN), true, ErrorKind::Value, "cannot convert float NaN to integer"},
      {Value::real(INFINITY), true, ErrorKind::Overflow, "cannot convert float infinity to integer"},
      {Value::str(U"2.5"), true, ErrorKind::Value, "invalid literal for int() with base 10: '2.5'"},
      {Value::integer(*value::BigInt::from_decimal("1" + std::string(400, '0'))), false, ErrorKind::Overflow,
       "int too large to convert to float"},
      {Value::np_str(U"x"), false, ErrorKind::Value, "could not convert string to float: np.str_('x')"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    try {
      if (r.to_int) host_int(r.value, Beyond::Saturate); else host_float(r.value);
      // FAIL is fatal, so a conversion that does not throw ends the whole test here.
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), r.kind);
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // Conversions that succeed: truncation toward zero, underscores and spaces around digits, and
  // exponent notation in text.
  EXPECT_EQ(host_int(Value::real(-2.9), Beyond::Saturate), -2);
  EXPECT_EQ(host_int(Value::str(U" 1_000 "), Beyond::Saturate), 1000);
  EXPECT_EQ(host_float(Value::str(U" 1e3 ")), 1000.0);
}

TEST(Finance, NormalQuantileAndTolerance) {
  struct Row {
    double p, z;
  };
  for (Row r : {Row{0.95, 1.6448536269514722}, Row{0.99, 2.3263478740408408}, Row{0.5, 0.0},
                Row{0.001, -3.090232306167813}}) {
    SCOPED_TRACE(r.p);
    // The tolerance is 4e-16 times the larger of 1 and |z|, so 0.5 must give 0 within 4e-16.
    EXPECT_NEAR(normal_quantile(r.p), r.z, 4e-16 * std::max(1.0, std::fabs(r.z)));
  }
  EXPECT_TRUE(float_equals(0.0, 0.0));
  // 1e-17 is close enough to count as equal to zero, while 5 is not.
  EXPECT_TRUE(float_equals(1e-17, 0.0));
  EXPECT_FALSE(float_equals(5.0, 0.0));
}

}  // namespace
}  // namespace expr::functions::math
