#pragma once

#include <optional>

#include "common/text.hpp"
#include "functions/signature.hpp"

// The date module's functions: each a signature (declared above its body) and
// a body, defined in the topic files and registered in module.cpp.
namespace expr::functions::date {

#define EXPR_DATE_FUNCTION(name)          \
  extern const Signature name##_signature; \
  Value name(const Arguments& arguments);

// clock.cpp
EXPR_DATE_FUNCTION(func_cast_date)
EXPR_DATE_FUNCTION(func_now)
EXPR_DATE_FUNCTION(func_today)
EXPR_DATE_FUNCTION(func_time)

// parts.cpp
EXPR_DATE_FUNCTION(func_get_year)
EXPR_DATE_FUNCTION(func_get_quarter)
EXPR_DATE_FUNCTION(func_get_month)
EXPR_DATE_FUNCTION(func_get_month_name)
EXPR_DATE_FUNCTION(func_get_week_of_year)
EXPR_DATE_FUNCTION(func_get_week_of_month)
EXPR_DATE_FUNCTION(func_get_day)
EXPR_DATE_FUNCTION(func_get_day_name)
EXPR_DATE_FUNCTION(func_get_day_of_week)
EXPR_DATE_FUNCTION(func_get_day_of_year)
EXPR_DATE_FUNCTION(func_get_hour)
EXPR_DATE_FUNCTION(func_get_minute)
EXPR_DATE_FUNCTION(func_get_second)

// periods.cpp
EXPR_DATE_FUNCTION(func_get_last_day_of_week)
EXPR_DATE_FUNCTION(func_get_last_day_of_month)
EXPR_DATE_FUNCTION(func_get_last_day_of_quarter)
EXPR_DATE_FUNCTION(func_get_last_day_of_year)
EXPR_DATE_FUNCTION(func_is_last_day_of_week)
EXPR_DATE_FUNCTION(func_is_last_day_of_month)
EXPR_DATE_FUNCTION(func_is_last_day_of_quarter)
EXPR_DATE_FUNCTION(func_is_last_day_of_year)
EXPR_DATE_FUNCTION(func_get_first_day_of_week)
EXPR_DATE_FUNCTION(func_get_first_day_of_month)
EXPR_DATE_FUNCTION(func_get_first_day_of_quarter)
EXPR_DATE_FUNCTION(func_get_first_day_of_year)
EXPR_DATE_FUNCTION(func_is_first_day_of_week)
EXPR_DATE_FUNCTION(func_is_first_day_of_month)
EXPR_DATE_FUNCTION(func_is_first_day_of_quarter)
EXPR_DATE_FUNCTION(func_is_first_day_of_year)

// conversions.cpp
EXPR_DATE_FUNCTION(func_from_iso_format)
EXPR_DATE_FUNCTION(func_to_iso_format)
EXPR_DATE_FUNCTION(func_from_timestamp)
EXPR_DATE_FUNCTION(func_to_timestamp)
EXPR_DATE_FUNCTION(func_from_ordinal_days)
EXPR_DATE_FUNCTION(func_to_ordinal_days)
EXPR_DATE_FUNCTION(func_from_date_format)
EXPR_DATE_FUNCTION(func_to_date_format)

// offsets.cpp
EXPR_DATE_FUNCTION(func_date_delta)
EXPR_DATE_FUNCTION(func_dates_diff)
EXPR_DATE_FUNCTION(func_days_range)

// business_days.cpp
EXPR_DATE_FUNCTION(func_previous_bizday)
EXPR_DATE_FUNCTION(func_next_bizday)
EXPR_DATE_FUNCTION(func_nth_bizday)
EXPR_DATE_FUNCTION(func_nth_normal_day)
EXPR_DATE_FUNCTION(func_bizday_after_specific_day)
EXPR_DATE_FUNCTION(func_bizday_before_specific_day)
EXPR_DATE_FUNCTION(func_bizday_after_specific_weekday)
EXPR_DATE_FUNCTION(func_bizday_before_specific_weekday)
EXPR_DATE_FUNCTION(func_is_bday)

#undef EXPR_DATE_FUNCTION

// days_range's reading of a date: a date string as it is; float forms
// ("20241231.0") without their ".0"; an array by its first element; nullopt
// for what cannot be read.
std::optional<Text> sanitize_value(Value v);

}  // namespace expr::functions::date
