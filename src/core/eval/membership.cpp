// in, not in: Python's membership test, made element-wise for a left array
// and set-based for a right array.
#include <optional>

#include "common/error.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/array.hpp"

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

}  // namespace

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

Value within(const Value& left, const Value& right, bool negate) {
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
    set->contains_items(a, po);
    if (negate)
      for (std::int64_t i = 0; i < n; ++i) po[i] ^= 1;
  } else {
    for (std::int64_t i = 0; i < n; ++i) po[i] = test(a.at(i)) ? 1 : 0;
  }
  return Value::array(std::move(out));
}

}  // namespace

Value within_in(const Value& left, const Value& right) { return within(left, right, false); }
Value within_not_in(const Value& left, const Value& right) { return within(left, right, true); }

}  // namespace expr::eval
