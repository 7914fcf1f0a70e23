/*
 * Extracts one calendar or clock part from each value that reads as a date, element by element.
 * Three helpers share the work. date_part returns Values such as month and day names through plain
 * vectorize. number_part and time_part give int64 parts through vectorize_or_none, which builds a
 * typed array with None marks for unreadable elements. number_part always works on the day, so a
 * date-time's clock is ignored, while time_part gives None for anything that is not a DateTime.
 */
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/vectorize.hpp"

namespace expr::functions::date {

namespace {

// One part of the date (or date-time) a value reads as; None for no date.
template <class Part>
Value date_part(const Arguments& arguments, Part part) {
  // The library cast_date is called once per element; None means no date, and that element becomes
  // None.
  return vectorize(arguments[0], [&](const Value& v) {
    const Value cast = cast_date(v);
    if (cast.is_none()) return Value();
    return part(cast);
  });
}

// A numeric part of the date a value reads as; None for no date. A column's
// parts go straight into a typed array (None marks beside them).
template <class Part>
Value number_part(const Arguments& arguments, Part part) {
  // This local DateCasts object, named cast_date, hides the library function inside this helper,
  // so every element of the call is read through this one object.
  DateCasts cast_date;
  return vectorize_or_none<std::int64_t>(arguments[0], [&](const Value& v) -> std::optional<std::int64_t> {
    const Value cast = cast_date(v);
    if (cast.is_none()) return std::nullopt;
    // day_of reduces a DateTime to its day before the part is taken, so get_year of a date-time
    // gives its date's year.
    return part(day_of(cast));
  });
}

// A part of the time of day: only a DateTime has one.
template <class Part>
Value time_part(const Arguments& arguments, Part part) {
  DateCasts cast_date;
  return vectorize_or_none<std::int64_t>(arguments[0], [&](const Value& v) -> std::optional<std::int64_t> {
    const Value cast = cast_date(v);
    // A plain Date and an unreadable value both fail this test and give None, not an error.
    if (cast.kind() != value::Kind::DateTime) return std::nullopt;
    return part(moment_of(cast));
  });
}

// Converts the UTF-8 names from pf into the engine's Text.
Value text(std::string_view s) { return Value::str(utf8_to_text(s)); }

}  // namespace

const Signature k_get_year("func_get_year", {"string_date"});
Value func_get_year(const Arguments& a) {
  // Each part is widened to int64 to match the element type of vectorize_or_none.
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.year()}; });
}

const Signature k_get_quarter("func_get_quarter", {"string_date"});
Value func_get_quarter(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.quarter()}; });
}

const Signature k_get_month("func_get_month", {"string_date"});
Value func_get_month(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.month()}; });
}

const Signature k_get_month_name("func_get_month_name", {"string_date"});
Value func_get_month_name(const Arguments& a) {
  // The result is text, so this goes through date_part and plain vectorize rather than a typed
  // integer array.
  return date_part(a, [](const Value& d) { return text(day_of(d).month_name()); });
}

const Signature k_get_week_of_year("func_get_week_of_year", {"string_date"});
Value func_get_week_of_year(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.week_of_year()}; });
}

const Signature k_get_week_of_month("func_get_week_of_month", {"string_date"});
Value func_get_week_of_month(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.week_of_month()}; });
}

const Signature k_get_day("func_get_day", {"string_date"});
Value func_get_day(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.day()}; });
}

const Signature k_get_day_name("func_get_day_name", {"string_date"});
Value func_get_day_name(const Arguments& a) {
  return date_part(a, [](const Value& d) { return text(day_of(d).day_name()); });
}

const Signature k_get_day_of_week("func_get_day_of_week", {"string_date"});
Value func_get_day_of_week(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.weekday()}; });
}

const Signature k_get_day_of_year("func_get_day_of_year", {"string_date"});
Value func_get_day_of_year(const Arguments& a) {
  return number_part(a, [](const pf::Date& d) { return std::int64_t{d.day_of_year()}; });
}

const Signature k_get_hour("func_get_hour", {"string_date"});
Value func_get_hour(const Arguments& a) {
  // The accessor's result is returned directly and converted into the optional int64 that
  // time_part's lambda declares.
  return time_part(a, [](const pf::DateTime& t) { return t.hour(); });
}

const Signature k_get_minute("func_get_minute", {"string_date"});
Value func_get_minute(const Arguments& a) {
  return time_part(a, [](const pf::DateTime& t) { return t.minute(); });
}

const Signature k_get_second("func_get_second", {"string_date"});
Value func_get_second(const Arguments& a) {
  return time_part(a, [](const pf::DateTime& t) { return t.second(); });
}

}  // namespace expr::functions::date
