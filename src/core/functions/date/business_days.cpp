/*
 * Date functions that build a text expression from their arguments and resolve it with the
 * platform's date_from_expression against a calendar. Each public function reads its calendar
 * argument into one CalendarArg per call, so the holidays load only when the first date reaches
 * the component and then serve every element. Only the first argument is walked element by element
 * through vectorize; the other arguments are single values shared by every element. An element
 * whose date or text part casts to None gives None instead of reaching the component.
 */
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/vectorize.hpp"
#include "platform/business_days.hpp"

namespace expr::functions::date {

namespace {

// The business day strictly before or after the date.
Value step(const Arguments& arguments, std::string_view expression) {
  // Built outside the element loop so that every element shares this one lazily loaded calendar.
  const CalendarArg calendar(arguments[1]);
  return vectorize(arguments[0], [&](const Value& v) {
    // The default is None, and the third argument (only_date) is set, as func_cast_date passes it.
    const Value cast = cast_date(v, Value(), true);
    if (cast.is_none()) return Value();
    const pf::Date day = day_of(cast);
    // The expression is resolved relative to the element's own year, month and day.
    return date_value(pf::date_from_expression(expression, day.year(), day.month(), day.day(), calendar.get()));
  });
}

// The expression resolved within the month `month` of `year`.
Value within_month(const Text& expression, const Value& year, const Value& month, const CalendarArg& calendar) {
  // int_of raises OverflowError for a year or month beyond int, before the component sees it.
  const int y = int_of(year, "year");
  const int m = int_of(month, "month");
  return date_value(pf::date_from_expression(text_to_utf8(expression), y, m, calendar.get()));
}

// "<n> bizday" or "<n> day" of a month; None when a part is missing.
Value nth_day(const Arguments& arguments, std::u32string_view unit) {
  // Month and year are cast once for the whole call, so a None in either makes every element None.
  const Value month = cast_int(arguments[1]);
  const Value year = cast_int(arguments[2]);
  const CalendarArg calendar(arguments[3]);
  return vectorize(arguments[0], [&](const Value& v) {
    const Value day = cast_string(v);
    if (day.is_none() || month.is_none() || year.is_none()) return Value();
    // A day "3" with unit " bizday" gives "3 bizday", resolved within the given month of the given
    // year.
    return within_month(day.as_text() + Text(unit), year, month, calendar);
  });
}

// The day of the month as the expressions write it: "1th", "22th".
Text day_suffix(const pf::Date& day) { return utf8_to_text(std::to_string(day.day())) + U"th day"; }

// "<position> bizday after|before <d>th day".
Value around_day(const Arguments& arguments, std::u32string_view connector) {
  const Value& date = arguments[1];
  const CalendarArg calendar(arguments[2]);
  return vectorize(arguments[0], [&](const Value& v) {
    const Value position = cast_string(v);
    // The date is a single argument, so every element reads the same day and only the position
    // varies.
    const Value cast = cast_date(date, Value(), true);
    if (position.is_none() || cast.is_none()) return Value();
    const pf::Date day = day_of(cast);
    // Position "2" and a date on day 15 give "2 bizday after 15th day", resolved in that date's
    // own year and month.
    return within_month(position.as_text() + Text(connector) + day_suffix(day), Value::integer(std::int64_t{day.year()}),
                        Value::integer(std::int64_t{day.month()}), calendar);
  });
}

// "<position> <weekday> bizday after|before <d>th day".
Value around_weekday(const Arguments& arguments, std::u32string_view connector) {
  const Value& weekday_arg = arguments[1];
  const Value& date = arguments[2];
  const CalendarArg calendar(arguments[3]);
  return vectorize(arguments[0], [&](const Value& v) {
    const Value cast = cast_date(date, Value(), true);
    const Value position = cast_string(v);
    const Value weekday = cast_string(weekday_arg);
    if (cast.is_none() || position.is_none() || weekday.is_none()) return Value();
    const pf::Date day = day_of(cast);
    // The weekday text sits between the position and the connector, e.g. "1 <weekday> bizday after
    // 15th day".
    return within_month(position.as_text() + U" " + weekday.as_text() + Text(connector) + day_suffix(day),
                        Value::integer(std::int64_t{day.year()}), Value::integer(std::int64_t{day.month()}),
                        calendar);
  });
}

}  // namespace

// The calendar defaults to None, which CalendarArg reads as a calendar with no holidays.
const Signature k_previous_bizday("func_previous_bizday", {"date", {"calendar", Value()}});
Value func_previous_bizday(const Arguments& a) { return step(a, "previous bizday"); }

const Signature k_next_bizday("func_next_bizday", {"date", {"calendar", Value()}});
Value func_next_bizday(const Arguments& a) { return step(a, "next bizday"); }

const Signature k_nth_bizday("func_nth_bizday", {"day", "month", "year", {"calendar", Value()}});
Value func_nth_bizday(const Arguments& a) { return nth_day(a, U" bizday"); }

const Signature k_nth_normal_day("func_nth_normal_day", {"day", "month", "year", {"calendar", Value()}});
Value func_nth_normal_day(const Arguments& a) { return nth_day(a, U" day"); }

const Signature k_bizday_after_specific_day("func_bizday_after_specific_day",
                                                         {"bizday_position", "date", {"calendar", Value()}});
Value func_bizday_after_specific_day(const Arguments& a) { return around_day(a, U" bizday after "); }

const Signature k_bizday_before_specific_day("func_bizday_before_specific_day",
                                                          {"bizday_position", "date", {"calendar", Value()}});
Value func_bizday_before_specific_day(const Arguments& a) { return around_day(a, U" bizday before "); }

const Signature k_bizday_after_specific_weekday(
    "func_bizday_after_specific_weekday", {"bizday_position", "weekday", "date", {"calendar", Value()}});
Value func_bizday_after_specific_weekday(const Arguments& a) { return around_weekday(a, U" bizday after "); }

const Signature k_bizday_before_specific_weekday(
    "func_bizday_before_specific_weekday", {"bizday_position", "weekday", "date", {"calendar", Value()}});
Value func_bizday_before_specific_weekday(const Arguments& a) { return around_weekday(a, U" bizday before "); }

const Signature k_is_bday("func_is_bday", {"string_date", {"calendar", Value()}});
Value func_is_bday(const Arguments& a) {
  const CalendarArg calendar(a[1]);
  // A caster object with only_date set; inside the lambda it takes the place of the free
  // cast_date.
  DateCasts cast_date(true);
  // An element whose date casts to None comes back as None instead of a bool.
  return vectorize_or_none<bool>(a[0], [&](const Value& v) -> std::optional<bool> {
    const Value cast = cast_date(v);
    if (cast.is_none()) return std::nullopt;
    return pf::is_business_day(day_of(cast), calendar.get());
  });
}

}  // namespace expr::functions::date
