/*
 * Checks the platform's calendar types against fixed answers: the fields a Date derives from its
 * day, the exact errors its constructor raises, ordinal conversion, day arithmetic that reports
 * Overflow rather than wrapping, UTC timestamps both ways, and offsets looked up by zone name.
 * Failing calls go through kind_of, so most checks compare error kinds rather than messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "platform/zone.hpp"

namespace expr::platform {
namespace {

// Parses an eight-digit year, month and day such as "20230315" into a Date.
Date d8(const char* text) { return strptime_date(utf8_to_text(text)); }

// Runs f and returns the kind of the Error it throws. Other exception types are not caught, so
// they escape and fail the test.
ErrorKind kind_of(auto&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  // Type only completes the return. No caller here expects it, so the caller's EXPECT_EQ fails
  // too.
  return ErrorKind::Type;
}

TEST(Date, PartsOfADate) {
  struct Row {
    const char* date;
    int quarter, week_of_year, week_of_month, day_of_year, weekday;
    const char* month_name;
    const char* day_name;
  };
  // weekday counts Monday as 0 and Sunday as 6. Every row's week columns fit (day - 1) / 7 + 1 of
  // the day's count in its year or month: day 364 of 2023 is week 52 and day 365 is week 53, and
  // July 31 is week 5 of its month.
  const std::vector<Row> rows = {
      {"20230101", 1, 1, 1, 1, 6, "January", "Sunday"},
      {"20230315", 1, 11, 3, 74, 2, "March", "Wednesday"},
      {"20230602", 2, 22, 1, 153, 4, "June", "Friday"},
      {"20230623", 2, 25, 4, 174, 4, "June", "Friday"},
      {"20230630", 2, 26, 5, 181, 4, "June", "Friday"},
      {"20230731", 3, 31, 5, 212, 0, "July", "Monday"},
      {"20231022", 4, 43, 4, 295, 6, "October", "Sunday"},
      {"20231230", 4, 52, 5, 364, 5, "December", "Saturday"},
      {"20231231", 4, 53, 5, 365, 6, "December", "Sunday"},
      {"20240521", 2, 21, 3, 142, 1, "May", "Tuesday"},
      {"20241231", 4, 53, 5, 366, 1, "December", "Tuesday"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.date);
    const Date d = d8(row.date);
    EXPECT_EQ(d.quarter(), row.quarter);
    EXPECT_EQ(d.week_of_year(), row.week_of_year);
    EXPECT_EQ(d.week_of_month(), row.week_of_month);
    EXPECT_EQ(d.day_of_year(), row.day_of_year);
    EXPECT_EQ(d.weekday(), row.weekday);
    EXPECT_EQ(d.month_name(), row.month_name);
    EXPECT_EQ(d.day_name(), row.day_name);
  }
  const DateTime dt = strptime_date_time(U"20240521 14:54:23");
  EXPECT_EQ(dt.hour(), 14);
  EXPECT_EQ(dt.minute(), 54);
  EXPECT_EQ(dt.second(), 23);
  EXPECT_EQ(dt.date(), Date(2024, 5, 21));
}

TEST(Date, RefusesInvalidFieldsWithPythonsTexts) {
  struct Row {
    int y, m, d;
    const char* message;
  };
  // Years run from 1 to 9999 and months from 1 to 12, and a day may not pass the month's length
  // with leap years counted: February 29 fails in 2023 but passes in 2024 below.
  const std::vector<Row> rows = {
      {0, 1, 1, "year 0 is out of range"},        {10000, 1, 1, "year 10000 is out of range"},
      {2023, 13, 1, "month must be in 1..12"},    {2023, 0, 1, "month must be in 1..12"},
      {2023, 2, 29, "day is out of range for month"}, {2023, 4, 31, "day is out of range for month"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      Date(row.y, row.m, row.d);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  EXPECT_EQ(Date(2024, 2, 29).day(), 29);
  EXPECT_EQ(kind_of([] { DateTime(2023, 1, 1, 24); }), ErrorKind::Value);
}

TEST(Date, OrdinalsMatchPythons) {
  // Ordinal 1 is January 1 of year 1, so ordinal 365 is the last day of that year.
  EXPECT_EQ(Date::from_ordinal(1), Date(1, 1, 1));
  EXPECT_EQ(compact(Date::from_ordinal(365)), "00011231");
  EXPECT_EQ(compact(Date::from_ordinal(737792)), "20210102");
  EXPECT_EQ(d8("20230701").ordinal(), 738702);
  EXPECT_EQ(Date::max().ordinal(), 3652059);
  // Ordinals outside 1..3652059 are a Value error, while stepping past the same ends with add_days
  // is an Overflow.
  EXPECT_EQ(kind_of([] { Date::from_ordinal(0); }), ErrorKind::Value);
  EXPECT_EQ(kind_of([] { Date::from_ordinal(3652060); }), ErrorKind::Value);
}

TEST(Date, ArithmeticNeverWraps) {
  EXPECT_EQ(Date(2023, 12, 31).add_days(1), Date(2024, 1, 1));
  EXPECT_EQ(Date(2024, 3, 1).add_days(-1), Date(2024, 2, 29));
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Adding kMax or kMin to an ordinal directly would wrap in 64 bits. Both must still report
  // Overflow, just as a single step past the end does.
  for (const std::int64_t n : {std::int64_t{1}, kMax}) {
    EXPECT_EQ(kind_of([&] { Date::max().add_days(n); }), ErrorKind::Overflow);
  }
  for (const std::int64_t n : {std::int64_t{-1}, kMin}) {
    EXPECT_EQ(kind_of([&] { Date::min().add_days(n); }), ErrorKind::Overflow);
  }
  EXPECT_EQ(kind_of([] { DateTime(9999, 12, 31, 23, 59, 59).add_days(1); }), ErrorKind::Overflow);
}

TEST(DateTime, TimestampsInUtc) {
  EXPECT_EQ(DateTime(d8("20230630")).timestamp(), 1688083200.0);
  EXPECT_EQ(strptime_date_time(U"20230630 00:00:15").timestamp(), 1688083215.0);
  EXPECT_EQ(isoformat(DateTime::from_timestamp(1677776015)), "2023-03-02T16:53:35+00:00");
  EXPECT_EQ(DateTime::from_timestamp(1677776000).date(), Date(2023, 3, 2));
  // A negative fraction lands on the earlier second: -1.5 s is 23:59:58 plus 500000 microseconds.
  EXPECT_EQ(isoformat(DateTime::from_timestamp(-1.5)), "1969-12-31T23:59:58.500000+00:00");
  // Half to even at the microsecond, as Python rounds.
  EXPECT_EQ(DateTime::from_timestamp(0.0000005).microsecond(), 0);
  EXPECT_EQ(DateTime::from_timestamp(0.0000015).microsecond(), 2);
  EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999999).timestamp(), 253402300799.999999);

  // NaN and times beyond the year range are Value errors, while magnitudes such as 1e300 and
  // infinities report Overflow.
  EXPECT_EQ(kind_of([] { DateTime::from_timestamp(std::nan("")); }), ErrorKind::Value);
  EXPECT_EQ(kind_of([] { DateTime::from_timestamp(253402300800.0); }), ErrorKind::Value);  // year 10000
  EXPECT_EQ(kind_of([] { DateTime::from_timestamp(-62135596801.0); }), ErrorKind::Value);  // year 0
  EXPECT_EQ(kind_of([] { DateTime::from_timestamp(1e300); }), ErrorKind::Overflow);
  EXPECT_EQ(kind_of([] { DateTime::from_timestamp(-INFINITY); }), ErrorKind::Overflow);
}

TEST(Zone, OffsetsFromTheTzDatabase) {
  // Offsets are in seconds and depend on the moment: New York is four hours behind UTC in July and
  // five hours behind in January.
  const ZoneOffset summer = zone_offset("America/New_York", DateTime(2024, 7, 1, 12));
  EXPECT_EQ(summer.seconds, -4 * 3600);
  EXPECT_EQ(summer.abbreviation, "EDT");
  EXPECT_EQ(zone_offset("America/New_York", DateTime(2024, 1, 1, 12)).seconds, -5 * 3600);
  EXPECT_EQ(zone_offset("America/Sao_Paulo", DateTime(2024, 1, 1)).seconds, -3 * 3600);
  EXPECT_EQ(zone_offset("UTC", now_utc()).seconds, 0);
  // Unknown names, path-like names, the empty name and a name in the wrong case are all refused as
  // Value errors.
  for (const char* name : {"Mars/Olympus", "../../etc/passwd", "", "america/new_york"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kind_of([&] { zone_offset(name, now_utc()); }), ErrorKind::Value);
  }
}

}  // namespace
}  // namespace expr::platform
