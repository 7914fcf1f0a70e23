// The element-wise text routines: case, length, stripping, padding, tabs,
// replacing, searching, affix tests and character classes. Each is one call
// of string_vectorize with the text routine numpy.char would run.
#include <algorithm>
#include <limits>

#include "functions/casts.hpp"
#include "functions/string/arguments.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "value/padded_text.hpp"

namespace expr::functions::strings {

namespace {

// Python's str.find / str.rfind over s[start:end], positions in the whole text.
std::int64_t find_in(TextView s, TextView sub, std::int64_t start, std::optional<std::int64_t> end_bound,
                     bool reverse) {
  const auto len = static_cast<std::int64_t>(s.size());
  std::int64_t end = end_bound.value_or(len);
  if (end > len) end = len;
  else if (end < 0) end = std::max<std::int64_t>(end + len, 0);
  if (start < 0) start = std::max<std::int64_t>(start + len, 0);
  const auto n = static_cast<std::int64_t>(sub.size());
  if (end - start < n) return -1;
  if (n == 0) return reverse ? end : start;
  TextView range = s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  std::size_t at = reverse ? range.rfind(sub) : value::find_text(range, sub);
  return at == TextView::npos ? -1 : start + static_cast<std::int64_t>(at);
}

// Appends s with every old_text replaced by new_text to `out`.
void replace_all(TextView s, TextView old_text, TextView new_text, Text& out) {
  const std::size_t start = out.size();
  if (old_text.empty()) {
    for (char32_t c : s) {
      out += new_text;
      out.push_back(c);
      check_grown(static_cast<std::int64_t>(out.size() - start));
    }
    out += new_text;
    return;
  }
  // A replacement no longer than what it replaces leaves the text no longer
  // than s: only a longer one is asked of the claim as the text grows.
  const bool grows = new_text.size() > old_text.size();
  std::size_t from = 0;
  for (std::size_t at; (at = value::find_text(s, old_text, from)) != TextView::npos; from = at + old_text.size()) {
    out.append(s.substr(from, at - from));
    out += new_text;
    if (grows) check_grown(static_cast<std::int64_t>(out.size() - start));
  }
  out.append(s.substr(from));
}

TextView strip_text(TextView s, bool left, bool right) {
  std::size_t b = 0, e = s.size();
  if (left)
    while (b < e && is_space_char(s[b])) ++b;
  if (right)
    while (e > b && is_space_char(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The fill character numpy accepts: exactly one character of text.
char32_t fill_character(const Value& fill) {
  if (!fill.is_text()) {
    const char* dtype = "ObjectDType";
    if (fill.is(Kind::Int) || fill.is(Kind::NpInt64)) dtype = "Int64DType";
    else if (fill.is(Kind::NpUInt64)) dtype = "UInt64DType";
    else if (fill.is(Kind::Bool) || fill.is(Kind::NpBool)) dtype = "BoolDType";
    else if (fill.is(Kind::Float) || fill.is(Kind::NpFloat64)) dtype = "Float64DType";
    throw Error(ErrorKind::Type, std::string("ufunc 'str_len' did not contain a loop with signature matching types "
                                             "<class 'numpy.dtypes.") + dtype + "'> -> None");
  }
  if (fill.as_text().size() != 1) throw Error(ErrorKind::Type, "The fill character must be exactly one character long");
  return fill.as_text()[0];
}

enum class Pad { Center, Left, Right };

Text pad(TextView s, std::int64_t width, char32_t fill, Pad how) {
  const auto len = static_cast<std::int64_t>(s.size());
  if (width <= len) return Text(s);
  std::int64_t margin = width - len;
  std::int64_t left = how == Pad::Right ? margin : how == Pad::Left ? 0 : margin / 2 + (margin & width & 1);
  Text out(static_cast<std::size_t>(left), fill);
  out += s;
  out.append(static_cast<std::size_t>(margin - left), fill);
  return out;
}

// Appends s padded with zeros to `width` (a sign stays in front) to `out`.
void zero_fill(TextView s, std::int64_t width, Text& out) {
  const auto len = static_cast<std::int64_t>(s.size());
  if (width <= len) {
    out += s;
    return;
  }
  const std::size_t start = out.size();
  const auto fill = static_cast<std::size_t>(width - len);
  out.append(fill, U'0');
  out += s;
  if (out[start + fill] == U'+' || out[start + fill] == U'-') {
    out[start] = out[start + fill];
    out[start + fill] = U'0';
  }
}

Text expand(TextView s, std::int64_t tab_size) {
  Text out;
  std::int64_t column = 0;
  for (char32_t c : s) {
    if (c == U'\t') {
      if (tab_size > 0) {
        std::int64_t blanks = tab_size - column % tab_size;
        check_grown(static_cast<std::int64_t>(out.size()) + blanks);
        out.append(static_cast<std::size_t>(blanks), U' ');
        column += blanks;
      }
    } else {
      out.push_back(c);
      ++column;
      if (c == U'\n' || c == U'\r') column = 0;
    }
  }
  return out;
}

Value padded(const Arguments& a, Pad how, bool convert_fill) {
  const std::int64_t width = python_int(a[1]);
  const Value fill_value = convert_fill ? Value::str(python_str(a[2])) : a[2];
  const char32_t fill = fill_character(fill_value);
  return vectorize_strings(
      [&](std::span<const Value> args) {
        check_built(input_count(args[0]), width);
        const auto w = static_cast<std::int32_t>(std::max<std::int64_t>(width, 0));
        return map_text(args[0], [&](TextView s) { return pad(s, width, fill, how); }, Width::exactly(w));
      },
      {a[0], a[1], fill_value});
}


// One host text: its trailing NULs dropped, as a one-element text array
// would hand it back, and the result cut to that array's width, which
// counts them ("ß\0" in upper case is "SS").
template <Text (*F)(TextView, std::size_t)>
Text case_of_one(TextView s) {
  const std::size_t width = s.size();
  while (!s.empty() && s.back() == U'\0') s.remove_suffix(1);
  Text result = F(s, width);
  // the array's element, read back, has no trailing NULs either ("ﬁ\0b" → "Fi")
  while (!result.empty() && result.back() == U'\0') result.pop_back();
  return result;
}

// An element under the case map F (K over ASCII), at most `limit` code
// points appended to `out`: ASCII letter by letter into the buffer the loop
// keeps, so no text is made per element. An ASCII element is also written
// straight into its slot of a result (`into`, TextWriter): ASCII keeps its
// length under every case map.
template <Text (*F)(TextView, std::size_t), Case K>
struct Cased {
  void operator()(TextView s, std::size_t limit, Text& out) const {
    if (!is_ascii(s)) {
      out += F(s, limit);
      return;
    }
    const std::size_t at = out.size(), n = std::min(s.size(), limit);
    out.resize(at + n);
    ascii_case<K>(s.data(), n, out.data() + at);
  }
  bool into(TextView s, char32_t* out) const {
    if (!is_ascii(s)) return false;
    ascii_case<K>(s.data(), s.size(), out);
    return true;
  }
};

// One text (a host text, a caller's np.str_, a zero-dimensional text or
// object array of one) ending in NULs is cut to a width that counts them, as
// numpy's array of it has; the scalar numpy text the road below reads has none.
template <Text (*F)(TextView, std::size_t), Case K>
Value case_routine(const Arguments& a) {
  const bool object_0d =
      a[0].is_array() && a[0].as_array().ndim() == 0 && a[0].as_array().dtype() == value::DType::Object;
  const Value in = object_0d ? a[0].as_array().item(0) : a[0];
  if (in.is_text() && !in.as_text().empty() && in.as_text().back() == U'\0')
    return Value::np_str(case_of_one<F>(in.as_text()));
  if (in.is_array() && in.as_array().ndim() == 0 && in.as_array().dtype() == value::DType::Str) {
    Text whole = in.as_array().item(0).as_text();
    whole.resize(static_cast<std::size_t>(in.as_array().type().width), U'\0');
    return Value::np_str(case_of_one<F>(whole));
  }
  return vectorize_strings([](std::span<const Value> args) { return map_text(args[0], Cased<F, K>{}, Width::input()); },
                           {a[0]});
}

template <bool (*P)(TextView)>
Value predicate(const Arguments& a) {
  return vectorize_strings([](std::span<const Value> args) { return map_text(args[0], P); }, {a[0]});
}

template <bool Left, bool Right>
Value stripping(const Arguments& a) {
  return vectorize_strings(
      [](std::span<const Value> args) {
        return map_text(args[0], [](TextView s) { return strip_text(s, Left, Right); }, Width::input());
      },
      {a[0]});
}

Value search(const Arguments& a, const Value& target, bool reverse) {
  const char* routine = reverse ? "rfind" : "find";
  return vectorize_strings(
      [&](std::span<const Value> args) {
        std::int64_t start = *search_bound(args[2], routine, 2, false);
        std::optional<std::int64_t> end = search_bound(args[3], routine, 3, true);
        const Text sub = target.as_text();
        if (!reverse && start == 0 && !end && !sub.empty() && sub.find(U'\0') == Text::npos) {
          // The first match in the whole slot is the first in the text: its
          // padding is NULs, which the needle cannot meet, so no length is needed.
          return map_elements(args[0], [&](const TextElements& elements, std::int64_t k) {
            const std::size_t at = value::find_text(elements.padded(k), sub);
            return at == TextView::npos ? std::int64_t{-1} : static_cast<std::int64_t>(at);
          });
        }
        return map_text(args[0], [&](TextView s) { return find_in(s, sub, start, end, reverse); });
      },
      {a[0], target, a[2], a[3]});
}

Value affix(const Arguments& a, const Value& text, bool suffix) {
  return vectorize_strings(
      [&](std::span<const Value> args) {
        const Text& t = text.as_text();
        return map_text(args[0], [&](TextView s) {
          return s.size() >= t.size() && (suffix ? s.ends_with(t) : s.starts_with(t));
        });
      },
      {a[0], text});
}

// A further text as numpy's text routines read it: made an array, which
// drops its trailing NULs ("b\0" searches for "b"); None stays None.
Value routine_text(Value v) {
  if (v.is_none()) return v;
  TextView t = v.as_text();
  if (t.empty() || t.back() != U'\0') return v;
  while (!t.empty() && t.back() == U'\0') t.remove_suffix(1);
  return Value::str(Text(t));
}

}  // namespace

// ---- case conversions and length ----

const Signature k_capitalize("func_capitalize", {"value"});
Value func_capitalize(const Arguments& a) { return case_routine<capitalize, Case::Capitalize>(a); }
Text capitalize_one(TextView s) { return case_of_one<capitalize>(s); }

const Signature k_lower("func_lower", {"source_string"});
Value func_lower(const Arguments& a) { return case_routine<lower, Case::Lower>(a); }
Text lower_one(TextView s) { return case_of_one<lower>(s); }

const Signature k_upper("func_upper", {"source_string"});
Value func_upper(const Arguments& a) { return case_routine<upper, Case::Upper>(a); }
Text upper_one(TextView s) { return case_of_one<upper>(s); }

const Signature k_swapcase("func_swapcase", {"source_string"});
Value func_swapcase(const Arguments& a) { return case_routine<swapcase, Case::Swap>(a); }
Text swapcase_one(TextView s) { return case_of_one<swapcase>(s); }

const Signature k_title("func_title", {"source_string"});
Value func_title(const Arguments& a) { return case_routine<title, Case::Title>(a); }
Text title_one(TextView s) { return case_of_one<title>(s); }

const Signature k_str_len("func_str_len", {"source_string"});
Value func_str_len(const Arguments& a) {
  return vectorize_strings(
      [](std::span<const Value> args) {
        return map_elements(args[0], [](const TextElements& in, std::int64_t k) {
          return static_cast<std::int64_t>(in.length(k));
        });
      },
      {a[0]});
}

// ---- stripping ----

const Signature k_strip("func_strip", {"source_string"});
Value func_strip(const Arguments& a) { return stripping<true, true>(a); }

const Signature k_lstrip("func_lstrip", {"source_string"});
Value func_lstrip(const Arguments& a) { return stripping<true, false>(a); }

const Signature k_rstrip("func_rstrip", {"source_string"});
Value func_rstrip(const Arguments& a) { return stripping<false, true>(a); }

// ---- padding and widths: results are cut to exactly `width` ----

const Signature k_center("func_center", {"source_string", "width", {"fillchar", Value::str(U" ")}});
Value func_center(const Arguments& a) { return padded(a, Pad::Center, false); }

const Signature k_ljust("func_ljust", {"source_string", "width", {"fillchar", Value::str(U" ")}});
Value func_ljust(const Arguments& a) { return padded(a, Pad::Left, true); }

const Signature k_rjust("func_rjust", {"source_string", "width", {"fillchar", Value::str(U" ")}});
Value func_rjust(const Arguments& a) { return padded(a, Pad::Right, true); }

const Signature k_zfill("func_zfill", {"source_string", "width"});
Value func_zfill(const Arguments& a) {
  const std::int64_t width = python_int(a[1]);
  return vectorize_strings(
      [&](std::span<const Value> args) {
        check_built(input_count(args[0]), width);
        const auto w = static_cast<std::int32_t>(std::max<std::int64_t>(width, 0));
        return map_text(args[0], [&](TextView s, Text& out) { zero_fill(s, width, out); }, Width::exactly(w));
      },
      {a[0], a[1]});
}

const Signature k_expand_tabs("func_expand_tabs", {"source_string", {"tab_size", Value::integer(std::int64_t{4})}});
Value func_expand_tabs(const Arguments& a) {
  const std::int64_t tab_size = python_int(a[1]);
  return vectorize_strings(
      [&](std::span<const Value> args) {
        // An empty array keeps numpy's width for it, eight characters.
        if (args[0].is_array() && args[0].as_array().size() == 0)
          return map_text(args[0], [](const Text& s) { return s; }, Width::exactly(8));
        return map_text(args[0], [&](const Text& s) { return expand(s, tab_size); });
      },
      {a[0], a[1]});
}

// ---- replacing, searching, affix tests ----

const Signature k_replace("func_replace", {"source_string", "old_value", "new_value"});
Value func_replace(const Arguments& a) {
  const Value old_value = routine_text(cast_string(a[1]));
  const Value new_value = routine_text(cast_string(a[2]));
  return vectorize_strings(
      [&](std::span<const Value> args) {
        // None as either text leaves the texts as they are, as numpy does.
        if (old_value.is_none() || new_value.is_none())
          return map_text(args[0], [](const Text& s) { return s; }, Width::input());
        return map_text(args[0],
                        [&](TextView s, Text& out) { replace_all(s, old_value.as_text(), new_value.as_text(), out); });
      },
      {a[0], old_value, new_value});
}

const Signature k_find("func_find", {"source_string", "target_string", {"start", Value::integer(std::int64_t{0})},
                                    {"end", Value()}});
Value func_find(const Arguments& a) { return search(a, routine_text(cast_string(a[1], Value::str(Text()))), false); }

const Signature k_rfind("func_rfind", {"source_string", "target_string", {"start", Value::integer(std::int64_t{0})},
                                      {"end", Value()}});
Value func_rfind(const Arguments& a) { return search(a, routine_text(Value::str(python_str(a[1]))), true); }

const Signature k_startswith("func_startswith", {"source_string", "search_string"});
Value func_startswith(const Arguments& a) { return affix(a, routine_text(Value::str(python_str(a[1]))), false); }

const Signature k_endswith("func_endswith", {"source_string", "search_string"});
Value func_endswith(const Arguments& a) {
  return affix(a, routine_text(cast_string(a[1], Value::str(Text()))), true);
}

// ---- character classes ----

const Signature k_is_alpha("func_is_alpha", {"source_string"});
Value func_is_alpha(const Arguments& a) { return predicate<is_alpha>(a); }
const Signature k_is_alnum("func_is_alnum", {"source_string"});
Value func_is_alnum(const Arguments& a) { return predicate<is_alnum>(a); }
const Signature k_is_decimal("func_is_decimal", {"source_string"});
Value func_is_decimal(const Arguments& a) { return predicate<is_decimal>(a); }
const Signature k_is_digit("func_is_digit", {"source_string"});
Value func_is_digit(const Arguments& a) { return predicate<is_digit>(a); }
const Signature k_is_numeric("func_is_numeric", {"source_string"});
Value func_is_numeric(const Arguments& a) { return predicate<is_numeric>(a); }
const Signature k_is_space("func_is_space", {"source_string"});
Value func_is_space(const Arguments& a) { return predicate<is_space>(a); }
const Signature k_is_lower("func_is_lower", {"source_string"});
Value func_is_lower(const Arguments& a) { return predicate<is_lower>(a); }
const Signature k_is_upper("func_is_upper", {"source_string"});
Value func_is_upper(const Arguments& a) { return predicate<is_upper>(a); }
const Signature k_is_title("func_is_title", {"source_string"});
Value func_is_title(const Arguments& a) { return predicate<is_title>(a); }

}  // namespace expr::functions::strings
