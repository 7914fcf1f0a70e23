// in, not in: Python's membership test, made element-wise for a left array
// and set-based for a right array.
#include <unordered_map>

#include "common/error.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/array.hpp"

namespace expr::eval {

using value::Array;

namespace {

// A host set of an array's items along its first axis: Python's set
// membership, equal hash and equality (1, 1.0 and True are one member; NaN
// finds nothing). Rows of a 2-D array are arrays and cannot be members.
class ItemSet {
 public:
  explicit ItemSet(const Array& a) {
    for (std::int64_t i = 0, n = a.length(); i < n; ++i) {
      Value item = a.at(i);
      buckets_.emplace(host_hash(item), std::move(item));
    }
  }

  bool contains(const Value& v) const {
    auto [first, last] = buckets_.equal_range(host_hash(v));
    for (auto it = first; it != last; ++it)
      if (host_equal(it->second, v)) return true;
    return false;
  }

 private:
  std::unordered_multimap<std::int64_t, Value> buckets_;
};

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
  std::optional<ItemSet> set;
  if (right.is_array()) set.emplace(right.as_array());
  auto test = [&](const Value& item) { return (set ? set->contains(item) : host_contains(right, item)) != negate; };
  if (!left.is_array()) return Value::boolean(test(left));
  const Array& a = left.as_array();
  std::int64_t n = a.length();
  // numpy.array([]) of the empty list of answers: float64.
  if (n == 0) return Value::array(Array());
  Array out = Array::zeros(value::ElementType::boolean(), value::Shape::vector(n));
  auto* po = out.mutable_data<std::uint8_t>();
  for (std::int64_t i = 0; i < n; ++i) po[i] = test(a.at(i)) ? 1 : 0;
  return Value::array(std::move(out));
}

}  // namespace

Value within_in(const Value& left, const Value& right) { return within(left, right, false); }
Value within_not_in(const Value& left, const Value& right) { return within(left, right, true); }

}  // namespace expr::eval
