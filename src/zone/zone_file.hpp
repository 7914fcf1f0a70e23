#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A zone file read by its format's full rule (TZif versions 1 to 4): the
// version 1 block skipped for version 2 and later, whose 64-bit block
// follows, and the footer's TZ string, which governs every moment past the
// last transition (zic's slim files list transitions only as far as the
// rule cannot tell them). Plain C++ on the zone library's side of the
// runtime boundary (zone_library.h), with no dependency of its own.
namespace expr::zone {

struct LocalTime {
  std::int64_t offset;             // seconds east of UTC
  std::string_view abbreviation;   // the file's bytes, whatever their encoding
};

class ZoneFile;

enum class Reading { Sound, NotTzif, Unsound };

// Reads `bytes` into `out`: NotTzif without the "TZif" magic, Unsound for a
// file cut short, counts or indices past their tables, times out of order,
// an abbreviation without its terminator, or a footer that is no TZ string.
Reading read_zone_file(std::span<const unsigned char> bytes, ZoneFile& out);

class ZoneFile {
 public:
  // The local time at `seconds` since 1970 UTC. Its abbreviation lives as
  // long as this object.
  LocalTime at(std::int64_t seconds) const;

 private:
  friend Reading read_zone_file(std::span<const unsigned char>, ZoneFile&);
  friend class FooterParser;

  struct Type {
    std::int32_t offset;
    std::uint32_t abbreviation_at, abbreviation_size;  // in text_
  };
  // A day of the footer's rule: Jn (1-365, February 29 never counted), n
  // (0-365, counted) or Mm.w.d (weekday d of week w of month m, 5 the last),
  // at `time` seconds of local time (-167 h to 167 h).
  struct RuleDay {
    enum class Kind { Julian, ZeroBased, Month } kind;
    int day, month, week;
    std::int32_t time;
    std::int64_t local_seconds(std::int64_t year) const;
  };

  LocalTime local(const Type& type) const;
  LocalTime by_rule(std::int64_t seconds) const;

  std::vector<std::int64_t> times_;
  std::vector<std::uint8_t> indices_;
  std::vector<Type> types_;
  std::string text_;  // the file's abbreviations, then the footer's
  bool has_rule_ = false, has_daylight_ = false;
  Type standard_{}, daylight_{};
  RuleDay start_{}, end_{};
};

}  // namespace expr::zone
