#pragma once

#include <optional>

#include "common/text.hpp"
#include "functions/signature.hpp"

// The date module's functions: each a signature (declared above its body) and
// a body, defined in the topic files and registered in module.cpp.
namespace expr::functions::date {

// clock.cpp
EXPR_LIBRARY_FUNCTION(cast_date)
EXPR_LIBRARY_FUNCTION(now)
EXPR_LIBRARY_FUNCTION(today)
EXPR_LIBRARY_FUNCTION(time)

// parts.cpp
EXPR_LIBRARY_FUNCTION(get_year)
EXPR_LIBRARY_FUNCTION(get_quarter)
EXPR_LIBRARY_FUNCTION(get_month)
EXPR_LIBRARY_FUNCTION(get_month_name)
EXPR_LIBRARY_FUNCTION(get_week_of_year)
EXPR_LIBRARY_FUNCTION(get_week_of_month)
EXPR_LIBRARY_FUNCTION(get_day)
EXPR_LIBRARY_FUNCTION(get_day_name)
EXPR_LIBRARY_FUNCTION(get_day_of_week)
EXPR_LIBRARY_FUNCTION(get_day_of_year)
EXPR_LIBRARY_FUNCTION(get_hour)
EXPR_LIBRARY_FUNCTION(get_minute)
EXPR_LIBRARY_FUNCTION(get_second)

// periods.cpp
EXPR_LIBRARY_FUNCTION(get_last_day_of_week)
EXPR_LIBRARY_FUNCTION(get_last_day_of_month)
EXPR_LIBRARY_FUNCTION(get_last_day_of_quarter)
EXPR_LIBRARY_FUNCTION(get_last_day_of_year)
EXPR_LIBRARY_FUNCTION(is_last_day_of_week)
EXPR_LIBRARY_FUNCTION(is_last_day_of_month)
EXPR_LIBRARY_FUNCTION(is_last_day_of_quarter)
EXPR_LIBRARY_FUNCTION(is_last_day_of_year)
EXPR_LIBRARY_FUNCTION(get_first_day_of_week)
EXPR_LIBRARY_FUNCTION(get_first_day_of_month)
EXPR_LIBRARY_FUNCTION(get_first_day_of_quarter)
EXPR_LIBRARY_FUNCTION(get_first_day_of_year)
EXPR_LIBRARY_FUNCTION(is_first_day_of_week)
EXPR_LIBRARY_FUNCTION(is_first_day_of_month)
EXPR_LIBRARY_FUNCTION(is_first_day_of_quarter)
EXPR_LIBRARY_FUNCTION(is_first_day_of_year)

// conversions.cpp
EXPR_LIBRARY_FUNCTION(from_iso_format)
EXPR_LIBRARY_FUNCTION(to_iso_format)
EXPR_LIBRARY_FUNCTION(from_timestamp)
EXPR_LIBRARY_FUNCTION(to_timestamp)
EXPR_LIBRARY_FUNCTION(from_ordinal_days)
EXPR_LIBRARY_FUNCTION(to_ordinal_days)
EXPR_LIBRARY_FUNCTION(from_date_format)
EXPR_LIBRARY_FUNCTION(to_date_format)

// offsets.cpp
EXPR_LIBRARY_FUNCTION(date_delta)
EXPR_LIBRARY_FUNCTION(dates_diff)
EXPR_LIBRARY_FUNCTION(days_range)

// business_days.cpp
EXPR_LIBRARY_FUNCTION(previous_bizday)
EXPR_LIBRARY_FUNCTION(next_bizday)
EXPR_LIBRARY_FUNCTION(nth_bizday)
EXPR_LIBRARY_FUNCTION(nth_normal_day)
EXPR_LIBRARY_FUNCTION(bizday_after_specific_day)
EXPR_LIBRARY_FUNCTION(bizday_before_specific_day)
EXPR_LIBRARY_FUNCTION(bizday_after_specific_weekday)
EXPR_LIBRARY_FUNCTION(bizday_before_specific_weekday)
EXPR_LIBRARY_FUNCTION(is_bday)


// days_range's reading of a date: a date string as it is; float forms
// ("20241231.0") without their ".0"; an array by its first element; nullopt
// for what cannot be read.
std::optional<Text> sanitize_value(Value v);

}  // namespace expr::functions::date
