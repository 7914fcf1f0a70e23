// is_in and contains: the formula operator `in` as functions.
#include <optional>
#include <unordered_map>

#include "host/compare.hpp"
#include "host/hash.hpp"
#include "eval/operators.hpp"
#include "functions/host_sequence.hpp"
#include "functions/logic/functions.hpp"
#include "functions/vectorize.hpp"
#include "value/array.hpp"

namespace expr::functions::logic {

using value::Array;

namespace {

// The container side of one call. An array container is Python's set of its
// elements (equal hash and equality: 1, 1.0 and True are one member, NaN finds
// nothing), built once at the first test so that an empty tested array never
// looks at it; a plain list or tuple is scanned by equality; anything else is
// the evaluator's `in` (substring for texts, Python's TypeError otherwise).
class Container {
 public:
  explicit Container(const Value& target) : target_(target) {}

  // The set of an array container, made on the first call of the tested
  // function whatever that call is given (an empty row included).
  void prepare() {
    if (target_.is_array() && !built_) build();
  }

  bool contains(const Value& item) {
    if (target_.is_array()) {
      prepare();
      return members_.contains(item);
    }
    if (const HostSequence* sequence = as_sequence(target_)) {
      for (const auto& element : sequence->items())
        if (!element.is_list && host::host_equal(element.value, item)) return true;
      return false;
    }
    return eval::host_contains(target_, item);
  }

 private:
  void build() {
    detail::require_iterable(target_.as_array());  // set() of an array iterates it
    members_.insert_items(target_.as_array());
    built_ = true;
  }

  const Value& target_;
  bool built_ = false;
  host::HostSet members_;
};

// One tested element: a row of a two-dimensional source is itself tested
// element by element, as the evaluator's `in` does with an array on the left.
Value test(const Value& item, Container& container) {
  if (!item.is_array()) return Value::boolean(container.contains(item));
  container.prepare();
  const Array& row = item.as_array();
  if (row.ndim() == 0) return Value::boolean(container.contains(row.item(0)));
  std::int64_t n = row.length();
  if (n == 0) return Value::array(Array());
  Array out = Array::empty(value::ElementType::boolean(), value::Shape::vector(n));
  auto* o = out.mutable_data<std::uint8_t>();
  for (std::int64_t i = 0; i < n; ++i) o[i] = container.contains(row.at(i)) ? 1 : 0;
  return Value::array(std::move(out));
}

}  // namespace

Value is_in(const Value& source, const Value& target) {
  if (!source.is_array() && !as_sequence(source)) {
    if (std::optional<bool> found = eval::find_item(source, target)) return Value::boolean(*found);
  }
  // The items of a one-dimensional array, each looked up in the set of
  // another's: what the operator `in` does, all at once, wherever no item is
  // itself an array. (An empty source never builds the set; an item that is
  // an array, and the items of a 0-d or N-D target, take the walk below.)
  if (source.is_array() && target.is_array() && source.as_array().size() > 0 && source.as_array().ndim() == 1 &&
      target.as_array().ndim() == 1) {
    if (std::optional<Value> found = eval::within_in_scalars(source, target)) return *std::move(found);
  }
  Container container(target);
  return vectorize(source, [&](const Value& item) { return test(item, container); });
}

const Signature k_is_in("func_is_in", {"source", "target"});
Value func_is_in(const Arguments& arguments) { return is_in(arguments[0], arguments[1]); }

// The reverse question: is_in with the two sides swapped.
const Signature k_contains("func_contains", {"source", "target"});
Value func_contains(const Arguments& arguments) { return is_in(arguments[1], arguments[0]); }

}  // namespace expr::functions::logic
