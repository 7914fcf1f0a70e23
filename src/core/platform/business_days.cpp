#include "platform/business_days.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "common/error.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {
namespace {

[[noreturn]] void out_of_range() { throw Error(ErrorKind::Overflow, "date value out of range"); }

[[noreturn]] void invalid_periodicity() {
  throw Error(ErrorKind::Value, "Invalid periodicity. Please choose one of the following: D, B, W, M, Y.");
}

// The weekday (0 Monday) of a day since the epoch; day kMinDays is a Monday.
int weekday_of(std::int64_t days) {
  const std::int64_t r = (days - Date::kMinDays) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

// Holiday corrections tried before the general search takes over; real
// calendars need one or two, a provider with runs of holidays may need more.
constexpr int kCorrectionRounds = 8;

}  // namespace

// --- DaySet ------------------------------------------------------------------

bool DaySet::contains(Date date) const {
  return (mask_ >> date.weekday() & 1u) != 0 && !calendar_.is_holiday(date);
}

std::int64_t DaySet::mask_days(std::int64_t first, std::int64_t last) const {
  if (last <= first) return 0;
  const std::int64_t span = last - first;
  const unsigned mask = mask_ & kAllWeekdays;
  // The days after the whole weeks start on first's weekday; the mask is
  // laid out twice so that their window may run past Sunday.
  const unsigned twice = mask | mask << 7;
  const auto rest = static_cast<unsigned>(span % 7);
  const unsigned window = (twice >> weekday_of(first)) & ((1u << rest) - 1u);
  return span / 7 * members_per_week() + std::popcount(window);
}

std::int64_t DaySet::count_days(std::int64_t first, std::int64_t last) const {
  if (last <= first) return 0;
  return mask_days(first, last) - calendar_.count_holidays(mask_, first, last);
}

std::int64_t DaySet::count(Date first, Date last_exclusive) const {
  return count_days(first.days_since_epoch(), last_exclusive.days_since_epoch());
}

std::int64_t DaySet::nth_mask_day(std::int64_t from, std::int64_t n, int direction) const {
  const int per_week = members_per_week();
  const std::int64_t weeks = (n - 1) / per_week;
  std::int64_t remaining = n - weeks * per_week;  // 1..per_week, within the next seven days
  std::int64_t day = from + direction * weeks * 7;
  int w = weekday_of(day);
  while (true) {
    if ((mask_ >> w & 1u) != 0 && --remaining == 0) return day;
    day += direction;
    w += direction;
    if (w == 7) w = 0;
    if (w < 0) w = 6;
  }
}

// The n-th day of the mask, then for each holiday among the days passed one
// more day beyond them, as numpy's busday_offset steps: holidays are few, so
// this ends in a round or two of one holiday count each.
std::optional<std::int64_t> DaySet::nth_member(std::int64_t from, std::int64_t n, std::int64_t limit,
                                               int direction) const {
  if (n < 1 || members_per_week() == 0 || (limit - from) * direction < 0) return std::nullopt;
  std::int64_t at = from;
  std::int64_t need = n;
  for (int round = 0; round < kCorrectionRounds; ++round) {
    // Fewer days in reach than members needed; this also keeps the step
    // below within the supported days.
    if (need > (limit - at) * direction + 1) return std::nullopt;
    const std::int64_t day = nth_mask_day(at, need, direction);
    if ((limit - day) * direction < 0) return std::nullopt;
    const std::int64_t holidays = direction > 0 ? calendar_.count_holidays(mask_, at, day + 1)
                                                : calendar_.count_holidays(mask_, day, at + 1);
    if (holidays == 0) return day;
    at = day + direction;
    need = holidays;
  }
  return search_member(at, need, limit, direction);
}

// Exponential search for a span that holds n members, then binary search for
// the day the n-th falls on: O(log) counts whatever the holidays are. Holidays
// are loaded only for the years the spans reach.
std::optional<std::int64_t> DaySet::search_member(std::int64_t from, std::int64_t n, std::int64_t limit,
                                                  int direction) const {
  const std::int64_t max_span = (limit - from) * direction;
  if (max_span < 0) return std::nullopt;
  // Members among the days `from` .. `from` + `span` (towards the limit).
  const auto members = [&](std::int64_t span) {
    return direction > 0 ? count_days(from, from + span + 1) : count_days(from - span, from + 1);
  };
  // Days needed with no holidays at all, plus a week of slack.
  std::int64_t span = n > max_span ? max_span : std::min(max_span, n / members_per_week() * 7 + 14);
  while (members(span) < n) {
    if (span == max_span) return std::nullopt;
    span = std::min(max_span, span * 2 + 1);
  }
  std::int64_t low = 0, high = span;  // the answer is low..high days away
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (members(mid) >= n) high = mid; else low = mid + 1;
  }
  return from + direction * low;
}

