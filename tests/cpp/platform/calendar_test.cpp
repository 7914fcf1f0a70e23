/*
 * Tests the holiday calendar: Easter dates, the Brazilian holiday sets from get_holidays, refusal
 * of unknown codes, and a Calendar that asks the provider it is built with, loads years on demand
 * and counts days. The counting tests compare a calendar that loads years bit by bit with one that
 * loaded the whole span at once, and with a day-by-day walk, so any drift in cached counts shows
 * up as a mismatch.
 */
#include <gtest/gtest.h>

#include "platform/business_days.hpp"
#include "platform/calendar.hpp"
#include "test_calendars.hpp"

namespace expr::platform {
namespace {

using testing::EditedHolidays;
using testing::ymd;

TEST(Calendar, EasterSundays) {
  EXPECT_EQ(easter_sunday(2023), ymd(2023, 4, 9));
  EXPECT_EQ(easter_sunday(2024), ymd(2024, 3, 31));
  EXPECT_EQ(easter_sunday(2025), ymd(2025, 4, 20));
  EXPECT_EQ(easter_sunday(2026), ymd(2026, 4, 5));
  EXPECT_EQ(easter_sunday(2000), ymd(2000, 4, 23));
  EXPECT_EQ(easter_sunday(2285), ymd(2285, 3, 22));  // earliest possible
  EXPECT_EQ(easter_sunday(2038), ymd(2038, 4, 25));  // latest possible
}

// The expected list is in date order because keys are copied out of the map in its iteration
// order. Easter on 31 March gives Good Friday on 29 March, Carnival on 12 and 13 February and
// Corpus Christi on 30 May.
TEST(Calendar, BrazilianNationalHolidaysOf2024) {
  const HolidayMap map = get_holidays("BR", {2024});
  const std::vector<Date> expected = {
      ymd(2024, 1, 1),  ymd(2024, 2, 12), ymd(2024, 2, 13),  ymd(2024, 3, 29),  ymd(2024, 4, 21),
      ymd(2024, 5, 1),  ymd(2024, 5, 30), ymd(2024, 9, 7),   ymd(2024, 10, 12), ymd(2024, 11, 2),
      ymd(2024, 11, 15), ymd(2024, 11, 20), ymd(2024, 12, 25)};
  std::vector<Date> got;
  for (const auto& [date, name] : map) got.push_back(date);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(map.at(ymd(2024, 5, 30)), U"Corpus Christi");
  EXPECT_EQ(get_holidays("ANBIMA", {2024}), map);
}

TEST(Calendar, TwentiethOfNovemberOnlyFrom2024) {
  EXPECT_EQ(get_holidays("BR", {2023}).count(ymd(2023, 11, 20)), 0u);
  EXPECT_EQ(get_holidays("BR", {2030}).count(ymd(2030, 11, 20)), 1u);
  // 2023 has 12 holidays because it has no 20 November, and 2024 has 13, so a two-year request
  // must return all 25 with none lost.
  EXPECT_EQ(get_holidays("BR", {2023, 2024}).size(), 12u + 13u);
}

TEST(Calendar, UnknownCodeIsAValueErrorNeverNoHolidays) {
  // Lower-case, empty and unsupported codes must each make the constructor throw a Value error
  // rather than give an empty calendar.
  for (const char* code : {"XX", "br", "", "NYSE"}) {
    SCOPED_TRACE(code);
    try {
      Calendar(native_holidays(), code);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
    }
  }
}

TEST(Calendar, AsksTheProviderItIsGiven) {
  // The date in the first list must read as a holiday and the date in the second must not, while 1
  // January still comes from the provider; a default Calendar has no holidays.
  EditedHolidays provider({ymd(2023, 7, 7)}, {ymd(2023, 6, 8)});
  const Calendar cal(provider, "BR");
  EXPECT_TRUE(cal.is_holiday(ymd(2023, 7, 7)));
  EXPECT_FALSE(cal.is_holiday(ymd(2023, 6, 8)));
  EXPECT_TRUE(cal.is_holiday(ymd(2023, 1, 1)));
  EXPECT_FALSE(Calendar().is_holiday(ymd(2023, 1, 1)));
}

TEST(Calendar, LoadsEachYearOnceAndKeepsCountsExact) {
  EditedHolidays provider({});
  const Calendar cal(provider, "BR");
  const int before = provider.calls;
  // One provider call covers 2020–2022, and 2021 is already inside that span, so it costs no call.
  cal.load_years(2020, 2022);
  cal.load_years(2021, 2021);
  EXPECT_EQ(provider.calls, before + 1);
  cal.load_years(2030, 2030);  // fills the gap 2023-2029 in one call
  EXPECT_EQ(provider.calls, before + 2);
  // Weekday holidays of 2024 (9 of them) are counted once, whatever the
  // loading order was.
  const DaySet bizdays = DaySet::business_days(cal);
  // The end is exclusive. 2024 starts on a Monday and has 366 days, so it has 262 weekdays;
  // removing the 9 weekday holidays and Tuesday 31 December leaves 252.
  EXPECT_EQ(bizdays.count(ymd(2024, 1, 1), ymd(2024, 12, 31)), 252);
}

TEST(Calendar, CountsStayExactWhileYearsAreLoadedOnEitherSide) {
  // Years loaded one at a time, alternately after and before the span, each
  // count against a calendar that loaded the whole span at once.
  const std::vector<Date> added = {ymd(2003, 2, 3), ymd(2003, 2, 4), ymd(1998, 12, 31), ymd(1996, 6, 1)};
  EditedHolidays provider(added);
  EditedHolidays same_days(added);
  const Calendar growing(provider, "BR");
  const Calendar reference(same_days, "BR");
  reference.load_years(1980, 2020);
  // Because high starts below low, nothing is loaded yet. The loop then loads 2000, 1999, 2001,
  // 1998 and so on, and ends on 1990–2009, which covers every added date.
  int low = 2000, high = 1999;
  for (int k = 0; k < 20; ++k) {
    const int year = k % 2 == 0 ? ++high : --low;
    growing.load_years(year, year);
    const std::int64_t first = ymd(low, 1, 1).days_since_epoch();
    const std::int64_t last = ymd(high, 12, 31).days_since_epoch() + 1;
    for (const unsigned mask : {0x1fu, 0x7fu, 0x41u, 0x04u}) {
      // The windows are up to 400 days long and step by 97, so they overlap and straddle year
      // edges; the last ones are clipped to the span.
      for (std::int64_t a = first; a < last; a += 97) {
        const std::int64_t b = std::min(a + 400, last);
        SCOPED_TRACE(std::to_string(k) + " " + std::to_string(mask) + " " + std::to_string(a));
        EXPECT_EQ(growing.count_holidays(mask, a, b), reference.count_holidays(mask, a, b));
      }
    }
  }
  EXPECT_EQ(provider.calls, 21);  // the code's check, then one call per year
  for (const Date& d : added) EXPECT_TRUE(growing.is_holiday(d));
}

TEST(Calendar, CountsMatchADayByDayWalkOverDecades) {
  const Calendar cal(native_holidays(), "ANBIMA");
  const DaySet bizdays = DaySet::business_days(cal);
  const Date start = ymd(1995, 3, 17);
  const Date end = ymd(2031, 8, 2);
  std::int64_t walked = 0;
  for (Date d = start; d < end; d = d.add_days(1)) walked += bizdays.contains(d) ? 1 : 0;
  EXPECT_EQ(bizdays.count(start, end), walked);
  EXPECT_EQ(count_bizdays_range(start, end, cal), walked);
  // Moving forward by walked business days with delta, then measuring back with diff, must give
  // the same count.
  EXPECT_EQ(diff(start, delta(start, walked, "B", cal), "B", cal), walked);
}

}  // namespace
}  // namespace expr::platform
