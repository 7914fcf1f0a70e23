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
  std::string abbreviation;  // "EDT", whole, UTF-8
};

// Value error "unknown time zone: '...'" for a name the database lacks; a
// value error naming the zone for a file that breaks its format or an
// abbreviation that is not UTF-8.
ZoneOffset zone_offset(std::string_view zone_name, const DateTime& moment);

}  // namespace expr::platform
