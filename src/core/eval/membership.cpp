// in, not in: Python's membership test, made element-wise for a left array
// and set-based for a right array.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/array.hpp"
#include "value/reduce.hpp"

namespace expr::eval {

using value::Array;

namespace {

// Python's set of an array's items along its first axis: each value once,
// each test constant time. Rows of a 2-D array are arrays and cannot be
// members.
HostSet item_set(const Array& a) {
  HostSet set;
  set.insert_items(a);
  return set;
}

// Whether the text t equals an element of the `<U` vector a: each element
// compared where it lies, each of its code points read once, from its first
// (most elements differ there) to the end of its slot (an element is its
// slot without the trailing NULs). A text longer than the slots or ending in
// NUL equals none of them.
bool text_among(TextView t, const Array& a) {
  const auto width = static_cast<std::size_t>(a.type().width);
  const std::size_t n = t.size();
  if (n > width || (n > 0 && t.back() == U'\0')) return false;
  const char32_t* data = a.data<char32_t>();
  const value::Positions position(a);
  const std::int64_t count = a.length();
  if (width == 0) return count > 0;
  const HostUnlocked unlocked(count);
  const char32_t first = n > 0 ? t[0] : U'\0';
  for (std::int64_t k = 0; k < count; ++k) {
    const char32_t* p = data + static_cast<std::size_t>(position(k)) * width;
    if (p[0] != first) continue;
    std::size_t i = 1;
    while (i < n && p[i] == t[i]) ++i;
    if (i < n) continue;
    while (i < width && p[i] == U'\0') ++i;
    if (i == width) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> find_item(const Value& item, const Value& target) {
  if (!target.is_array()) return std::nullopt;
  const Array& a = target.as_array();
  if (a.ndim() != 1) return std::nullopt;
  const std::int64_t n = a.length();
  auto any = [&](auto pred) {
    for (std::int64_t i = 0; i < n; ++i)
      if (pred(i)) return true;
    return false;
  };
  const bool integral = item.is(value::Kind::Int) || item.is(value::Kind::NpInt64);
  const bool real = item.is(value::Kind::Float) || item.is(value::Kind::NpFloat64);
  const bool text = item.is(value::Kind::Str) || item.is(value::Kind::NpStr);
  if (integral && item.is_big_int()) return std::nullopt;
  switch (a.dtype()) {
    case value::DType::Int64:
      if (integral) {
        const std::int64_t* d = a.data<std::int64_t>();
        const std::int64_t v = item.as_int64();
        return any([&](std::int64_t i) { return d[a.position(i)] == v; });
      }
      return std::nullopt;
    case value::DType::Float64:
      if (real) {
        const double* d = a.data<double>();
        const double v = item.as_double();
        return any([&](std::int64_t i) { return d[a.position(i)] == v; });
      }
      return std::nullopt;
    case value::DType::Str:
      if (text) return text_among(item.as_text(), a);
      return std::nullopt;
    case value::DType::Bool:
    case value::DType::UInt64:
    case value::DType::Object: return std::nullopt;
  }
  throw std::logic_error("find_item over an array of no element type");
}

bool host_contains(const Value& container, const Value& item) {
  if (container.is_text()) {
    if (!item.is_text())
      throw Error(ErrorKind::Type, "'in <string>' requires string as left operand, not " + py_type_name(item));
    return container.as_text().find(item.as_text()) != Text::npos;
  }
  if (container.is(value::Kind::Object)) {
    if (std::optional<bool> found = container.as_object().contains(item)) return *found;
  }
  throw Error(ErrorKind::Type, "argument of type '" + py_type_name(container) + "' is not a container or iterable");
}

namespace {

// Integers looked up among integers of a narrow range (one-dimensional int64
// arrays on both sides): a byte per value of the range instead of a hash
// probe per item. The range is held to a few bytes per element given, so the
// table costs no more than the arrays do; `negate` answers not in. Nothing
// where it does not apply.
std::optional<Array> within_integer_range(const Array& items, const Array& members, bool negate) {
  if (items.ndim() != 1 || members.ndim() != 1 || items.dtype() != value::DType::Int64 ||
      members.dtype() != value::DType::Int64 || items.size() == 0 || members.size() == 0)
    return std::nullopt;
  const std::int64_t n = items.length(), m = members.length();
  const std::int64_t* y = members.data<std::int64_t>() + members.offset();
  const std::int64_t y_step = members.strides()[0];
  std::int64_t low = y[0], high = y[0];
  if (y_step == 1) {
    std::tie(low, high) = value::int_range(y, m);
  } else {
    for (std::int64_t j = 0; j < m; ++j) {
      low = std::min(low, y[j * y_step]);
      high = std::max(high, y[j * y_step]);
    }
  }
  const std::uint64_t range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (range >= static_cast<std::uint64_t>(4 * (n + m))) return std::nullopt;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(range) + 1, 0);
  const auto base = static_cast<std::uint64_t>(low);
  // The members read again, maybe written by another thread since their
  // range was measured (numpy's copies run without the host lock): one
  // beyond it sends them to the set below.
  for (std::int64_t j = 0; j < m; ++j) {
    const std::uint64_t at = static_cast<std::uint64_t>(y[j * y_step]) - base;
    if (at > range) return std::nullopt;
    table[static_cast<std::size_t>(at)] = 1;
  }
  const std::uint8_t* marks = table.data();
  const std::int64_t* x = items.data<std::int64_t>() + items.offset();
  const std::int64_t x_step = items.strides()[0];
  Array result = Array::empty(value::ElementType::boolean(), value::Shape::vector(n));
  auto* out = result.mutable_data<std::uint8_t>();
  const HostUnlocked unlocked(n);
  for (std::int64_t i = 0; i < n; ++i) {
    // Values below the range wrap to beyond it.
    const std::uint64_t at = static_cast<std::uint64_t>(x[i * x_step]) - base;
    out[i] = (at <= range ? marks[at] : 0) ^ static_cast<std::uint8_t>(negate);
  }
  return result;
}

// `arrays_decline`: nullopt, where an item of a one-dimensional left is an
// array, instead of the set's TypeError.
std::optional<Value> within(const Value& left, const Value& right, bool negate, bool arrays_decline = false) {
  if (left.is_array() && right.is_array()) {
    if (std::optional<Array> found = within_integer_range(left.as_array(), right.as_array(), negate))
      return Value::array(*std::move(found));
  }
  if (!left.is_array()) {
    if (std::optional<bool> found = find_item(left, right)) return Value::boolean(*found != negate);
  }
  std::optional<HostSet> set;
  if (right.is_array()) set.emplace(item_set(right.as_array()));
  auto test = [&](const Value& item) { return (set ? set->contains(item) : host_contains(right, item)) != negate; };
  if (!left.is_array()) return Value::boolean(test(left));
  const Array& a = left.as_array();
  std::int64_t n = a.length();
  // numpy.array([]) of the empty list of answers: float64.
  if (n == 0) return Value::array(Array());
  Array out = Array::empty(value::ElementType::boolean(), value::Shape::vector(n));
  auto* po = out.mutable_data<std::uint8_t>();
  if (set && a.ndim() == 1) {
    if (!set->contains_items(a, po, arrays_decline)) return std::nullopt;
    if (negate)
      for (std::int64_t i = 0; i < n; ++i) po[i] ^= 1;
  } else {
    for (std::int64_t i = 0; i < n; ++i) po[i] = test(a.at(i)) ? 1 : 0;
  }
  return Value::array(std::move(out));
}

}  // namespace

Value within_in(const Value& left, const Value& right) { return *within(left, right, false); }
Value within_not_in(const Value& left, const Value& right) { return *within(left, right, true); }

std::optional<Value> within_in_scalars(const Value& left, const Value& right) {
  if (!left.is_array() || !right.is_array() || left.as_array().ndim() != 1 || right.as_array().ndim() != 1)
    throw std::logic_error("within_in_scalars of other than two vectors");
  return within(left, right, false, true);
}

}  // namespace expr::eval
