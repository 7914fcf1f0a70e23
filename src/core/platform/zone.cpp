#include "platform/zone.hpp"

#include <zone_library.h>

#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {

ZoneOffset zone_offset(std::string_view zone_name, const DateTime& moment) {
  // The zone library skips the database's "Factory" zone by name when it
  // loads the system's files; the database defines it as "Z Factory 0 - -00",
  // UTC under the abbreviation "-00", with no transitions.
  if (zone_name == "Factory") return {0, "-00"};
  std::int64_t seconds = 0;
  const char* abbreviation = nullptr;
  std::size_t length = 0;
  switch (expr_zone_offset(zone_name.data(), zone_name.size(), moment.micros_since_epoch(), &seconds, &abbreviation,
                           &length)) {
    case EXPR_ZONE_FOUND: {
      // The file's bytes become a host str: zoneinfo decodes them as UTF-8.
      const std::string_view text(abbreviation, length);
      if (!is_utf8(text))
        throw Error(ErrorKind::Value,
                    "Invalid TZif file for " + python_repr(utf8_to_text(zone_name)) + ": abbreviation is not UTF-8");
      return {seconds, std::string(text)};
    }
    case EXPR_ZONE_UNKNOWN:
      throw Error(ErrorKind::Value, "unknown time zone: " + python_repr(utf8_to_text(zone_name)));
    case EXPR_ZONE_UNREADABLE:
      throw Error(ErrorKind::Value, "the time-zone database could not be read for " +
                                        python_repr(utf8_to_text(zone_name)));
    case EXPR_ZONE_NOT_TZIF:
      throw Error(ErrorKind::Value,
                  "Invalid TZif file for " + python_repr(utf8_to_text(zone_name)) + ": magic not found");
    default:
      throw std::logic_error("the zone library gave an unknown status");
  }
}

}  // namespace expr::platform
