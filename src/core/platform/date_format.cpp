/*
 * Turns dates and date-times into text and reads them back. Both strftime overloads build one
 * Fields record and hand it to format_fields, which parses each "%" conversion, expands the
 * composite ones by formatting their own pattern recursively, renders the others through convert,
 * then applies case flags and width padding. isoformat and compact write fixed layouts through
 * padded and write_date_digits. The ISO readers parse the date with read_iso_date, then the time
 * and any offset with read_iso_time, and shift the result to UTC. Every reading error is an Error
 * of kind Value, and python_repr quotes the input in those messages.
 */
#include "platform/date_format.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "common/error.hpp"

namespace expr::platform {
namespace {

// Indexed by weekday() (0 is Monday) for %a, and by month() - 1 for %b and %h.
constexpr std::array<const char*, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields strftime reads; a Date is a date-time at midnight without zone.
struct Fields {
  // A Date is formatted with time_of_day 0 and has_zone false, so %H reads "00" and %z and %Z come
  // out empty.
  Date date;
  std::int64_t time_of_day;  // microseconds
  // Floored, so a moment just before the epoch gives -1 rather than 0.
  std::int64_t epoch_seconds;
  bool has_zone;
};

// Pads the digits of the magnitude and only then adds the sign, so the width counts digits alone:
// padded(-5, 3, '0') is "-005".
std::string padded(std::int64_t value, int width, char pad) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), pad);
  return value < 0 ? "-" + digits : digits;
}

// ISO 8601 week-numbering year and week.
std::pair<int, int> iso_week(const Date& date) {
  const int year = date.year();
  const auto week1_monday = [](int y) {
    // January 4 always lies in ISO week 1, so the Monday on or before it starts that week.
    const Date jan4(y, 1, 4);
    return jan4.days_since_epoch() - jan4.weekday();
  };
  const std::int64_t d = date.days_since_epoch();
  int iso_year = year;
  // A day on or after the next year's week-1 Monday belongs to that year. For 2024-12-30,
  // 2025-01-04 is a Saturday (weekday 5), so week 1 of 2025 starts 2024-12-30 and the result is
  // (2025, 1).
  if (year < kMaxYear && d >= week1_monday(year + 1)) iso_year = year + 1;
  else if (year > kMinYear && d < week1_monday(year)) iso_year = year - 1;
  // Year 1's first ISO week starts on 0001-01-01 itself, a Monday.
  const std::int64_t start = week1_monday(iso_year);
  return {iso_year, static_cast<int>((d - start) / 7 + 1)};
}

