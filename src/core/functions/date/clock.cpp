#include <memory>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/vectorize.hpp"
#include "platform/date_format.hpp"
#include "platform/zone.hpp"

namespace expr::functions::date {

namespace {

// Python reads `only_date` only for the values where it matters: a text of
// the date-time length, a Date or a DateTime.
bool needs_only_date(const Value& v) {
  if (v.kind() == value::Kind::Date || v.kind() == value::Kind::DateTime) return true;
  return v.is_text() && v.as_text().size() == pf::kDefaultDateTimeFormatLen;
}

// The zone `tzinfo` stands for at `moment`: a name of the tz database or a
// host time-zone object; UTC for None.
value::ShownZone shown_zone(const Value& tzinfo, const pf::DateTime& moment) {
  if (tzinfo.is_none()) return {};
  if (tzinfo.is_text()) {
    const pf::ZoneOffset offset = pf::zone_offset(text_to_utf8(tzinfo.as_text()), moment);
    return {offset.seconds, offset.abbreviation, Value()};
  }
  if (tzinfo.kind() == value::Kind::Object) {
    if (auto seconds = tzinfo.as_object().utc_offset_seconds(moment.micros_since_epoch()))
      return {*seconds, {}, tzinfo};
  }
  throw Error(ErrorKind::Type,
              "tzinfo must be a time-zone name, a tzinfo or None, not " + value::type_name(tzinfo));
}

}  // namespace

const Signature k_cast_date("func_cast_date", {"value", {"default", Value()}, {"only_date", Value::boolean(false)}});
Value func_cast_date(const Arguments& arguments) {
  const Value& fallback = arguments[1];
  const Value& only_date = arguments[2];
  return vectorize(arguments[0], [&](const Value& v) {
    return cast_date(v, fallback, needs_only_date(v) && only_date.truth());
  });
}

// The moment is UTC for every computation; with a zone it is shown in that
// zone, as the date component's DateTime.now(tzinfo=...) shows it.
const Signature k_now("func_now", {{"tzinfo", Value()}});
Value func_now(const Arguments& arguments) {
  const pf::DateTime moment = pf::now_utc();
  if (arguments[0].is_none()) return date_time_value(moment);
  return Value::datetime(value::DateTime{moment.micros_since_epoch()},
                         std::make_shared<const value::ShownZone>(shown_zone(arguments[0], moment)));
}

const Signature k_today("func_today", {});
Value func_today(const Arguments&) { return date_value(pf::today_utc()); }

// The wall-clock time of day in the zone (UTC for None).
const Signature k_time("func_time", {{"tzinfo", Value()}});
Value func_time(const Arguments& arguments) {
  const pf::DateTime moment = pf::now_utc();
  const std::int64_t offset = shown_zone(arguments[0], moment).offset_seconds;
  const std::int64_t day = pf::DateTime::kMicrosPerDay;
  std::int64_t micros = (moment.time_of_day() + offset * pf::DateTime::kMicrosPerSecond) % day;
  if (micros < 0) micros += day;
  return Value::time(value::TimeOfDay{micros});
}

}  // namespace expr::functions::date
