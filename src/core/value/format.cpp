#include "value/format.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/civil.hpp"
#include "common/host_lock.hpp"
#include "value/checked.hpp"
#include "value/padded_text.hpp"

namespace expr::value {

namespace {

// Shortest digits (d1 d2 ..., no point) and their decimal exponent, as
// to_chars writes them in scientific form ("-1.25e+03").
struct Digits {
  bool negative = false;
  char digits[24];  // at most 17 significant digits
  int count = 0;
  int exponent = 0;
};

Digits digits_of(const char* sci, const char* end) {
  Digits d;
  d.negative = *sci == '-';
  if (d.negative) ++sci;
  for (; *sci != 'e'; ++sci)
    if (*sci != '.') d.digits[d.count++] = *sci;
  std::from_chars(sci[1] == '+' ? sci + 2 : sci + 1, end, d.exponent);
  return d;
}

// The shortest digits of a float or a double (each its own type's), or
// `precision` digits after the first.
template <class F>
Digits scientific(F v, int precision = -1) {
  char buf[64];
  const auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  return digits_of(buf, res.ptr);
}

// Python's layout of a float's digits at `out` (kFloatReprChars of room):
// fixed notation where `fixed` says, else d.ddde+XX. Its length.
std::size_t lay_out(const Digits& d, bool fixed, char* out) {
  const char* digits = d.digits;
  const int n = d.count, exp = d.exponent;
  char* o = out;
  if (d.negative) *o++ = '-';
  if (fixed) {
    if (exp < 0) {
      *o++ = '0';
      *o++ = '.';
      o = std::fill_n(o, -exp - 1, '0');
      o = std::copy_n(digits, n, o);
    } else if (exp + 1 >= n) {
      o = std::copy_n(digits, n, o);
      o = std::fill_n(o, exp + 1 - n, '0');
      *o++ = '.';
      *o++ = '0';
    } else {
      o = std::copy_n(digits, exp + 1, o);
      *o++ = '.';
      o = std::copy_n(digits + exp + 1, n - exp - 1, o);
    }
    return static_cast<std::size_t>(o - out);
  }
  *o++ = digits[0];
  if (n > 1) {
    *o++ = '.';
    o = std::copy_n(digits + 1, n - 1, o);
  }
  *o++ = 'e';
  *o++ = exp < 0 ? '-' : '+';
  const int e = std::abs(exp);
  if (e < 10) *o++ = '0';
  o = std::to_chars(o, o + 4, e).ptr;
  return static_cast<std::size_t>(o - out);
}

// The texts of the values that have no digits; 0 for the others.
std::size_t write_special(double v, char* out) {
  auto put = [out](std::string_view text) {
    std::copy(text.begin(), text.end(), out);
    return text.size();
  };
  if (std::isnan(v)) return put("nan");
  if (std::isinf(v)) return put(v < 0 ? "-inf" : "inf");
  if (v == 0.0) return put(std::signbit(v) ? "-0.0" : "0.0");
  return 0;
}

// The shortest digits that read back to the same half-precision value `v`
// (exact in a double), the nearest to it among those: to_chars knows no
// half, so each count of digits tries the correctly rounded decimal and its
// two neighbours (one of those is the nearest that reads back where any does).
Digits half_digits(double v) {
  for (int precision = 0;; ++precision) {
    const Digits rounded = scientific(v, precision);
    std::uint64_t m = 0;
    std::from_chars(rounded.digits, rounded.digits + rounded.count, m);
    std::optional<Digits> best;
    double best_distance = 0;
    for (const std::uint64_t c : {m, m - 1, m + 1}) {
      Digits d = rounded;
      const char* end = std::to_chars(d.digits, d.digits + sizeof d.digits, c).ptr;
      if (end - d.digits != rounded.count || c == 0) continue;
      double back = 0;
      const std::string text =
          std::string(static_cast<const char*>(d.digits), end) + "e" + std::to_string(d.exponent - precision);
      std::from_chars(text.data(), text.data() + text.size(), back);
      if (static_cast<double>(static_cast<_Float16>(back)) != std::abs(v)) continue;
      if (!best || std::abs(back - std::abs(v)) < best_distance) {
        best = d;
        best_distance = std::abs(back - std::abs(v));
      }
    }
    if (best) return *best;
  }
}

}  // namespace

std::size_t write_float_repr(double v, char* out) {
  if (const std::size_t special = write_special(v, out)) return special;
  // to_chars in scientific form gives the shortest round-trip digits; only
  // the layout is Python's.
  const Digits d = scientific(v);
  return lay_out(d, d.exponent >= -4 && d.exponent < 16, out);
}

std::string float_repr(double v) {
  char out[kFloatReprChars];
  return std::string(out, write_float_repr(v, out));
}

std::string narrow_float_repr(double v, Narrow narrow) {
  if (narrow == Narrow::None) return float_repr(v);
  if (narrow != Narrow::Float32 && narrow != Narrow::Float16) throw std::logic_error("a float text of no float type");
  char out[kFloatReprChars];
  if (const std::size_t special = write_special(v, out)) return std::string(out, special);
  const bool half = narrow == Narrow::Float16;
  Digits d = half ? half_digits(v) : scientific(static_cast<float>(v));
  d.negative = v < 0;
  // numpy writes these types in fixed notation from 1e-4 up to 1e3 (half)
  // or 1e6 (single), by the value.
  const double a = std::abs(v);
  return std::string(out, lay_out(d, a >= 1e-4 && a < (half ? 1e3 : 1e6), out));
}

namespace {

// str() of each element of a typed array as number_texts lays them out:
// `text(element, out)` writes one at `out` (room for kFloatReprChars) and
// gives its length. The texts are measured where the numbers lie, then each
// number read once more and its text written from that reading, checked
// against the measure as it is written: another thread may write a caller's
// array meanwhile, and where the texts written are not as long as measured,
// they are written again from a copy of the numbers.
template <class T, class Write>
Array texts_of(const Array& a, Write text) {
  const T* data = a.data<T>();
  const Positions position(a);
  const std::int64_t n = a.size();
  char scratch[kFloatReprChars];
  std::size_t longest = 1;
  {
    const HostUnlocked unlocked(n);
    for (std::int64_t k = 0; k < n; ++k) longest = std::max(longest, text(data[position(k)], scratch));
  }
  Array out = Array::unset(ElementType::str(static_cast<std::int32_t>(longest)), a.shape());
  char32_t* slot = out.mutable_data<char32_t>();
  std::size_t written = 1;
  {
    const HostUnlocked unlocked(n);
    for (std::int64_t k = 0; k < n && written <= longest; ++k, slot += longest) {
      const T number = data[position(k)];
      const std::size_t size = text(number, scratch);
      written = std::max(written, size);
      if (size <= longest) std::fill(std::copy_n(scratch, size, slot), slot + longest, U'\0');
    }
  }
  if (written == longest) return out;
  return texts_of<T>(a.copy(), text);
}

}  // namespace

Array number_texts(const Array& a) {
  auto integer = [](auto i, char* out) { return static_cast<std::size_t>(std::to_chars(out, out + 24, i).ptr - out); };
  switch (a.dtype()) {
    case DType::Bool:
      return texts_of<std::uint8_t>(a, [](std::uint8_t b, char* out) {
        const std::string_view text = b != 0 ? "True" : "False";
        std::copy(text.begin(), text.end(), out);
        return text.size();
      });
    case DType::Int64: return texts_of<std::int64_t>(a, integer);
    case DType::UInt64: return texts_of<std::uint64_t>(a, integer);
    case DType::Float64: return texts_of<double>(a, write_float_repr);
    case DType::Str:
    case DType::Object: break;
  }
  throw std::logic_error("number_texts of " + element_type_name(a.type()));
}

namespace {

// Python's str.isprintable(): everything except the categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp and Zs, with the ASCII space allowed.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  if (c < 0x7f) return c >= 0x20;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_ascii(Text& out, std::string_view s) { out.append(s.begin(), s.end()); }

void append_hex(Text& out, char prefix, char32_t c, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, static_cast<unsigned>(c));
  append_ascii(out, buf);
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string date_text(std::int64_t days) {
  const CivilDate c = civil_from_days(days);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
  return b;
}

// Python's time text: HH:MM:SS, with .ffffff only when microseconds are set.
std::string time_text(std::int64_t micros) {
  std::int64_t s = micros / 1000000, us = micros % 1000000;
  std::string t = two(static_cast<int>(s / 3600)) + ":" + two(static_cast<int>(s / 60 % 60)) + ":" +
                  two(static_cast<int>(s % 60));
  if (us != 0) {
    char b[16];
    std::snprintf(b, sizeof b, ".%06d", static_cast<int>(us));
    t += b;
  }
  return t;
}

// The clock fields of Python's date-time and time reprs: hour and minute
// always, then second and microsecond only as far as they are not zero.
std::string clock_fields(std::int64_t micros) {
  const std::int64_t s = micros / 1000000, us = micros % 1000000;
  std::string out = std::to_string(s / 3600) + ", " + std::to_string(s / 60 % 60);
  if (s % 60 != 0 || us != 0) out += ", " + std::to_string(s % 60);
  if (us != 0) out += ", " + std::to_string(us);
  return out;
}

}  // namespace

Text text_repr(TextView s) {
  bool has_single = s.find(U'\'') != TextView::npos;
  bool has_double = s.find(U'"') != TextView::npos;
  char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
  Text out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (char32_t c : s) {
    if (c == quote || c == U'\\') {
      out.push_back(U'\\');
      out.push_back(c);
    } else if (c == U'\t') {
      append_ascii(out, "\\t");
    } else if (c == U'\n') {
      append_ascii(out, "\\n");
    } else if (c == U'\r') {
      append_ascii(out, "\\r");
    } else if (is_printable(c)) {
      out.push_back(c);
    } else if (c < 0x100) {
      append_hex(out, 'x', c, 2);
    } else if (c < 0x10000) {
      append_hex(out, 'u', c, 4);
    } else {
      if (c > kMaxCodePoint) refuse_code_point(c);
      append_hex(out, 'U', c, 8);
    }
  }
  out.push_back(quote);
  return out;
}

Text str(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return U"None";
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? U"True" : U"False";
    case Kind::Int:
      return utf8_to_text(v.is_big_int() ? v.as_big_int().to_decimal() : std::to_string(v.as_int64()));
    case Kind::NpInt64:
      return utf8_to_text(std::to_string(v.as_int64()));
    case Kind::NpUInt64:
      return utf8_to_text(std::to_string(v.as_uint64()));
    case Kind::Float:
      return utf8_to_text(float_repr(v.as_double()));
    case Kind::NpFloat64:
      return utf8_to_text(narrow_float_repr(v.as_double(), v.narrow()));
    case Kind::Str:
      return v.as_text();
    case Kind::NpStr:  // numpy's str() of its text scalar drops trailing NULs
      return Text(numpy_text(v.as_text()));
    case Kind::Date:
      return utf8_to_text(date_text(v.as_date().days));
    case Kind::DateTime: {
      std::int64_t us = v.as_datetime().micros;
      std::int64_t days = checked_floor_div(us, 86400000000LL);
      // The engine's date-times are aware, in UTC, and print their offset.
      return utf8_to_text(date_text(days) + " " + time_text(us - days * 86400000000LL) + "+00:00");
    }
    case Kind::Time:
      return utf8_to_text(time_text(v.as_time().micros));
    case Kind::Object:
      return v.as_object().str();
    case Kind::Array:
      return array_str(v.as_array());
  }
  return Text();
}

