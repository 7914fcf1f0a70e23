#include "value/pyparse.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"

namespace expr::value {

namespace {

// The first code point of every run of ten Unicode decimal digits (general
// category Nd, Unicode 16.0): each run holds the digits 0 to 9 in order.
constexpr char32_t kDigitZeros[] = {
    0x30, 0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66, 0xCE6, 0xD66, 0xDE6, 0xE50,
    0xED0, 0xF20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40,
    0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x10D40,
    0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x116D0, 0x116DA,
    0x11730, 0x118E0, 0x11950, 0x11BF0, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16130, 0x16A60, 0x16AC0,
    0x16B50, 0x16D70, 0x1CCF0, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0,
    0x1E5F1, 0x1E950, 0x1FBF0};

// The value of a Unicode decimal digit, or -1.
int decimal_value(char32_t c) {
  const char32_t* after = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
  if (after == std::begin(kDigitZeros)) return -1;
  const char32_t zero = *(after - 1);
  return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// str.isspace() beyond ASCII: Unicode's White_Space characters.
bool is_wide_space(char32_t c) {
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_ascii_space(char32_t c) { return (c >= 0x09 && c <= 0x0d) || c == 0x20; }

// Python's first step of int(text) and float(text): every decimal digit
// becomes its ASCII digit and every whitespace character beyond ASCII a blank;
// ASCII stays as it is, so the separators 0x1c-0x1f, whitespace to
// str.isspace(), are not stripped later. Then the ASCII blanks around are
// stripped. nullopt for any other character beyond ASCII.
std::optional<std::string> ascii_form(TextView t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) {
    if (c < 0x7f) out.push_back(static_cast<char>(c));
    else if (is_wide_space(c)) out.push_back(' ');
    else if (int d = decimal_value(c); d >= 0) out.push_back(static_cast<char>('0' + d));
    else return std::nullopt;
  }
  std::size_t b = 0, e = out.size();
  while (b < e && is_ascii_space(static_cast<unsigned char>(out[b]))) ++b;
  while (e > b && is_ascii_space(static_cast<unsigned char>(out[e - 1]))) --e;
  return out.substr(b, e - b);
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Removes underscores that sit between two digits; nullopt for any other
// underscore (leading, trailing, doubled, or next to a non-digit).
std::optional<std::string> without_underscores(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if (i == 0 || i + 1 == t.size() || !is_digit(static_cast<char32_t>(t[i - 1])) ||
          !is_digit(static_cast<char32_t>(t[i + 1])))
        return std::nullopt;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// int()/float()'s reading of a text as ASCII without underscores.
std::optional<std::string> number_text(TextView text) {
  auto ascii = ascii_form(text);
  if (!ascii) return std::nullopt;
  return without_underscores(*ascii);
}

}  // namespace

std::optional<BigInt> parse_python_int(TextView text) {
  auto s = number_text(text);
  if (!s || s->empty()) return std::nullopt;
  std::size_t sign = ((*s)[0] == '+' || (*s)[0] == '-') ? 1 : 0;
  if (s->size() == sign) return std::nullopt;
  for (std::size_t i = sign; i < s->size(); ++i)
    if (!is_digit(static_cast<char32_t>((*s)[i]))) return std::nullopt;
  std::size_t digits = s->size() - sign;
  if (digits > limits::kMaxIntDigits)
    throw Error(ErrorKind::Value, "Exceeds the limit (4300 digits) for integer string conversion: value has " +
                                      std::to_string(digits) +
                                      " digits; use sys.set_int_max_str_digits() to increase the limit");
  if ((*s)[0] == '+') s->erase(0, 1);
  return BigInt::from_decimal(*s);
}

std::optional<double> parse_python_float(TextView text) {
  auto s = number_text(text);
  if (!s || s->empty()) return std::nullopt;
  std::string body = *s;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Shape check: digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t i = 0, mant = 0;
  while (i < lower.size() && is_digit(static_cast<char32_t>(lower[i]))) ++i, ++mant;
  if (i < lower.size() && lower[i] == '.') {
    ++i;
    while (i < lower.size() && is_digit(static_cast<char32_t>(lower[i]))) ++i, ++mant;
  }
  if (mant == 0) return std::nullopt;
  if (i < lower.size() && lower[i] == 'e') {
    ++i;
    if (i < lower.size() && (lower[i] == '+' || lower[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < lower.size() && is_digit(static_cast<char32_t>(lower[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != lower.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(lower.data(), lower.data() + lower.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; Python gives inf or 0.
    bool big = lower.find('e') == std::string::npos || lower[lower.find('e') + 1] != '-';
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != lower.data() + lower.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace expr::value
