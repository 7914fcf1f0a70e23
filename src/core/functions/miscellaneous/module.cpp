/*
 * Registers the miscellaneous module's functions. Each row pairs the name the expression language
 * uses with the function's signature object and its body. Six rows, to_format and the CNPJ and
 * ISIN checks and clean-ups, also carry Check::Vectorize.
 */
#include "functions/miscellaneous/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

void register_miscellaneous(Registry& registry) {
  using namespace miscellaneous;  // NOLINT: the table names the module's own functions
  // The table is static, so it is built once on the first call and outlives that call.
  static const Row rows[] = {
      {"to_format", &k_to_format, func_to_format, Check::Vectorize},
      {"drop_none", &k_drop_none, func_drop_none},
      {"conditional", &k_conditional, func_conditional},
      {"port_attribute", &k_port_attribute, func_port_attribute},
      {"single_value", &k_single_value, func_single_value},
      {"single_number", &k_single_number, func_single_number},
      {"single_text", &k_single_text, func_single_text},
      {"multiple_text", &k_multiple_text, func_multiple_text},
      {"global", &k_global, func_global},
      {"first_day", &k_first_day, func_first_day},
      {"is_valid_cnpj", &k_is_valid_cnpj, func_is_valid_cnpj, Check::Vectorize},
      {"sanitize_cnpj", &k_sanitize_cnpj, func_sanitize_cnpj, Check::Vectorize},
      {"normalize_cnpj", &k_normalize_cnpj, func_normalize_cnpj, Check::Vectorize},
      {"format_cnpj", &k_format_cnpj, func_format_cnpj, Check::Vectorize},
      {"cnpj_random", &k_cnpj_random, func_cnpj_random},
      {"is_valid_isin", &k_is_valid_isin, func_is_valid_isin, Check::Vectorize},
      {"generate_cnpj", &k_generate_cnpj, func_generate_cnpj},
      {"display", &k_display, func_display},
      {"conditional_display", &k_conditional_display, func_conditional_display},
      {"where", &k_where, func_where},
      {"sum_where", &k_sum_where, func_sum_where},
      {"count_where", &k_count_where, func_count_where},
  };
  // All 22 rows go to the registry in one add, the retired display, conditional_display, where,
  // sum_where and count_where among them.
  registry.add(rows);
}

}  // namespace expr::functions
