#include "value/infer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "value/built.hpp"
#include "value/promote.hpp"

namespace expr::value {

namespace {

bool is_nested_array(const Value& v) { return v.is_array() && v.as_array().ndim() > 0; }

// One node of the input tree during discovery: a nested list, an array (or
// a row of one), or a scalar leaf. A zero-dimensional array is a leaf, as
// numpy's discovery takes it: a scalar of its element type.
struct Node {
  const ListItem* item = nullptr;  // set for items of a host list
  Value value;                     // set otherwise
  // Set for elements read out of an array: numpy uses the array's element
  // type for them (a text array contributes its width, not each length).
  std::optional<ElementType> source;

  bool is_sequence() const {
    if (item) return item->is_list || is_nested_array(item->value);
    return is_nested_array(value);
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

// What numpy stores of a leaf: a zero-dimensional array gives its element
// to a typed array and stays itself in an object array, unless it is the
// engine's reading of a datetime64 one (a date in an object array), which
// stands for its date there as a datetime64 scalar does.
Value leaf_item(const Value& leaf, const Array& out) {
  if (!leaf.is_array()) return leaf;
  const Array& a = leaf.as_array();
  if (out.dtype() != DType::Object) return a.item(0);
  if (a.dtype() == DType::Object) {
    Value element = a.item(0);
    if (element.is(Kind::Date) || element.is(Kind::DateTime)) return element;
  }
  return leaf;
}

// The arrays of one shape that a level holds, laid out one after another
// as the rows of the result straight from their storage (cast where the
// result's type differs), without a node per element. Typed arrays only:
// numpy reads an object array's elements one by one.
std::optional<Array> stacked(const std::vector<Node>& level, std::vector<std::int64_t> dims) {
  const Array* first = level.front().array();
  if (first == nullptr || first->ndim() == 0) return std::nullopt;
  ElementType type = first->type();
  for (const auto& n : level) {
    const Array* a = n.array();
    if (a == nullptr || a->dtype() == DType::Object || !(a->shape() == first->shape())) return std::nullopt;
    type = promote_types(type, a->type());
  }
  dims.insert(dims.end(), first->shape().dims.begin(), first->shape().dims.end());
  if (dims.size() > static_cast<std::size_t>(kMaxDims)) too_deep();
  Array out = Array::unset(type, shape_of(dims));
  const auto width = static_cast<std::size_t>(element_bytes(type));
  const auto m = static_cast<std::size_t>(first->size());
  auto* o = static_cast<std::byte*>(out.buffer()->mutable_data());
  for (const auto& n : level) {
    const Array src = n.array()->type() == type ? *n.array() : n.array()->astype(type);
    const auto* base = static_cast<const std::byte*>(src.buffer()->data());
    if (src.is_contiguous()) {
      std::memcpy(o, base + static_cast<std::size_t>(src.offset()) * width, m * width);
    } else {
      const Positions position(src);
      for (std::size_t k = 0; k < m; ++k)
        std::memcpy(o + k * width, base + static_cast<std::size_t>(position(static_cast<std::int64_t>(k))) * width,
                    width);
    }
    o += m * width;
  }
  return out;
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
    if (len > 0)
      if (std::optional<Array> out = stacked(level, dims)) return *std::move(out);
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
    // A node for every item of the next level, checked before it is made.
    check_built(static_cast<std::int64_t>(level.size()) * len, sizeof(Node));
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
  const ElementType laid_out = type.value_or(ElementType::float64());
  Array out = Array::zeros(laid_out, shape_of(dims));
  for (std::size_t k = 0; k < level.size(); ++k)
    out.set_item(static_cast<std::int64_t>(k), leaf_item(level[k].scalar(), out));
  return out;
}

}  // namespace

Array array_from_list(std::span<const ListItem> items) {
  std::vector<Node> level;
  level.reserve(items.size());
  for (const auto& it : items) level.push_back(Node{&it, Value(), std::nullopt});
  return build(std::move(level));
}

namespace {

// Scalars of one plain kind (the usual per-element results), or any scalars
// that make an object array: written straight into the result.
std::optional<Array> flat_array(std::span<const Value> values) {
  if (values.empty()) return std::nullopt;
  const Kind kind = values.front().kind();
  const auto n = static_cast<std::int64_t>(values.size());
  auto all = [&](auto pred) { return std::all_of(values.begin(), values.end(), pred); };
  if (kind == Kind::Int && all([](const Value& v) { return v.is(Kind::Int) && !v.is_big_int(); })) {
    Array out = Array::empty(ElementType::int64(), Shape::vector(n));
    std::int64_t* o = out.mutable_data<std::int64_t>();
    for (std::int64_t i = 0; i < n; ++i) o[i] = values[static_cast<std::size_t>(i)].as_int64();
    return out;
  }
  if (kind == Kind::Float && all([](const Value& v) { return v.is(Kind::Float); })) {
    Array out = Array::empty(ElementType::float64(), Shape::vector(n));
    double* o = out.mutable_data<double>();
    for (std::int64_t i = 0; i < n; ++i) o[i] = values[static_cast<std::size_t>(i)].as_double();
    return out;
  }
  if (kind == Kind::Bool && all([](const Value& v) { return v.is(Kind::Bool); })) {
    Array out = Array::empty(ElementType::boolean(), Shape::vector(n));
    std::uint8_t* o = out.mutable_data<std::uint8_t>();
    for (std::int64_t i = 0; i < n; ++i) o[i] = values[static_cast<std::size_t>(i)].as_bool() ? 1 : 0;
    return out;
  }
  if (kind == Kind::Str && all([](const Value& v) { return v.is(Kind::Str); })) {
    std::size_t width = 1;
    for (const Value& v : values) width = std::max(width, v.as_text().size());
    Array out = Array::zeros(ElementType::str(static_cast<std::int32_t>(width)), Shape::vector(n));
    char32_t* o = out.mutable_data<char32_t>();
    for (std::int64_t i = 0; i < n; ++i) {
      const Text& t = values[static_cast<std::size_t>(i)].as_text();
      std::copy(t.begin(), t.end(), o + static_cast<std::size_t>(i) * width);
    }
    return out;
  }
  if (!all([](const Value& v) { return !v.is_array() && !(v.is(Kind::Object) && v.as_object().is_sequence()); }))
    return std::nullopt;
  std::optional<ElementType> type;
  for (const Value& v : values) {
    const ElementType t = element_type_of(v);
    type = type ? promote_types(*type, t) : t;
  }
  if (type->dtype != DType::Object) return std::nullopt;
  Array out = Array::zeros(ElementType::object(), Shape::vector(n));
  std::copy(values.begin(), values.end(), out.mutable_data<Value>());
  return out;
}

}  // namespace

Array array_from_values(std::span<const Value> values) {
  if (std::optional<Array> flat = flat_array(values)) return *std::move(flat);
  // A host list or tuple among the values (a caller's, handed straight to
  // the evaluator) is a nested sequence to numpy, read through its items.
  const bool sequences = std::any_of(values.begin(), values.end(), [](const Value& v) {
    return v.is(Kind::Object) && v.as_object().is_sequence();
  });
  if (sequences) {
    std::vector<ListItem> items;
    items.reserve(values.size());
    for (const Value& v : values) {
      std::vector<ListItem> nested;
      if (v.is(Kind::Object) && v.as_object().array_items(nested))
        items.push_back(ListItem::list(std::move(nested)));
      else
        items.emplace_back(v);
    }
    return array_from_list(items);
  }
  std::vector<Node> level;
  level.reserve(values.size());
  for (const auto& v : values) level.push_back(Node{nullptr, v, std::nullopt});
  return build(std::move(level));
}

}  // namespace expr::value

