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

// The UTC offset of the zone named by `tzinfo` at `moment`; 0 for None.
std::int64_t zone_seconds(const Value& tzinfo, const pf::DateTime& moment) {
  if (tzinfo.is_none()) return 0;
  if (!tzinfo.is_text()) {
    throw Error(ErrorKind::Type,
                "tzinfo must be a time-zone name, a tzinfo or None, not " + value::type_name(tzinfo));
  }
  return pf::zone_offset(text_to_utf8(tzinfo.as_text()), moment).seconds;
}

}  // namespace

const Signature func_cast_date_signature("func_cast_date", {"value", {"default", Value()}, {"only_date", Value::boolean(false)}});
Value func_cast_date(const Arguments& arguments) {
  const Value& fallback = arguments[1];
  const Value& only_date = arguments[2];
  return vectorize(arguments[0], [&](const Value& v) {
    return cast_date(v, fallback, needs_only_date(v) && only_date.truth());
  });
}

// The value model's date-times are UTC moments: a zone name is checked and
// the same moment is returned, in UTC.
const Signature func_now_signature("func_now", {{"tzinfo", Value()}});
Value func_now(const Arguments& arguments) {
  const pf::DateTime moment = pf::now_utc();
  zone_seconds(arguments[0], moment);
  return date_time_value(moment);
}

const Signature func_today_signature("func_today", {});
Value func_today(const Arguments&) { return date_value(pf::today_utc()); }

// The wall-clock time of day in the zone (UTC for None).
const Signature func_time_signature("func_time", {{"tzinfo", Value()}});
Value func_time(const Arguments& arguments) {
  const pf::DateTime moment = pf::now_utc();
  const std::int64_t offset = zone_seconds(arguments[0], moment);
  const std::int64_t day = pf::DateTime::kMicrosPerDay;
  std::int64_t micros = (moment.time_of_day() + offset * pf::DateTime::kMicrosPerSecond) % day;
  if (micros < 0) micros += day;
  return Value::time(value::TimeOfDay{micros});
}

}  // namespace expr::functions::date
