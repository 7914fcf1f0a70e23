#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/calendar.hpp"
#include "platform/date.hpp"

// Business-day arithmetic. Every count is arithmetic on whole weeks plus the
// calendar's holiday count, which costs the same whatever the span, and an
// offset takes a few such counts (a bounded search where holidays come in
// long runs); every search has a bound and raises when the day sought does
// not exist in it (Value) or lies beyond year 9999 (Overflow).
namespace expr::platform {

// A set of days: those whose weekday is in a mask and that are no holiday of
// a calendar. Business days are Monday to Friday minus the holidays. The set
// refers to the calendar, which must outlive it.
class DaySet {
 public:
  static constexpr unsigned kAllWeekdays = 0x7f;
  static constexpr unsigned kMondayToFriday = 0x1f;

  DaySet(const Calendar& calendar, unsigned weekday_mask)
      : calendar_(calendar), mask_(weekday_mask), per_week_(std::popcount(weekday_mask & kAllWeekdays)) {}
  static DaySet business_days(const Calendar& calendar) { return DaySet(calendar, kMondayToFriday); }

  bool contains(Date date) const;
  // Members in [first, last); 0 when last <= first.
  std::int64_t count(Date first, Date last_exclusive) const;
  // The n-th member (n >= 1) counting forwards from `from` (which counts
  // when it is a member) up to `limit`; none when there are fewer.
  std::optional<Date> nth_forward(Date from, std::int64_t n, Date limit) const;
  // The same counting backwards from `from` down to `limit`.
  std::optional<Date> nth_backward(Date from, std::int64_t n, Date limit) const;
  // count() over days since the epoch, for spans that end past the last date.
  std::int64_t count_days(std::int64_t first, std::int64_t last_exclusive) const;

 private:
  int members_per_week() const { return per_week_; }
  // Days of the mask in [first, last), holidays included.
  std::int64_t mask_days(std::int64_t first, std::int64_t last_exclusive) const;
  // The n-th day of the mask (n >= 1) from `from` on (direction +1) or back
  // (-1), `from` included, holidays included.
  std::int64_t nth_mask_day(std::int64_t from, std::int64_t n, int direction) const;
  // The n-th member from `from` towards `limit` (direction +1 or -1), both
  // days included; none when there are fewer.
  std::optional<std::int64_t> nth_member(std::int64_t from, std::int64_t n, std::int64_t limit, int direction) const;
  std::optional<std::int64_t> search_member(std::int64_t from, std::int64_t n, std::int64_t limit,
                                            int direction) const;

  const Calendar& calendar_;
  unsigned mask_;
  int per_week_;
};

bool is_business_day(Date date, const Calendar& calendar);

// --- Period boundaries -----------------------------------------------------
// A week runs from Sunday to Saturday; quarters start in January, April, July
// and October. With `bizdays` Saturdays and Sundays are skipped; the
// calendar's holidays are skipped always. A period with no day left raises a
// Value error.

enum class Period { Week, Month, Quarter, Year };
enum class Boundary { First, Last };

struct DateSpan {
  Date first;
  Date last;
};

// The calendar days of the period holding `date`, cut to years 1-9999.
DateSpan period_of(Date date, Period period);
Date period_boundary(Date date, Period period, Boundary boundary, bool bizdays, const Calendar& calendar);
bool is_period_boundary(Date date, Period period, Boundary boundary, bool bizdays, const Calendar& calendar);

// --- Offsets and differences by periodicity -------------------------------
// Codes "D" (days), "B" (business days), "W" (weeks), "M" (months), "Y"
// (years); any other raises Value "Invalid periodicity. Please choose one of
// the following: D, B, W, M, Y.".
//
// delta: "B" moves to the n-th business day strictly after (before, for a
// negative n) the date, 0 keeps the date; "M" and "Y" keep the day of the
// month, cut to the month's last day where the target month is shorter.
//
// diff is the inverse of delta: for every date d and count n,
// diff(d, delta(d, n, p), p) == n. "D" and "W" count days (whole weeks,
// truncated toward zero); "M" and "Y" count the whole periods that fit;
// "B" counts business days in (start, end] going forwards and in [end, start)
// going backwards, as delta steps.
Date delta(Date date, std::int64_t period, std::string_view periodicity, const Calendar& calendar);
std::int64_t diff(Date start, Date end, std::string_view periodicity, const Calendar& calendar);

// Date plus whole months, the day cut to the target month's length.
Date add_months(Date date, std::int64_t months);

// --- Ranges ------------------------------------------------------------------
// The days in [start, end), and the business days among them. The counts give
// the lengths without building the lists.
std::vector<Date> days_range(Date start, Date end);
std::vector<Date> bizdays_range(Date start, Date end, const Calendar& calendar);
std::int64_t count_days_range(Date start, Date end);
std::int64_t count_bizdays_range(Date start, Date end, const Calendar& calendar);

// --- Date expressions -------------------------------------------------------
// Read strictly, token by token (single blanks, nothing else), in linear
// time. Positions are "first" to "tenth" or a number with an ordinal suffix
// ("15th", "2nd", and "2th" too); weekdays are "Mon" to "Fri" in any case.
//
// With a day: "previous bizday" and "next bizday", the business day strictly
// before or after year-month-day.
Date date_from_expression(std::string_view expression, int year, int month, int day,
                          const Calendar& calendar);
// Within a month:
//   "<n> bizday"                         the n-th business day of the month;
//   "<n> day"                            day n of the month;
//   "<n> bizday after <d>th day"         the n-th business day after day d;
//   "<n> bizday before <d>th day"        the n-th business day before day d;
//   "<n> <Wkd> bizday after <d>th day"   the n-th business day that is a Wkd,
//                                        counting from day d itself;
//   "<n> <Wkd> bizday before <d>th day"  the same backwards from day d - 1.
// The last four may leave the month.
Date date_from_expression(std::string_view expression, int year, int month, const Calendar& calendar);

}  // namespace expr::platform
