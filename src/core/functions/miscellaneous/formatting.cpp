/*
 * Turns a value into display text under a short format code. parse_code validates the code into a
 * Code, number_of decides whether the value is numeric, and fixed renders the digits with grouped
 * thousands. format_property then scales or multiplies the number as the style asks and joins the
 * sign, currency sign, digits and suffix.
 */
#include "functions/miscellaneous/formatting.hpp"

#include <cmath>
#include <optional>
#include <cstdio>
#include <string>

#include "common/error.hpp"
#include "host/number.hpp"
#include "value/format.hpp"

namespace expr::functions::miscellaneous {

using value::Kind;

namespace {

struct Code {
  bool currency = false;
  enum class Style { Commas, Blanks, Large, Percent } style = Style::Commas;
  int decimals = 0;
};

[[noreturn]] void bad_code(const Value& format) {
  throw Error(ErrorKind::Value, "Invalid format: " + text_to_utf8(value::repr(format)) + ".");
}

Code parse_code(const Value& format) {
  if (!format.is_text()) bad_code(format);
  std::string s = text_to_utf8(format.as_text());
  Code code;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') code.currency = true, ++i;
  // With count 2, compare is unequal when fewer than two characters remain, so a short code falls
  // through to the single-letter checks.
  if (s.compare(i, 2, "LN") == 0) {
    code.style = Code::Style::Large, i += 2;
  } else if (i < s.size() && s[i] == 'N') {
    code.style = Code::Style::Commas, ++i;
  } else if (i < s.size() && s[i] == 'S') {
    code.style = Code::Style::Blanks, ++i;
  } else if (i < s.size() && s[i] == '%') {
    code.style = Code::Style::Percent, ++i;
  } else if (!code.currency) {  // "$2": a currency amount with commas
    bad_code(format);
  }
  // One to three digits must follow: "N" and "N1234" fail, while "N2" gives 2 decimals.
  if (i == s.size() || s.size() - i > 3) bad_code(format);
  int decimals = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') bad_code(format);
    decimals = decimals * 10 + (s[i] - '0');
  }
  // The number of decimals comes from a formula: bounded, so a text of any
  // size cannot be asked for.
  if (decimals > kMaxDecimals) bad_code(format);
  code.decimals = decimals;
  return code;
}

std::optional<double> number_of(const Value& v) {
  if (!host::is_number(v)) return std::nullopt;
  return host::host_float(v);
}

// Python's format(x, "{sep}.{d}f") with `separator` between groups of three.
std::string fixed(double x, int decimals, char separator) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The first call only measures. The buffer gets one extra byte for snprintf's terminator, which
  // pop_back then removes.
  int size = std::snprintf(nullptr, 0, "%.*f", decimals, x);
  std::string digits(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(digits.data(), digits.size(), "%.*f", decimals, x);
  digits.pop_back();
  std::size_t start = digits[0] == '-' ? 1 : 0;
  std::size_t point = digits.find('.');
  if (point == std::string::npos) point = digits.size();
  std::string out = digits.substr(0, start);
  for (std::size_t i = start; i < point; ++i) {
    // A separator goes before each digit whose distance to the point is a multiple of three, but
    // never before the first digit: -1234567.89 becomes -1,234,567.89.
    if (i > start && (point - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  out += digits.substr(point);
  return out;
}

}  // namespace

Value format_property(const Value& value, const Value& format) {
  Code code = parse_code(format);
  std::optional<double> number = number_of(value);
  if (!number) return Value::str(value::str(value));
  double x = *number;
  std::string body;
  const char* suffix = "";
  switch (code.style) {
    case Code::Style::Commas: body = fixed(x, code.decimals, ','); break;
    case Code::Style::Blanks: body = fixed(x, code.decimals, ' '); break;
    case Code::Style::Percent:
      body = fixed(x * 100.0, code.decimals, ',');
      suffix = "%";
      break;
    case Code::Style::Large: {
      static constexpr struct {
        double scale;
        const char* suffix;
      } kScales[] = {{1e12, "T"}, {1e9, "B"}, {1e6, "M"}, {1e3, "K"}};
      for (const auto& s : kScales) {
        // The scales are tried largest first, and the first one not above |x| wins: 123456 becomes
        // 123.456 with K. Below 1000, no suffix is added.
        if (std::fabs(x) >= s.scale) {
          x /= s.scale;
          suffix = s.suffix;
          break;
        }
      }
      body = fixed(x, code.decimals, ',');
      break;
    }
  }
  std::string out;
  // The minus sign is moved ahead of the currency sign: -1234.5 under "$N2" gives "-$1,234.50".
  if (!body.empty() && body[0] == '-') out.push_back('-'), body.erase(0, 1);
  if (code.currency) out.push_back('$');
  out.append(body).append(suffix);
  return Value::str(utf8_to_text(out));
}

}  // namespace expr::functions::miscellaneous
