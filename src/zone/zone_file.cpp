#include "zone_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace expr::zone {
namespace {

constexpr std::size_t kHeader = 44;  // "TZif", the version, 15 reserved bytes, six counts
constexpr std::int64_t kDay = 86400;

std::uint64_t unsigned_at(const unsigned char* p, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// A two's-complement big-endian integer of 4 or 8 bytes.
std::int64_t signed_at(const unsigned char* p, std::size_t bytes) {
  const std::uint64_t v = unsigned_at(p, bytes);
  if (bytes == 8) return static_cast<std::int64_t>(v);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

struct Counts {
  std::uint64_t isut, isstd, leap, time, type, chars;
  // The bytes of the data block that follows a header whose times take `time_bytes`.
  std::uint64_t block(std::uint64_t time_bytes) const {
    return time * (time_bytes + 1) + type * 6 + chars + leap * (time_bytes + 4) + isstd + isut;
  }
};

// The counts of the header at `at`, when it is one whose block lies within
// `size` bytes. Each count below 2^24 keeps every size here far from
// overflowing.
bool counts_at(std::span<const unsigned char> bytes, std::uint64_t at, std::uint64_t time_bytes, Counts& n) {
  if (bytes.size() < kHeader || at > bytes.size() - kHeader) return false;
  const unsigned char* c = bytes.data() + at + 20;
  n = {unsigned_at(c, 4),      unsigned_at(c + 4, 4),  unsigned_at(c + 8, 4),
       unsigned_at(c + 12, 4), unsigned_at(c + 16, 4), unsigned_at(c + 20, 4)};
  for (std::uint64_t count : {n.isut, n.isstd, n.leap, n.time, n.type, n.chars})
    if (count >= (std::uint64_t{1} << 24)) return false;
  return at + kHeader + n.block(time_bytes) <= bytes.size();
}

// Days since 1970-01-01 of a proleptic Gregorian date (any year an int64 of
// seconds can reach), and the year of such a day.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

std::int64_t year_of(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10);
}

bool leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

// The footer's TZ string, as POSIX writes it with the format's extensions:
//   std offset [dst [offset] ,start[/time],end[/time]]
// names of three letters or more, or <quoted> of letters, digits, '+' and
// '-'; offsets [+-]hh[:mm[:ss]] west of UTC with hours 0-24; transition
// times with hours -167 to 167.
class FooterParser {
 public:
  FooterParser(std::string_view text, ZoneFile& zone) : text_(text), zone_(zone) {}

  bool parse() {
    zone_.has_rule_ = true;
    if (!name(zone_.standard_) || !offset(zone_.standard_.offset)) return false;
    if (done()) return true;
    zone_.has_daylight_ = true;
    if (!name(zone_.daylight_)) return false;
    // Daylight time is an hour ahead of standard time unless it says.
    zone_.daylight_.offset = zone_.standard_.offset + 3600;
    if (peek() != ',' && !offset(zone_.daylight_.offset)) return false;
    return take(',') && day(zone_.start_) && take(',') && day(zone_.end_) && done();
  }

 private:
  bool done() const { return at_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  static bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool name(ZoneFile::Type& type) {
    const bool quoted = take('<');
    const std::size_t from = at_;
    while (letter(peek()) || (quoted && (digit(peek()) || peek() == '+' || peek() == '-'))) ++at_;
    const std::size_t size = at_ - from;
    if (size < 3 || (quoted && !take('>'))) return false;
    type.abbreviation_at = static_cast<std::uint32_t>(zone_.text_.size());
    type.abbreviation_size = static_cast<std::uint32_t>(size);
    zone_.text_.append(text_.substr(from, size));
    return true;
  }

  // Up to `digits` decimal digits, at least one.
  bool number(int digits, int& out) {
    out = 0;
    int read = 0;
    for (; read < digits && digit(peek()); ++read) out = out * 10 + (text_[at_++] - '0');
    return read > 0;
  }

  // [+-]h[:mm[:ss]] in seconds, hours at most `max_hours` of `digits` digits.
  bool clock(int digits, int max_hours, std::int32_t& out) {
    const bool negative = take('-');
    if (!negative) take('+');
    int hours = 0, minutes = 0, seconds = 0;
    if (!number(digits, hours) || hours > max_hours) return false;
    auto two_digits = [&](int& part) {
      const std::size_t from = at_;
      return number(2, part) && at_ - from == 2 && part <= 59;
    };
    if (take(':') && (!two_digits(minutes) || (take(':') && !two_digits(seconds)))) return false;
    const std::int32_t total = hours * 3600 + minutes * 60 + seconds;
    out = negative ? -total : total;
    return true;
  }

  // POSIX counts the offset west of UTC.
  bool offset(std::int32_t& east) {
    std::int32_t west = 0;
    if (!clock(2, 24, west)) return false;
    east = -west;
    return true;
  }

  bool day(ZoneFile::RuleDay& out) {
    out = {ZoneFile::RuleDay::Kind::ZeroBased, 0, 0, 0, 2 * 3600};
    if (take('M')) {
      out.kind = ZoneFile::RuleDay::Kind::Month;
      if (!number(2, out.month) || out.month < 1 || out.month > 12 || !take('.') || !number(1, out.week) ||
          out.week < 1 || out.week > 5 || !take('.') || !number(1, out.day) || out.day > 6)
        return false;
    } else if (take('J')) {
      out.kind = ZoneFile::RuleDay::Kind::Julian;
      if (!number(3, out.day) || out.day < 1 || out.day > 365) return false;
    } else if (!number(3, out.day) || out.day > 365) {
      return false;
    }
    return !take('/') || clock(3, 167, out.time);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  ZoneFile& zone_;
};

std::int64_t ZoneFile::RuleDay::local_seconds(std::int64_t year) const {
  std::int64_t days = days_from_civil(year, 1, 1);
  switch (kind) {
    case Kind::Julian: days += day - 1 + (leap_year(year) && day >= 60); break;
    case Kind::ZeroBased: days += day; break;
    case Kind::Month: {
      const std::int64_t first = days_from_civil(year, month, 1);
      const std::int64_t first_weekday = (first % 7 + 11) % 7;  // 1970-01-01 was a Thursday (4)
      std::int64_t mday = 1 + (day - first_weekday + 7) % 7 + (week - 1) * 7;
      if (mday > days_in_month(year, month)) mday -= 7;
      days = first + mday - 1;
      break;
    }
  }
  return days * kDay + time;
}

LocalTime ZoneFile::local(const Type& type) const {
  return {type.offset, std::string_view(text_).substr(type.abbreviation_at, type.abbreviation_size)};
}

// The footer's rule at a moment: the state the latest of its transitions up
// to then left. Transitions of the year before and the one before that are
// looked at too, since a time of day past 24 h moves one into the next year;
// where two fall at one instant (daylight time all year: each year's end is
// the next one's start) daylight time wins.
LocalTime ZoneFile::by_rule(std::int64_t seconds) const {
  if (!has_daylight_) return local(standard_);
  const std::int64_t year = year_of(floor_div(seconds, kDay));
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  bool daylight = false;
  for (std::int64_t y = year - 2; y <= year + 1; ++y) {
    // The start is read on the standard clock, the end on the daylight one.
    const std::int64_t start = start_.local_seconds(y) - standard_.offset;
    const std::int64_t end = end_.local_seconds(y) - daylight_.offset;
    if (end <= seconds && end > latest) latest = end, daylight = false;
    if (start <= seconds && start >= latest) latest = start, daylight = true;
  }
  return local(daylight ? daylight_ : standard_);
}

LocalTime ZoneFile::at(std::int64_t seconds) const {
  // Before the first transition, and with none, time type 0; past the last,
  // the footer's rule where there is one.
  if (times_.empty() || seconds > times_.back()) {
    if (has_rule_) return by_rule(seconds);
    if (times_.empty()) return local(types_.front());
  }
  if (seconds < times_.front()) return local(types_.front());
  const auto after = std::upper_bound(times_.begin(), times_.end(), seconds);
  return local(types_[indices_[static_cast<std::size_t>(after - times_.begin()) - 1]]);
}

Reading read_zone_file(std::span<const unsigned char> bytes, ZoneFile& out) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "TZif", 4) != 0) return Reading::NotTzif;
  Counts n{};
  if (!counts_at(bytes, 0, 4, n)) return Reading::Unsound;
  const unsigned char version = bytes[4];
  std::uint64_t at = 0, time_bytes = 4;
  if (version != 0) {
    // Version 2 and later: the version 1 block is there for older readers;
    // the second header, of the same version, heads the 64-bit block.
    at = kHeader + n.block(4);
    time_bytes = 8;
    if (!counts_at(bytes, at, 8, n) || std::memcmp(bytes.data() + at, "TZif", 4) != 0 || bytes[at + 4] != version)
      return Reading::Unsound;
  }
  // A type at least, an abbreviation's byte at least, and the indicators
  // one per type or none.
  if (n.type == 0 || n.chars == 0 || (n.isstd != 0 && n.isstd != n.type) || (n.isut != 0 && n.isut != n.type))
    return Reading::Unsound;
  const unsigned char* p = bytes.data() + at + kHeader;
  out.times_.resize(n.time);
  for (std::uint64_t i = 0; i < n.time; ++i, p += time_bytes) {
    out.times_[i] = signed_at(p, time_bytes);
    if (i > 0 && out.times_[i] <= out.times_[i - 1]) return Reading::Unsound;
  }
  out.indices_.assign(p, p + n.time);
  p += n.time;
  if (std::any_of(out.indices_.begin(), out.indices_.end(), [&](std::uint8_t i) { return i >= n.type; }))
    return Reading::Unsound;
  const unsigned char* chars = p + n.type * 6;
  out.text_.assign(reinterpret_cast<const char*>(chars), n.chars);
  out.types_.resize(n.type);
  for (std::uint64_t t = 0; t < n.type; ++t, p += 6) {
    const std::int64_t offset = signed_at(p, 4);
    const std::size_t abbreviation = p[5];
    const std::size_t end = out.text_.find('\0', abbreviation);
    if (offset == std::numeric_limits<std::int32_t>::min() || p[4] > 1 || abbreviation >= n.chars ||
        end == std::string::npos)
      return Reading::Unsound;
    out.types_[t] = {static_cast<std::int32_t>(offset), static_cast<std::uint32_t>(abbreviation),
                     static_cast<std::uint32_t>(end - abbreviation)};
  }
  if (version == 0) return Reading::Sound;
  // The footer: a newline, the TZ string (empty: no rule), a newline.
  const std::uint64_t footer = at + kHeader + n.block(8);
  const std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + footer, bytes.size() - footer);
  const std::size_t close = rest.find('\n', 1);
  if (rest.empty() || rest[0] != '\n' || close == std::string_view::npos) return Reading::Unsound;
  if (close == 1) return Reading::Sound;
  return FooterParser(rest.substr(1, close - 1), out).parse() ? Reading::Sound : Reading::Unsound;
}

}  // namespace expr::zone