// Widens each char to one code point, which keeps the text intact only when it is ASCII.
void append_utf8(Text& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

// One conversion of the C library's strftime in the C locale. `flag` is one
// of - _ 0 ^ # or 0; `width` is -1 when none was given.
std::optional<std::string> convert(char32_t c, const Fields& f, char32_t flag, int width, bool colon) {
  const Date& d = f.date;
  const int hour = static_cast<int>(f.time_of_day / DateTime::kMicrosPerHour);
  const int minute = static_cast<int>(f.time_of_day / DateTime::kMicrosPerMinute % 60);
  const int second = static_cast<int>(f.time_of_day / DateTime::kMicrosPerSecond % 60);
  const int micro = static_cast<int>(f.time_of_day % DateTime::kMicrosPerSecond);
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  // Renumbers the weekday from Sunday: Sunday 0, Monday 1 through Saturday 6, as %w and %U need.
  const int sunday_based = (d.weekday() + 1) % 7;
  const int yday = d.day_of_year() - 1;

  // Numbers: the default padding, then the flag's, then the width.
  const auto number = [&](std::int64_t value, int default_width, char default_pad) {
    char pad = default_pad;
    int w = default_width;
    if (flag == U'-') w = 0;
    else if (flag == U'_') pad = ' ';
    else if (flag == U'0') pad = '0';
    if (width >= 0) w = width;
    return padded(value, w, pad);
  };
  // Only %:z accepts the colon. Any other conversion with a colon is copied unchanged.
  if (colon && c != U'z') return std::nullopt;
  switch (c) {
    case U'a': return std::string(kShortDays[d.weekday()]);
    case U'A': return std::string(d.day_name());
    case U'b':
    case U'h': return std::string(kShortMonths[d.month() - 1]);
    case U'B': return std::string(d.month_name());
    case U'C': return number(d.year() / 100, 2, '0');
    case U'd': return number(d.day(), 2, '0');
    case U'e': return number(d.day(), 2, ' ');
    // Always six digits: the flag and width do not apply.
    case U'f': return padded(micro, 6, '0');
    case U'G': return number(iso_week(d).first, 4, '0');
    case U'g': return number(iso_week(d).first % 100, 2, '0');
    case U'H': return number(hour, 2, '0');
    case U'I': return number(hour12, 2, '0');
    case U'j': return number(yday + 1, 3, '0');
    case U'k': return number(hour, 2, ' ');
    case U'l': return number(hour12, 2, ' ');
    case U'm': return number(d.month(), 2, '0');
    case U'M': return number(minute, 2, '0');
    case U'n': return std::string("\n");
    case U'p': return std::string(hour < 12 ? "AM" : "PM");
    case U'P': return std::string(hour < 12 ? "am" : "pm");
    // Not padded. Because the text starts with a digit, format_fields pads it no further.
    case U's': return std::to_string(f.epoch_seconds);
    case U'S': return number(second, 2, '0');
    case U't': return std::string("\t");
    case U'u': return number(d.weekday() + 1, 1, '0');
    // Counts the weeks that start on a Sunday, with the days before the first Sunday in week 00.
    // If January 1 is a Sunday, (0 + 7 - 0) / 7 gives week 01; if it is a Monday, (0 + 7 - 1) / 7
    // gives 00.
    case U'U': return number((yday + 7 - sunday_based) / 7, 2, '0');
    case U'V': return number(iso_week(d).second, 2, '0');
    case U'w': return number(sunday_based, 1, '0');
    // The same count as %U, with weeks starting on Monday.
    case U'W': return number((yday + 7 - d.weekday()) / 7, 2, '0');
    case U'y': return number(d.year() % 100, 2, '0');
    case U'Y': return number(d.year(), 4, '0');
    case U'z': return f.has_zone ? std::string(colon ? "+00:00" : "+0000") : std::string();
    case U'Z': return f.has_zone ? std::string("UTC") : std::string();
    case U'%': return std::string("%");
    default: return std::nullopt;
  }
}

// Composite conversions of the C locale.
std::u32string_view composite(char32_t c) {
  switch (c) {
    case U'c': return U"%a %b %e %H:%M:%S %Y";
    case U'D':
    case U'x': return U"%m/%d/%y";
    case U'F': return U"%Y-%m-%d";
    case U'r': return U"%I:%M:%S %p";
    case U'R': return U"%H:%M";
    case U'T':
    case U'X': return U"%H:%M:%S";
    default: return {};
  }
}

// The '^' flag upper-cases any result. The '#' flag upper-cases the names (%a %A %b %B %h) and
// lower-cases %p and %Z, so %#p at 09:00 gives "am".
void apply_case(std::string& s, char32_t flag, char32_t c) {
  if (flag == U'^' || (flag == U'#' && std::u32string_view(U"aAbBh").find(c) != std::u32string_view::npos)) {
    for (auto& ch : s) if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  } else if (flag == U'#' && (c == U'p' || c == U'Z')) {
    for (auto& ch : s) if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
}

// Each conversion reads as "%", an optional flag, optional width digits, an optional E or O, an
// optional colon, then the conversion character.
Text format_fields(const Fields& f, TextView format) {
  Text out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != U'%') {
      out.push_back(format[i]);
      continue;
    }
    const std::size_t start = i;
    char32_t flag = 0;
    int width = -1;
    std::size_t j = i + 1;
    if (j < format.size() && std::u32string_view(U"-_0^#").find(format[j]) != std::u32string_view::npos) {
      flag = format[j++];
    }
    while (j < format.size() && format[j] >= U'0' && format[j] <= U'9') {
      // The limit is checked after each digit, so a long run of digits raises before the int can
      // overflow.
      width = (width < 0 ? 0 : width) * 10 + static_cast<int>(format[j++] - U'0');
      if (width > kMaxStrftimeWidth) {
        throw Error(ErrorKind::Value, "strftime width must be at most " + std::to_string(kMaxStrftimeWidth));
      }
    }
    // The E and O modifiers of the C locale change nothing.
    if (j < format.size() && (format[j] == U'E' || format[j] == U'O')) ++j;
    const bool colon = j < format.size() && format[j] == U':';
    if (colon) ++j;
    // For example "abc%-" ends with "%-" copied as it stands.
    if (j >= format.size()) {
      // A trailing lone "%" (or unfinished conversion) is written as it stands.
      out.append(format.substr(start));
      break;
    }
    const char32_t c = format[j];
    // The inner pattern is formatted with no flag, so '^' or '_' does not reach its parts. The
    // outer width only pads the whole expansion, with zeros under '0' and spaces otherwise.
    if (const auto inner = composite(c); !inner.empty() && !colon) {
      Text expanded = format_fields(f, inner);
      if (width > static_cast<int>(expanded.size())) {
        expanded.insert(0, width - expanded.size(), flag == U'0' ? U'0' : U' ');
      }
      out += expanded;
    } else if (auto text = convert(c, f, flag, width, colon)) {
      apply_case(*text, flag, c);
      // Numeric results were already padded by number(), so only text results, such as %10A, are
      // padded here.
      const bool numeric = !text->empty() && ((*text)[0] >= '0' && (*text)[0] <= '9');
      if (!numeric && width > static_cast<int>(text->size())) {
        text->insert(0, width - text->size(), flag == U'0' ? '0' : ' ');
      }
      append_utf8(out, *text);
    } else {
      // Unknown conversions are copied, as the C library does.
      out.append(format.substr(start, j - start + 1));
    }
    // The loop's ++i then moves past the conversion character.
    i = j;
  }
  return out;
}

