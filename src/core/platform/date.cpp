#include "platform/date.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"

namespace expr::platform {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

[[noreturn]] void out_of_range() { throw Error(ErrorKind::Overflow, "date value out of range"); }

void check_field(int value, int low, int high, const char* message) {
  if (value < low || value > high) throw Error(ErrorKind::Value, message);
}

// The texts of Python's date() and datetime() constructors.
std::int64_t checked_days(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) {
    throw Error(ErrorKind::Value, "year " + std::to_string(year) + " is out of range");
  }
  check_field(month, 1, 12, "month must be in 1..12");
  check_field(day, 1, days_in_month(year, month), "day is out of range for month");
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  return sys_days{ymd}.time_since_epoch().count();
}

}  // namespace

Date::Date(int year, int month, int day) : days_(checked_days(year, month, day)) {}

Date Date::from_days_since_epoch(std::int64_t days) {
  if (days < kMinDays || days > kMaxDays) out_of_range();
  return Date(days);
}

int Date::iso_weeks_in_year(int year) {
  const int jan1 = Date(year, 1, 1).weekday();
  return jan1 == kThursday || (jan1 == kWednesday && is_leap_year(year)) ? 53 : 52;
}

Date Date::from_iso_calendar(int year, int week, int weekday) {
  if (year < kMinYear || year > kMaxYear) throw Error(ErrorKind::Value, "Year is out of range: " + std::to_string(year));
  if (week < 1 || week > iso_weeks_in_year(year)) throw Error(ErrorKind::Value, "Invalid week: " + std::to_string(week));
  if (weekday < 1 || weekday > 7) {
    throw Error(ErrorKind::Value, "Invalid weekday: " + std::to_string(weekday) + " (range is [1, 7])");
  }
  const Date jan4(year, 1, 4);
  // The last week of 9999 ends in the year 10000: from_ordinal refuses it as Python does.
  return from_ordinal(jan4.ordinal() - jan4.weekday() + std::int64_t{week - 1} * 7 + weekday - 1);
}

Date Date::from_ordinal(std::int64_t ordinal) {
  // Python: "ordinal must be >= 1"; past the last day it is an overflow.
  if (ordinal < 1) throw Error(ErrorKind::Value, "ordinal must be >= 1");
  if (ordinal > kMaxDays - kMinDays + 1) {
    throw Error(ErrorKind::Value, "year " + std::to_string(kMaxYear + 1) + " is out of range");
  }
  return Date(ordinal - 1 + kMinDays);
}

int Date::year() const { return static_cast<int>(ymd().year()); }
int Date::month() const { return static_cast<int>(static_cast<unsigned>(ymd().month())); }
int Date::day() const { return static_cast<int>(static_cast<unsigned>(ymd().day())); }

int Date::weekday() const {
  // 0001-01-01 was a Monday.
  return static_cast<int>((ordinal() - 1) % 7);
}

int Date::day_of_year() const {
  const std::chrono::sys_days jan1{ymd().year() / std::chrono::January / 1};
  return static_cast<int>((sys_days() - jan1).count()) + 1;
}

std::string_view Date::month_name() const { return kMonthNames[month() - 1]; }
std::string_view Date::day_name() const { return kDayNames[weekday()]; }

Date Date::add_days(std::int64_t n) const {
  // Both bounds are far inside int64, so the check itself cannot overflow
  // once n is clamped to the span of the supported days.
  constexpr std::int64_t kSpan = kMaxDays - kMinDays;
  if (n > kSpan || n < -kSpan) out_of_range();
  return from_days_since_epoch(days_ + n);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  const std::int64_t days = checked_days(year, month, day);
  check_field(hour, 0, 23, "hour must be in 0..23");
  check_field(minute, 0, 59, "minute must be in 0..59");
  check_field(second, 0, 59, "second must be in 0..59");
  check_field(microsecond, 0, 999999, "microsecond must be in 0..999999");
  micros_ = days * kMicrosPerDay + hour * kMicrosPerHour + minute * kMicrosPerMinute +
            second * kMicrosPerSecond + microsecond;
}

DateTime DateTime::from_micros_since_epoch(std::int64_t micros) {
  if (micros < Date::kMinDays * kMicrosPerDay || micros >= (Date::kMaxDays + 1) * kMicrosPerDay) {
    out_of_range();
  }
  return DateTime(micros);
}