std::optional<Date> DaySet::nth_forward(Date from, std::int64_t n, Date limit) const {
  const auto found = nth_member(from.days_since_epoch(), n, limit.days_since_epoch(), 1);
  if (!found) return std::nullopt;
  return Date::from_days_since_epoch(*found);
}

std::optional<Date> DaySet::nth_backward(Date from, std::int64_t n, Date limit) const {
  const auto found = nth_member(from.days_since_epoch(), n, limit.days_since_epoch(), -1);
  if (!found) return std::nullopt;
  return Date::from_days_since_epoch(*found);
}

bool is_business_day(Date date, const Calendar& calendar) {
  return DaySet::business_days(calendar).contains(date);
}

// --- Period boundaries -----------------------------------------------------

DateSpan period_of(Date date, Period period) {
  const int year = date.year();
  switch (period) {
    case Period::Week: {
      // Days since the Sunday that opens the week.
      const int since_sunday = (date.weekday() + 1) % 7;
      const std::int64_t first = date.days_since_epoch() - since_sunday;
      return {Date::from_days_since_epoch(std::max(first, Date::kMinDays)),
              Date::from_days_since_epoch(std::min(first + 6, Date::kMaxDays))};
    }
    case Period::Month:
      return {Date(year, date.month(), 1), Date(year, date.month(), days_in_month(year, date.month()))};
    case Period::Quarter: {
      const int first_month = (date.quarter() - 1) * 3 + 1;
      return {Date(year, first_month, 1), Date(year, first_month + 2, days_in_month(year, first_month + 2))};
    }
    case Period::Year:
      return {Date(year, 1, 1), Date(year, 12, 31)};
  }
  return {date, date};
}

Date period_boundary(Date date, Period period, Boundary boundary, bool bizdays, const Calendar& calendar) {
  const DateSpan span = period_of(date, period);
  const DaySet days(calendar, bizdays ? DaySet::kMondayToFriday : DaySet::kAllWeekdays);
  const auto found = boundary == Boundary::First ? days.nth_forward(span.first, 1, span.last)
                                                 : days.nth_backward(span.last, 1, span.first);
  if (!found) {
    // A period made only of skipped days has no boundary; searching on into
    // the neighbouring period would answer with a day outside the period.
    throw Error(ErrorKind::Value, std::string("No ") + (bizdays ? "business" : "non-holiday") +
                                      " day between " + isoformat(span.first) + " and " + isoformat(span.last));
  }
  return *found;
}

bool is_period_boundary(Date date, Period period, Boundary boundary, bool bizdays, const Calendar& calendar) {
  return period_boundary(date, period, boundary, bizdays, calendar) == date;
}

// --- Offsets and differences -----------------------------------------------

Date add_months(Date date, std::int64_t months) {
  constexpr std::int64_t kMaxMonths = (kMaxYear - kMinYear + 1) * 12;
  if (months > kMaxMonths || months < -kMaxMonths) out_of_range();
  const std::int64_t index = std::int64_t{date.year()} * 12 + (date.month() - 1) + months;
  const std::int64_t year = index / 12;  // index stays positive while in range
  if (index < 0 || year < kMinYear || year > kMaxYear) out_of_range();
  const int month = static_cast<int>(index % 12) + 1;
  const int y = static_cast<int>(year);
  return Date(y, month, std::min(date.day(), days_in_month(y, month)));
}

namespace {

char periodicity_code(std::string_view periodicity) {
  if (periodicity.size() != 1) invalid_periodicity();
  switch (periodicity[0]) {
    case 'D': case 'B': case 'W': case 'M': case 'Y': return periodicity[0];
    default: invalid_periodicity();
  }
}

// The largest k >= 0 with step(k) still on the near side of `end`, where
// step(k) moves k units away from `start` towards `end`.
template <typename Step>
std::int64_t whole_units(Date start, Date end, std::int64_t estimate, Step step) {
  const bool forward = end >= start;
  const auto fits = [&](std::int64_t k) {
    const Date d = step(forward ? k : -k);
    return forward ? d <= end : d >= end;
  };
  // The estimate lands in the end's month (year): it fits, or one unit less
  // does, so this loop runs at most twice and never leaves the range.
  std::int64_t k = estimate;
  while (k > 0 && !fits(k)) --k;
  return forward ? k : -k;
}

}  // namespace