Text item_text(const Value& item) {
  if (item.is(Kind::NpStr)) return item.as_text();
  if (item.is(Kind::Object))
    if (std::optional<Text> own = item.as_object().item_text()) return *std::move(own);
  return str(item.is(Kind::NpFloat64) ? item : to_host(item));
}

namespace {

// numpy's text width of an int type: its most negative value's digits and sign.
std::size_t int_text_width(Narrow narrow) {
  switch (narrow) {
    case Narrow::None: return 21;
    case Narrow::Int8: return 4;
    case Narrow::Int16: return 6;
    case Narrow::Int32: return 11;
    case Narrow::UInt8: return 3;
    case Narrow::UInt16: return 5;
    case Narrow::UInt32: return 10;
    case Narrow::Float16:
    case Narrow::Float32: break;
  }
  throw std::logic_error("an int of a float type");
}

}  // namespace

std::size_t item_text_width(const Value& item) {
  if (item.is(Kind::NpFloat64)) return 32;
  if (item.is(Kind::NpInt64)) return int_text_width(item.narrow());
  if (item.is(Kind::NpUInt64)) return 20;
  if (item.is(Kind::NpBool)) return 5;
  const std::size_t length = item_text(item).size();
  if (item.is_subclass_int()) {
    // numpy takes it as the int64 it fits, else the uint64; past both its cast fails, and its text stays whole.
    if (!item.is_big_int()) return std::max<std::size_t>(length, 21);
    if (item.as_big_int().fits_uint64()) return std::max<std::size_t>(length, 20);
    return length;
  }
  if (item.is(Kind::Object))
    if (const std::optional<std::size_t> own = item.as_object().text_width()) return std::max(length, *own);
  return length;
}

