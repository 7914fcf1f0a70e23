// CNPJ (Brazil's company registry number) and ISIN checks, cleaning,
// formatting and random CNPJs.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string>

#include "common/error.hpp"

#include "functions/miscellaneous/functions.hpp"
#include "functions/vectorize.hpp"
#include "value/format.hpp"

namespace expr::functions::miscellaneous {

using value::Kind;

namespace {

constexpr std::size_t kCnpjLength = 14;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }

// The check digit over `body`: each character counts as its code minus 48
// (digits their value, A as 17 ... Z as 42, the rule of alphanumeric CNPJs),
// weighted 2 to 9 from the right and repeating; 11 minus the remainder of 11,
// 0 when that remainder is 0 or 1.
char32_t cnpj_check_digit(const Text& body) {
  int sum = 0, weight = 2;
  for (auto it = body.rbegin(); it != body.rend(); ++it) {
    sum += static_cast<int>(*it - U'0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int remainder = sum % 11;
  return static_cast<char32_t>(U'0' + (remainder < 2 ? 0 : 11 - remainder));
}

// 12 digits or capital letters, then 2 digits.
bool has_cnpj_form(const Text& t) {
  if (t.size() != kCnpjLength) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!is_digit(t[i]) && !is_upper(t[i])) return false;
  return is_digit(t[12]) && is_digit(t[13]);
}

bool has_valid_check_digits(const Text& t) {
  Text body = t.substr(0, 12);
  char32_t first = cnpj_check_digit(body);
  char32_t second = cnpj_check_digit(body + first);
  return t[12] == first && t[13] == second;
}

// The value cleaned: texts lose the punctuation of the written form and
// blanks, letters are made capitals; an integer gives its digits. zfill pads
// with zeros on the left to 14 characters. nullopt for None and other kinds.
std::optional<Text> sanitize(const Value& v, bool zfill) {
  Text t;
  if (v.is_text()) {
    for (char32_t c : v.as_text()) {
      if (c == U'.' || c == U'/' || c == U'-' || c == U' ' || c == U'\t') continue;
      t += (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
    }
  } else if (v.is(Kind::Int) || v.is(Kind::NpInt64) || v.is(Kind::NpUInt64)) {
    t = value::str(v);
  } else {
    return std::nullopt;
  }
  if (zfill && t.size() < kCnpjLength) t.insert(0, kCnpjLength - t.size(), U'0');
  return t;
}

enum class Errors { Raise, Coerce, Ignore };

Errors errors_option(const Value& v) {
  if (v.is_text()) {
    if (v.as_text() == U"raise") return Errors::Raise;
    if (v.as_text() == U"coerce") return Errors::Coerce;
    if (v.as_text() == U"ignore") return Errors::Ignore;
  }
  throw Error(ErrorKind::Value, "errors must be 'raise', 'coerce' or 'ignore', not " + text_to_utf8(value::repr(v)) + ".");
}

// The cleaned CNPJ, or what `errors` makes of a value that is none.
Value normalized(const Value& v, bool zfill, Errors errors) {
  if (v.is_none()) return Value();
  std::optional<Text> t = sanitize(v, zfill);
  if (t && has_cnpj_form(*t)) return Value::str(*std::move(t));
  switch (errors) {
    case Errors::Coerce: return Value();
    case Errors::Ignore: return v;
    case Errors::Raise: break;
  }
  throw Error(ErrorKind::Value, "Invalid CNPJ: " + text_to_utf8(value::repr(v)) + ".");
}

// Uniform draws from the operating system's cryptographic source: bytes at
// or above the largest multiple of `n` are drawn again (no modulo bias).
std::size_t random_below(std::size_t n) {
  const unsigned limit = 256 - 256 % static_cast<unsigned>(n);
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = getrandom(&byte, 1, 0);
    if (got == 1 && byte < limit) return byte % n;
    if (got < 0 && errno != EINTR) throw Error(ErrorKind::Value, "no random source available");
  }
}

Text random_cnpj(bool valid_dv) {
  Text t;
  for (std::size_t i = 0; i < kCnpjLength; ++i) t += static_cast<char32_t>(U'0' + random_below(10));
  if (valid_dv) {
    t[12] = cnpj_check_digit(t.substr(0, 12));
    t[13] = cnpj_check_digit(t.substr(0, 13));
  }
  return t;
}

// ISO 6166: two letters (the country), nine letters or digits, a digit.
bool has_isin_form(const Text& t) {
  if (t.size() != 12 || !is_upper(t[0]) || !is_upper(t[1]) || !is_digit(t[11])) return false;
  for (std::size_t i = 2; i < 11; ++i)
    if (!is_digit(t[i]) && !is_upper(t[i])) return false;
  return true;
}

// Luhn over the digits with each letter replaced by its number (A is 10).
bool has_isin_check_digit(const Text& t) {
  std::string digits;
  for (char32_t c : t) digits += is_digit(c) ? std::string(1, static_cast<char>(c)) : std::to_string(c - U'A' + 10);
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

Value random_cnpj_call(const Value& valid_dv) { return Value::str(random_cnpj(valid_dv.truth())); }

}  // namespace

const Signature k_is_valid_cnpj("func_is_valid_cnpj", {"value", {"check_dv", Value::boolean(false)}});
Value func_is_valid_cnpj(const Arguments& arguments) {
  bool check_dv = arguments[1].truth();
  return vectorize(arguments[0], [&](const Value& v) {
    if (!v.is_text()) return Value::boolean(false);
    const Text& t = v.as_text();
    return Value::boolean(has_cnpj_form(t) && (!check_dv || has_valid_check_digits(t)));
  });
}

const Signature k_sanitize_cnpj("func_sanitize_cnpj", {"value", {"zfill", Value::boolean(true)}});
Value func_sanitize_cnpj(const Arguments& arguments) {
  bool zfill = arguments[1].truth();
  return vectorize(arguments[0], [&](const Value& v) {
    std::optional<Text> t = sanitize(v, zfill);
    return t ? Value::str(*std::move(t)) : Value();
  });
}

const Signature k_normalize_cnpj("func_normalize_cnpj",
                                 {"value", {"zfill", Value::boolean(false)}, {"errors", Value::str(U"raise")}});
Value func_normalize_cnpj(const Arguments& arguments) {
  bool zfill = arguments[1].truth();
  Errors errors = errors_option(arguments[2]);
  return vectorize(arguments[0], [&](const Value& v) { return normalized(v, zfill, errors); });
}

const Signature k_format_cnpj("func_format_cnpj", {"value", {"errors", Value::str(U"raise")}});
Value func_format_cnpj(const Arguments& arguments) {
  Errors errors = errors_option(arguments[1]);
  return vectorize(arguments[0], [&](const Value& v) {
    Value clean = normalized(v, false, errors);
    if (!clean.is(Kind::Str) || !has_cnpj_form(clean.as_text())) return clean;
    const Text& t = clean.as_text();
    // The written form: 12.345.678/0001-95.
    Text out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i == 2 || i == 5) out += U'.';
      if (i == 8) out += U'/';
      if (i == 12) out += U'-';
      out += t[i];
    }
    return Value::str(std::move(out));
  });
}

const Signature k_cnpj_random("func_cnpj_random", {{"valid_dv", Value::boolean(false)}});
Value func_cnpj_random(const Arguments& arguments) { return random_cnpj_call(arguments[0]); }

const Signature k_is_valid_isin("func_is_valid_isin", {"value", {"check_digit", Value::boolean(true)}});
Value func_is_valid_isin(const Arguments& arguments) {
  bool check_digit = arguments[1].truth();
  return vectorize(arguments[0], [&](const Value& v) {
    if (!v.is_text()) return Value::boolean(false);
    const Text& t = v.as_text();
    return Value::boolean(has_isin_form(t) && (!check_digit || has_isin_check_digit(t)));
  });
}

const Signature k_generate_cnpj("func_generate_cnpj", {{"valid_dv", Value::boolean(false)}});
Value func_generate_cnpj(const Arguments& arguments) {
  log_deprecated("Expression Engine 'generate_cnpj' is deprecated, use 'cnpj_random'.");
  return random_cnpj_call(arguments[0]);
}

}  // namespace expr::functions::miscellaneous