// Rounds toward negative infinity: floor_div(-1500000, 1000000) is -1 minus 1, so -2, where plain
// division gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Text strftime(const Date& date, TextView format) {
  // A Date counts as midnight UTC, so its %s is the day count times 86400.
  return format_fields({date, 0, date.days_since_epoch() * 86400, false}, format);
}

Text strftime(const DateTime& dt, TextView format) {
  return format_fields(
      {dt.date(), dt.time_of_day(), floor_div(dt.micros_since_epoch(), DateTime::kMicrosPerSecond), true},
      format);
}

namespace {

std::string date_digits(const Date& date, char separator) {
  // write_date_digits writes no terminating NUL, so the string is built from the length it
  // returns.
  char out[kMaxDateDigits];
  return std::string(out, write_date_digits(date, separator, out));
}

}  // namespace

// Years 1 to 9999 always give four digits, so the result is always 8 characters, or 10 with a
// separator.
std::size_t write_date_digits(const Date& date, char separator, char* out) {
  const std::chrono::year_month_day ymd = date.ymd();
  const int year = static_cast<int>(ymd.year());
  const auto month = static_cast<unsigned>(ymd.month());
  const auto day = static_cast<unsigned>(ymd.day());
  std::size_t n = 0;
  out[n++] = static_cast<char>('0' + year / 1000);
  out[n++] = static_cast<char>('0' + year / 100 % 10);
  out[n++] = static_cast<char>('0' + year / 10 % 10);
  out[n++] = static_cast<char>('0' + year % 10);
  if (separator != '\0') out[n++] = separator;
  out[n++] = static_cast<char>('0' + month / 10);
  out[n++] = static_cast<char>('0' + month % 10);
  if (separator != '\0') out[n++] = separator;
  out[n++] = static_cast<char>('0' + day / 10);
  out[n++] = static_cast<char>('0' + day % 10);
  return n;
}

std::string isoformat(const Date& date) { return date_digits(date, '-'); }

std::string isoformat(const DateTime& dt) {
  std::string out = isoformat(dt.date());
  out += 'T';
  out += padded(dt.hour(), 2, '0');
  out += ':';
  out += padded(dt.minute(), 2, '0');
  out += ':';
  out += padded(dt.second(), 2, '0');
  // The fraction is left out when the microseconds are zero, and the offset is always "+00:00".
  if (dt.microsecond() != 0) {
    out += '.';
    out += padded(dt.microsecond(), 6, '0');
  }
  out += "+00:00";
  return out;
}

std::string compact(const Date& date) { return date_digits(date, '\0'); }

std::string compact(const DateTime& dt) {
  // The time has no fraction, even when the microseconds are not zero.
  return compact(dt.date()) + " " + padded(dt.hour(), 2, '0') + ":" + padded(dt.minute(), 2, '0') + ":" +
         padded(dt.second(), 2, '0');
}

