// Casting to text, dropping what is no text, joining and splitting.
#include <limits>
#include <vector>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "functions/string/arguments.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "value/infer.hpp"

namespace expr::functions::strings {

namespace {

// numpy.array(list of texts): a text array as wide as the longest; the empty
// list gives float64.
// Before a split adds its `count`-th piece: each piece becomes a value of
// its own before the result is laid out, so the pieces are checked against
// the claim as the split finds them.
void check_piece(std::size_t count) {
  value::check_built(static_cast<std::int64_t>(count),
                     value::add_bytes(value::text_value_bytes(0), sizeof(Text) + sizeof(Value)));
}

Value text_list_array(const std::vector<Text>& texts) {
  std::vector<Value> values;
  values.reserve(texts.size());
  for (const Text& t : texts) values.push_back(Value::str(t));
  return Value::array(value::array_from_values(values));
}

[[noreturn]] void not_iterable(const Value& v) {
  throw Error(ErrorKind::Type, "'" + value::type_name(v) + "' object is not iterable");
}

// Python's str.split(None, maxsplit).
std::vector<Text> split_whitespace(TextView s, std::int64_t max_split) {
  std::vector<Text> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  std::int64_t remaining = max_split < 0 ? std::numeric_limits<std::int64_t>::max() : max_split;
  while (remaining-- > 0) {
    while (i < n && is_space_char(s[i])) ++i;
    if (i == n) break;
    std::size_t j = i++;
    while (i < n && !is_space_char(s[i])) ++i;
    check_piece(out.size() + 1);
    out.emplace_back(s.substr(j, i - j));
  }
  if (i < n) {
    while (i < n && is_space_char(s[i])) ++i;
    if (i != n) out.emplace_back(s.substr(i));
  }
  return out;
}

// Python's str.split(sep, maxsplit) with a non-empty separator.
std::vector<Text> split_literal(TextView s, TextView sep, std::int64_t max_split) {
  std::vector<Text> out;
  std::int64_t remaining = max_split < 0 ? std::numeric_limits<std::int64_t>::max() : max_split;
  std::size_t from = 0;
  for (std::size_t at; remaining > 0 && (at = s.find(sep, from)) != TextView::npos; --remaining) {
    check_piece(out.size() + 1);
    out.emplace_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  out.emplace_back(s.substr(from));
  return out;
}

std::int64_t split_limit(const Value& max_split) {
  Value n = cast_int(max_split, Value::integer(std::int64_t{-1}));
  if (!n.is_big_int()) return n.as_int64();
  return n.as_big_int().sign() < 0 ? -1 : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

const Signature k_cast_string("func_cast_string", {"value", {"default", Value()}});
Value func_cast_string(const Arguments& a) {
  // numpy's text scalar of a text.
  if (a[0].is_text()) return Value::np_str(a[0].as_text());
  return cast_to_text(a[0], a[1]);
}

Value cast_to_text(const Value& value, const Value& default_value) {
  // A text is its own text form where the module cuts or searches it: unlike
  // numpy's text scalar, it keeps trailing NULs.
  if (value.is_text()) return value;
  const Value args[] = {value};
  // The routine is numpy.array: the text array itself.
  return string_vectorize([](std::span<const Value> in) { return in[0]; }, default_value, args);
}

const Signature k_drop_nas("func_drop_nas", {"arr"});
Value func_drop_nas(const Arguments& a) {
  const Value& arr = a[0];
  std::vector<Text> kept;
  if (arr.is_array()) {
    const value::Array& x = arr.as_array();
    if (x.ndim() == 1)
      for (std::int64_t i = 0; i < x.length(); ++i) {
        Value item = x.at(i);
        if (item.is_text()) kept.push_back(item.as_text());
      }
  } else if (const HostSequence* seq = as_sequence(arr)) {
    for (const auto& item : seq->items())
      if (!item.is_list && item.value.is_text()) kept.push_back(item.value.as_text());
  } else if (arr.is_text()) {
    for (char32_t c : arr.as_text()) kept.emplace_back(1, c);
  } else {
    not_iterable(arr);
  }
  return text_list_array(kept);
}

const Signature k_join("func_join", {"arr", {"delimiter", Value::str(U" ")}});
Value func_join(const Arguments& a) {
  const Value items = cast_to_text(a[0], Value::str(Text()));
  const Value delimiter = cast_to_text(a[1], Value::str(Text()));
  if (delimiter.is_array()) throw Error(ErrorKind::Attribute, "'numpy.ndarray' object has no attribute 'join'");
  const Text& d = delimiter.as_text();
  Text out;
  if (items.is_text()) {
    const Text& s = items.as_text();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i > 0) out += d;
      out.push_back(s[i]);
    }
    return Value::str(std::move(out));
  }
  const value::Array& x = items.as_array();
  if (x.ndim() != 1 && x.length() > 0)
    throw Error(ErrorKind::Type, "sequence item 0: expected str instance, numpy.ndarray found");
  for (std::int64_t i = 0; i < x.size(); ++i) {
    if (i > 0) out += d;
    out += x.text_at(x.position(i));
    check_grown(static_cast<std::int64_t>(out.size()));
  }
  return Value::str(std::move(out));
}

const Signature k_split("func_split", {"source_string", {"separator", Value()},
                                      {"max_split", Value::integer(std::int64_t{-1})}});
Value func_split(const Arguments& a) {
  const Value source = cast_to_text(a[0], Value::str(Text()));
  const Value separator = cast_string(a[1]);
  const std::int64_t limit = split_limit(a[2]);
  auto cut = [&](TextView s) {
    if (separator.is_none()) return text_list_array(split_whitespace(s, limit));
    if (separator.as_text().empty()) throw Error(ErrorKind::Value, "empty separator");
    return text_list_array(split_literal(s, separator.as_text(), limit));
  };
  if (!source.is_array()) return cut(source.as_text());
  const value::Array& x = source.as_array();
  if (x.ndim() != 1 && x.length() > 0)
    throw Error(ErrorKind::Attribute, "'numpy.ndarray' object has no attribute 'split'");
  value::Array out = value::Array::zeros(value::ElementType::object(), value::Shape::vector(x.length()));
  for (std::int64_t i = 0; i < x.length(); ++i) out.mutable_data<Value>()[i] = cut(x.text_at(x.position(i)));
  return Value::array(std::move(out));
}

}  // namespace expr::functions::strings
