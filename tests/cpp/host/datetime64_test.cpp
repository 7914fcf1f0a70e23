/*
 * Checks datetime64_value, which reads a raw numpy datetime64 count, given its unit code and a
 * unit multiplier. Calendar units from years down to days give a Date, and clock units give a UTC
 * DateTime. NaT gives None in any unit, and nullopt means the result falls outside the supported
 * dates, overflows, or has the generic unit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/datetime64.hpp"
#include "value/format.hpp"

namespace expr::host {
namespace {

using value::Value;

// numpy's NPY_DATETIMEUNIT numbers.
enum : int { Y = 0, M = 1, W = 2, D = 4, h = 5, m = 6, s = 7, ms = 8, us = 9, ns = 10, ps = 11, as = 13, generic = 14 };

// An empty optional prints as the word nullopt, so unreadable results compare like any other
// expected string.
std::string shown(const std::optional<Value>& v) { return v ? text_to_utf8(value::repr(*v)) : "nullopt"; }

TEST(Datetime64, EveryUnitReadsAsADateOrADateTime) {
  // NaT is the minimum int64, read as None in every unit, including generic.
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t raw;
    int unit;
    std::int64_t count;
    const char* expect;
  };
  // Weeks count from Thursday 1970-01-01, so week 2834 (19838 days) is Thursday 2024-04-25. A
  // count of 2 doubles the raw value, so 9922 days becomes 19844, or 2024-05-01. Sub-microsecond
  // values round down, so -1 ns, ps or as lands at 23:59:59.999999 before the epoch.
  const std::vector<Case> cases = {
      {54, Y, 1, "Date(2024, 1, 1)"},
      {-1, M, 1, "Date(1969, 12, 1)"},
      {652, M, 1, "Date(2024, 5, 1)"},
      {2834, W, 1, "Date(2024, 4, 25)"},
      {19844, D, 1, "Date(2024, 5, 1)"},
      {9922, D, 2, "Date(2024, 5, 1)"},
      {-719162, D, 1, "Date(1, 1, 1)"},
      {-719163, D, 1, "nullopt"},
      {2932897, D, 1, "nullopt"},
      {476256, h, 1, "DateTime(2024, 5, 1, 0, 0, tzinfo=datetime.timezone.utc)"},
      {1714558830, s, 1, "DateTime(2024, 5, 1, 10, 20, 30, tzinfo=datetime.timezone.utc)"},
      {1714558830123, ms, 1, "DateTime(2024, 5, 1, 10, 20, 30, 123000, tzinfo=datetime.timezone.utc)"},
      {1714558830123456789, ns, 1, "DateTime(2024, 5, 1, 10, 20, 30, 123456, tzinfo=datetime.timezone.utc)"},
      {-1, ns, 1, "DateTime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc)"},
      {-1, ps, 1, "DateTime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc)"},
      {-1, as, 1, "DateTime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc)"},
      {253402300800, s, 1, "nullopt"},                         // year 10000
      {std::numeric_limits<std::int64_t>::max(), us, 1, "nullopt"},
      {std::numeric_limits<std::int64_t>::max() / 2, s, 4, "nullopt"},  // the count overflows
      {kNaT, D, 1, "None"},
      {kNaT, ns, 1, "None"},
      {kNaT, generic, 1, "None"},
      {0, generic, 1, "nullopt"},
  };
  for (const Case& c : cases) {
    // The trace names the raw value and unit so a failing row can be found.
    SCOPED_TRACE(std::to_string(c.raw) + " unit " + std::to_string(c.unit));
    EXPECT_EQ(shown(datetime64_value(c.raw, c.unit, c.count)), c.expect);
  }
}

}  // namespace
}  // namespace expr::host
