/*
 * Tests the business-day helpers. period_boundary and is_period_boundary find the first or last
 * kept day of a week, month, quarter or year, and delta and diff move and count by the
 * periodicities D, B, W, M and Y. DaySet searches for the n-th day that matches a weekday mask and
 * is not a holiday. Holidays come from a Calendar over an EditedHolidays provider, the BR calendar
 * plus added days, or from an empty Calendar. Several tests cross-check functions: diff must undo
 * delta, and DaySet's search must match a day-by-day walk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/business_days.hpp"
#include "platform/date_format.hpp"
#include "test_calendars.hpp"

namespace expr::platform {
namespace {

using testing::EditedHolidays;
using testing::ymd;

// Rows write dates as eight digits such as "20230702", and strptime_date turns them into a Date.
Date d8(const char* compact_text) { return strptime_date(utf8_to_text(compact_text)); }

// Dates compare through their ISO text, so failures print readable dates.
std::string show(Date d) { return isoformat(d); }

// None: no calendar; otherwise "BR" with the listed days added.
struct Holidays {
  // When calendar is false, an empty Calendar is used and the added days are ignored.
  bool calendar = false;
  std::vector<Date> added;
};
const Holidays kNone{};
// br() alone is the plain BR calendar; br({day}) adds that day as a holiday.
Holidays br(std::vector<Date> added = {}) { return {true, std::move(added)}; }

template <typename F>
auto with_calendar(const Holidays& h, F f) {
  // provider lives until f returns, so the Calendar built over it is only used within that call.
  EditedHolidays provider(h.added);
  const Calendar cal = h.calendar ? Calendar(provider, "BR") : Calendar();
  return f(cal);
}

struct BoundaryRow {
  const char* date;
  Period period;
  Boundary boundary;
  bool bizdays;
  Holidays holidays;
  const char* expected;  // compact date
};

TEST(PeriodBoundary, FindsTheFirstOrLastDayNotSkipped) {
  using enum Period;
  constexpr auto F = Boundary::First;
  constexpr auto L = Boundary::Last;
  // 2023-07-02 is a Sunday, so its week runs to Saturday 07-08. With bizdays the first day of the
  // week of Sunday 06-18 is Monday 06-19. 2020-02-29 is a Saturday, so with bizdays that month
  // ends on Friday 02-28. With Friday 2023-07-07 a holiday, bizdays fall back to Thursday 07-06,
  // while without them Saturday 07-08 remains.
  const std::vector<BoundaryRow> rows = {
      // Weeks run Sunday to Saturday; no calendar, no business days.
      {"20230702", Week, L, false, kNone, "20230708"},
      {"20230703", Week, L, false, kNone, "20230708"},
      {"20230708", Week, L, false, kNone, "20230708"},
      {"20230614", Week, F, false, kNone, "20230611"},
      {"20230617", Week, F, false, kNone, "20230611"},
      {"20230618", Week, F, false, kNone, "20230618"},
      {"20230614", Week, F, true, kNone, "20230612"},
      {"20230618", Week, F, true, kNone, "20230619"},  // after the date itself
      {"20230614", Month, L, false, kNone, "20230630"},
      {"20230914", Month, L, false, kNone, "20230930"},  // a Saturday
      {"20240214", Month, L, false, kNone, "20240229"},
      {"20200214", Month, L, true, kNone, "20200228"},
      {"20200214", Month, L, false, kNone, "20200229"},
      {"20230114", Month, F, false, kNone, "20230101"},
      {"20230114", Month, F, true, kNone, "20230102"},
      {"20230414", Month, F, true, kNone, "20230403"},
      {"20230601", Month, F, true, kNone, "20230601"},
      {"20230202", Quarter, L, false, kNone, "20230331"},
      {"20230502", Quarter, L, false, kNone, "20230630"},
      {"20230802", Quarter, L, false, kNone, "20230930"},
      {"20231102", Quarter, L, false, kNone, "20231231"},
      {"20230214", Quarter, F, false, kNone, "20230101"},
      {"20230514", Quarter, F, true, kNone, "20230403"},
      {"20230824", Quarter, F, true, kNone, "20230703"},
      {"20231114", Quarter, F, true, kNone, "20231002"},
      {"20230202", Year, L, false, kNone, "20231231"},
      {"20220214", Year, F, true, kNone, "20220103"},
      {"20210214", Year, F, true, kNone, "20210101"},  // New Year counts without a calendar
      // Holidays are skipped always, weekends only in business days.
      {"20230702", Week, L, true, br({ymd(2023, 7, 7)}), "20230706"},
      {"20230702", Week, L, false, br({ymd(2023, 7, 7)}), "20230708"},
      {"20230702", Week, L, false, br({ymd(2023, 7, 8)}), "20230707"},
      {"20230614", Month, L, false, br({ymd(2023, 6, 30)}), "20230629"},
      {"20240214", Month, L, false, br({ymd(2024, 2, 29)}), "20240228"},
      {"20230202", Year, L, true, br({ymd(2023, 12, 29)}), "20231228"},
      {"20230202", Year, L, false, br({ymd(2023, 12, 29)}), "20231231"},
      {"20230614", Week, F, false, br({ymd(2023, 6, 11)}), "20230612"},
      {"20230618", Week, F, false, br({ymd(2023, 6, 19)}), "20230618"},
      {"20230618", Week, F, true, br({ymd(2023, 6, 19)}), "20230620"},
      {"20230514", Quarter, F, false, br({ymd(2023, 4, 1)}), "20230402"},
      {"20230414", Month, F, true, br({ymd(2023, 4, 3)}), "20230404"},
      {"20230202", Quarter, L, true, br({ymd(2023, 3, 31)}), "20230330"},
      {"20230202", Quarter, L, true, br({ymd(2023, 3, 30)}), "20230331"},
      // The national calendar itself: 1 January 2023 (a Sunday) is a holiday.
      {"20230114", Month, F, false, br(), "20230102"},
      {"20230214", Year, F, true, br(), "20230102"},
      {"20230114", Month, F, false, br({ymd(2023, 1, 2)}), "20230103"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.date) + " -> " + row.expected);
    const Date date = d8(row.date);
    with_calendar(row.holidays, [&](const Calendar& cal) {
      // Each row gets a fresh calendar, since with_calendar builds the provider for this call
      // only.
      const Date found = period_boundary(date, row.period, row.boundary, row.bizdays, cal);
      EXPECT_EQ(show(found), show(d8(row.expected)));
      // The predicate agrees with the boundary for the boundary and the date.
      EXPECT_TRUE(is_period_boundary(found, row.period, row.boundary, row.bizdays, cal));
      // Without a separate flag, the input is a boundary exactly when it equals the found day;
      // 20230708 is its week's last day, while 20230702 is not.
      EXPECT_EQ(is_period_boundary(date, row.period, row.boundary, row.bizdays, cal), date == found);
      // The 0 only gives with_calendar's deduced return type something to return.
      return 0;
    });
  }
}

struct PredicateRow {
  const char* date;
  Period period;
  Boundary boundary;
  bool bizdays;
  Holidays holidays;
  bool expected;
};

TEST(PeriodBoundary, PredicatesTellWhetherTheDateIsTheBoundary) {
  using enum Period;
  constexpr auto F = Boundary::First;
  constexpr auto L = Boundary::Last;
  const auto june8_9 = br({ymd(2023, 6, 9)});  // 8 June 2023 is Corpus Christi
  // Holidays on three quarter ends move those boundaries back: with 06-30 off, 06-29 ends the
  // quarter. With Sunday 12-31 off and weekends counted, Saturday 12-30 does.
  const auto quarter_ends = br({ymd(2023, 3, 31), ymd(2023, 6, 30), ymd(2023, 12, 31)});
  // 2023-06-09 is a Friday: with bizdays it ends its week, and with the 8th and 9th both off the
  // week ends on Wednesday 06-07. Without bizdays, Saturday 06-10 stays the last day either way.
  const std::vector<PredicateRow> rows = {
      {"20230609", Week, L, false, kNone, false},
      {"20230610", Week, L, false, kNone, true},
      {"20230611", Week, L, false, kNone, false},  // a Sunday opens its week
      {"20230609", Week, L, true, kNone, true},
      {"20230610", Week, L, true, kNone, false},
      {"20230608", Week, L, true, june8_9, false},
      {"20230609", Week, L, true, june8_9, false},
      {"20230607", Week, L, true, june8_9, true},
      {"20230610", Week, L, false, june8_9, true},
      {"20230930", Month, L, false, kNone, true},
      {"20230929", Month, L, false, kNone, false},
      {"20210331", Quarter, L, false, kNone, true},
      {"20210330", Quarter, L, false, kNone, false},
      {"20230330", Quarter, L, false, quarter_ends, true},
      {"20230629", Quarter, L, false, quarter_ends, true},
      {"20231230", Quarter, L, false, quarter_ends, true},  // a Saturday counts without bizdays
      {"20231231", Quarter, L, false, quarter_ends, false},
      {"20231231", Year, L, false, kNone, true},
      {"20231231", Year, L, true, kNone, false},
      {"20231229", Year, L, true, kNone, true},
      {"20230611", Week, F, false, kNone, true},
      {"20230611", Week, F, true, kNone, false},
      {"20230612", Week, F, true, kNone, true},
      {"20230612", Week, F, false, br({ymd(2023, 6, 12)}), false},
      {"20230613", Week, F, true, br({ymd(2023, 6, 12)}), true},
      {"20230401", Quarter, F, true, kNone, false},
      {"20230403", Quarter, F, true, kNone, true},
      {"20230402", Month, F, false, br({ymd(2023, 4, 1)}), true},
      {"20230403", Month, F, true, br({ymd(2023, 4, 1)}), true},
      {"20230404", Quarter, F, true, br({ymd(2023, 4, 3)}), true},
      {"20230401", Quarter, F, false, br({ymd(2023, 4, 3)}), true},
      {"20230101", Year, F, false, br(), false},
      {"20230102", Year, F, false, br(), true},
      {"20230103", Year, F, true, br({ymd(2023, 1, 2)}), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.date);
    with_calendar(row.holidays, [&](const Calendar& cal) {
      EXPECT_EQ(is_period_boundary(d8(row.date), row.period, row.boundary, row.bizdays, cal), row.expected);
      return 0;
    });
  }
}

TEST(PeriodBoundary, APeriodOfSkippedDaysOnlyIsAValueError) {
  // Holidays fill Monday to Friday of the week of 2023-06-14, so with bizdays nothing is left;
  // both boundaries must raise, naming the week's Sunday and Saturday.
  EditedHolidays provider({ymd(2023, 6, 12), ymd(2023, 6, 13), ymd(2023, 6, 14), ymd(2023, 6, 15),
                           ymd(2023, 6, 16)});
  const Calendar cal(provider, "BR");
  for (const auto boundary : {Boundary::First, Boundary::Last}) {
    try {
      period_boundary(ymd(2023, 6, 14), Period::Week, boundary, true, cal);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_STREQ(e.what(), "No business day between 2023-06-11 and 2023-06-17");
    }
  }
  // Without business days the weekend still counts.
  EXPECT_EQ(period_boundary(ymd(2023, 6, 14), Period::Week, Boundary::Last, false, cal), ymd(2023, 6, 17));
}

TEST(PeriodBoundary, WeeksAtTheEndsOfTheCalendarAreCut) {
  // 0001-01-01 is a Monday: its Sunday lies before the first date.
  EXPECT_EQ(period_boundary(Date::min(), Period::Week, Boundary::First, false, Calendar()), Date::min());
  // 9999-12-31 is a Friday, so its week's Saturday lies past the last date; the week is cut and
  // Date::max itself is the last day.
  EXPECT_EQ(period_boundary(Date::max(), Period::Week, Boundary::Last, false, Calendar()), Date::max());
}

struct DeltaRow {
  const char* date;
  std::int64_t period;
  const char* code;
  Holidays holidays;
  const char* expected;
};

TEST(Delta, MovesByPeriodicity) {
  // 2023-06-30 is a Friday, so +1 B is Monday 07-03 and +5 B is the next Friday. From Saturday
  // 07-01, +1 B is Monday and -1 B is Friday. M and Y keep the day of the month when it exists and
  // otherwise cut to the month's end, so 2024-02-29 plus a year is 2025-02-28.
  const std::vector<DeltaRow> rows = {
      {"20230630", 1, "D", kNone, "20230701"},
      {"20230630", 1, "D", br(), "20230701"},  // calendar days ignore the calendar
      {"20230630", -10, "D", kNone, "20230620"},
      {"20230630", 0, "D", kNone, "20230630"},
      {"20230630", 1, "B", kNone, "20230703"},
      {"20230630", 5, "B", kNone, "20230707"},
      {"20230630", 10, "B", kNone, "20230714"},
      {"20230630", -10, "B", kNone, "20230616"},
      {"20230630", -5, "B", kNone, "20230623"},
      {"20230614", 1, "B", br(), "20230615"},
      {"20230614", 5, "B", br(), "20230621"},
      {"20230614", -10, "B", br(), "20230530"},  // skips Corpus Christi, 8 June
      {"20230614", 10, "B", br(), "20230628"},
      {"20230701", 1, "B", kNone, "20230703"},  // from a Saturday
      {"20230701", -1, "B", kNone, "20230630"},
      {"20240209", 1, "B", br(), "20240214"},  // over Carnival
      {"20241119", 1, "B", br(), "20241121"},  // over 20 November
      {"20231229", 1, "B", br(), "20240102"},  // over the year end
      {"20230630", 1, "W", kNone, "20230707"},
      {"20230630", -2, "W", kNone, "20230616"},
      {"20230630", 1, "M", br(), "20230730"},  // a Sunday, kept
      {"20230630", 3, "M", kNone, "20230930"},
      {"20230630", -2, "M", kNone, "20230430"},
      {"20230131", 1, "M", kNone, "20230228"},  // cut to the month's end
      {"20230630", 1, "Y", kNone, "20240630"},
      {"20230630", -1, "Y", kNone, "20220630"},
      {"20240229", 1, "Y", kNone, "20250228"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.date) + " " + std::to_string(row.period) + row.code);
    with_calendar(row.holidays, [&](const Calendar& cal) {
      EXPECT_EQ(show(delta(d8(row.date), row.period, row.code, cal)), show(d8(row.expected)));
      return 0;
    });
  }
}

struct DiffRow {
  const char* start;
  const char* end;
  const char* code;
  Holidays holidays;
  std::int64_t expected;
};

TEST(Diff, CountsWholePeriods) {
  // diff counts days after start up to and including end, negative when end comes first. From
  // Sunday 04-30 to Tuesday 05-02 with 1 May off, only 05-02 counts, giving 1. From Saturday 06-10
  // to Monday 06-19 it counts 06-12 to 06-16 and 06-19, giving 6. Months count whole steps, so
  // 06-14 to 01-01 is 6.
  const std::vector<DiffRow> rows = {
      {"20230614", "20230618", "D", kNone, 4},
      {"20230618", "20230614", "D", kNone, -4},
      {"20230614", "20230614", "D", kNone, 0},
      {"20230614", "20230618", "D", br({ymd(2023, 6, 15), ymd(2023, 6, 16)}), 4},
      {"20230430", "20230502", "B", br(), 1},  // 1 May is a holiday
      {"20230610", "20230619", "B", kNone, 6},
      {"20240209", "20240216", "B", br(), 3},  // Carnival Monday and Tuesday
      {"20230614", "20230704", "W", kNone, 2},
      {"20230704", "20230614", "W", kNone, -2},
      {"20230614", "20240101", "M", kNone, 6},
      {"20230101", "20230401", "M", kNone, 3},
      {"20230401", "20230101", "M", kNone, -3},
      {"20230131", "20230228", "M", kNone, 1},
      {"20230614", "20320614", "Y", kNone, 9},
      {"20200101", "20230101", "Y", kNone, 3},
      {"20230101", "20200101", "Y", kNone, -3},
      {"20240229", "20250228", "Y", kNone, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.start) + ".." + row.end + " " + row.code);
    with_calendar(row.holidays, [&](const Calendar& cal) {
      EXPECT_EQ(diff(d8(row.start), d8(row.end), row.code, cal), row.expected);
      return 0;
    });
  }
}

TEST(Diff, UndoesDelta) {
  // Starts every 3 days across the year end and Carnival 2024 put d on weekends, holidays and
  // month ends, and every count in every code must round-trip through delta and back through diff.
  const Calendar cal(native_holidays(), "BR");
  for (Date d = ymd(2023, 12, 20); d < ymd(2024, 3, 10); d = d.add_days(3)) {
    for (const char* code : {"D", "B", "W", "M", "Y"}) {
      for (const std::int64_t n : {-400, -23, -5, -1, 0, 1, 2, 7, 40, 400}) {
        SCOPED_TRACE(show(d) + " " + std::to_string(n) + code);
        EXPECT_EQ(diff(d, delta(d, n, code, cal), code, cal), n);
      }
    }
  }
}

TEST(Diff, RefusesUnknownPeriodicities) {
  // Codes match exactly, so lower case, empty and doubled letters are refused: diff with this
  // message, and delta with an Error.
  for (const char* code : {"INVALID", "d", "", "DD"}) {
    SCOPED_TRACE(code);
    try {
      diff(ymd(2023, 7, 31), ymd(2023, 8, 5), code, Calendar());
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_STREQ(e.what(), "Invalid periodicity. Please choose one of the following: D, B, W, M, Y.");
    }
    EXPECT_THROW(delta(ymd(2023, 7, 31), 1, code, Calendar()), Error);
  }
}

TEST(Delta, NeverLeavesTheSupportedYears) {
  const Calendar cal(native_holidays(), "BR");
  // INT64 extremes, and also 3,000,000 business days forward or 800,000 back, all land outside the
  // calendar's dates and must raise ErrorKind::Overflow.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {INT64_MAX, "D"}, {INT64_MIN, "D"}, {INT64_MAX, "B"}, {INT64_MIN, "B"}, {INT64_MAX, "W"},
      {INT64_MIN, "M"}, {INT64_MAX, "Y"}, {3'000'000, "B"}, {-800'000, "B"},
  };
  for (const auto& [n, code] : cases) {
    SCOPED_TRACE(std::to_string(n) + code);
    try {
      delta(ymd(2023, 6, 30), n, code, cal);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Overflow);
    }
  }
  // Within range, a count of decades of business days resolves directly.
  EXPECT_EQ(diff(ymd(2000, 1, 3), delta(ymd(2000, 1, 3), 100'000, "B", cal), "B", cal), 100'000);
}

// The n-th member by walking day by day: the definition the searches keep.
std::optional<Date> walk(const DaySet& days, Date from, std::int64_t n, Date limit, int direction) {
  // Counting includes from itself, so n = 1 returns from when it is a member; limit is checked
  // only after that day is counted, so a member on limit is still found.
  for (Date d = from;; d = d.add_days(direction)) {
    if (days.contains(d) && --n == 0) return d;
    if (d == limit) return std::nullopt;
  }
}

TEST(DaySet, NthMemberMatchesAWalk) {
  // A long run of holidays (more than the stepwise corrections cover), pairs
  // across weekends, and a holiday on a Saturday beside the national ones.
  std::vector<Date> added;
  for (Date d = ymd(2024, 3, 4); d <= ymd(2024, 4, 19); d = d.add_days(1)) added.push_back(d);
  for (const Date d : {ymd(2024, 5, 3), ymd(2024, 5, 6), ymd(2024, 5, 11), ymd(2024, 12, 30)}) added.push_back(d);
  EditedHolidays provider(added);
  const Calendar cal(provider, "BR");
  const Date low = ymd(2023, 12, 1);
  const Date high = ymd(2025, 1, 31);
  // Four masks, from Monday to Friday and all seven weekdays down to a single Wednesday, exercise
  // both sparse and dense sets.
  for (const unsigned mask : {DaySet::kMondayToFriday, DaySet::kAllWeekdays, 1u << kWednesday, 0x55u}) {
    const DaySet days(cal, mask);
    for (Date from = ymd(2023, 12, 20); from < ymd(2025, 1, 10); from = from.add_days(5)) {
      for (const std::int64_t n : {1, 2, 3, 5, 6, 8, 23, 60, 400}) {
        SCOPED_TRACE(show(from) + " " + std::to_string(n) + " mask " + std::to_string(mask));
        const auto forward = days.nth_forward(from, n, high);
        const auto expected_forward = walk(days, from, n, high, 1);
        // ASSERT stops the case before an empty optional is dereferenced when the search and the
        // walk disagree on whether a member exists.
        ASSERT_EQ(forward.has_value(), expected_forward.has_value());
        if (forward) {
          EXPECT_EQ(show(*forward), show(*expected_forward));
        }
        const auto backward = days.nth_backward(from, n, low);
        const auto expected_backward = walk(days, from, n, low, -1);
        ASSERT_EQ(backward.has_value(), expected_backward.has_value());
        if (backward) {
          EXPECT_EQ(show(*backward), show(*expected_backward));
        }
      }
    }
  }
}

TEST(DaySet, NthMemberAtTheEndsOfTheCalendar) {
  const Calendar cal(native_holidays(), "BR");
  const DaySet bizdays = DaySet::business_days(cal);
  // 9999-12-31 is a Friday; 0001-01-01 is a Monday and a holiday.
  EXPECT_EQ(bizdays.nth_forward(ymd(9999, 12, 27), 5, Date::max()), ymd(9999, 12, 31));
  EXPECT_EQ(bizdays.nth_forward(ymd(9999, 12, 27), 6, Date::max()), std::nullopt);
  // Backward from Friday 0001-01-05, days 5, 4, 3 and 2 are the four business days; 1 January is a
  // holiday, so no fifth exists.
  EXPECT_EQ(bizdays.nth_backward(ymd(1, 1, 5), 4, Date::min()), ymd(1, 1, 2));
  EXPECT_EQ(bizdays.nth_backward(ymd(1, 1, 5), 5, Date::min()), std::nullopt);
  // A count of INT64_MAX finds nothing in either direction and gives nullopt.
  EXPECT_EQ(bizdays.nth_forward(ymd(2024, 1, 1), INT64_MAX, Date::max()), std::nullopt);
  EXPECT_EQ(bizdays.nth_backward(ymd(2024, 1, 1), INT64_MAX, Date::min()), std::nullopt);
}

TEST(Ranges, ListAndCountTheSameDays) {
  const Calendar cal(native_holidays(), "BR");
  // Ranges include start and exclude end: 07-01 to 07-05 gives four days, and the reversed range
  // is empty. Weekends 07-01 and 07-02 drop out of the business range, leaving Monday 07-03 and
  // Tuesday 07-04.
  EXPECT_EQ(days_range(d8("20230701"), d8("20230705")).size(), 4u);
  EXPECT_EQ(days_range(d8("20230705"), d8("20230701")).size(), 0u);
  const auto biz = bizdays_range(d8("20230701"), d8("20230705"), Calendar());
  ASSERT_EQ(biz.size(), 2u);
  EXPECT_EQ(biz[0], d8("20230703"));
  // 2024 is a leap year of 366 days; excluding 12-31 leaves 365.
  EXPECT_EQ(count_days_range(d8("20240101"), d8("20241231")), 365);
  EXPECT_EQ(bizdays_range(d8("20240101"), d8("20241231"), cal).size(), 252u);
  // Wednesday 07-05 to Friday 07-07 count, and the weekend and the excluded Monday 07-10 do not,
  // giving 3.
  EXPECT_EQ(count_bizdays_range(d8("20230705"), d8("20230710"), Calendar()), 3);
  // 2024-06-12 is a Wednesday and 06-15 a Saturday; 2026-05-01, a Friday, is off only when the BR
  // calendar is given.
  EXPECT_TRUE(is_business_day(d8("20240612"), cal));
  EXPECT_FALSE(is_business_day(d8("20240615"), cal));
  EXPECT_FALSE(is_business_day(d8("20260501"), cal));
  EXPECT_TRUE(is_business_day(d8("20260501"), Calendar()));
}

}  // namespace
}  // namespace expr::platform
