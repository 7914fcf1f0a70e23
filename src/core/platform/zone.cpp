#include "platform/zone.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>

#include "common/error.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {

ZoneOffset zone_offset(std::string_view zone_name, const DateTime& moment) {
  // The zone library skips the database's "Factory" zone by name when it
  // loads the system's files; the database defines it as "Z Factory 0 - -00",
  // UTC under the abbreviation "-00", with no transitions.
  if (zone_name == "Factory") return {0, "-00"};
  // The database lists its zones (and, read from the system's files, its
  // links) sorted by name: an unknown name is found absent here, and never
  // reaches the file system. Not the library's locate_zone, which throws:
  // the library runs on the system's shared C++ runtime, and an exception
  // thrown by one runtime must not be caught by the extension's own.
  const std::vector<date::time_zone>& zones = date::get_tzdb().zones;
  const auto found = std::lower_bound(zones.begin(), zones.end(), zone_name,
                                      [](const date::time_zone& z, std::string_view name) { return z.name() < name; });
  if (found == zones.end() || found->name() != zone_name) {
    throw Error(ErrorKind::Value, "unknown time zone: " + python_repr(utf8_to_text(zone_name)));
  }
  const date::time_zone* zone = &*found;
  const date::sys_time<std::chrono::microseconds> at{std::chrono::microseconds{moment.micros_since_epoch()}};
  const date::sys_info info = zone->get_info(at);
  return {info.offset.count(), info.abbrev};
}

}  // namespace expr::platform
