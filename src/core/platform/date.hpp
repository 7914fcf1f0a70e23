#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string_view>

#include "common/civil.hpp"

// Civil dates and UTC date-times of the proleptic Gregorian calendar, years
// 1 to 9999 as Python's datetime holds them. Values are kept as counts
// (days, or microseconds, since 1970-01-01) so that arithmetic is integer
// arithmetic; the calendar fields come from <chrono>. Nothing ever wraps: a
// result outside the supported years raises.
namespace expr::platform {

inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;

// Weekday numbers follow Python's date.weekday(): 0 is Monday, 6 is Sunday.
enum Weekday : int { kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday, kSunday };

constexpr bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
constexpr int days_in_month(int year, int month) {
  return month == 2 ? (is_leap_year(year) ? 29 : 28) : 30 + ((month + (month > 7 ? 1 : 0)) & 1);
}

class Date {
 public:
  // Python's date(year, month, day), with its Value errors for bad fields.
  Date(int year, int month, int day);

  // 1 is 0001-01-01, as Python's date.fromordinal.
  static Date from_ordinal(std::int64_t ordinal);
  static Date from_days_since_epoch(std::int64_t days);
  // Fields already checked (a year of 1-9999, a day of its month), as a
  // column of dates is read: no second round of checks.
  static Date from_valid_fields(int year, int month, int day) { return Date(civil_days(year, month, day)); }
  // Python's date.fromisocalendar: weekday 1 is Monday; Value errors "Year is
  // out of range: 0", "Invalid week: 53", "Invalid weekday: 8 (range is [1, 7])".
  static Date from_iso_calendar(int year, int week, int weekday);
  // 52 or 53: years starting on Thursday, and leap years starting on
  // Wednesday, have 53 ISO weeks.
  static int iso_weeks_in_year(int year);
  static Date min() { return Date(kMinDays); }
  static Date max() { return Date(kMaxDays); }

  std::int64_t days_since_epoch() const { return days_; }
  std::int64_t ordinal() const { return days_ - kMinDays + 1; }
  std::chrono::sys_days sys_days() const { return std::chrono::sys_days{std::chrono::days{days_}}; }
  std::chrono::year_month_day ymd() const { return std::chrono::year_month_day{sys_days()}; }

  int year() const;
  int month() const;
  int day() const;
  int quarter() const { return (month() - 1) / 3 + 1; }
  int weekday() const;  // 0 Monday .. 6 Sunday
  int day_of_year() const;
  // Seven-day blocks counted from the 1st of the year or month: days 1-7 are
  // week 1. (31 July 2023 is week 31 of its year and week 5 of its month.)
  int week_of_year() const { return (day_of_year() - 1) / 7 + 1; }
  int week_of_month() const { return (day() - 1) / 7 + 1; }
  std::string_view month_name() const;  // "January"
  std::string_view day_name() const;    // "Monday"

  // `n` days later (earlier when negative); Overflow "date value out of range"
  // when the result leaves years 1-9999, as Python's date + timedelta.
  Date add_days(std::int64_t n) const;

  friend auto operator<=>(const Date&, const Date&) = default;

  static constexpr std::int64_t kMinDays = -719162;  // 0001-01-01
  static constexpr std::int64_t kMaxDays = 2932896;  // 9999-12-31

 private:
  explicit Date(std::int64_t days) : days_(days) {}
  std::int64_t days_;
};

// A moment in UTC with microsecond resolution, as Python's datetime in UTC.
class DateTime {
 public:
  using Micros = std::chrono::sys_time<std::chrono::microseconds>;

  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int microsecond = 0);
  explicit DateTime(Date date) : micros_(date.days_since_epoch() * kMicrosPerDay) {}

  static DateTime from_micros_since_epoch(std::int64_t micros);
  // Python's datetime.fromtimestamp(seconds, timezone.utc): rounded half to
  // even to the microsecond; Value for NaN and for years outside 1-9999,
  // Overflow for values no clock can hold.
  static DateTime from_timestamp(double seconds);

  std::int64_t micros_since_epoch() const { return micros_; }
  Date date() const;
  int year() const { return date().year(); }
  int month() const { return date().month(); }
  int day() const { return date().day(); }
  int hour() const { return static_cast<int>(time_of_day() / kMicrosPerHour); }
  int minute() const { return static_cast<int>(time_of_day() / kMicrosPerMinute % 60); }
  int second() const { return static_cast<int>(time_of_day() / kMicrosPerSecond % 60); }
  int microsecond() const { return static_cast<int>(time_of_day() % kMicrosPerSecond); }
  // Microseconds since midnight.
  std::int64_t time_of_day() const;
  // Seconds since 1970-01-01 00:00 UTC, as Python's datetime.timestamp().
  double timestamp() const;

  // Overflow "date value out of range" when the result leaves years 1-9999.
  DateTime add_micros(std::int64_t micros) const;
  DateTime add_days(std::int64_t days) const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;

  static constexpr std::int64_t kMicrosPerSecond = 1'000'000;
  static constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
  static constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
  static constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;

 private:
  explicit DateTime(std::int64_t micros) : micros_(micros) {}
  std::int64_t micros_;
};

// The current moment in UTC, and its date.
DateTime now_utc();
Date today_utc();


}  // namespace expr::platform