Date delta(Date date, std::int64_t period, std::string_view periodicity, const Calendar& calendar) {
  switch (periodicity_code(periodicity)) {
    case 'D':
      return date.add_days(period);
    case 'W': {
      constexpr std::int64_t kMaxWeeks = (Date::kMaxDays - Date::kMinDays) / 7 + 1;
      if (period > kMaxWeeks || period < -kMaxWeeks) out_of_range();
      return date.add_days(period * 7);
    }
    case 'M':
      return add_months(date, period);
    case 'Y': {
      if (period > kMaxYear || period < -kMaxYear) out_of_range();
      return add_months(date, period * 12);
    }
    default: break;  // 'B'
  }
  if (period == 0) return date;
  const DaySet days = DaySet::business_days(calendar);
  std::optional<Date> found;
  if (period > 0) {
    if (date == Date::max()) out_of_range();
    found = days.nth_forward(date.add_days(1), period, Date::max());
  } else {
    if (date == Date::min()) out_of_range();
    // -period cannot overflow: INT64_MIN has no business day count anyway.
    if (period == INT64_MIN) out_of_range();
    found = days.nth_backward(date.add_days(-1), -period, Date::min());
  }
  if (!found) out_of_range();
  return *found;
}

std::int64_t diff(Date start, Date end, std::string_view periodicity, const Calendar& calendar) {
  const std::int64_t days = end.days_since_epoch() - start.days_since_epoch();
  switch (periodicity_code(periodicity)) {
    case 'D':
      return days;
    case 'W':
      return days / 7;  // C++ division truncates toward zero
    case 'M': {
      const std::int64_t months = (std::int64_t{end.year()} - start.year()) * 12 + (end.month() - start.month());
      const std::int64_t k = whole_units(start, end, months < 0 ? -months : months,
                                         [&](std::int64_t m) { return add_months(start, m); });
      return k;
    }
    case 'Y': {
      const std::int64_t years = std::int64_t{end.year()} - start.year();
      return whole_units(start, end, years < 0 ? -years : years,
                         [&](std::int64_t y) { return add_months(start, y * 12); });
    }
    default: break;  // 'B'
  }
  const DaySet bizdays = DaySet::business_days(calendar);
  if (end >= start) {
    // (start, end]: the days delta steps onto going forwards.
    return bizdays.count_days(start.days_since_epoch() + 1, end.days_since_epoch() + 1);
  }
  // [end, start): the days delta steps onto going backwards.
  return -bizdays.count(end, start);
}

// --- Ranges ------------------------------------------------------------------

std::int64_t count_days_range(Date start, Date end) {
  return std::max<std::int64_t>(0, end.days_since_epoch() - start.days_since_epoch());
}

std::int64_t count_bizdays_range(Date start, Date end, const Calendar& calendar) {
  return DaySet::business_days(calendar).count(start, end);
}

std::vector<Date> days_range(Date start, Date end) {
  std::vector<Date> out;
  out.reserve(static_cast<std::size_t>(count_days_range(start, end)));
  for (std::int64_t d = start.days_since_epoch(); d < end.days_since_epoch(); ++d) {
    out.push_back(Date::from_days_since_epoch(d));
  }
  return out;
}

std::vector<Date> bizdays_range(Date start, Date end, const Calendar& calendar) {
  const DaySet bizdays = DaySet::business_days(calendar);
  std::vector<Date> out;
  if (end <= start) return out;
  calendar.load_years(start.year(), end.year());
  out.reserve(static_cast<std::size_t>(bizdays.count(start, end)));
  for (std::int64_t d = start.days_since_epoch(); d < end.days_since_epoch(); ++d) {
    const Date date = Date::from_days_since_epoch(d);
    if (bizdays.contains(date)) out.push_back(date);
  }
  return out;
}

// --- Date expressions -------------------------------------------------------

namespace {

[[noreturn]] void bad_expression(std::string_view expression) {
  throw Error(ErrorKind::Value, "Invalid date expression: '" + std::string(expression) + "'");
}

// Splits on single blanks; an empty token (double, leading or trailing
// blank) makes the whole text invalid.
std::vector<std::string_view> tokens_of(std::string_view expression) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = expression.find(' ', start);
    const std::string_view token = expression.substr(start, blank == std::string_view::npos ? blank : blank - start);
    if (token.empty() || tokens.size() == 6) bad_expression(expression);
    tokens.push_back(token);
    if (blank == std::string_view::npos) return tokens;
    start = blank + 1;
  }
}

bool equals_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

