#pragma once

#include <optional>
#include <string>

#include "common/limits.hpp"
#include "common/text.hpp"
#include "platform/date.hpp"

// Text forms of dates as Python writes and reads them. Formats and data are
// Text (code points), since Python's formats are str and literal characters
// of any script pass through; the directive rules are Python's own (not the
// C library's), implemented here, and nothing goes through a fixed buffer.
// Digits, names and letter case are read in ASCII, the C locale's.
namespace expr::platform {

// The compact forms of the date settings: "20250704", "20250704 12:30:00".
inline constexpr char32_t kDefaultDateFormat[] = U"%Y%m%d";
inline constexpr char32_t kDefaultTimeFormat[] = U"%H:%M:%S";
inline constexpr char32_t kDefaultDateTimeFormat[] = U"%Y%m%d %H:%M:%S";
inline constexpr std::size_t kDefaultDateFormatLen = 8;
inline constexpr std::size_t kDefaultDateTimeFormatLen = 17;

// Python's strftime, C locale. Python's own directives (%f, %z, %:z, %Z)
// and the C library's (%a ... %Y, %e, %k, %s, the flags - _ 0 ^ #, a width
// up to kMaxStrftimeWidth). %Y and %G always have four digits, as Python
// writes them on every platform. A date has no time of day and no zone:
// %H is "00", %z and %Z are empty; a date-time is in UTC ("+0000", "UTC").
using limits::kMaxStrftimeWidth;
Text strftime(const Date& date, TextView format);
Text strftime(const DateTime& date_time, TextView format);

// Python's datetime.strptime, with its errors: "time data '...' does not
// match format '...'", "unconverted data remains: ...", "'q' is a bad
// directive in format '...'", "stray % in format '...'", and the field
// errors of date(). A %z offset is applied: the result is the same moment
// in UTC. Matching backtracks as Python's regular expression does, with
// failed states remembered, so that the time is linear in the text for
// each format item.
DateTime strptime(TextView data, TextView format);
// "%Y%m%d" over eight ASCII digits whose month and day read as two digits
// (the split the format's own matcher finds first), read without the general
// matcher; nullopt where only strptime can say. Inline: columns of dates
// are read this way.
inline std::optional<Date> compact_date(TextView data) {
  if (data.size() != 8) return std::nullopt;
  int digits[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (data[i] < U'0' || data[i] > U'9') return std::nullopt;
    digits[i] = static_cast<int>(data[i] - U'0');
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const int month = digits[4] * 10 + digits[5];
  const int day = digits[6] * 10 + digits[7];
  if (year < kMinYear || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return Date::from_valid_fields(year, month, day);
}
// The compact forms: exactly "%Y%m%d" and "%Y%m%d %H:%M:%S" read by strptime.
Date strptime_date(TextView data);
DateTime strptime_date_time(TextView data);
// True for texts of the compact date or date-time form that read as a date.
bool is_string_date(TextView text);

// Python 3.11+ date.fromisoformat / datetime.fromisoformat: "2023-06-30",
// "20230630", "2023-W26-5"; a date-time adds any one separator character and
// "HH[:MM[:SS[.ffffff]]]" (or the basic form) with an optional "Z" or
// "+HH[:MM[:SS[.ffffff]]]" offset, which is applied (the result is UTC).
// Errors: "Invalid isoformat string: '...'" and the field errors of date().
Date date_fromisoformat(TextView text);
DateTime date_time_fromisoformat(TextView text);

// "2023-06-30"; "2023-06-30T12:30:45+00:00" (with ".ffffff" when the
// microseconds are not zero).
std::string isoformat(const Date& date);
std::string isoformat(const DateTime& date_time);
// "20230630"; "20230630 12:30:45".
std::string compact(const Date& date);
std::string compact(const DateTime& date_time);
// The digits of year, month and day ("20230630"), with `separator` between
// them unless it is NUL ("2023-06-30"), written to `out` (room for
// kMaxDateDigits); returns how many were written.
inline constexpr std::size_t kMaxDateDigits = 10;
std::size_t write_date_digits(const Date& date, char separator, char* out);

// Python's repr() of a str, for messages that quote caller text.
std::string python_repr(TextView text);

}  // namespace expr::platform
