#pragma once

#include <cstdint>
#include <string_view>

#include "common/limits.hpp"
#include "functions/signature.hpp"

// The string module's functions: each signature beside its body in the topic
// files, all of them registered by module.cpp.
namespace expr::functions::strings {

using value::Value;

inline constexpr std::string_view kStringModule = "quorvel.sdk.engines.expression.functions.string";

using limits::kMaxRandomLength;

// func_cast_string's body: string_vectorize with numpy.array as the routine.
Value cast_to_text(const Value& value, const Value& default_value);
// generate_random_id(length=..., characters=...).
Text random_id(const Value& length, const Value& characters);
// The default length of str_random: the settings value as it stands when the
// host loads the string module. Called at that load, before any call.
void set_random_length_default(Value length);

#define EXPR_STRING_FUNCTION(name, signature) \
  extern const Signature signature;           \
  Value name(const Arguments& a);

// elementwise.cpp
// The case routines over one host text, as their bodies would answer it.
Text capitalize_one(TextView s);
Text lower_one(TextView s);
Text upper_one(TextView s);
Text swapcase_one(TextView s);
Text title_one(TextView s);
EXPR_STRING_FUNCTION(func_capitalize, kCapitalize)
EXPR_STRING_FUNCTION(func_lower, kLower)
EXPR_STRING_FUNCTION(func_upper, kUpper)
EXPR_STRING_FUNCTION(func_swapcase, kSwapcase)
EXPR_STRING_FUNCTION(func_title, kTitle)
EXPR_STRING_FUNCTION(func_str_len, kStrLen)
EXPR_STRING_FUNCTION(func_strip, kStrip)
EXPR_STRING_FUNCTION(func_lstrip, kLstrip)
EXPR_STRING_FUNCTION(func_rstrip, kRstrip)
EXPR_STRING_FUNCTION(func_center, kCenter)
EXPR_STRING_FUNCTION(func_ljust, kLjust)
EXPR_STRING_FUNCTION(func_rjust, kRjust)
EXPR_STRING_FUNCTION(func_zfill, kZfill)
EXPR_STRING_FUNCTION(func_expand_tabs, kExpandTabs)
EXPR_STRING_FUNCTION(func_replace, kReplace)
EXPR_STRING_FUNCTION(func_find, kFind)
EXPR_STRING_FUNCTION(func_rfind, kRfind)
EXPR_STRING_FUNCTION(func_startswith, kStartswith)
EXPR_STRING_FUNCTION(func_endswith, kEndswith)
EXPR_STRING_FUNCTION(func_is_alpha, kIsAlpha)
EXPR_STRING_FUNCTION(func_is_alnum, kIsAlnum)
EXPR_STRING_FUNCTION(func_is_decimal, kIsDecimal)
EXPR_STRING_FUNCTION(func_is_digit, kIsDigit)
EXPR_STRING_FUNCTION(func_is_numeric, kIsNumeric)
EXPR_STRING_FUNCTION(func_is_space, kIsSpace)
EXPR_STRING_FUNCTION(func_is_lower, kIsLower)
EXPR_STRING_FUNCTION(func_is_upper, kIsUpper)
EXPR_STRING_FUNCTION(func_is_title, kIsTitle)
// cast_join_split.cpp
EXPR_STRING_FUNCTION(func_cast_string, kCastString)
EXPR_STRING_FUNCTION(func_drop_nas, kDropNas)
EXPR_STRING_FUNCTION(func_join, kJoin)
EXPR_STRING_FUNCTION(func_split, kSplit)
// regex.cpp
EXPR_STRING_FUNCTION(func_match, kMatch)
EXPR_STRING_FUNCTION(func_regex, kRegex)
// search_slice.cpp
EXPR_STRING_FUNCTION(func_index, kIndex)
EXPR_STRING_FUNCTION(func_rindex, kRindex)
EXPR_STRING_FUNCTION(func_is_substring, kIsSubstring)
EXPR_STRING_FUNCTION(func_has_substring, kHasSubstring)
EXPR_STRING_FUNCTION(func_str_normalize, kStrNormalize)
EXPR_STRING_FUNCTION(func_str_slice, kStrSlice)
EXPR_STRING_FUNCTION(func_substring, kSubstring)
EXPR_STRING_FUNCTION(func_to_lower, kToLower)
EXPR_STRING_FUNCTION(func_to_upper, kToUpper)
// random_concat.cpp
extern Signature kStrRandom;
Value func_str_random(const Arguments& a);
EXPR_STRING_FUNCTION(func_str_concat, kStrConcat)

#undef EXPR_STRING_FUNCTION

}  // namespace expr::functions::strings
