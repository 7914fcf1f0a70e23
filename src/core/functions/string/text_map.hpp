#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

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

// What a formula makes a routine build is bounded: a text may grow by
// kMaxBuiltText characters beyond the input it is built from, and so may a
// result in total, so that a width, a tab size or a repetition cannot exhaust
// the process. The caller's data itself may be of any size.
inline constexpr std::int64_t kMaxBuiltText = std::int64_t{1} << 24;
[[noreturn]] void too_much_text();

// A text of `built` characters made from `from` characters of input.
inline void check_grown(std::int64_t built, std::int64_t from) {
  if (built - from > kMaxBuiltText) too_much_text();
}

// `count` texts of `width` characters each, made from texts of `from_width`.
inline void check_built(std::int64_t count, std::int64_t width, std::int64_t from_width) {
  const std::int64_t growth = width - from_width;
  if (growth > 0 && count > 0 && growth > kMaxBuiltText / count) too_much_text();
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

Value text_result(const Value& in, std::vector<Text> texts, Width width);

// f(TextView) -> Text, std::int64_t or bool, for every element.
template <class F>
Value map_text(const Value& in, F&& f, Width width = Width::longest()) {
  using R = std::invoke_result_t<F&, const Text&>;
  const std::int64_t n = input_count(in);
  if constexpr (std::is_same_v<R, Text>) {
    std::vector<Text> texts;
    texts.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) texts.push_back(f(input_text(in, k)));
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
      if constexpr (std::is_same_v<R, bool>) out.mutable_data<std::uint8_t>()[k] = f(input_text(in, k)) ? 1 : 0;
      else out.mutable_data<std::int64_t>()[k] = f(input_text(in, k));
    }
    return Value::array(std::move(out));
  }
}

}  // namespace expr::functions::strings