// --- ISO 8601 reading ---------------------------------------------------------

namespace {

[[noreturn]] void invalid_iso(TextView text) {
  throw Error(ErrorKind::Value, "Invalid isoformat string: " + python_repr(text));
}

// Returns false, and does not read past the end, when fewer than `n` characters remain from `pos`.
bool digits(TextView s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (s[pos + k] < U'0' || s[pos + k] > U'9') return false;
  }
  return true;
}

// Does no checks of its own, so callers call digits() on the same span first.
int number_at(TextView s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) v = v * 10 + static_cast<int>(s[pos + k] - U'0');
  return v;
}

// Reads the date at the start of `s`; returns it and its length.
std::pair<Date, std::size_t> read_iso_date(TextView s, TextView whole) {
  // Seven characters is the shortest accepted form, the basic week date "2023W26". That minimum
  // also makes s[4] a valid index.
  if (!digits(s, 0, 4) || s.size() < 7) invalid_iso(whole);
  const int year = number_at(s, 0, 4);
  const bool extended = s[4] == U'-';
  std::size_t p = extended ? 5 : 4;
  if (p < s.size() && s[p] == U'W') {
    ++p;
    if (!digits(s, p, 2)) invalid_iso(whole);
    const int week = number_at(s, p, 2);
    p += 2;
    // With no weekday digit the week date means Monday: "2023W26" reads as Monday of week 26 and
    // has length 7.
    int weekday = 1;
    if (p < s.size() && ((extended && s[p] == U'-' && digits(s, p + 1, 1)) || (!extended && digits(s, p, 1)))) {
      if (extended) ++p;
      weekday = number_at(s, p, 1);
      ++p;
    }
    // Four digits can only give year 0 as the low end here; calendar dates get their year check
    // from the Date constructor instead.
    if (year < kMinYear) throw Error(ErrorKind::Value, "Year is out of range: " + std::to_string(year));
    if (week < 1 || week > Date::iso_weeks_in_year(year)) {
      throw Error(ErrorKind::Value, "Invalid week: " + std::to_string(week));
    }
    if (weekday < 1 || weekday > 7) throw Error(ErrorKind::Value, "Invalid weekday: " + std::to_string(weekday));
    return {Date::from_iso_calendar(year, week, weekday), p};
  }
  if (extended) {
    // The extended calendar form needs all ten characters "YYYY-MM-DD".
    if (!digits(s, 5, 2) || s.size() < 10 || s[7] != U'-' || !digits(s, 8, 2)) invalid_iso(whole);
    return {Date(year, number_at(s, 5, 2), number_at(s, 8, 2)), 10};
  }
  if (!digits(s, 4, 4)) invalid_iso(whole);
  return {Date(year, number_at(s, 4, 2), number_at(s, 6, 2)), 8};
}

// "HH[:MM[:SS[.f+]]]" or "HH[MM[SS[.f+]]]" from `pos` up to `end`; returns
// microseconds since midnight.
std::int64_t read_iso_time(TextView s, std::size_t pos, std::size_t end, TextView whole) {
  std::array<int, 3> parts = {0, 0, 0};
  // Empty until the first separator is seen; after that every separator must match it, so
  // "12:3045" fails.
  std::optional<bool> colons;
  std::size_t p = pos;
  int micros = 0;
  for (int k = 0; k < 3; ++k) {
    // The check against `end` keeps a part from running into an offset sign that follows it.
    if (!digits(s, p, 2) || p + 2 > end) invalid_iso(whole);
    parts[k] = number_at(s, p, 2);
    p += 2;
    if (p == end) break;
    // A fraction may follow only the seconds. After the seconds nothing else may follow, and a '.'
    // after the hours or minutes is invalid.
    if (k == 2 || s[p] == U'.' || s[p] == U',') {
      if (k != 2 || (s[p] != U'.' && s[p] != U',')) invalid_iso(whole);
      ++p;
      const std::size_t first = p;
      while (p < end && s[p] >= U'0' && s[p] <= U'9') ++p;
      if (p == first || p != end) invalid_iso(whole);
      // Digits past the sixth are dropped, as Python does.
      for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (first + i < p ? static_cast<int>(s[first + i] - U'0') : 0);
      break;
    }
    const bool colon = s[p] == U':';
    if (colons && *colons != colon) invalid_iso(whole);
    colons = colon;
    if (colon) ++p;
  }
  // The ranges are checked after the parse, so a well-formed "24:00" raises the hour error rather
  // than "Invalid isoformat string".
  if (parts[0] > 23) throw Error(ErrorKind::Value, "hour must be in 0..23");
  if (parts[1] > 59) throw Error(ErrorKind::Value, "minute must be in 0..59");
  if (parts[2] > 59) throw Error(ErrorKind::Value, "second must be in 0..59");
  return parts[0] * DateTime::kMicrosPerHour + parts[1] * DateTime::kMicrosPerMinute +
         parts[2] * DateTime::kMicrosPerSecond + micros;
}

}  // namespace

