#include "value/pyparse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"

namespace expr::value {

namespace {

// int() and float() strip the characters of Unicode's White_Space property,
// but not the separators 0x1c-0x1f that str.isspace() also counts.
bool is_python_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

TextView strip(TextView t) {
  while (!t.empty() && is_python_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_python_space(t.back())) t.remove_suffix(1);
  return t;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Removes underscores that sit between two digits; nullopt for any other
// underscore (leading, trailing, doubled, or next to a non-digit).
std::optional<std::string> ascii_without_underscores(TextView t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (c == U'_') {
      if (i == 0 || i + 1 == t.size() || !is_digit(t[i - 1]) || !is_digit(t[i + 1])) return std::nullopt;
      continue;
    }
    if (c > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

constexpr std::size_t kMaxIntDigits = 4300;  // Python's default int_max_str_digits

}  // namespace

std::optional<BigInt> parse_python_int(TextView text) {
  TextView t = strip(text);
  auto s = ascii_without_underscores(t);
  if (!s || s->empty()) return std::nullopt;
  std::size_t sign = ((*s)[0] == '+' || (*s)[0] == '-') ? 1 : 0;
  if (s->size() == sign) return std::nullopt;
  for (std::size_t i = sign; i < s->size(); ++i)
    if (!is_digit(static_cast<char32_t>((*s)[i]))) return std::nullopt;
  std::size_t digits = s->size() - sign;
  if (digits > kMaxIntDigits)
    throw Error(ErrorKind::Value, "Exceeds the limit (4300 digits) for integer string conversion: value has " +
                                      std::to_string(digits) +
                                      " digits; use sys.set_int_max_str_digits() to increase the limit");
  if ((*s)[0] == '+') s->erase(0, 1);
  return BigInt::from_decimal(*s);
}

std::optional<double> parse_python_float(TextView text) {
  TextView t = strip(text);
  auto s = ascii_without_underscores(t);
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
