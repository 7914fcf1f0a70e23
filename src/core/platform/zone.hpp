#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/date.hpp"

// Time zones, for "now in a zone": the UTC offset a named zone of the tz
// database has at a moment. Names are looked up in the database's own list
// of zones (never turned into file paths).
namespace expr::platform {

struct ZoneOffset {
  std::int64_t seconds;      // east of UTC
  std::string abbreviation;  // "EDT"
};

// Value error "unknown time zone: '...'" for a name the database lacks.
ZoneOffset zone_offset(std::string_view zone_name, const DateTime& moment);

}  // namespace expr::platform