bool typed_text_width(const Value& item) {
  return item.is_numpy_scalar() || item.is_subclass_int() ||
         (item.is(Kind::Object) && item.as_object().text_width().has_value());
}

Text repr(const Value& v) {
  switch (v.kind()) {
    case Kind::Str:
      return text_repr(v.as_text());
    case Kind::NpBool:
      return v.as_bool() ? U"np.True_" : U"np.False_";
    case Kind::NpInt64:
      return U"np.int64(" + str(v) + U")";
    case Kind::NpUInt64:
      return U"np.uint64(" + str(v) + U")";
    case Kind::NpFloat64:
      return (v.narrow() == Narrow::Float32 ? U"np.float32(" : v.narrow() == Narrow::Float16 ? U"np.float16(" : U"np.float64(") +
             str(v) + U")";
    case Kind::NpStr:
      return U"np.str_(" + text_repr(numpy_text(v.as_text())) + U")";
    case Kind::Date: {
      const CivilDate c = civil_from_days(v.as_date().days);
      return utf8_to_text("Date(" + std::to_string(c.year) + ", " + std::to_string(c.month) + ", " +
                          std::to_string(c.day) + ")");
    }
    case Kind::DateTime: {
      const std::int64_t us = v.as_datetime().micros;
      const std::int64_t days = checked_floor_div(us, 86400000000LL);
      const CivilDate c = civil_from_days(days);
      return utf8_to_text("DateTime(" + std::to_string(c.year) + ", " + std::to_string(c.month) + ", " +
                          std::to_string(c.day) +
                          ", " + clock_fields(us - days * 86400000000LL) + ", tzinfo=datetime.timezone.utc)");
    }
    case Kind::Time:
      return utf8_to_text("datetime.time(" + clock_fields(v.as_time().micros) + ")");
    case Kind::Object:
      return v.as_object().repr();
    default:
      return str(v);
  }
}

std::string shape_text(const Shape& s) {
  std::string out = "(";
  for (int d = 0; d < s.ndim(); ++d) {
    if (d > 0) out += ", ";
    out += std::to_string(s.dims[d]);
  }
  if (s.ndim() == 1) out += ",";
  return out + ")";
}

}  // namespace expr::value
