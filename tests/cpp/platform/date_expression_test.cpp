/*
 * Resolves short English date phrases with date_from_expression against the ANBIMA and BR
 * calendars and checks the dates it returns. Each table row gives a phrase, an anchor month or day
 * written as compact yyyymmdd text, and the expected date; some phrases are assembled from row
 * fields. Month-anchored phrases take a year and month, while previous and next also take a day.
 * The last tests check that phrases which are malformed or cannot be resolved raise an Error of
 * the right kind, and that long bad inputs are refused quickly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/business_days.hpp"
#include "platform/date_format.hpp"
#include "test_calendars.hpp"

namespace expr::platform {
namespace {

using testing::ymd;

// Parses compact yyyymmdd text with strptime_date, so table rows can stay plain strings.
Date d8(const char* text) { return strptime_date(utf8_to_text(text)); }

TEST(DateExpression, PreviousAndNextBusinessDay) {
  struct Row {
    const char* expression;
    const char* date;
    const char* code;
    const char* expected;
  };
  // Previous and next move strictly away from the given day to the closest business day, past
  // weekends and holidays. Saturday 8 June 2024 therefore goes to Monday the 10th, and both 6 and
  // 7 January go back to Friday the 5th.
  const std::vector<Row> rows = {
      {"previous bizday", "20240103", "BR", "20240102"},
      {"previous bizday", "20240101", "BR", "20231229"},  // into the previous year
      {"previous bizday", "20240106", "ANBIMA", "20240105"},
      {"previous bizday", "20240107", "ANBIMA", "20240105"},
      {"previous bizday", "20241121", "ANBIMA", "20241119"},  // 20 November
      {"previous bizday", "20241118", "BR", "20241114"},      // 15 November
      {"previous bizday", "20240501", "BR", "20240430"},
      {"next bizday", "20240314", "ANBIMA", "20240315"},
      {"next bizday", "20240101", "ANBIMA", "20240102"},
      {"next bizday", "20240608", "ANBIMA", "20240610"},
      {"next bizday", "20241025", "ANBIMA", "20241028"},
      {"next bizday", "20241119", "ANBIMA", "20241121"},
      {"next bizday", "20240209", "BR", "20240214"},  // Carnival
      {"next bizday", "20240529", "BR", "20240531"},  // Corpus Christi
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.expression) + " " + row.date);
    const Date d = d8(row.date);
    // Each row builds its own calendar because the rows switch between the BR and ANBIMA codes.
    const Calendar cal(native_holidays(), row.code);
    EXPECT_EQ(date_from_expression(row.expression, d.year(), d.month(), d.day(), cal), d8(row.expected));
  }
}

struct MonthRow {
  const char* expression;
  int year;
  int month;
  const char* expected;
};

// Both sides go through isoformat, so a mismatch is reported as two readable date strings.
void check_month_rows(const std::vector<MonthRow>& rows, const Calendar& cal) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expression + (" " + std::to_string(row.year) + "-" + std::to_string(row.month)));
    EXPECT_EQ(isoformat(date_from_expression(row.expression, row.year, row.month, cal)),
              isoformat(d8(row.expected)));
  }
}

// Nth bizday counts business days from the 1st. In November 2024 the 1st is day 1, the 4th–8th are
// days 2–6, the 11th–14th are days 7–10, the 18th–19th are 11–12, the 21st–22nd are 13–14, and the
// 25th is day 15. Nth day counts calendar days whatever the holidays. Ordinals may be words or
// numerals.
TEST(DateExpression, NthBusinessDayAndNthDayOfAMonth) {
  check_month_rows(
      {
          {"15th bizday", 2024, 11, "20241125"},  // 15 and 20 November skipped
          {"1st bizday", 2023, 1, "20230102"},
          {"first bizday", 2024, 11, "20241101"},
          {"second bizday", 2024, 11, "20241104"},
          {"third bizday", 2024, 11, "20241105"},
          {"7th bizday", 2024, 2, "20240209"},
          {"3rd bizday", 2025, 3, "20250307"},  // Carnival 3 and 4 March
          {"8th bizday", 2025, 3, "20250314"},
          {"4th bizday", 2026, 4, "20260407"},  // Good Friday 3 April
          {"10th bizday", 2023, 10, "20231016"},
          {"18th bizday", 2027, 10, "20271027"},
          {"12th bizday", 2023, 6, "20230619"},  // Corpus Christi 8 June
          {"16th bizday", 2026, 9, "20260923"},
          {"5th bizday", 2027, 5, "20270507"},
          {"21st bizday", 2025, 9, "20250929"},
          {"15th day", 2024, 11, "20241115"},  // a holiday, still day 15
          {"1st day", 2025, 2, "20250201"},
          {"30th day", 2023, 6, "20230630"},
      },
      Calendar(native_holidays(), "ANBIMA"));
}

TEST(DateExpression, BusinessDayAfterOrBeforeADayOfTheMonth) {
  struct Row {
    const char* position;
    const char* date;
    const char* after;
    const char* before;
  };
  // Both directions leave out the anchor day even when it is a business day: 15 May gives the 16th
  // and the 14th. The search may cross a year: third bizday after 31 December 2024 steps over 1
  // January to the 2nd, the 3rd and then the 6th of January 2025.
  const std::vector<Row> rows = {
      {"first", "20241119", "20241121", "20241118"},  {"second", "20231225", "20231227", "20231221"},
      {"second", "20240915", "20240917", "20240912"}, {"first", "20240515", "20240516", "20240514"},
      {"first", "20241111", "20241112", "20241108"},  {"second", "20240801", "20240805", "20240730"},
      {"second", "20240930", "20241002", "20240926"}, {"third", "20240229", "20240305", "20240226"},
      {"second", "20240315", "20240319", "20240313"}, {"third", "20241224", "20241230", "20241219"},
      {"third", "20241231", "20250106", "20241226"},  {"third", "20250101", "20250106", "20241227"},
      {"first", "20240501", "20240502", "20240430"},  {"second", "20240620", "20240624", "20240618"},
      {"third", "20241010", "20241015", "20241007"},  {"third", "20241212", "20241217", "20241209"},
      {"first", "20241121", "20241122", "20241119"},
  };
  const Calendar cal(native_holidays(), "ANBIMA");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.position) + " " + row.date);
    const Date d = d8(row.date);
    const std::string tail = std::to_string(d.day()) + "th day";  // "1th day", "2th day" too
    EXPECT_EQ(date_from_expression(std::string(row.position) + " bizday after " + tail, d.year(), d.month(), cal),
              d8(row.after));
    EXPECT_EQ(date_from_expression(std::string(row.position) + " bizday before " + tail, d.year(), d.month(), cal),
              d8(row.before));
  }
}

TEST(DateExpression, BusinessDayOnAWeekday) {
  struct Row {
    const char* direction;
    const char* position;
    const char* weekday;
    const char* date;
    const char* expected;
  };
  // Only business days on the named weekday are counted. Third Tue after 19 December 2024 counts
  // 24 December, 31 December and then 7 January 2025.
  const std::vector<Row> rows = {
      {"after", "first", "Wed", "20241119", "20241127"},  // 20 November passed over
      {"after", "first", "Wed", "20241114", "20241127"},
      {"after", "second", "Wed", "20241114", "20241204"},
      {"after", "third", "Wed", "20241114", "20241211"},
      {"after", "first", "Mon", "20241202", "20241202"},  // the day itself counts
      {"after", "second", "Mon", "20240909", "20240916"},
      {"after", "third", "Tue", "20241219", "20250107"},
      {"after", "first", "Fri", "20240503", "20240503"},
      {"after", "second", "Thu", "20240822", "20240829"},
      {"after", "third", "Thu", "20241121", "20241205"},
      {"before", "first", "Wed", "20241119", "20241113"},
      {"before", "third", "Wed", "20241114", "20241030"},
      {"before", "first", "Mon", "20241202", "20241125"},  // the day itself never counts
      {"before", "second", "Mon", "20240909", "20240826"},
      {"before", "third", "Mon", "20241202", "20241111"},
      {"before", "third", "Tue", "20241119", "20241029"},
      {"before", "third", "Wed", "20250102", "20241204"},
      {"before", "first", "Fri", "20240503", "20240426"},
      {"before", "third", "Thu", "20241121", "20241031"},
      {"before", "first", "wed", "20241125", "20241113"},  // any letter case
  };
  const Calendar cal(native_holidays(), "ANBIMA");
  for (const auto& row : rows) {
    const Date d = d8(row.date);
    // The weekday sits between the ordinal and bizday, as in first Wed bizday after 19th day.
    const std::string expression = std::string(row.position) + " " + row.weekday + " bizday " + row.direction + " " +
                                   std::to_string(d.day()) + "th day";
    SCOPED_TRACE(expression);
    EXPECT_EQ(date_from_expression(expression, d.year(), d.month(), cal), d8(row.expected));
  }
}

TEST(DateExpression, RefusesWhatItCannotResolve) {
  struct Row {
    const char* expression;
    int year;
    int month;
    ErrorKind kind;
  };
  // Malformed phrases, days the month lacks, and out-of-range months or years are Value errors,
  // and spacing must be exact. Counts that run past the last supported date are Overflow errors:
  // 3,000,000 business days is more than 8,000 years after 2024, so the result passes year 9999.
  const std::vector<Row> rows = {
      {"23rd bizday", 2024, 11, ErrorKind::Value},  // November 2024 has 19
      {"31st day", 2023, 6, ErrorKind::Value},
      {"0th day", 2023, 6, ErrorKind::Value},
      {"first Sat bizday after 1th day", 2024, 6, ErrorKind::Value},  // would never end
      {"first bizday after 31th day", 2024, 6, ErrorKind::Value},
      {"first bizday after 1st day", 2024, 6, ErrorKind::Value},  // the day is always "th"
      {"first  bizday", 2024, 6, ErrorKind::Value},
      {" first bizday", 2024, 6, ErrorKind::Value},
      {"first bizday ", 2024, 6, ErrorKind::Value},
      {"eleventh bizday", 2024, 6, ErrorKind::Value},
      {"1x bizday", 2024, 6, ErrorKind::Value},
      {"first bizday after 1th day extra", 2024, 6, ErrorKind::Value},
      {"next bizday", 2024, 6, ErrorKind::Value},  // needs the day form
      {"first bizday", 2024, 13, ErrorKind::Value},
      {"first bizday", 10000, 1, ErrorKind::Value},
      {"99999999999999999999th bizday after 1th day", 2024, 6, ErrorKind::Overflow},
      {"3000000th bizday after 1th day", 2024, 6, ErrorKind::Overflow},
      {"first bizday after 31th day", 9999, 12, ErrorKind::Overflow},
  };
  const Calendar cal(native_holidays(), "BR");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expression);
    try {
      date_from_expression(row.expression, row.year, row.month, cal);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), row.kind) << e.what();
    }
  }
  // The business day before 1 January of year 1 would fall before year 1, and a bare previous has
  // no bizday word, so both calls must throw.
  EXPECT_THROW(date_from_expression("previous bizday", 1, 1, 1, cal), Error);
  EXPECT_THROW(date_from_expression("previous", 2024, 1, 1, cal), Error);
}

TEST(DateExpression, ReadsLongTextsInLinearTime) {
  // A long text is refused at its seventh token or its first bad character,
  // without looking further.
  std::string text(1 << 20, '1');
  // An ordinal a million digits long, followed by th bizday, must be refused.
  EXPECT_THROW(date_from_expression(text + "th bizday", 2024, 1, Calendar()), Error);
  std::string blanks;
  for (int i = 0; i < 100000; ++i) blanks += "a ";
  // A text of one hundred thousand single-letter tokens.
  EXPECT_THROW(date_from_expression(blanks, 2024, 1, Calendar()), Error);
}

}  // namespace
}  // namespace expr::platform
