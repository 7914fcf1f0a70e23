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

// func_cast_string's body (string_vectorize with numpy.array as the
// routine) as join, split and the substring tests cast their arguments: a
// text stays the text it is.
Value cast_to_text(const Value& value, const Value& default_value);
// generate_random_id(length=..., characters=...).
Text random_id(const Value& length, const Value& characters);
// The default length of str_random: the settings value as it stands when the
// host loads the string module. Called at that load, before any call.
void set_random_length_default(Value length);

// elementwise.cpp
// The case routines over one host text, as their bodies would answer it.
Text capitalize_one(TextView s);
Text lower_one(TextView s);
Text upper_one(TextView s);
Text swapcase_one(TextView s);
Text title_one(TextView s);
EXPR_LIBRARY_FUNCTION(capitalize)
EXPR_LIBRARY_FUNCTION(lower)
EXPR_LIBRARY_FUNCTION(upper)
EXPR_LIBRARY_FUNCTION(swapcase)
EXPR_LIBRARY_FUNCTION(title)
EXPR_LIBRARY_FUNCTION(str_len)
EXPR_LIBRARY_FUNCTION(strip)
EXPR_LIBRARY_FUNCTION(lstrip)
EXPR_LIBRARY_FUNCTION(rstrip)
EXPR_LIBRARY_FUNCTION(center)
EXPR_LIBRARY_FUNCTION(ljust)
EXPR_LIBRARY_FUNCTION(rjust)
EXPR_LIBRARY_FUNCTION(zfill)
EXPR_LIBRARY_FUNCTION(expand_tabs)
EXPR_LIBRARY_FUNCTION(replace)
EXPR_LIBRARY_FUNCTION(find)
EXPR_LIBRARY_FUNCTION(rfind)
EXPR_LIBRARY_FUNCTION(startswith)
EXPR_LIBRARY_FUNCTION(endswith)
EXPR_LIBRARY_FUNCTION(is_alpha)
EXPR_LIBRARY_FUNCTION(is_alnum)
EXPR_LIBRARY_FUNCTION(is_decimal)
EXPR_LIBRARY_FUNCTION(is_digit)
EXPR_LIBRARY_FUNCTION(is_numeric)
EXPR_LIBRARY_FUNCTION(is_space)
EXPR_LIBRARY_FUNCTION(is_lower)
EXPR_LIBRARY_FUNCTION(is_upper)
EXPR_LIBRARY_FUNCTION(is_title)
// cast_join_split.cpp
EXPR_LIBRARY_FUNCTION(cast_string)
EXPR_LIBRARY_FUNCTION(drop_nas)
EXPR_LIBRARY_FUNCTION(join)
EXPR_LIBRARY_FUNCTION(split)
// regex.cpp
EXPR_LIBRARY_FUNCTION(match)
EXPR_LIBRARY_FUNCTION(regex)
// search_slice.cpp
EXPR_LIBRARY_FUNCTION(index)
EXPR_LIBRARY_FUNCTION(rindex)
EXPR_LIBRARY_FUNCTION(is_substring)
EXPR_LIBRARY_FUNCTION(has_substring)
EXPR_LIBRARY_FUNCTION(str_normalize)
EXPR_LIBRARY_FUNCTION(str_slice)
EXPR_LIBRARY_FUNCTION(substring)
EXPR_LIBRARY_FUNCTION(to_lower)
EXPR_LIBRARY_FUNCTION(to_upper)
// random_concat.cpp
extern Signature k_str_random;
Value func_str_random(const Arguments& a);
EXPR_LIBRARY_FUNCTION(str_concat)


}  // namespace expr::functions::strings
