#include "platform/zone.hpp"

#include <date/tz.h>

#include <chrono>
#include <stdexcept>

#include "common/error.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {

ZoneOffset zone_offset(std::string_view zone_name, const DateTime& moment) {
  // The zone library skips the database's "Factory" zone by name when it
  // loads the system's files; the database defines it as "Z Factory 0 - -00",
  // UTC under the abbreviation "-00", with no transitions.
  if (zone_name == "Factory") return {0, "-00"};
  const date::time_zone* zone = nullptr;
  try {
    // The database indexes zones by name; an unknown name is an error of
    // the lookup, and no name ever reaches the file system.
    zone = date::locate_zone(zone_name);
  } catch (const std::runtime_error&) {
    throw Error(ErrorKind::Value, "unknown time zone: " + python_repr(utf8_to_text(zone_name)));
  }
  const date::sys_time<std::chrono::microseconds> at{std::chrono::microseconds{moment.micros_since_epoch()}};
  const date::sys_info info = zone->get_info(at);
  return {info.offset.count(), info.abbrev};
}

}  // namespace expr::platform
