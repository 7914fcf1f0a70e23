#include "zone_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace expr::zone {
namespace {

struct Type {
  std::int32_t offset;
  unsigned char dst;
  std::string abbreviation;
};
struct Transition {
  std::int64_t at;
  unsigned char type;
};

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A zone file of `version` ('\0' for 1) with one block of the given times,
// types and footer (version 2 and later: a version 1 block of no use first).
std::string zone_file(const std::vector<Transition>& transitions, const std::vector<Type>& types,
                      const std::string& footer, char version = '2') {
  auto block = [&](int time_bytes, bool empty) {
    std::string chars;
    std::vector<std::size_t> at;
    for (const Type& t : types) at.push_back(chars.size()), chars += t.abbreviation + '\0';
    std::string out = "TZif";
    out.push_back(version);
    out.append(15 + 12, '\0');  // reserved, no indicators, no leap seconds
    put(out, empty ? 0 : transitions.size(), 4);
    put(out, empty ? 1 : types.size(), 4);
    put(out, empty ? 1 : chars.size(), 4);
    if (empty) return out + std::string(6, '\0') + '\0';
    for (const Transition& t : transitions) put(out, static_cast<std::uint64_t>(t.at), time_bytes);
    for (const Transition& t : transitions) out.push_back(static_cast<char>(t.type));
    for (std::size_t i = 0; i < types.size(); ++i) {
      put(out, static_cast<std::uint32_t>(types[i].offset), 4);
      out.push_back(static_cast<char>(types[i].dst));
      out.push_back(static_cast<char>(at[i]));
    }
    return out + chars;
  };
  if (version == '\0') return block(4, false);
  return block(4, true) + block(8, false) + '\n' + footer + '\n';
}

Reading read(const std::string& bytes, ZoneFile& zone) {
  return read_zone_file({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, zone);
}

constexpr std::int64_t k2000 = 946684800;  // 2000-01-01 UTC
constexpr std::int64_t k2024 = 1704067200;

std::int64_t utc(std::int64_t day_of_2024, std::int64_t seconds) { return k2024 + day_of_2024 * 86400 + seconds; }

// The footer's rules where zoneinfo gives no answer to compare with: its
// zero-based days are a day early, and the database has no use for the
// extensions' farthest hours. Each row: the footer, a moment, what it is.
TEST(ZoneFile, TheFootersRule) {
  struct Row {
    std::string footer;
    std::int64_t at;
    std::int64_t offset;
    std::string abbreviation;
  };
  const std::vector<Row> rows = {
      // n: day 59 of 2024 (a leap year) is February 29, at 02:00 local (05:00 UTC).
      {"AAA3BBB,59/2,300", utc(59, 5 * 3600 - 1), -3 * 3600, "AAA"},
      {"AAA3BBB,59/2,300", utc(59, 5 * 3600), -2 * 3600, "BBB"},
      // J: February 29 is never counted, J60 is March 1.
      {"AAA3BBB,J60/0,J300", utc(60, 3 * 3600 - 1), -3 * 3600, "AAA"},
      {"AAA3BBB,J60/0,J300", utc(60, 3 * 3600), -2 * 3600, "BBB"},
      // Hours to 167 either way: the start 167 h after January 1 begins
      // (January 7, 23:00), the end 167 h before December 31 begins
      // (December 24, 01:00 of daylight time, 00:00 UTC).
      {"AAA0BBB,J1/167,J365/-167", utc(6, 23 * 3600 - 1), 0, "AAA"},
      {"AAA0BBB,J1/167,J365/-167", utc(6, 23 * 3600), 3600, "BBB"},
      {"AAA0BBB,J1/167,J365/-167", utc(358, -1), 3600, "BBB"},
      {"AAA0BBB,J1/167,J365/-167", utc(358, 0), 0, "AAA"},
      // Daylight time all year, at the turn of the year too, where one
      // year's end is the next one's start.
      {"EST5EDT,0/0,J365/25", utc(0, 5 * 3600 - 1), -4 * 3600, "EDT"},
      {"<-03>3<-02>,0/0,J365/25", utc(366, 3 * 3600), -2 * 3600, "-02"},
      // The fifth week of a month with four of that weekday (February 2024
      // has four Wednesdays) is its last; daylight time with its own offset
      // in hours, minutes and seconds.
      {"AAA-1:30BBB-3:45:10,M2.5.3,M10.1.0", utc(58, 1799), 5400, "AAA"},
      {"AAA-1:30BBB-3:45:10,M2.5.3,M10.1.0", utc(58, 1800), 3 * 3600 + 45 * 60 + 10, "BBB"},
      {"<+0330>-3:30", utc(200, 0), 3 * 3600 + 1800, "+0330"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.footer + " at " + std::to_string(row.at));
    ZoneFile zone;
    ASSERT_EQ(read(zone_file({}, {{0, 0, "LMT"}}, row.footer), zone), Reading::Sound);
    const LocalTime local = zone.at(row.at);
    EXPECT_EQ(local.offset, row.offset);
    EXPECT_EQ(local.abbreviation, row.abbreviation);
  }
}

// Before the first transition time type 0, at a transition its type, past
// the last one the footer's rule, or with an empty footer (or none, version
// 1) the last transition's type.
TEST(ZoneFile, TransitionsThenTheFooter) {
  const std::vector<Type> types = {{-3600, 0, "AAA"}, {3600, 1, "BBB"}, {0, 0, "CCC"}};
  struct Row {
    std::string footer;
    char version;
    std::int64_t at, offset;
    std::string abbreviation;
  };
  const std::vector<Row> rows = {
      {"CCC-7", '2', -k2000, -3600, "AAA"},   {"CCC-7", '2', k2000 - 1, 0, "CCC"},
      {"CCC-7", '2', k2000, 3600, "BBB"},     {"CCC-7", '2', k2000 + 1, 7 * 3600, "CCC"},
      {"CCC-7", '4', k2024, 7 * 3600, "CCC"}, {"", '2', k2024, 3600, "BBB"},
      {"", '\0', k2024, 3600, "BBB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.footer + " at " + std::to_string(row.at));
    ZoneFile zone;
    ASSERT_EQ(read(zone_file({{-1000, 2}, {k2000, 1}}, types, row.footer, row.version), zone), Reading::Sound);
    EXPECT_EQ(zone.at(row.at).offset, row.offset);
    EXPECT_EQ(zone.at(row.at).abbreviation, row.abbreviation);
  }
}

// Every file that breaks the format's rule is refused, never read past its end.
TEST(ZoneFile, UnsoundFiles) {
  const std::vector<Type> one = {{0, 0, "AAA"}};
  const std::string sound = zone_file({{0, 0}}, one, "AAA0");
  std::string no_terminator = sound;
  no_terminator[no_terminator.size() - 7] = 'x';  // the abbreviation's NUL, before "\nAAA0\n"
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"cut footer", sound.substr(0, sound.size() - 1)},
      {"no footer", sound.substr(0, sound.size() - 6)},
      {"cut block", sound.substr(0, sound.size() - 8)},
      {"no terminator", no_terminator},
      {"unordered times", zone_file({{5, 0}, {5, 0}}, one, "")},
      {"index past the types", zone_file({{5, 1}}, one, "")},
      {"daylight flag", zone_file({}, {{0, 2, "AAA"}}, "")},
      {"offset", zone_file({}, {{INT32_MIN, 0, "AAA"}}, "")},
      {"version 1 cut", zone_file({{5, 0}}, one, "", '\0').substr(0, 50)},
  };
  for (const std::string footer :
       {"AA0", "AAA", "AAA25", "AAA0BBB", "AAA0BBB,M3.2.0", "AAA0BBB,M13.1.0,M1.1.0", "AAA0BBB,M3.6.0,M1.1.0",
        "AAA0BBB,M3.1.7,M1.1.0", "AAA0BBB,J0,J365", "AAA0BBB,366,0", "AAA0BBB,0/168,1", "AAA0BBB,0/1:60,1",
        "AAA0BBB,0/1:5,1", "<AB>0", "<A B>0", "<ABC0", "AAA0,M3.2.0,M11.1.0", "AAA0BBB,0,1 ", "A1A0"})
    EXPECT_EQ([&] {
      ZoneFile zone;
      return read(zone_file({}, one, footer), zone);
    }(), Reading::Unsound) << footer;
  for (const auto& [name, bytes] : rows) {
    ZoneFile zone;
    EXPECT_EQ(read(bytes, zone), Reading::Unsound) << name;
  }
  ZoneFile zone;
  EXPECT_EQ(read("TZi", zone), Reading::NotTzif);
  EXPECT_EQ(read("", zone), Reading::NotTzif);
}

}  // namespace
}  // namespace expr::zone