Date date_fromisoformat(TextView text) {
  // Python reads the fields from the start of a text of one of these
  // lengths and looks no further: what follows a whole date is ignored
  // ("2020010100" is 2020-01-01), but a week date followed by anything
  // must go on with its weekday.
  if (text.size() != 7 && text.size() != 8 && text.size() != 10) invalid_iso(text);
  const auto [date, length] = read_iso_date(text, text);
  // Only week dates are held to their exact length: "2023W265" is accepted, while "2023W26-xx"
  // gives length 7 instead of 8 and fails.
  if (length != text.size()) {
    const bool extended = text[4] == U'-';
    const bool week = text[extended ? 5 : 4] == U'W';
    if (week && length != (extended ? 10U : 8U)) invalid_iso(text);
  }
  return date;
}

DateTime date_time_fromisoformat(TextView text) {
  const auto [date, length] = read_iso_date(text, text);
  DateTime result(date);
  if (length == text.size()) return result;
  // One separator character of any kind, then the time.
  const std::size_t time_start = length + 1;
  // The separator must be followed by at least one time character.
  if (time_start >= text.size()) invalid_iso(text);
  std::size_t time_end = text.size();
  // The first '+', '-' or 'Z' ends the time and starts its offset.
  for (std::size_t p = time_start; p < text.size(); ++p) {
    if (text[p] == U'+' || text[p] == U'-' || text[p] == U'Z') {
      time_end = p;
      break;
    }
  }
  result = result.add_micros(read_iso_time(text, time_start, time_end, text));
  if (time_end == text.size()) return result;
  if (text[time_end] == U'Z') {
    if (time_end + 1 != text.size()) invalid_iso(text);
    return result;
  }
  // The offset uses the same time syntax and must be under one day.
  const std::int64_t offset = read_iso_time(text, time_end + 1, text.size(), text);
  if (offset >= DateTime::kMicrosPerDay) invalid_iso(text);
  // Local time minus the offset gives UTC: "2020-01-01T10:00-05:00" becomes 15:00 UTC. add_micros
  // raises Overflow if the result leaves years 1 to 9999.
  return result.add_micros(text[time_end] == U'-' ? offset : -offset);
}

// --- Python's repr of a str -----------------------------------------------------

namespace {

bool printable(char32_t c) {
  // The non-printable classes of Python's str.isprintable() that occur in
  // practice: controls, separators other than the space, format characters
  // and surrogates.
  if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) return false;
  if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f)) return false;
  if (c == 0x1680 || c == 0x3000 || c == 0xfeff || (c >= 0xd800 && c <= 0xdfff)) return false;
  if (c >= 0xfff9 && c <= 0xfffb) return false;
  return c <= 0x10ffff;
}

}  // namespace

std::string python_repr(TextView text) {
  const bool has_single = text.find(U'\'') != TextView::npos;
  const bool has_double = text.find(U'"') != TextView::npos;
  // Double quotes are used only when the text has a single quote and no double quote. Otherwise
  // single quotes are used, and any single quotes inside are escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  Text out(1, static_cast<char32_t>(quote));
  char buffer[16];
  for (const char32_t c : text) {
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out.push_back(U'\\');
      out.push_back(c);
    } else if (c == U'\t') {
      out += U"\\t";
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      out += U"\\r";
    } else if (!printable(c)) {
      // The escape is sized to the code point, from \x with two hex digits up to \U with eight.
      // The longest, at ten characters plus NUL, fits the buffer.
      if (c <= 0xff) std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      else if (c <= 0xffff) std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      else std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
      append_utf8(out, buffer);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(static_cast<char32_t>(quote));
  return text_to_utf8(out);
}

}  // namespace expr::platform
