#pragma once

#include <string_view>

#include "functions/signature.hpp"

// The miscellaneous module's functions: each signature sits beside its body;
// the registration table in module.cpp refers to both.
namespace expr::functions::miscellaneous {

inline constexpr std::string_view kModuleName = "quorvel.sdk.engines.expression.functions.miscellaneous";

#define EXPR_MISC_FUNCTION(name)       \
  extern const Signature k_##name;     \
  Value func_##name(const Arguments& arguments);

// Selection, formatting and single values.
EXPR_MISC_FUNCTION(to_format)
EXPR_MISC_FUNCTION(drop_none)
EXPR_MISC_FUNCTION(conditional)
EXPR_MISC_FUNCTION(port_attribute)
EXPR_MISC_FUNCTION(single_value)
EXPR_MISC_FUNCTION(single_number)
EXPR_MISC_FUNCTION(single_text)
EXPR_MISC_FUNCTION(multiple_text)
EXPR_MISC_FUNCTION(global)
EXPR_MISC_FUNCTION(first_day)
// CNPJ and ISIN.
EXPR_MISC_FUNCTION(is_valid_cnpj)
EXPR_MISC_FUNCTION(sanitize_cnpj)
EXPR_MISC_FUNCTION(normalize_cnpj)
EXPR_MISC_FUNCTION(format_cnpj)
EXPR_MISC_FUNCTION(cnpj_random)
EXPR_MISC_FUNCTION(is_valid_isin)
EXPR_MISC_FUNCTION(generate_cnpj)
// Retired functions of the operator table.
EXPR_MISC_FUNCTION(display)
EXPR_MISC_FUNCTION(conditional_display)
EXPR_MISC_FUNCTION(where)
EXPR_MISC_FUNCTION(sum_where)
EXPR_MISC_FUNCTION(count_where)

#undef EXPR_MISC_FUNCTION

// The object conditional_display gives for a true condition and no value:
// the module's ENGINES_EMPTY_CELL, set by the host when the module loads.
void set_empty_cell(Value cell);

// Logs a retired function's message through the module's logger.
void log_deprecated(std::string_view message);

}  // namespace expr::functions::miscellaneous
