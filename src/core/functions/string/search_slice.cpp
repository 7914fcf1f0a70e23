// Index searches, substring tests, normalisation, slicing and the retired
// case and substring functions.
#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "functions/logger.hpp"
#include "functions/string/arguments.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "functions/vectorize.hpp"
#include "value/built.hpp"
#include "value/host_objects.hpp"
#include "value/infer.hpp"
#include "value/padded_text.hpp"

namespace expr::functions::strings {

namespace {

void deprecated(std::string_view text) { module_logger(kStringModule)->deprecated(text); }

// Python's str.index / str.rindex: the position, or its ValueError.
Value index_of(const Arguments& a, bool reverse) {
  return vectorize(a[0], [&](const Value& element) -> Value {
    const Value text = cast_string(element);
    const Value target = cast_string(a[1]);
    if (text.is_none() || target.is_none()) return Value();
    const TextView s = text.as_text();
    const TextView sub = target.as_text();
    const auto len = static_cast<std::int64_t>(s.size());
    std::optional<std::int64_t> start_bound = slice_index(a[2]);
    std::optional<std::int64_t> end_bound = slice_index(a[3]);
    std::int64_t start = start_bound.value_or(0);
    std::int64_t end = end_bound.value_or(len);
    if (end > len) end = len;
    else if (end < 0) end = std::max<std::int64_t>(end + len, 0);
    if (start < 0) start = std::max<std::int64_t>(start + len, 0);
    const auto n = static_cast<std::int64_t>(sub.size());
    std::int64_t found = -1;
    if (end - start >= n) {
      if (n == 0) {
        found = reverse ? end : start;
      } else {
        TextView range = s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        std::size_t at = reverse ? range.rfind(sub) : value::find_text(range, sub);
        if (at != TextView::npos) found = start + static_cast<std::int64_t>(at);
      }
    }
    if (found < 0) throw Error(ErrorKind::Value, "substring not found");
    return Value::integer(found);
  });
}

bool is_array_like(const Value& v) { return v.is_array(); }

Value substring_test(const Value& source, const Value& target);

// Each element of `arr` against the other side, gathered by numpy.array.
Value substring_walk(const value::Array& arr, const Value& other, bool array_is_source) {
  std::vector<Value> results;
  results.reserve(static_cast<std::size_t>(arr.length()));
  for (std::int64_t i = 0; i < arr.length(); ++i) {
    Value element = arr.at(i);
    results.push_back(array_is_source ? substring_test(element, other) : substring_test(other, element));
  }
  std::vector<value::ListItem> items(results.begin(), results.end());
  return Value::array(value::array_from_list(items));
}

// A column (column_in_place) and one value whose text form runs no host
// code: each element tested where it lies, as the walk below tests the
// elements of the column's text array (None false). nullopt for other
// arguments, and for a column that holds other objects.
std::optional<Value> substring_column(const Value& source_value, const Value& target_value) {
  const bool in_target = column_in_place(target_value);
  if (in_target == column_in_place(source_value)) return std::nullopt;
  const Value& other_value = in_target ? source_value : target_value;
  if (other_value.is_array() || other_value.is(Kind::Object)) return std::nullopt;
  const Value other = cast_to_text(other_value, Value());
  try {
    const TextElements elements(in_target ? target_value : source_value);
    const std::int64_t n = elements.size();
    Array out = Array::empty(value::ElementType::boolean(), value::Shape::vector(n));
    std::uint8_t* data = out.mutable_data<std::uint8_t>();
    for (std::int64_t k = 0; k < n; ++k) {
      const TextView s = elements[k];
      data[k] = !other.is_none() && !elements.is_none(k) &&
                (in_target ? s.find(other.as_text()) : TextView(other.as_text()).find(s)) != TextView::npos;
    }
    return Value::array(std::move(out));
  } catch (const value::OtherObjects&) {
    return std::nullopt;
  }
}

Value substring_test(const Value& source_value, const Value& target_value) {
  if (std::optional<Value> tested = substring_column(source_value, target_value)) return *std::move(tested);
  const Value source = cast_to_text(source_value, Value());
  const Value target = cast_to_text(target_value, Value());
  if (is_array_like(source) && is_array_like(target))
    throw Error(ErrorKind::Type, "Both source and target cannot be arrays.");
  if (target.is_array()) return substring_walk(target.as_array(), source, false);
  if (source.is_array()) return substring_walk(source.as_array(), target, true);
  if (source.is_none() || target.is_none()) return Value::boolean(false);
  return Value::boolean(TextView(target.as_text()).find(source.as_text()) != TextView::npos);
}

// Python's s[start:end:step] over code points, appended to `out`.
void slice_text(TextView s, std::optional<std::int64_t> start_bound, std::optional<std::int64_t> end_bound,
                std::optional<std::int64_t> step_bound, Text& out) {
  const std::int64_t step = step_bound.value_or(1);
  if (step == 0) throw Error(ErrorKind::Value, "slice step cannot be zero");
  const auto len = static_cast<std::int64_t>(s.size());
  auto adjust = [&](std::optional<std::int64_t> bound, std::int64_t open) {
    if (!bound) return open;
    std::int64_t b = *bound;
    if (b < 0) {
      b += len;
      if (b < 0) b = step < 0 ? -1 : 0;
    } else if (b >= len) {
      b = step < 0 ? len - 1 : len;
    }
    return b;
  };
  const std::int64_t start = adjust(start_bound, step < 0 ? len - 1 : 0);
  const std::int64_t end = adjust(end_bound, step < 0 ? -1 : len);
  if (step == 1) {
    if (start < end) out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  } else if (step > 0) {
    for (std::int64_t i = start; i < end; i += step) out.push_back(s[static_cast<std::size_t>(i)]);
  } else {
    for (std::int64_t i = start; i > end; i += step) out.push_back(s[static_cast<std::size_t>(i)]);
  }
}

std::optional<std::int64_t> slice_bound(const Value& v) {
  Value n = cast_int(v);
  if (n.is_none()) return std::nullopt;
  if (n.is_big_int()) return n.as_big_int().sign() < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
  return n.as_int64();
}

// An element is read as the per-element cast_string makes it, the text
// numpy's array of it holds: trailing NULs no part of it ("a\0" is "a"), as
// a text array's elements already are.
Value slice_one(const Value& element, const Value& start, const Value& end, const Value& step) {
  const Value text = cast_string(element);
  if (text.is_none()) return Value();
  auto b = slice_bound(start);
  auto e = slice_bound(end);
  auto s = slice_bound(step);
  Text out;
  slice_text(value::numpy_text(text.as_text()), b, e, s, out);
  return Value::str(std::move(out));
}

}  // namespace

// ---- index searches ----

const Signature k_index("func_index", {"source_string", "target_string", {"start", Value::integer(std::int64_t{0})},
                                      {"end", Value()}});
Value func_index(const Arguments& a) { return index_of(a, false); }

const Signature k_rindex("func_rindex", {"source_string", "target_string",
                                        {"start", Value::integer(std::int64_t{0})}, {"end", Value()}});
Value func_rindex(const Arguments& a) { return index_of(a, true); }

// ---- substring tests ----

const Signature k_is_substring("func_is_substring", {"source_string", "target_string"});
Value func_is_substring(const Arguments& a) { return substring_test(a[0], a[1]); }

const Signature k_has_substring("func_has_substring", {"source_string", "target_string"});
Value func_has_substring(const Arguments& a) { return substring_test(a[1], a[0]); }

// ---- normalisation ----

const Signature k_str_normalize("func_str_normalize", {"source_string", {"form", Value::str(U"NFKD")}});
Value func_str_normalize(const Arguments& a) {
  const Value& form = a[1];
  std::string form_name;  // read once, at the first text
  // Nonspacing marks are dropped as they are made; the capital A with
  // ring above loses its ring under the composing forms too.
  auto sift = [](char32_t* run, std::size_t n) {
    std::replace(run, run + n, char32_t{0x00C5}, U'A');
    return drop_nonspacing_marks(run, n);
  };
  // A column read where it lies, in one of the four forms: an ASCII text is
  // its own normal form (the caller's own str where it stays one), None
  // stays None.
  if (column_in_place(a[0]) && form.is_text()) {
    form_name = text_to_utf8(form.as_text());
    if (form_name == "NFC" || form_name == "NFD" || form_name == "NFKC" || form_name == "NFKD") {
      try {
        return map_text(a[0], [&](TextView s, Text& out) {
          s = value::numpy_text(s);  // as the element's text array reads it
          if (is_ascii(s)) out.append(s);
          else normalize(form_name, s, out, sift);
        }, Width::longest(), Results::Texts);
      } catch (const value::OtherObjects&) {
      }
    }
    form_name.clear();
  }
  // Compatibility forms may make one character many (U+FDFA is 18).
  return vectorize(a[0], [&](const Value& element) -> Value {
    const Value text = cast_string(element);
    if (text.is_none()) return Value();
    if (!form.is_text())
      throw Error(ErrorKind::Type, "normalize() argument 1 must be str, not " +
                                       (form.is_none() ? std::string("None") : value::type_name(form)));
    // Python hands the empty text back before it reads the form.
    const TextView source = value::numpy_text(text.as_text());  // as slice_one reads it
    if (source.empty()) return Value::str(Text());
    if (form_name.empty()) form_name = text_to_utf8(form.as_text());
    Text out;
    if (!normalize(form_name, source, out, sift)) return Value();
    return Value::str(std::move(out));
  });
}

// ---- slicing and the retired functions ----

const Signature k_str_slice("func_str_slice", {"source_string", {"start_index", Value()}, {"end_index", Value()},
                                             {"step", Value()}});
Value func_str_slice(const Arguments& a) {
  // A column read where it lies: the bounds are read once and each element
  // sliced in place (None stays None).
  const auto plain = [](const Value& v) { return !v.is_array() && !v.is(Kind::Object); };
  if (column_in_place(a[0]) && plain(a[1]) && plain(a[2]) && plain(a[3])) {
    const auto b = slice_bound(a[1]);
    const auto e = slice_bound(a[2]);
    const auto st = slice_bound(a[3]);
    try {
      return map_text(a[0], [&](TextView s, Text& out) { slice_text(s, b, e, st, out); }, Width::longest(),
                      Results::Texts);
    } catch (const value::OtherObjects&) {
    }
  }
  return vectorize(a[0], [&](const Value& element) { return slice_one(element, a[1], a[2], a[3]); });
}

const Signature k_substring("func_substring", {"source_string", "start_index", "end_index"});
Value func_substring(const Arguments& a) {
  return vectorize(a[0], [&](const Value& element) {
    deprecated("Expression Engine 'substring' is deprecated. Use 'str_slice' function instead.");
    return slice_one(element, a[1], a[2], Value());
  });
}

const Signature k_to_lower("func_to_lower", {"value"});
Value func_to_lower(const Arguments& a) {
  deprecated("Expression Engine 'to_lower' is deprecated use 'lower' instead.");
  return Value::str(lower(python_str(a[0])));
}

const Signature k_to_upper("func_to_upper", {"value"});
Value func_to_upper(const Arguments& a) {
  deprecated("Expression Engine 'to_upper' is deprecated use 'upper' instead.");
  return Value::str(upper(python_str(a[0])));
}

}  // namespace expr::functions::strings
