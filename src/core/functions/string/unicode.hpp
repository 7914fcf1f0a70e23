#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/text.hpp"

// Python's str methods that need the Unicode character database, over ICU.
// Nothing of ICU shows here.
namespace expr::functions::strings {

inline constexpr std::size_t kWholeText = SIZE_MAX;

// Full case mappings as Python applies them (one character may become
// several; the final-sigma rule of lower()), cut to `limit` code points:
// none past it is made. What they make is taken from the claim as it grows.
Text upper(TextView s, std::size_t limit = kWholeText);
Text lower(TextView s, std::size_t limit = kWholeText);
Text swapcase(TextView s, std::size_t limit = kWholeText);
Text title(TextView s, std::size_t limit = kWholeText);
Text capitalize(TextView s, std::size_t limit = kWholeText);

// Whether every code point of s is ASCII: there every case map and
// normal form maps letter by letter, with no trip through ICU.
inline bool is_ascii(TextView s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// The case mappings over ASCII text, letter by letter: ASCII stays ASCII
// of the same length, so `out` receives n code units. Over code units of
// any width, for the binding's one-byte texts as for Text.
enum class Case : std::uint8_t { Upper, Lower, Swap, Title, Capitalize };
template <Case K, typename Unit>
void ascii_case(const Unit* in, std::size_t n, Unit* out) {
  bool after_letter = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Unit c = in[i];
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    bool to_upper = true;
    if constexpr (K == Case::Lower) to_upper = false;
    if constexpr (K == Case::Swap) to_upper = lower;
    if constexpr (K == Case::Title) to_upper = !after_letter;
    if constexpr (K == Case::Capitalize) to_upper = i == 0;
    out[i] = static_cast<Unit>(to_upper ? (lower ? c - 0x20 : c) : (upper ? c + 0x20 : c));
    after_letter = upper || lower;
  }
}

// str.isalpha() and the others: false for the empty text.
bool is_alpha(TextView s);
bool is_alnum(TextView s);
bool is_decimal(TextView s);
bool is_digit(TextView s);
bool is_numeric(TextView s);
bool is_space(TextView s);
bool is_lower(TextView s);
bool is_upper(TextView s);
bool is_title(TextView s);

// Python's str.isspace() of one character (also what \s and str.split() use).
bool is_space_beyond_ascii(char32_t c);
inline bool is_space_char(char32_t c) {
  // Within ASCII: blank, \t \n \v \f \r and the separators \x1c-\x1f.
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return is_space_beyond_ascii(c);
}
// str.isdecimal() and str.isalnum() of one character (\d and \w of re).
bool is_decimal_char(char32_t c);
bool is_alnum_char(char32_t c);
// The one-character case mappings of the character database (what re's
// case-insensitive matching compares).
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);
// Whether lower() or upper() changes the character (its full mappings).
bool changes_case(char32_t c);
// str.isidentifier().
bool is_identifier(TextView s);
// unicodedata.lookup() of a name that names one character (names, aliases,
// algorithmic names; any letter case); nullopt when none does.
std::optional<char32_t> character_named(std::string_view name);

// What sees a run of code points a conversion made before they are kept:
// it may change them and drop some, moving those it keeps to the front;
// returns how many it keeps. One call a run, not one a code point.
using Sift = std::size_t (*)(char32_t* run, std::size_t n);

// unicodedata.normalize(form, s) appended to `out`, a piece at a time, what
// is made passed through `sift` (where given) first; what is written is
// taken from the claim as it grows. false, with nothing written, when
// `form` is none of NFC, NFD, NFKC, NFKD.
bool normalize(std::string_view form, TextView s, Text& out, Sift sift = nullptr);
// Drops the nonspacing marks (unicodedata.category(c) == "Mn") of a run,
// as a Sift: the others stay in order at its front; how many they are.
std::size_t drop_nonspacing_marks(char32_t* run, std::size_t n);

}  // namespace expr::functions::strings
