/*
 * Builds one table of the string module's functions and hands it to the registry in a single call.
 * Each row pairs a function's name with its signature object and its implementation. Rows marked
 * Check::Python carry three more entries: a callable, a null, and the ascii_case instantiation for
 * the matching Case. Rows of three fields leave everything else to Row's defaults.
 */
#include "functions/modules.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/unicode.hpp"

namespace expr::functions {

// The string module's registration table. Functions that carry vectorize
// are checked as such (match, regex, index, rindex, str_slice, str_normalize,
// substring); all others take their arguments whole.
void register_string(Registry& registry) {
  using namespace strings;  // NOLINT: the table names every function of the module
  // The table is static, so it is built once, on the first call, and stays valid after this
  // function returns, whatever the registry keeps of it. Rows are sorted by name in ASCII order,
  // with '_' before letters, so str_slice comes before strip. Each name repeats its function's
  // identifier without the func_ prefix.
  static const Row rows[] = {
      {"capitalize", &k_capitalize, func_capitalize, Check::Python, capitalize_one, nullptr, ascii_case<Case::Capitalize, char>},
      {"cast_string", &k_cast_string, func_cast_string},
      {"center", &k_center, func_center},
      {"drop_nas", &k_drop_nas, func_drop_nas},
      {"endswith", &k_endswith, func_endswith},
      {"expand_tabs", &k_expand_tabs, func_expand_tabs},
      {"find", &k_find, func_find},
      {"has_substring", &k_has_substring, func_has_substring},
      {"index", &k_index, func_index, Check::Vectorize},
      {"is_alnum", &k_is_alnum, func_is_alnum},
      {"is_alpha", &k_is_alpha, func_is_alpha},
      {"is_decimal", &k_is_decimal, func_is_decimal},
      {"is_digit", &k_is_digit, func_is_digit},
      {"is_lower", &k_is_lower, func_is_lower},
      {"is_numeric", &k_is_numeric, func_is_numeric},
      {"is_space", &k_is_space, func_is_space},
      {"is_substring", &k_is_substring, func_is_substring},
      {"is_title", &k_is_title, func_is_title},
      {"is_upper", &k_is_upper, func_is_upper},
      {"join", &k_join, func_join},
      {"ljust", &k_ljust, func_ljust},
      {"lower", &k_lower, func_lower, Check::Python, lower_one, nullptr, ascii_case<Case::Lower, char>},
      {"lstrip", &k_lstrip, func_lstrip},
      {"match", &k_match, func_match, Check::Vectorize},
      {"regex", &k_regex, func_regex, Check::Vectorize},
      {"replace", &k_replace, func_replace},
      {"rfind", &k_rfind, func_rfind},
      {"rindex", &k_rindex, func_rindex, Check::Vectorize},
      {"rjust", &k_rjust, func_rjust},
      {"rstrip", &k_rstrip, func_rstrip},
      {"split", &k_split, func_split},
      {"startswith", &k_startswith, func_startswith},
      {"str_concat", &k_str_concat, func_str_concat},
      {"str_len", &k_str_len, func_str_len},
      {"str_normalize", &k_str_normalize, func_str_normalize, Check::Vectorize},
      {"str_random", &k_str_random, func_str_random},
      {"str_slice", &k_str_slice, func_str_slice, Check::Vectorize},
      {"strip", &k_strip, func_strip},
      {"substring", &k_substring, func_substring, Check::Vectorize},
      {"swapcase", &k_swapcase, func_swapcase, Check::Python, swapcase_one, nullptr, ascii_case<Case::Swap, char>},
      {"title", &k_title, func_title, Check::Python, title_one, nullptr, ascii_case<Case::Title, char>},
      {"to_lower", &k_to_lower, func_to_lower},
      {"to_upper", &k_to_upper, func_to_upper},
      {"upper", &k_upper, func_upper, Check::Python, upper_one, nullptr, ascii_case<Case::Upper, char>},
      {"zfill", &k_zfill, func_zfill},
  };
  // The whole table is handed over at once, and no other registration happens here, so a function
  // missing from the table is not registered by this call.
  registry.add(rows);
}

}  // namespace expr::functions