// "first".."tenth", or digits with an ordinal suffix: "1st", "15th", "2th".
std::int64_t position_of(std::string_view token, std::string_view expression) {
  static constexpr std::array<std::string_view, 10> kWords = {
      "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (equals_folded(token, kWords[i])) return static_cast<std::int64_t>(i) + 1;
  }
  if (token.size() < 3) bad_expression(expression);
  const std::string_view suffix = token.substr(token.size() - 2);
  if (!(equals_folded(suffix, "st") || equals_folded(suffix, "nd") || equals_folded(suffix, "rd") ||
        equals_folded(suffix, "th"))) {
    bad_expression(expression);
  }
  const std::string_view digits = token.substr(0, token.size() - 2);
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') bad_expression(expression);
    // Past the last supported day any position is out of reach anyway.
    if (value > Date::kMaxDays - Date::kMinDays) out_of_range();
    value = value * 10 + (c - '0');
  }
  if (value == 0) throw Error(ErrorKind::Value, "Position must be at least 1 in date expression: '" +
                                                    std::string(expression) + "'");
  return value;
}

int weekday_of(std::string_view token, std::string_view expression) {
  static constexpr std::array<std::string_view, 7> kShort = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  static constexpr std::array<std::string_view, 7> kLong = {"monday", "tuesday", "wednesday", "thursday",
                                                            "friday", "saturday", "sunday"};
  for (int w = 0; w < 7; ++w) {
    if (equals_folded(token, kShort[w]) || equals_folded(token, kLong[w])) {
      if (w >= kSaturday) {
        // No Saturday or Sunday is a business day: the count could never end.
        throw Error(ErrorKind::Value, "A " + std::string(kLong[w]) + " is never a business day: '" +
                                          std::string(expression) + "'");
      }
      return w;
    }
  }
  bad_expression(expression);
}

Date require(std::optional<Date> found) {
  if (!found) out_of_range();
  return *found;
}

}  // namespace

Date date_from_expression(std::string_view expression, int year, int month, int day, const Calendar& calendar) {
  const Date date(year, month, day);
  const DaySet bizdays = DaySet::business_days(calendar);
  if (expression == "previous bizday") {
    if (date == Date::min()) out_of_range();
    return require(bizdays.nth_backward(date.add_days(-1), 1, Date::min()));
  }
  if (expression == "next bizday") {
    if (date == Date::max()) out_of_range();
    return require(bizdays.nth_forward(date.add_days(1), 1, Date::max()));
  }
  bad_expression(expression);
}

Date date_from_expression(std::string_view expression, int year, int month, const Calendar& calendar) {
  const Date month_start(year, month, 1);
  const auto tokens = tokens_of(expression);
  const std::int64_t position = position_of(tokens[0], expression);

  if (tokens.size() == 2) {
    if (tokens[1] == "day") {
      if (position > days_in_month(year, month)) throw Error(ErrorKind::Value, "day is out of range for month");
      return Date(year, month, static_cast<int>(position));
    }
    if (tokens[1] != "bizday") bad_expression(expression);
    const Date month_end(year, month, days_in_month(year, month));
    const auto found = DaySet::business_days(calendar).nth_forward(month_start, position, month_end);
    if (!found) {
      throw Error(ErrorKind::Value, "There is no business day number " + std::to_string(position) + " in " +
                                        isoformat(month_start).substr(0, 7));
    }
    return *found;
  }

  // [<Wkd>] bizday after|before <d>th day
  const bool with_weekday = tokens.size() == 6;
  if (tokens.size() != 5 && !with_weekday) bad_expression(expression);
  const std::size_t at = with_weekday ? 2 : 1;
  const std::string_view direction = tokens[at + 1];
  const std::string_view day_token = tokens[at + 2];
  if (tokens[at] != "bizday" || (direction != "after" && direction != "before") || tokens[at + 3] != "day" ||
      day_token.size() < 3 || day_token.substr(day_token.size() - 2) != "th") {
    bad_expression(expression);
  }
  const std::int64_t day = position_of(day_token, expression);
  if (day > days_in_month(year, month)) throw Error(ErrorKind::Value, "day is out of range for month");
  const Date base(year, month, static_cast<int>(day));
  const bool after = direction == "after";

  if (with_weekday) {
    const DaySet days(calendar, 1u << weekday_of(tokens[1], expression));
    if (after) return require(days.nth_forward(base, position, Date::max()));
    if (base == Date::min()) out_of_range();
    return require(days.nth_backward(base.add_days(-1), position, Date::min()));
  }
  const DaySet bizdays = DaySet::business_days(calendar);
  if (after) {
    if (base == Date::max()) out_of_range();
    return require(bizdays.nth_forward(base.add_days(1), position, Date::max()));
  }
  if (base == Date::min()) out_of_range();
  return require(bizdays.nth_backward(base.add_days(-1), position, Date::min()));
}

}  // namespace expr::platform
