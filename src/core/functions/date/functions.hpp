#pragma once

#include <optional>

#include "common/text.hpp"
#include "functions/signature.hpp"

// The date module's functions: each a signature (declared above its body) and
// a body, defined in the topic files and registered in module.cpp.
namespace expr::functions::date {

#define EXPR_DATE_FUNCTION(name)   \
  extern const Signature k_##name; \
  Value func_##name(const Arguments& arguments);

// clock.cpp
EXPR_DATE_FUNCTION(cast_date)
EXPR_DATE_FUNCTION(now)
EXPR_DATE_FUNCTION(today)
EXPR_DATE_FUNCTION(time)

// parts.cpp
EXPR_DATE_FUNCTION(get_year)
EXPR_DATE_FUNCTION(get_quarter)
EXPR_DATE_FUNCTION(get_month)
EXPR_DATE_FUNCTION(get_month_name)
EXPR_DATE_FUNCTION(get_week_of_year)
EXPR_DATE_FUNCTION(get_week_of_month)
EXPR_DATE_FUNCTION(get_day)
EXPR_DATE_FUNCTION(get_day_name)
EXPR_DATE_FUNCTION(get_day_of_week)
EXPR_DATE_FUNCTION(get_day_of_year)
EXPR_DATE_FUNCTION(get_hour)
EXPR_DATE_FUNCTION(get_minute)
EXPR_DATE_FUNCTION(get_second)

// periods.cpp
EXPR_DATE_FUNCTION(get_last_day_of_week)
EXPR_DATE_FUNCTION(get_last_day_of_month)
EXPR_DATE_FUNCTION(get_last_day_of_quarter)
EXPR_DATE_FUNCTION(get_last_day_of_year)
EXPR_DATE_FUNCTION(is_last_day_of_week)
EXPR_DATE_FUNCTION(is_last_day_of_month)
EXPR_DATE_FUNCTION(is_last_day_of_quarter)
EXPR_DATE_FUNCTION(is_last_day_of_year)
EXPR_DATE_FUNCTION(get_first_day_of_week)
EXPR_DATE_FUNCTION(get_first_day_of_month)
EXPR_DATE_FUNCTION(get_first_day_of_quarter)
EXPR_DATE_FUNCTION(get_first_day_of_year)
EXPR_DATE_FUNCTION(is_first_day_of_week)
EXPR_DATE_FUNCTION(is_first_day_of_month)
EXPR_DATE_FUNCTION(is_first_day_of_quarter)
EXPR_DATE_FUNCTION(is_first_day_of_year)

// conversions.cpp
EXPR_DATE_FUNCTION(from_iso_format)
EXPR_DATE_FUNCTION(to_iso_format)
EXPR_DATE_FUNCTION(from_timestamp)
EXPR_DATE_FUNCTION(to_timestamp)
EXPR_DATE_FUNCTION(from_ordinal_days)
EXPR_DATE_FUNCTION(to_ordinal_days)
EXPR_DATE_FUNCTION(from_date_format)
EXPR_DATE_FUNCTION(to_date_format)

// offsets.cpp
EXPR_DATE_FUNCTION(date_delta)
EXPR_DATE_FUNCTION(dates_diff)
EXPR_DATE_FUNCTION(days_range)

// business_days.cpp
EXPR_DATE_FUNCTION(previous_bizday)
EXPR_DATE_FUNCTION(next_bizday)
EXPR_DATE_FUNCTION(nth_bizday)
EXPR_DATE_FUNCTION(nth_normal_day)
EXPR_DATE_FUNCTION(bizday_after_specific_day)
EXPR_DATE_FUNCTION(bizday_before_specific_day)
EXPR_DATE_FUNCTION(bizday_after_specific_weekday)
EXPR_DATE_FUNCTION(bizday_before_specific_weekday)
EXPR_DATE_FUNCTION(is_bday)

#undef EXPR_DATE_FUNCTION

// days_range's reading of a date: a date string as it is; float forms
// ("20241231.0") without their ".0"; an array by its first element; nullopt
// for what cannot be read.
std::optional<Text> sanitize_value(Value v);

}  // namespace expr::functions::date
