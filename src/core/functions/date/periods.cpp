/*
 * Defines sixteen date library functions, each a Signature paired with a body that forwards to one
 * of two helpers with a fixed period (week, month, quarter or year) and boundary (first or last).
 * `boundary` turns each date into the matching boundary date, and `is_boundary` turns it into a
 * boolean. Both read their arguments by position: the value at 0, the business-day flag at 1 and
 * the calendar at 2. `vectorize` drives each helper's per-value lambda over the first argument,
 * and every date passes through `cast_date` and `day_of` before reaching the `pf` calendar
 * routines.
 */
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/vectorize.hpp"
#include "platform/business_days.hpp"

namespace expr::functions::date {

namespace {

using pf::Boundary;
using pf::Period;

// The first or last day of the period holding the date, skipping the
// calendar's holidays and, with `bdays`, Saturdays and Sundays; None when the
// value reads as no date. `bdays` and the calendar are read only once a date
// reaches the component.
Value boundary(const Arguments& arguments, Period period, Boundary which) {
  const Value& bdays = arguments[1];
  // Built once per call, outside the lambda, so every element of the first argument is resolved
  // against the same calendar object, captured by reference.
  const CalendarArg calendar(arguments[2]);
  return vectorize(arguments[0], [&](const Value& v) {
    const Value cast = cast_date(v, Value(), true);
    if (cast.is_none()) return Value();
    // The flag's truth is taken inside the lambda, once for each element that is a date, and is
    // then handed to the `pf` routine alongside the period and boundary.
    const bool bizdays = bdays.truth();
    // `day_of` turns the cast value into the day the `pf` routine works on, and `date_value` wraps
    // the day it returns back into a Value.
    return date_value(pf::period_boundary(day_of(cast), period, which, bizdays, calendar.get()));
  });
}

// Whether the date is that day; False for no date.
Value is_boundary(const Arguments& arguments, Period period, Boundary which) {
  const Value& bdays = arguments[1];
  const CalendarArg calendar(arguments[2]);
  return vectorize(arguments[0], [&](const Value& v) {
    const Value cast = cast_date(v, Value(), true);
    // Unlike `boundary`, a value that is no date gives a boolean here, so every element of an
    // `is_*` result is True or False and never None.
    if (cast.is_none()) return Value::boolean(false);
    const bool bizdays = bdays.truth();
    return Value::boolean(pf::is_period_boundary(day_of(cast), period, which, bizdays, calendar.get()));
  });
}

// The one parameter list every signature below shares: the date first, `bdays` defaulting to False
// and `calendar` defaulting to None. The helpers index `arguments` as 0, 1 and 2 in this same
// order, so reordering it would break both.
std::vector<Parameter> period_parameters() {
  return {"string_date", {"bdays", Value::boolean(false)}, {"calendar", Value()}};
}

}  // namespace

// Each Signature carries its function's name string and the shared parameters; each body only
// fixes the period and boundary, so the two helpers hold all the logic.
const Signature k_get_last_day_of_week("func_get_last_day_of_week", period_parameters());
Value func_get_last_day_of_week(const Arguments& a) { return boundary(a, Period::Week, Boundary::Last); }

const Signature k_get_last_day_of_month("func_get_last_day_of_month", period_parameters());
Value func_get_last_day_of_month(const Arguments& a) { return boundary(a, Period::Month, Boundary::Last); }

const Signature k_get_last_day_of_quarter("func_get_last_day_of_quarter", period_parameters());
Value func_get_last_day_of_quarter(const Arguments& a) { return boundary(a, Period::Quarter, Boundary::Last); }

const Signature k_get_last_day_of_year("func_get_last_day_of_year", period_parameters());
Value func_get_last_day_of_year(const Arguments& a) { return boundary(a, Period::Year, Boundary::Last); }

const Signature k_is_last_day_of_week("func_is_last_day_of_week", period_parameters());
Value func_is_last_day_of_week(const Arguments& a) { return is_boundary(a, Period::Week, Boundary::Last); }

const Signature k_is_last_day_of_month("func_is_last_day_of_month", period_parameters());
Value func_is_last_day_of_month(const Arguments& a) { return is_boundary(a, Period::Month, Boundary::Last); }

const Signature k_is_last_day_of_quarter("func_is_last_day_of_quarter", period_parameters());
Value func_is_last_day_of_quarter(const Arguments& a) { return is_boundary(a, Period::Quarter, Boundary::Last); }

const Signature k_is_last_day_of_year("func_is_last_day_of_year", period_parameters());
Value func_is_last_day_of_year(const Arguments& a) { return is_boundary(a, Period::Year, Boundary::Last); }

const Signature k_get_first_day_of_week("func_get_first_day_of_week", period_parameters());
Value func_get_first_day_of_week(const Arguments& a) { return boundary(a, Period::Week, Boundary::First); }

const Signature k_get_first_day_of_month("func_get_first_day_of_month", period_parameters());
Value func_get_first_day_of_month(const Arguments& a) { return boundary(a, Period::Month, Boundary::First); }

const Signature k_get_first_day_of_quarter("func_get_first_day_of_quarter", period_parameters());
Value func_get_first_day_of_quarter(const Arguments& a) { return boundary(a, Period::Quarter, Boundary::First); }

const Signature k_get_first_day_of_year("func_get_first_day_of_year", period_parameters());
Value func_get_first_day_of_year(const Arguments& a) { return boundary(a, Period::Year, Boundary::First); }

const Signature k_is_first_day_of_week("func_is_first_day_of_week", period_parameters());
Value func_is_first_day_of_week(const Arguments& a) { return is_boundary(a, Period::Week, Boundary::First); }

const Signature k_is_first_day_of_month("func_is_first_day_of_month", period_parameters());
Value func_is_first_day_of_month(const Arguments& a) { return is_boundary(a, Period::Month, Boundary::First); }

const Signature k_is_first_day_of_quarter("func_is_first_day_of_quarter", period_parameters());
Value func_is_first_day_of_quarter(const Arguments& a) { return is_boundary(a, Period::Quarter, Boundary::First); }

const Signature k_is_first_day_of_year("func_is_first_day_of_year", period_parameters());
Value func_is_first_day_of_year(const Arguments& a) { return is_boundary(a, Period::Year, Boundary::First); }

}  // namespace expr::functions::date
