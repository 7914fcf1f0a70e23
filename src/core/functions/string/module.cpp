#include "functions/modules.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/unicode.hpp"

namespace expr::functions {

// The string module's registration table. Functions that carry vectorize
// are checked as such (match, regex, index, rindex, str_slice, str_normalize,
// substring); all others take their arguments whole.
void register_string(Registry& registry) {
  using namespace strings;  // NOLINT: the table names every function of the module
  static const Row rows[] = {
      {"capitalize", &kCapitalize, func_capitalize, Check::Python, capitalize_one, nullptr, ascii_case<Case::Capitalize, char>},
      {"cast_string", &kCastString, func_cast_string},
      {"center", &kCenter, func_center},
      {"drop_nas", &kDropNas, func_drop_nas},
      {"endswith", &kEndswith, func_endswith},
      {"expand_tabs", &kExpandTabs, func_expand_tabs},
      {"find", &kFind, func_find},
      {"has_substring", &kHasSubstring, func_has_substring},
      {"index", &kIndex, func_index, Check::Vectorize},
      {"is_alnum", &kIsAlnum, func_is_alnum},
      {"is_alpha", &kIsAlpha, func_is_alpha},
      {"is_decimal", &kIsDecimal, func_is_decimal},
      {"is_digit", &kIsDigit, func_is_digit},
      {"is_lower", &kIsLower, func_is_lower},
      {"is_numeric", &kIsNumeric, func_is_numeric},
      {"is_space", &kIsSpace, func_is_space},
      {"is_substring", &kIsSubstring, func_is_substring},
      {"is_title", &kIsTitle, func_is_title},
      {"is_upper", &kIsUpper, func_is_upper},
      {"join", &kJoin, func_join},
      {"ljust", &kLjust, func_ljust},
      {"lower", &kLower, func_lower, Check::Python, lower_one, nullptr, ascii_case<Case::Lower, char>},
      {"lstrip", &kLstrip, func_lstrip},
      {"match", &kMatch, func_match, Check::Vectorize},
      {"regex", &kRegex, func_regex, Check::Vectorize},
      {"replace", &kReplace, func_replace},
      {"rfind", &kRfind, func_rfind},
      {"rindex", &kRindex, func_rindex, Check::Vectorize},
      {"rjust", &kRjust, func_rjust},
      {"rstrip", &kRstrip, func_rstrip},
      {"split", &kSplit, func_split},
      {"startswith", &kStartswith, func_startswith},
      {"str_concat", &kStrConcat, func_str_concat},
      {"str_len", &kStrLen, func_str_len},
      {"str_normalize", &kStrNormalize, func_str_normalize, Check::Vectorize},
      {"str_random", &kStrRandom, func_str_random},
      {"str_slice", &kStrSlice, func_str_slice, Check::Vectorize},
      {"strip", &kStrip, func_strip},
      {"substring", &kSubstring, func_substring, Check::Vectorize},
      {"swapcase", &kSwapcase, func_swapcase, Check::Python, swapcase_one, nullptr, ascii_case<Case::Swap, char>},
      {"title", &kTitle, func_title, Check::Python, title_one, nullptr, ascii_case<Case::Title, char>},
      {"to_lower", &kToLower, func_to_lower},
      {"to_upper", &kToUpper, func_to_upper},
      {"upper", &kUpper, func_upper, Check::Python, upper_one, nullptr, ascii_case<Case::Upper, char>},
      {"zfill", &kZfill, func_zfill},
  };
  registry.add(rows);
}

}  // namespace expr::functions
