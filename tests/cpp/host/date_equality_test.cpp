#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/compare.hpp"
#include "host/hash.hpp"
#include "value/array.hpp"

namespace expr::host {
namespace {

using value::Value;

constexpr std::int64_t kDay = std::int64_t{86400} * 1000000;
constexpr std::int64_t kMay1 = 19844;  // 2024-05-01, days since 1970

Value day(std::int64_t days) { return Value::date(value::Date{days}); }
Value moment(std::int64_t micros) { return Value::datetime(value::DateTime{micros}); }
Value shown_in_zone(std::int64_t micros, std::int64_t offset_seconds) {
  auto zone = std::make_shared<value::ShownZone>();
  zone->offset_seconds = offset_seconds;
  zone->abbreviation = "-03";
  return Value::datetime(value::DateTime{micros}, zone);
}

// A date equals the date-time at 00:00:00 UTC of its day, as the date
// component's own equality has it, and hashes alike; sets, == and != follow.
TEST(DateEquality, ADateIsTheDateTimeAtItsMidnight) {
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"date, its midnight", day(kMay1), moment(kMay1 * kDay), true},
      {"midnight, its date", moment(kMay1 * kDay), day(kMay1), true},
      {"before 1970", day(-719162), moment(-719162 * kDay), true},
      {"last day", day(2932896), moment(2932896 * kDay), true},
      // The UTC moment counts, not the wall clock of the zone it is shown in.
      {"midnight shown at -03", day(kMay1), shown_in_zone(kMay1 * kDay, -3 * 3600), true},
      {"wall midnight at -03", day(kMay1), shown_in_zone(kMay1 * kDay + 3 * 3600 * std::int64_t{1000000}, -3 * 3600),
       false},
      {"one microsecond later", day(kMay1), moment(kMay1 * kDay + 1), false},
      {"one microsecond earlier", day(kMay1), moment(kMay1 * kDay - 1), false},
      {"the next day", day(kMay1 + 1), moment(kMay1 * kDay), false},
      {"two dates", day(kMay1), day(kMay1), true},
      {"two date-times", moment(5), moment(5), true},
      // The moment is no number, and no time of day.
      {"date and its count", day(kMay1), Value::integer(kMay1), false},
      {"epoch and 0", moment(0), Value::integer(std::int64_t{0}), false},
      {"epoch and midnight", day(0), Value::time(value::TimeOfDay{0}), false},
      {"date and None", day(0), Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_equal(c.a, c.b), c.equal);
    EXPECT_EQ(host_equal(c.b, c.a), c.equal);
    EXPECT_EQ(host_compare(CmpOp::Eq, c.a, c.b), c.equal);
    EXPECT_EQ(host_compare(CmpOp::Ne, c.a, c.b), !c.equal);
    if (c.equal) {
      EXPECT_EQ(host_hash(c.a), host_hash(c.b));
    }
    HostSet set;
    EXPECT_TRUE(set.insert(c.a));
    EXPECT_EQ(set.contains(c.b), c.equal);
    EXPECT_EQ(set.insert(c.b), !c.equal);
  }
}

// Ordering stays within one kind: a date against a date-time raises, as
// the date component's classes refuse it.
TEST(DateEquality, ADateIsNotOrderedAgainstADateTime) {
  const Value date = day(kMay1), midnight = moment(kMay1 * kDay);
  for (CmpOp op : {CmpOp::Lt, CmpOp::Le, CmpOp::Gt, CmpOp::Ge}) {
    SCOPED_TRACE(op_symbol(op));
    try {
      host_compare(op, date, midnight);
      ADD_FAILURE() << "ordered";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Type);
      EXPECT_EQ(std::string(e.what()), std::string("'") + op_symbol(op) + "' not supported between instances of 'Date' and 'DateTime'");
    }
    EXPECT_EQ(host_compare(op, day(kMay1), day(kMay1 + 1)), compare_as(op, 0, 1));
    EXPECT_EQ(host_compare(op, moment(2), moment(1)), compare_as(op, 1, 0));
  }
}

}  // namespace
}  // namespace expr::host