DateTime DateTime::from_timestamp(double seconds) {
  if (std::isnan(seconds)) throw Error(ErrorKind::Value, "Invalid value NaN (not a number)");
  // Beyond this no 64-bit clock counts; Python says the same of time_t.
  if (!(std::fabs(seconds) < 9.2e15)) {
    throw Error(ErrorKind::Overflow, "timestamp out of range for platform time_t");
  }
  // Python names the year the timestamp falls in.
  auto out_of_calendar = [](std::int64_t days) {
    throw Error(ErrorKind::Value, "year " + std::to_string(civil_from_days(days).year) + " is out of range");
  };
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  // A day or more past the calendar's ends is out of range before it is
  // counted in microseconds, which would overflow for far fewer seconds
  // than the bound above.
  const auto day = static_cast<std::int64_t>(std::floor(whole / 86400.0));
  if (day < Date::kMinDays - 1 || day > Date::kMaxDays + 1) out_of_calendar(day);
  auto micros = static_cast<std::int64_t>(std::nearbyint(fraction * 1e6));  // half to even
  const std::int64_t total = static_cast<std::int64_t>(whole) * kMicrosPerSecond + micros;
  const std::int64_t days = total >= 0 ? total / kMicrosPerDay : -((-total + kMicrosPerDay - 1) / kMicrosPerDay);
  if (days < Date::kMinDays || days > Date::kMaxDays) out_of_calendar(days);
  return DateTime(total);
}

std::int64_t DateTime::time_of_day() const {
  const std::int64_t r = micros_ % kMicrosPerDay;
  return r < 0 ? r + kMicrosPerDay : r;
}

Date DateTime::date() const {
  return Date::from_days_since_epoch((micros_ - time_of_day()) / kMicrosPerDay);
}

double DateTime::timestamp() const {
  // Python divides the microsecond count by 10**6 with one rounding. Both
  // operands exact as doubles (|count| <= 2^53, years up to about 2255):
  // IEEE division is that rounding.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (micros_ <= kExact && micros_ >= -kExact) return static_cast<double>(micros_) / 1e6;
  // Beyond, the quotient's 53 leading bits are found exactly: the count
  // scaled to 2^(52 - e) for the quotient's exponent e (then past 2^33, so
  // the scale is at most 2^19 and the product fits 128 bits), divided, and
  // rounded half to even on the remainder.
  // GCC's 128-bit integers: __extension__ marks them as meant under -Wpedantic.
  __extension__ using Wide = unsigned __int128;
  const bool negative = micros_ < 0;
  // The magnitude in unsigned arithmetic, which -INT64_MIN fits.
  const Wide count = negative ? Wide(0) - Wide(micros_) : Wide(micros_);
  int e = std::ilogb(static_cast<double>(count) / 1e6);
  for (;;) {
    const Wide scaled = count << (52 - e);
    auto n = static_cast<std::uint64_t>(scaled / 1000000);
    const auto rest = static_cast<std::uint64_t>(scaled % 1000000);
    // The first guess of e may be one off near a power of two.
    if (n >= (std::uint64_t{1} << 53)) {
      ++e;
      continue;
    }
    if (n < (std::uint64_t{1} << 52)) {
      --e;
      continue;
    }
    if (2 * rest > 1000000 || (2 * rest == 1000000 && (n & 1) != 0)) ++n;
    const double magnitude = std::ldexp(static_cast<double>(n), e - 52);
    return negative ? -magnitude : magnitude;
  }
}

DateTime DateTime::add_micros(std::int64_t micros) const {
  constexpr std::int64_t kSpan = (Date::kMaxDays - Date::kMinDays + 1) * kMicrosPerDay;
  if (micros > kSpan || micros < -kSpan) out_of_range();
  return from_micros_since_epoch(micros_ + micros);
}

DateTime DateTime::add_days(std::int64_t days) const {
  constexpr std::int64_t kSpan = Date::kMaxDays - Date::kMinDays + 1;
  if (days > kSpan || days < -kSpan) out_of_range();
  return add_micros(days * kMicrosPerDay);
}

DateTime now_utc() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return DateTime::from_micros_since_epoch(now.time_since_epoch().count());
}

Date today_utc() { return now_utc().date(); }

}  // namespace expr::platform
