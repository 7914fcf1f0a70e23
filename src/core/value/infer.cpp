#include "value/infer.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "value/promote.hpp"

namespace expr::value {

namespace {

// One node of the input tree during discovery: a nested list, an array (or
// a row of one), or a scalar leaf.
struct Node {
  const ListItem* item = nullptr;  // set for items of a host list
  Value value;                     // set otherwise
  // Set for elements read out of an array: numpy uses the array's element
  // type for them (a text array contributes its width, not each length).
  std::optional<ElementType> source;

  bool is_sequence() const {
    if (item) return item->is_list || item->value.is_array();
    return value.is_array();
  }
  const Value& scalar() const { return item ? item->value : value; }
  const Array* array() const {
    if (item && item->is_list) return nullptr;
    return scalar().is_array() ? &scalar().as_array() : nullptr;
  }
  std::int64_t length() const {
    if (item && item->is_list) return static_cast<std::int64_t>(item->items.size());
    return scalar().as_array().length();
  }
  void children(std::vector<Node>& out) const {
    if (item && item->is_list) {
      for (const auto& child : item->items) out.push_back(Node{&child, Value(), std::nullopt});
      return;
    }
    const Array& a = scalar().as_array();
    for (std::int64_t i = 0; i < a.length(); ++i) out.push_back(Node{nullptr, a.at(i), a.type()});
  }
};

std::string tuple_text(const std::vector<std::int64_t>& dims) {
  std::string s = "(";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(dims[i]);
  }
  if (dims.size() == 1) s += ",";
  return s + ")";
}

[[noreturn]] void ragged(const std::vector<std::int64_t>& dims) {
  throw Error(ErrorKind::Value,
              "setting an array element with a sequence. The requested array has an inhomogeneous shape after " +
                  std::to_string(dims.size()) + " dimensions. The detected shape was " + tuple_text(dims) +
                  " + inhomogeneous part.");
}

[[noreturn]] void too_deep() {
  throw Error(ErrorKind::Value,
              "setting an array element with a sequence. The requested array would exceed the maximum number of "
              "dimension of " + std::to_string(kMaxDims) + ".");
}

Shape shape_of(const std::vector<std::int64_t>& dims) {
  Shape shape{Extents(static_cast<int>(dims.size()))};
  std::copy(dims.begin(), dims.end(), shape.dims.data());
  return shape;
}

// `level` holds the items of the outermost list.
Array build(std::vector<Node> level) {
  // Shape discovery, one nesting level at a time: every node of a level must
  // be a sequence of the same length, or every node a scalar.
  std::vector<std::int64_t> dims{static_cast<std::int64_t>(level.size())};
  while (!level.empty()) {
    bool any_seq = false, any_scalar = false;
    for (const auto& n : level) (n.is_sequence() ? any_seq : any_scalar) = true;
    if (!any_seq) break;
    if (any_scalar) ragged(dims);
    if (dims.size() == static_cast<std::size_t>(kMaxDims)) too_deep();
    std::int64_t len = level.front().length();
    for (const auto& n : level)
      if (n.length() != len) ragged(dims);
    dims.push_back(len);
    if (len == 0) {
      // Empty arrays of one shape keep their further axes and element type.
      const Array* first = level.front().array();
      for (const auto& n : level)
        if (first == nullptr || n.array() == nullptr || !(n.array()->shape() == first->shape())) first = nullptr;
      if (first == nullptr) {
        level.clear();
        break;
      }
      dims.insert(dims.end(), first->shape().dims.begin() + 1, first->shape().dims.end());
      if (dims.size() > static_cast<std::size_t>(kMaxDims)) too_deep();
      ElementType type = first->type();
      for (const auto& n : level) type = promote_types(type, n.array()->type());
      return Array::zeros(type, shape_of(dims));
    }
    std::vector<Node> next;
    next.reserve(level.size() * static_cast<std::size_t>(len));
    for (const auto& n : level) n.children(next);
    level = std::move(next);
  }

  std::optional<ElementType> type;
  for (const auto& n : level) {
    ElementType t = n.source ? *n.source : element_type_of(n.scalar());
    type = type ? promote_types(*type, t) : t;
  }
  Array out = Array::zeros(type.value_or(ElementType::float64()), shape_of(dims));
  for (std::size_t k = 0; k < level.size(); ++k) out.set_item(static_cast<std::int64_t>(k), level[k].scalar());
  return out;
}

}  // namespace

Array array_from_list(std::span<const ListItem> items) {
  std::vector<Node> level;
  level.reserve(items.size());
  for (const auto& it : items) level.push_back(Node{&it, Value(), std::nullopt});
  return build(std::move(level));
}

Array array_from_values(std::span<const Value> values) {
  std::vector<Node> level;
  level.reserve(values.size());
  for (const auto& v : values) level.push_back(Node{nullptr, v, std::nullopt});
  return build(std::move(level));
}

}  // namespace expr::value

