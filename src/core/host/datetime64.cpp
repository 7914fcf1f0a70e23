/*
 * Converts one numpy datetime64 (raw count, unit number, unit multiple) into a Date, a DateTime or
 * None. The raw value is scaled by the multiple, then each unit maps to months, days or
 * microseconds. Every multiplication is checked for int64 overflow and every result against the
 * engine's date range, and any failure gives nullopt.
 */
#include "host/datetime64.hpp"

#include <limits>

#include "common/civil.hpp"
#include "platform/date.hpp"
#include "value/checked.hpp"

namespace expr::host {

using value::Value;

namespace {

// numpy's units, by their numbers in NPY_DATETIMEUNIT (3 is unused).
enum class Unit : std::uint8_t {
  Year = 0, Month = 1, Week = 2, Day = 4, Hour, Minute, Second, Milli, Micro, Nano, Pico, Femto, Atto, Generic,
};

// numpy's NaT is the minimum int64.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMicrosPerDay = platform::DateTime::kMicrosPerDay;

std::optional<Value> date_at(std::int64_t days) {
  if (days < platform::Date::kMinDays || days > platform::Date::kMaxDays) return std::nullopt;
  return Value::date(value::Date{days});
}

std::optional<Value> month_at(std::int64_t months) {
  // Floor division puts negative months in the previous year: months = -1 gives years = -1, year
  // 1969, month 12.
  const std::int64_t years = value::checked_floor_div(months, 12);
  const std::int64_t year = 1970 + years;
  // Checked before civil_days, so only years the engine's dates hold reach it.
  if (year < 1 || year > 9999) return std::nullopt;
  const int month = static_cast<int>(months - years * 12) + 1;
  return date_at(civil_days(static_cast<int>(year), month, 1));
}

// `at(steps * factor)`, nullopt where the product leaves int64.
template <typename At>
std::optional<Value> scaled(std::int64_t steps, std::int64_t factor, At at) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(steps, factor, &product)) return std::nullopt;
  return at(product);
}

std::optional<Value> micros_at(std::int64_t micros) {
  // The upper bound is the start of the day after the last, so every microsecond of the last day
  // fits.
  if (micros < platform::Date::kMinDays * kMicrosPerDay || micros >= (platform::Date::kMaxDays + 1) * kMicrosPerDay)
    return std::nullopt;
  return Value::datetime(value::DateTime{micros});
}

}  // namespace

std::optional<Value> datetime64_value(std::int64_t raw, int unit, std::int64_t count) {
  if (raw == kNaT) return Value();
  std::int64_t steps = 0;
  // The multiple applies first: raw 3 in units of 2 hours is 6 hours.
  if (__builtin_mul_overflow(raw, count, &steps)) return std::nullopt;
  switch (static_cast<Unit>(unit)) {
    case Unit::Year: return scaled(steps, 12, month_at);
    case Unit::Month: return month_at(steps);
    case Unit::Week: return scaled(steps, 7, date_at);
    case Unit::Day: return date_at(steps);
    case Unit::Hour: return scaled(steps, 3600 * std::int64_t{1000000}, micros_at);
    case Unit::Minute: return scaled(steps, 60 * std::int64_t{1000000}, micros_at);
    case Unit::Second: return scaled(steps, 1000000, micros_at);
    case Unit::Milli: return scaled(steps, 1000, micros_at);
    case Unit::Micro: return micros_at(steps);
    // Floor division cuts finer units toward the past: -1 ns becomes -1 µs, not 0.
    case Unit::Nano: return micros_at(value::checked_floor_div(steps, 1000));
    case Unit::Pico: return micros_at(value::checked_floor_div(steps, 1000000));
    case Unit::Femto: return micros_at(value::checked_floor_div(steps, 1000000000));
    case Unit::Atto: return micros_at(value::checked_floor_div(steps, 1000000000000));
    // Generic has no time scale; it, and any unit number outside the enum, falls through to
    // nullopt.
    case Unit::Generic: break;
  }
  return std::nullopt;
}

}  // namespace expr::host
