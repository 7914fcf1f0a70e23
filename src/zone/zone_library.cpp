#include "zone_library.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

extern "C" [[gnu::visibility("default")]] int expr_zone_offset(const char* name, size_t length, int64_t micros,
                                                               int64_t* offset_seconds, char* abbreviation,
                                                               size_t room, size_t* abbreviation_length) {
  try {
    // The database lists its zones (and, read from the system's files, its
    // links) sorted by name: an unknown name is found absent here, and never
    // reaches the file system.
    const std::string_view wanted(name, length);
    const std::vector<date::time_zone>& zones = date::get_tzdb().zones;
    const auto found = std::lower_bound(zones.begin(), zones.end(), wanted,
                                        [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (found == zones.end() || found->name() != wanted) return EXPR_ZONE_UNKNOWN;
    const date::sys_time<std::chrono::microseconds> at{std::chrono::microseconds{micros}};
    const date::sys_info info = found->get_info(at);
    *offset_seconds = info.offset.count();
    *abbreviation_length = info.abbrev.size();
    std::memcpy(abbreviation, info.abbrev.data(), std::min(room, info.abbrev.size()));
    return EXPR_ZONE_FOUND;
  } catch (...) {
    return EXPR_ZONE_UNREADABLE;
  }
}
