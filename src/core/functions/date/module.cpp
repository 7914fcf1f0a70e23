/*
 * Registers each public function of the date module with the function registry. Every function
 * declared in functions.hpp appears exactly once in the table. Each row ties a public name to that
 * function's Signature, its body and a Check mode. The public name drops the "func_" prefix that
 * the Signature carries. now, today, time, date_delta, dates_diff and days_range are marked
 * Check::Python; every other row is marked Check::Vectorize. The table is built once and passed
 * whole to the registry in a single add call.
 */
#include "functions/date/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

// Adding a function to the module means declaring it in functions.hpp, defining its k_ signature
// and func_ body in a topic file, and adding a row here. A name left out of this table is never
// added to the registry by this function.
void register_date(Registry& registry) {
  using namespace date;  // NOLINT: the table names every function of the module
  // The rows live in static storage, so they outlive this call and are built only once, even if
  // register_date runs more than once. The table order follows the header's grouping except for
  // days_range, which sits last.
  static const Row rows[] = {
      {"cast_date", &k_cast_date, func_cast_date, Check::Vectorize},
      {"now", &k_now, func_now, Check::Python},
      {"today", &k_today, func_today, Check::Python},
      {"time", &k_time, func_time, Check::Python},
      {"get_year", &k_get_year, func_get_year, Check::Vectorize},
      {"get_quarter", &k_get_quarter, func_get_quarter, Check::Vectorize},
      {"get_month", &k_get_month, func_get_month, Check::Vectorize},
      {"get_month_name", &k_get_month_name, func_get_month_name, Check::Vectorize},
      {"get_week_of_year", &k_get_week_of_year, func_get_week_of_year, Check::Vectorize},
      {"get_week_of_month", &k_get_week_of_month, func_get_week_of_month, Check::Vectorize},
      {"get_day", &k_get_day, func_get_day, Check::Vectorize},
      {"get_day_name", &k_get_day_name, func_get_day_name, Check::Vectorize},
      {"get_day_of_week", &k_get_day_of_week, func_get_day_of_week, Check::Vectorize},
      {"get_day_of_year", &k_get_day_of_year, func_get_day_of_year, Check::Vectorize},
      {"get_hour", &k_get_hour, func_get_hour, Check::Vectorize},
      {"get_minute", &k_get_minute, func_get_minute, Check::Vectorize},
      {"get_second", &k_get_second, func_get_second, Check::Vectorize},
      {"get_last_day_of_week", &k_get_last_day_of_week, func_get_last_day_of_week, Check::Vectorize},
      {"get_last_day_of_month", &k_get_last_day_of_month, func_get_last_day_of_month, Check::Vectorize},
      {"get_last_day_of_quarter", &k_get_last_day_of_quarter, func_get_last_day_of_quarter, Check::Vectorize},
      {"get_last_day_of_year", &k_get_last_day_of_year, func_get_last_day_of_year, Check::Vectorize},
      {"is_last_day_of_week", &k_is_last_day_of_week, func_is_last_day_of_week, Check::Vectorize},
      {"is_last_day_of_month", &k_is_last_day_of_month, func_is_last_day_of_month, Check::Vectorize},
      {"is_last_day_of_quarter", &k_is_last_day_of_quarter, func_is_last_day_of_quarter, Check::Vectorize},
      {"is_last_day_of_year", &k_is_last_day_of_year, func_is_last_day_of_year, Check::Vectorize},
      {"get_first_day_of_week", &k_get_first_day_of_week, func_get_first_day_of_week, Check::Vectorize},
      {"get_first_day_of_month", &k_get_first_day_of_month, func_get_first_day_of_month, Check::Vectorize},
      {"get_first_day_of_quarter", &k_get_first_day_of_quarter, func_get_first_day_of_quarter, Check::Vectorize},
      {"get_first_day_of_year", &k_get_first_day_of_year, func_get_first_day_of_year, Check::Vectorize},
      {"is_first_day_of_week", &k_is_first_day_of_week, func_is_first_day_of_week, Check::Vectorize},
      {"is_first_day_of_month", &k_is_first_day_of_month, func_is_first_day_of_month, Check::Vectorize},
      {"is_first_day_of_quarter", &k_is_first_day_of_quarter, func_is_first_day_of_quarter, Check::Vectorize},
      {"is_first_day_of_year", &k_is_first_day_of_year, func_is_first_day_of_year, Check::Vectorize},
      {"from_iso_format", &k_from_iso_format, func_from_iso_format, Check::Vectorize},
      {"to_iso_format", &k_to_iso_format, func_to_iso_format, Check::Vectorize},
      {"from_timestamp", &k_from_timestamp, func_from_timestamp, Check::Vectorize},
      {"to_timestamp", &k_to_timestamp, func_to_timestamp, Check::Vectorize},
      {"from_ordinal_days", &k_from_ordinal_days, func_from_ordinal_days, Check::Vectorize},
      {"to_ordinal_days", &k_to_ordinal_days, func_to_ordinal_days, Check::Vectorize},
      {"from_date_format", &k_from_date_format, func_from_date_format, Check::Vectorize},
      {"to_date_format", &k_to_date_format, func_to_date_format, Check::Vectorize},
      {"date_delta", &k_date_delta, func_date_delta, Check::Python},
      {"dates_diff", &k_dates_diff, func_dates_diff, Check::Python},
      {"previous_bizday", &k_previous_bizday, func_previous_bizday, Check::Vectorize},
      {"next_bizday", &k_next_bizday, func_next_bizday, Check::Vectorize},
      {"nth_bizday", &k_nth_bizday, func_nth_bizday, Check::Vectorize},
      {"nth_normal_day", &k_nth_normal_day, func_nth_normal_day, Check::Vectorize},
      {"bizday_after_specific_day", &k_bizday_after_specific_day, func_bizday_after_specific_day, Check::Vectorize},
      {"bizday_before_specific_day", &k_bizday_before_specific_day, func_bizday_before_specific_day, Check::Vectorize},
      {"bizday_after_specific_weekday", &k_bizday_after_specific_weekday, func_bizday_after_specific_weekday, Check::Vectorize},
      {"bizday_before_specific_weekday", &k_bizday_before_specific_weekday, func_bizday_before_specific_weekday, Check::Vectorize},
      {"is_bday", &k_is_bday, func_is_bday, Check::Vectorize},
      {"days_range", &k_days_range, func_days_range, Check::Python},
  };
  // The whole array goes to the registry in one call, rather than row by row.
  registry.add(rows);
}

}  // namespace expr::functions
