/*
 * Tests the text date layer against Python's datetime: strptime parsing, strftime formatting,
 * reading and writing ISO 8601, the compact yyyymmdd forms, and repr-style quoting. Most tests are
 * tables that pair an input with the exact text Python gives, including Python's error messages.
 * Parsed results become UTC isoformat text, and a caught error becomes "!" followed by its
 * message, so one expected string covers both success and failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {
namespace {

// Converters between UTF-8 literals and Text, used so table rows can stay plain strings.
Text t(const char* utf8) { return utf8_to_text(utf8); }
std::string s(const Text& text) { return text_to_utf8(text); }

// Python's result as naive UTC isoformat, or "!" and the error text.
std::string parsed(const char* data, const char* format) {
  try {
    const DateTime dt = strptime(t(data), t(format));
    std::string iso = isoformat(dt);
    return iso.substr(0, iso.size() - 6);  // without "+00:00"
  } catch (const Error& e) {
    return std::string("!") + e.what();
  }
}

TEST(Strptime, ReadsAsPythonReads) {
  // Expected values are Python's datetime.strptime (3.11), converted to UTC.
  struct Row {
    const char* data;
    const char* format;
    const char* expected;
  };
  // A space in the format accepts a run of blanks, but blanks are refused where the format has
  // none, as in "2023 06" with %Y%m or "  5" with %d. Offsets are subtracted to reach UTC:
  // midnight at +0130 is 22:30 the day before. Day 366 of 2023 rolls over to 1 January 2024. 29
  // February with no year fails because the default year is 1900, which is not a leap year.
  const std::vector<Row> rows = {
      {"20230704", "%Y%m%d", "2023-07-04T00:00:00"},
      {"20240521 14:54:23", "%Y%m%d %H:%M:%S", "2024-05-21T14:54:23"},
      {"2023/06/30 12:30:45", "%Y/%m/%d %H:%M:%S", "2023-06-30T12:30:45"},
      {"20231515", "%Y%m%d", "!unconverted data remains: 15"},
      {"2023115", "%Y%m%d", "2023-11-05T00:00:00"},  // backtracks as the regex does
      {"Invalid", "%Y-%m-%d", "!time data 'Invalid' does not match format '%Y-%m-%d'"},
      {"it's", "%Y", "!time data \"it's\" does not match format '%Y'"},
      {"2023  06", "%Y %m", "2023-06-01T00:00:00"},
      {"2023 06", "%Y%m", "!time data '2023 06' does not match format '%Y%m'"},
      {"Jun 2023", "%b %Y", "2023-06-01T00:00:00"},
      {"JUNE 30 23", "%B %d %y", "2023-06-30T00:00:00"},
      {"friday 30/06/69", "%A %d/%m/%y", "1969-06-30T00:00:00"},
      {"12 pm", "%I %p", "1900-01-01T12:00:00"},
      {"12 AM", "%I %p", "1900-01-01T00:00:00"},
      {"3pm", "%I%p", "1900-01-01T15:00:00"},
      {"2023", "%q", "!'q' is a bad directive in format '%q'"},
      {"2023", "%", "!stray % in format '%'"},
      {"2023 x", "%Y %", "!stray % in format '%Y %'"},
      {"2023-06-30 +0130", "%Y-%m-%d %z", "2023-06-29T22:30:00"},
      {"2023-06-30T12:00:00Z", "%Y-%m-%dT%H:%M:%S%z", "2023-06-30T12:00:00"},
      {"2023-06-30 -01:30:15.5", "%Y-%m-%d %z", "2023-06-30T01:30:15.500000"},
      {"2023 +0160", "%Y %z", "!time data '2023 +0160' does not match format '%Y %z'"},
      {"366 2023", "%j %Y", "2024-01-01T00:00:00"},
      {"2023-02-29", "%Y-%m-%d", "!day is out of range for month"},
      {"02-29", "%m-%d", "!day is out of range for month"},
      {"12:30:45.5", "%H:%M:%S.%f", "1900-01-01T12:30:45.500000"},
      {"2023 26 5", "%Y %U %w", "2023-06-30T00:00:00"},
      {"2023 26 5", "%Y %W %u", "2023-06-30T00:00:00"},
      {"2023 26 5", "%G %V %u", "2023-06-30T00:00:00"},
      {"2023 26", "%G %V",
       "!ISO year directive '%G' must be used with the ISO week directive '%V' and a weekday directive "
       "('%A', '%a', '%w', or '%u')."},
      {"Fri Jun 30 12:30:45 2023", "%c", "2023-06-30T12:30:45"},
      {"06/30/23", "%x", "2023-06-30T00:00:00"},
      {"100%", "%d%%", "!time data '100%' does not match format '%d%%'"},
      {"2023-06-30", "%Y-%m-%d\n", "!time data '2023-06-30' does not match format '%Y-%m-%d\\n'"},
      {"0000", "%Y", "!year 0 is out of range"},
      {"2023 1 2", "%Y %m %d", "2023-01-02T00:00:00"},
      {"  5", "%d", "!time data '  5' does not match format '%d'"},
      {"2023-06-30 1:2:3", "%Y-%m-%d %H:%M:%S", "2023-06-30T01:02:03"},
      {"30 UTC", "%d %Z", "1900-01-30T00:00:00"},
      {"día 30", "día %d", "1900-01-30T00:00:00"},
  };
  // 2023, week 26, weekday 5 is 30 June under Sunday-based, Monday-based and ISO week numbering
  // alike, while %G and %V with no weekday directive are refused.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.data) + " | " + row.format);
    EXPECT_EQ(parsed(row.data, row.format), row.expected);
  }
}

TEST(Strptime, CompactFormsAndDateTexts) {
  EXPECT_EQ(strptime_date(U"20230704"), Date(2023, 7, 4));
  EXPECT_EQ(strptime_date_time(U"20240521 14:54:23"), DateTime(2024, 5, 21, 14, 54, 23));
  EXPECT_THROW(strptime_date(U"20231515"), Error);
  // A string date is eight digits, optionally followed by a space and a time. The rows expect
  // decimals, dashes, a bad month, empty text and leading blanks each to be refused.
  for (const char* text : {"20230701", "20230630 12:30:45"}) EXPECT_TRUE(is_string_date(t(text))) << text;
  for (const char* text : {"20230701.0", "Any", "", "2023-07-04", "20231515", " 20230701"}) {
    EXPECT_FALSE(is_string_date(t(text))) << text;
  }
}

TEST(Strptime, LongTextsAndFormatsAreReadWithoutRecursion) {
  // A format of many items and a text that fails only at its very end: the
  // search keeps its own stack, so length cannot exhaust the call stack.
  Text format, data;
  // Each format item "a " meets "a  " in the data, so every step matches until %Y finds nothing.
  // Only the opening words of the message are compared, because the message quotes the whole text.
  for (int i = 0; i < 200000; ++i) {
    format += U"a ";
    data += U"a  ";
  }
  EXPECT_EQ(parsed(text_to_utf8(data).c_str(), text_to_utf8(format + U"%Y").c_str()).substr(0, 11), "!time data ");
  // Using the same directive twice is refused with Python's named-group message.
  EXPECT_EQ(parsed("2023 2023", "%Y %Y"), "!redefinition of group name 'Y' in format '%Y %Y'");
}

TEST(Strftime, WritesAsPythonWrites) {
  // Python's strftime on a UTC date-time, a date and another UTC date-time.
  const DateTime a(2023, 6, 30, 12, 30, 45, 123);
  const Date b(2023, 6, 30);
  const DateTime c(2024, 1, 1, 0, 5, 9);
  struct Row {
    const char* format;
    const char* a;
    const char* b;
    const char* c;
  };
  // 1 January 2024 is a Monday, so the Monday-based %W already reads 01 while the Sunday-based %U
  // is 00. Unknown directives such as %q and a trailing % are copied through unchanged instead of
  // being refused. The flags -, _, ^ and # drop padding, pad with spaces, and upper-case; a
  // numeric width pads text with spaces and a leading 0 pads with zeros.
  const std::vector<Row> rows = {
      {"%Y%m%d %H:%M:%S", "20230630 12:30:45", "20230630 00:00:00", "20240101 00:05:09"},
      {"%a %A %b %B %p %I %j", "Fri Friday Jun June PM 12 181", "Fri Friday Jun June AM 12 181",
       "Mon Monday Jan January AM 12 001"},
      {"%U %W %w %u %y %C %e %G %V %g", "26 26 5 5 23 20 30 2023 26 23", "26 26 5 5 23 20 30 2023 26 23",
       "00 01 1 1 24 20  1 2024 01 24"},
      {"%f|%%|%n|%t", "000123|%|\n|\t", "000000|%|\n|\t", "000000|%|\n|\t"},
      {"%c|%x|%X|%D|%F|%T|%R|%r", "Fri Jun 30 12:30:45 2023|06/30/23|12:30:45|06/30/23|2023-06-30|12:30:45|12:30|12:30:45 PM",
       "Fri Jun 30 00:00:00 2023|06/30/23|00:00:00|06/30/23|2023-06-30|00:00:00|00:00|12:00:00 AM",
       "Mon Jan  1 00:05:09 2024|01/01/24|00:05:09|01/01/24|2024-01-01|00:05:09|00:05|12:05:09 AM"},
      {"%-d|%_m|%^a|%#B|%10A|%05d|%-j", "30| 6|FRI|JUNE|    Friday|00030|181", "30| 6|FRI|JUNE|    Friday|00030|181",
       "1| 1|MON|JANUARY|    Monday|00001|1"},
      {"día %d ✓", "día 30 ✓", "día 30 ✓", "día 01 ✓"},
      {"%q|%", "%q|%", "%q|%", "%q|%"},
      {"%z|%Z|%:z", "+0000|UTC|+00:00", "||", "+0000|UTC|+00:00"},
      {"%k|%l|%P|%h|%s", "12|12|pm|Jun|1688128245", " 0|12|am|Jun|1688083200", " 0|12|am|Jan|1704067509"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(s(strftime(a, t(row.format))), row.a);
    EXPECT_EQ(s(strftime(b, t(row.format))), row.b);
    EXPECT_EQ(s(strftime(c, t(row.format))), row.c);
  }
}

TEST(Strftime, WeekNumbersAtYearEnds) {
  struct Row {
    Date date;
    const char* expected;  // Python's "%G-%V %U %W" (years padded to four digits)
  };
  // ISO week-years differ from calendar years near their edges: 1 January 2021 belongs to week 53
  // of 2020, and 30 December 2024 to week 1 of 2025.
  const std::vector<Row> rows = {
      {Date(2021, 1, 1), "2020-53 00 00"}, {Date(2024, 12, 30), "2025-01 52 53"},
      {Date(2027, 1, 3), "2026-53 01 00"}, {Date(2026, 12, 31), "2026-53 52 52"},
      {Date(1, 1, 1), "0001-01 00 01"},    {Date(9999, 12, 31), "9999-52 52 52"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(s(strftime(row.date, U"%G-%V %U %W")), row.expected);
  }
}

TEST(Strftime, PadsEarlyYearsAndBoundsWidths) {
  // Years before 1000 are zero-padded to four digits in %Y, %G, %F and compact.
  EXPECT_EQ(s(strftime(Date(5, 3, 4), U"%Y%m%d|%G|%F")), "00050304|0005|0005-03-04");
  EXPECT_EQ(compact(Date(1, 1, 1)), "00010101");
  // A width of 1024 produces exactly 1024 characters, but an eleven-digit width must throw.
  EXPECT_EQ(s(strftime(Date(2023, 1, 1), U"%1024d")).size(), 1024u);
  EXPECT_THROW(strftime(Date(2023, 1, 1), U"%99999999999d"), Error);
}

TEST(IsoFormat, ReadsPythonsForms) {
  struct Row {
    const char* text;
    const char* expected;  // isoformat of the UTC result, or "!" and the error
  };
  // Fractions longer than six digits are cut to microseconds, a comma may stand for the dot, any
  // single character may separate date and time, and offsets are subtracted, so 12:30:45 at +0130
  // becomes 11:00:45. Partial dates and unpadded fields are refused.
  const std::vector<Row> rows = {
      {"2023-06-30T12:30:45", "2023-06-30T12:30:45+00:00"},
      {"2023-06-30 12:30:45.1", "2023-06-30T12:30:45.100000+00:00"},
      {"2023-06-30T12:30:45.1234567", "2023-06-30T12:30:45.123456+00:00"},
      {"20230630T123045", "2023-06-30T12:30:45+00:00"},
      {"2023-06-30T12", "2023-06-30T12:00:00+00:00"},
      {"2023-06-30T1230", "2023-06-30T12:30:00+00:00"},
      {"2023-06-30T00:00", "2023-06-30T00:00:00+00:00"},
      {"2023-W26-5", "2023-06-30T00:00:00+00:00"},
      {"2023-06-30T12:30:45Z", "2023-06-30T12:30:45+00:00"},
      {"2023-06-30T12:30:45+0130", "2023-06-30T11:00:45+00:00"},
      {"2023-06-30T12:30:45,5", "2023-06-30T12:30:45.500000+00:00"},
      {"2023-06-30x12:30", "2023-06-30T12:30:00+00:00"},
      {"2023-06-30", "2023-06-30T00:00:00+00:00"},
      {"00010101", "0001-01-01T00:00:00+00:00"},
      {"2023-06-30T24:00:00", "!hour must be in 0..23"},
      {"2023-06-31", "!day is out of range for month"},
      {"Invalid", "!Invalid isoformat string: 'Invalid'"},
      {"2023-06", "!Invalid isoformat string: '2023-06'"},
      {"2023-6-30", "!Invalid isoformat string: '2023-6-30'"},
      {"2023-06-30T12:3", "!Invalid isoformat string: '2023-06-30T12:3'"},
      {"2023-06-30T12:30:45+", "!Invalid isoformat string: '2023-06-30T12:30:45+'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string got;
    try {
      got = isoformat(date_time_fromisoformat(t(row.text)));
    } catch (const Error& e) {
      got = std::string("!") + e.what();
    }
    EXPECT_EQ(got, row.expected);
  }
  // 2023W265 is the Friday of ISO week 26. With no weekday the result is that week's Monday, 26
  // June. date_fromisoformat refuses any time part.
  EXPECT_EQ(date_fromisoformat(U"2023W265"), Date(2023, 6, 30));
  EXPECT_EQ(date_fromisoformat(U"2023-W26"), Date(2023, 6, 26));
  EXPECT_EQ(date_fromisoformat(U"00010101"), Date(1, 1, 1));
  EXPECT_THROW(date_fromisoformat(U"2023-06-30T00:00:00"), Error);
}

TEST(IsoFormat, WritesDatesAndUtcDateTimes) {
  EXPECT_EQ(isoformat(Date(2023, 6, 30)), "2023-06-30");
  // A DateTime is written with +00:00, and a nonzero microsecond adds six fraction digits.
  EXPECT_EQ(isoformat(DateTime(2023, 6, 30, 12, 30, 45)), "2023-06-30T12:30:45+00:00");
  EXPECT_EQ(isoformat(DateTime(2023, 6, 30, 12, 30, 45, 7)), "2023-06-30T12:30:45.000007+00:00");
  EXPECT_EQ(compact(DateTime(2025, 7, 4, 12, 30)), "20250704 12:30:00");
}

TEST(PythonRepr, QuotesAsPythonDoes) {
  // Single quotes are the default. Text with a single quote and no double quote switches to double
  // quotes; when both are present, the single quote is escaped. Tab, backslash and control
  // characters are escaped, é is kept, and the no-break space is written as \xa0.
  EXPECT_EQ(python_repr(U"abc"), "'abc'");
  EXPECT_EQ(python_repr(U"it's"), "\"it's\"");
  EXPECT_EQ(python_repr(U"'\""), "'\\'\"'");
  EXPECT_EQ(python_repr(U"a\tb\\\x01\u00e9\u00a0"), "'a\\tb\\\\\\x01\u00e9\\xa0'");
}

}  // namespace
}  // namespace expr::platform
