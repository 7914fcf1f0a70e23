#include "functions/string/unicode.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <string>

#include "common/error.hpp"

namespace expr::functions::strings {
namespace {

std::u16string to_utf16(TextView s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

Text to_text(std::u16string_view s) {
  Text out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// Runs an ICU conversion that reports the size it needs.
template <class F>
Text convert(TextView s, F&& f) {
  std::u16string in = to_utf16(s);
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = f(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = f(reinterpret_cast<UChar*>(out.data()), n, reinterpret_cast<const UChar*>(in.data()),
          static_cast<int32_t>(in.size()), &status);
  }
  if (U_FAILURE(status)) throw Error(ErrorKind::Value, std::string("Unicode conversion failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return to_text(out);
}

// The root locale: no language-specific rules, as Python applies none.
Text upper_full(TextView s) {
  return convert(s, [](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return u_strToUpper(d, dn, r, rn, "", e);
  });
}
Text lower_plain(TextView s) {
  return convert(s, [](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return u_strToLower(d, dn, r, rn, "", e);
  });
}
Text title_full(char32_t c) {
  Text one(1, c);
  return convert(one, [](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE,
                                 nullptr, r, rn, d, dn, nullptr, *e);
  });
}

bool cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool case_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); }
bool upper_char(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool lower_char(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool title_char(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }

// Python's lower of the character at i, with the final-sigma rule: a capital
// sigma after a cased letter and not before one becomes the final form.
Text lower_at(TextView s, std::size_t i) {
  char32_t c = s[i];
  if (c != 0x03A3) return lower_plain(TextView(&s[i], 1));
  std::size_t j = i;
  while (j > 0 && case_ignorable(s[j - 1])) --j;
  bool final = j > 0 && cased(s[j - 1]);
  if (final) {
    std::size_t k = i + 1;
    while (k < s.size() && case_ignorable(s[k])) ++k;
    final = k == s.size() || !cased(s[k]);
  }
  return Text(1, final ? char32_t{0x03C2} : char32_t{0x03C3});
}

int32_t numeric_type(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE); }
bool alpha_char(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}
bool decimal_char(char32_t c) { return numeric_type(c) == U_NT_DECIMAL; }
bool digit_char(char32_t c) { return numeric_type(c) == U_NT_DECIMAL || numeric_type(c) == U_NT_DIGIT; }
bool numeric_char(char32_t c) { return numeric_type(c) != U_NT_NONE; }

template <class P>
bool all_of(TextView s, P p) {
  if (s.empty()) return false;
  for (char32_t c : s)
    if (!p(c)) return false;
  return true;
}

}  // namespace

Text upper(TextView s) { return upper_full(s); }
// ICU's root lowering applies the same final-sigma condition as Python.
Text lower(TextView s) { return lower_plain(s); }

Text swapcase(TextView s) {
  Text out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (upper_char(s[i])) out += lower_at(s, i);
    else if (lower_char(s[i])) out += upper_full(TextView(&s[i], 1));
    else out.push_back(s[i]);
  }
  return out;
}

Text title(TextView s) {
  Text out;
  out.reserve(s.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += previous_cased ? lower_at(s, i) : title_full(s[i]);
    previous_cased = cased(s[i]);
  }
  return out;
}

Text capitalize(TextView s) {
  Text out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out += i == 0 ? title_full(s[i]) : lower_at(s, i);
  return out;
}

bool is_alpha(TextView s) { return all_of(s, alpha_char); }
bool is_alnum(TextView s) {
  return all_of(s, [](char32_t c) { return alpha_char(c) || numeric_char(c); });
}
bool is_decimal(TextView s) { return all_of(s, decimal_char); }
bool is_digit(TextView s) { return all_of(s, digit_char); }
bool is_numeric(TextView s) { return all_of(s, numeric_char); }
bool is_space(TextView s) { return all_of(s, is_space_char); }

bool is_space_char(char32_t c) {
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR: return true;
    default: return false;
  }
}

bool is_decimal_char(char32_t c) { return decimal_char(c); }
bool is_alnum_char(char32_t c) { return alpha_char(c) || numeric_char(c); }
char32_t simple_lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t simple_upper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
bool changes_case(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_UPPERCASED);
}

bool is_identifier(TextView s) {
  if (s.empty()) return false;
  auto has = [](char32_t c, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0; };
  if (s[0] != U'_' && !has(s[0], UCHAR_XID_START)) return false;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (!has(s[i], UCHAR_XID_CONTINUE)) return false;
  return true;
}

std::optional<char32_t> character_named(std::string_view name) {
  if (name.empty() || name.size() > 256) return std::nullopt;
  std::string upper(name);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = u_charFromName(choice, upper.c_str(), &status);
    if (U_SUCCESS(status) && c >= 0) return static_cast<char32_t>(c);
  }
  return std::nullopt;
}

bool is_lower(TextView s) {
  bool any = false;
  for (char32_t c : s) {
    if (upper_char(c) || title_char(c)) return false;
    any = any || lower_char(c);
  }
  return any;
}

bool is_upper(TextView s) {
  bool any = false;
  for (char32_t c : s) {
    if (lower_char(c) || title_char(c)) return false;
    any = any || upper_char(c);
  }
  return any;
}

bool is_title(TextView s) {
  bool any = false;
  bool previous_cased = false;
  for (char32_t c : s) {
    if (upper_char(c) || title_char(c)) {
      if (previous_cased) return false;
      previous_cased = true;
      any = true;
    } else if (lower_char(c)) {
      if (!previous_cased) return false;
      previous_cased = true;
      any = true;
    } else {
      previous_cased = false;
    }
  }
  return any;
}

std::optional<Text> normalize(std::string_view form, TextView s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  if (form == "NFC") n = unorm2_getNFCInstance(&status);
  else if (form == "NFD") n = unorm2_getNFDInstance(&status);
  else if (form == "NFKC") n = unorm2_getNFKCInstance(&status);
  else if (form == "NFKD") n = unorm2_getNFKDInstance(&status);
  else return std::nullopt;
  if (U_FAILURE(status)) throw Error(ErrorKind::Value, std::string("Unicode normalisation failed: ") + u_errorName(status));
  return convert(s, [n](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return unorm2_normalize(n, r, rn, d, dn, e);
  });
}

bool is_nonspacing_mark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

}  // namespace expr::functions::strings
