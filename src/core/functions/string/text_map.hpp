#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/limits.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "value/array.hpp"
#include "value/value.hpp"

// The numpy.char routines' loop: one text function applied to every element
// of a text array (or to a numpy text scalar), the results laid out as numpy
// lays them out.
namespace expr::functions::strings {

using value::Array;
using value::ElementType;
using value::Kind;
using value::Value;

// The width of a text result: the longest result (at least 1), the width of
// the input array (results cut to it, as numpy's case routines do), or a
// fixed width (results cut to it).
struct Width {
  enum class Rule { Longest, Input, Fixed } rule = Rule::Longest;
  std::int32_t fixed = 0;
  static Width longest() { return {}; }
  static Width input() { return {Rule::Input, 0}; }
  static Width exactly(std::int32_t w) { return {Rule::Fixed, w}; }
};

using limits::kMaxBuiltText;
using limits::kMaxBuiltTexts;
[[noreturn]] void too_much_text(std::int64_t limit);

// A text of `built` characters made from `from` characters of input.
inline void check_grown(std::int64_t built, std::int64_t from) {
  if (built - from > kMaxBuiltText) too_much_text(kMaxBuiltText);
}

// All the texts of an array result, `built` characters made from `from`.
inline void check_all_grown(std::int64_t built, std::int64_t from) {
  if (built - from > kMaxBuiltTexts) too_much_text(kMaxBuiltTexts);
}

// `count` texts of `width` characters each, made from texts of `from_width`.
inline void check_built(std::int64_t count, std::int64_t width, std::int64_t from_width) {
  // Compared before subtracting: a width of -2**63 must not overflow.
  if (width <= from_width || count <= 0) return;
  if (width - from_width > kMaxBuiltText) too_much_text(kMaxBuiltText);
  if (width - from_width > kMaxBuiltTexts / count) too_much_text(kMaxBuiltTexts);
}

// The input of a routine: a text array, or one numpy text scalar.
inline std::int64_t input_count(const Value& in) { return in.is_array() ? in.as_array().size() : 1; }
inline std::int32_t input_width(const Value& in) {
  if (in.is_array()) return in.as_array().type().width;
  return static_cast<std::int32_t>(in.as_text().size());
}
inline Text input_text(const Value& in, std::int64_t k) {
  if (!in.is_array()) return in.as_text();
  const Array& a = in.as_array();
  return a.text_at(a.position(k));
}

// The element in place, valid while `in` lives.
inline TextView input_view(const Value& in, std::int64_t k) {
  if (!in.is_array()) return in.as_text();
  const Array& a = in.as_array();
  const auto width = static_cast<std::size_t>(a.type().width);
  const std::int64_t at = a.ndim() == 1 ? a.offset() + k * a.strides()[0] : a.position(k);
  const char32_t* p = a.data<char32_t>() + static_cast<std::size_t>(at) * width;
  std::size_t n = width;
  while (n > 0 && p[n - 1] == U'\0') --n;
  return TextView(p, n);
}

Value text_result(const Value& in, std::vector<Text> texts, Width width);
// The same for results that are parts of the input's elements.
Value text_result(const Value& in, std::vector<TextView> texts, Width width);

// The element for f: a view when f takes one, else a text of its own.
template <class F>
decltype(auto) element_for(F& f, const Value& in, std::int64_t k) {
  (void)f;
  if constexpr (std::is_invocable_v<F&, TextView>) return input_view(in, k);
  else return input_text(in, k);
}

template <class F, bool View>
struct ElementResult {
  using type = std::invoke_result_t<F, TextView>;
};
template <class F>
struct ElementResult<F, false> {
  using type = std::invoke_result_t<F, const Text&>;
};

// f(TextView) -> Text, TextView (a part of the element), std::int64_t or bool,
// for every element.
template <class F>
Value map_text(const Value& in, F&& f, Width width = Width::longest());

// f(TextView, Text& out) appends each result to one shared text: no text of
// its own per element.
template <class F>
  requires std::is_invocable_v<F&, TextView, Text&>
Value map_text(const Value& in, F&& f, Width width = Width::longest()) {
  const std::int64_t n = input_count(in);
  Text flat;
  std::vector<std::size_t> ends;
  ends.reserve(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    f(input_view(in, k), flat);
    ends.push_back(flat.size());
  }
  std::vector<TextView> texts;
  texts.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    texts.push_back(TextView(flat).substr(start, end - start));
    start = end;
  }
  return text_result(in, std::move(texts), width);
}

template <class F>
Value map_text(const Value& in, F&& f, Width width) {
  using R = typename ElementResult<F&, std::is_invocable_v<F&, TextView>>::type;
  const std::int64_t n = input_count(in);
  if constexpr (std::is_same_v<R, TextView>) {
    std::vector<TextView> texts;
    texts.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) texts.push_back(f(input_view(in, k)));
    return text_result(in, std::move(texts), width);
  } else if constexpr (std::is_same_v<R, Text>) {
    if (!in.is_array()) {
      // One text: its result as numpy's text scalar, cut as the rule says.
      Text result = f(element_for(f, in, 0));
      std::int64_t w = static_cast<std::int64_t>(result.size());
      if (width.rule == Width::Rule::Fixed) w = std::max<std::int64_t>(width.fixed, 0);
      else if (width.rule == Width::Rule::Input) w = input_width(in);
      if (static_cast<std::int64_t>(result.size()) > w) result.resize(static_cast<std::size_t>(w));
      return Value::np_str(std::move(result));
    }
    std::vector<Text> texts;
    texts.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) texts.push_back(f(element_for(f, in, k)));
    return text_result(in, std::move(texts), width);
  } else {
    static_assert(std::is_same_v<R, bool> || std::is_same_v<R, std::int64_t>);
    if (!in.is_array()) {
      if constexpr (std::is_same_v<R, bool>) return Value::np_bool(f(in.as_text()));
      else return Value::np_int64(f(in.as_text()));
    }
    const Array& a = in.as_array();
    constexpr ElementType type = std::is_same_v<R, bool> ? ElementType::boolean() : ElementType::int64();
    Array out = Array::empty(type, a.shape());
    for (std::int64_t k = 0; k < n; ++k) {
      if constexpr (std::is_same_v<R, bool>) out.mutable_data<std::uint8_t>()[k] = f(element_for(f, in, k)) ? 1 : 0;
      else out.mutable_data<std::int64_t>()[k] = f(element_for(f, in, k));
    }
    return Value::array(std::move(out));
  }
}

}  // namespace expr::functions::strings
