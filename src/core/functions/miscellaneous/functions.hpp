#pragma once

#include <string_view>

#include "functions/signature.hpp"

// The miscellaneous module's functions: each signature sits beside its body;
// the registration table in module.cpp refers to both.
namespace expr::functions::miscellaneous {

inline constexpr std::string_view kModuleName = "quorvel.sdk.engines.expression.functions.miscellaneous";

// Selection, formatting and single values.
EXPR_LIBRARY_FUNCTION(to_format)
EXPR_LIBRARY_FUNCTION(drop_none)
EXPR_LIBRARY_FUNCTION(conditional)
EXPR_LIBRARY_FUNCTION(port_attribute)
EXPR_LIBRARY_FUNCTION(single_value)
EXPR_LIBRARY_FUNCTION(single_number)
EXPR_LIBRARY_FUNCTION(single_text)
EXPR_LIBRARY_FUNCTION(multiple_text)
EXPR_LIBRARY_FUNCTION(global)
EXPR_LIBRARY_FUNCTION(first_day)
// CNPJ and ISIN.
EXPR_LIBRARY_FUNCTION(is_valid_cnpj)
EXPR_LIBRARY_FUNCTION(sanitize_cnpj)
EXPR_LIBRARY_FUNCTION(normalize_cnpj)
EXPR_LIBRARY_FUNCTION(format_cnpj)
EXPR_LIBRARY_FUNCTION(cnpj_random)
EXPR_LIBRARY_FUNCTION(is_valid_isin)
EXPR_LIBRARY_FUNCTION(generate_cnpj)
// Retired functions of the operator table.
EXPR_LIBRARY_FUNCTION(display)
EXPR_LIBRARY_FUNCTION(conditional_display)
EXPR_LIBRARY_FUNCTION(where)
EXPR_LIBRARY_FUNCTION(sum_where)
EXPR_LIBRARY_FUNCTION(count_where)


// The object conditional_display gives for a true condition and no value:
// the module's ENGINES_EMPTY_CELL, set by the host when the module loads.
void set_empty_cell(Value cell);

// Logs a retired function's message through the module's logger.
void log_deprecated(std::string_view message);

}  // namespace expr::functions::miscellaneous
