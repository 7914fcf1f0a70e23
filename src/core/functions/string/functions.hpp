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

#define EXPR_STRING_FUNCTION(name) \
  extern const Signature k_##name; \
  Value func_##name(const Arguments& a);

// elementwise.cpp
// The case routines over one host text, as their bodies would answer it.
Text capitalize_one(TextView s);
Text lower_one(TextView s);
Text upper_one(TextView s);
Text swapcase_one(TextView s);
Text title_one(TextView s);
EXPR_STRING_FUNCTION(capitalize)
EXPR_STRING_FUNCTION(lower)
EXPR_STRING_FUNCTION(upper)
EXPR_STRING_FUNCTION(swapcase)
EXPR_STRING_FUNCTION(title)
EXPR_STRING_FUNCTION(str_len)
EXPR_STRING_FUNCTION(strip)
EXPR_STRING_FUNCTION(lstrip)
EXPR_STRING_FUNCTION(rstrip)
EXPR_STRING_FUNCTION(center)
EXPR_STRING_FUNCTION(ljust)
EXPR_STRING_FUNCTION(rjust)
EXPR_STRING_FUNCTION(zfill)
EXPR_STRING_FUNCTION(expand_tabs)
EXPR_STRING_FUNCTION(replace)
EXPR_STRING_FUNCTION(find)
EXPR_STRING_FUNCTION(rfind)
EXPR_STRING_FUNCTION(startswith)
EXPR_STRING_FUNCTION(endswith)
EXPR_STRING_FUNCTION(is_alpha)
EXPR_STRING_FUNCTION(is_alnum)
EXPR_STRING_FUNCTION(is_decimal)
EXPR_STRING_FUNCTION(is_digit)
EXPR_STRING_FUNCTION(is_numeric)
EXPR_STRING_FUNCTION(is_space)
EXPR_STRING_FUNCTION(is_lower)
EXPR_STRING_FUNCTION(is_upper)
EXPR_STRING_FUNCTION(is_title)
// cast_join_split.cpp
EXPR_STRING_FUNCTION(cast_string)
EXPR_STRING_FUNCTION(drop_nas)
EXPR_STRING_FUNCTION(join)
EXPR_STRING_FUNCTION(split)
// regex.cpp
EXPR_STRING_FUNCTION(match)
EXPR_STRING_FUNCTION(regex)
// search_slice.cpp
EXPR_STRING_FUNCTION(index)
EXPR_STRING_FUNCTION(rindex)
EXPR_STRING_FUNCTION(is_substring)
EXPR_STRING_FUNCTION(has_substring)
EXPR_STRING_FUNCTION(str_normalize)
EXPR_STRING_FUNCTION(str_slice)
EXPR_STRING_FUNCTION(substring)
EXPR_STRING_FUNCTION(to_lower)
EXPR_STRING_FUNCTION(to_upper)
// random_concat.cpp
extern Signature k_str_random;
Value func_str_random(const Arguments& a);
EXPR_STRING_FUNCTION(str_concat)

#undef EXPR_STRING_FUNCTION

}  // namespace expr::functions::strings
