#include "value/infer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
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

namespace {

// The element type of a run of numbers of v's kind, or nullopt for any
// other value (a host int beyond int64 among them).
std::optional<ElementType> number_type(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return ElementType::boolean();
    case Kind::Int:
      if (v.is_big_int()) return std::nullopt;
      return ElementType::int64();
    case Kind::NpInt64:
      return ElementType::int64();
    case Kind::NpUInt64:
      return ElementType::uint64();
    case Kind::Float:
    case Kind::NpFloat64:
      return ElementType::float64();
    default:
      return std::nullopt;
  }
}

// Code points per block of gathered texts: 4 MiB, so that a block's growth
// never copies more than that.
constexpr std::size_t kTextBlock = std::size_t{1} << 20;

// A text numpy can lay out at its length (a width counts in 32 bits).
bool layable(const Text& t) { return t.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()); }

// Whether `row` has the shape of the rows of `stack`.
bool row_of(const Array& row, const Array& stack) {
  if (row.ndim() + 1 != stack.ndim()) return false;
  for (int d = 0; d < row.ndim(); ++d)
    if (row.shape().dims[d] != stack.shape().dims[d + 1]) return false;
  return true;
}

}  // namespace

bool ValuesToArray::extends(const Value& v) const {
  switch (run_) {
    case Run::Numbers:
      return v.kind() == kind_ && !v.is_big_int();
    case Run::Texts:
      return v.kind() == kind_ && layable(v.as_text());
    case Run::Rows:
      return v.is_array() && v.as_array().type() == typed_.type() && row_of(v.as_array(), typed_);
    case Run::Empty:
    case Run::Values:
      return false;
  }
  throw std::logic_error("ValuesToArray: unknown run");
}

void ValuesToArray::start(const Value& v) {
  if (const std::optional<ElementType> type = number_type(v)) {
    typed_ = Array::empty(*type, Shape::vector(count_));
    kind_ = v.kind();
    run_ = Run::Numbers;
    return;
  }
  if (v.is_text() && layable(v.as_text())) {
    lengths_.reserve(static_cast<std::size_t>(count_));
    blocks_.emplace_back();
    kind_ = v.kind();
    run_ = Run::Texts;
    return;
  }
  if (v.is_array()) {
    // Rows of one typed array each: what stacked() lays out (an empty row,
    // or an object one, is numpy's discovery to make).
    const Array& a = v.as_array();
    if (a.ndim() >= 1 && a.ndim() < kMaxDims && a.size() > 0 && a.dtype() != DType::Object) {
      Shape shape{Extents(a.ndim() + 1)};
      shape.dims[0] = count_;
      std::copy(a.shape().dims.begin(), a.shape().dims.end(), shape.dims.data() + 1);
      typed_ = Array::unset(a.type(), shape);
      run_ = Run::Rows;
      return;
    }
  }
  to_values();
}

void ValuesToArray::put(const Value& v) {
  const auto i = static_cast<std::size_t>(added_);
  switch (run_) {
    case Run::Numbers:
      switch (typed_.dtype()) {
        case DType::Bool: typed_.mutable_data<std::uint8_t>()[i] = v.as_bool() ? 1 : 0; return;
        case DType::Int64: typed_.mutable_data<std::int64_t>()[i] = v.as_int64(); return;
        case DType::UInt64: typed_.mutable_data<std::uint64_t>()[i] = v.as_uint64(); return;
        case DType::Float64: typed_.mutable_data<double>()[i] = v.as_double(); return;
        case DType::Str:
        case DType::Object: break;
      }
      throw std::logic_error("ValuesToArray: numbers held as " + element_type_name(typed_.type()));
    case Run::Texts: {
      const Text& t = v.as_text();
      if (unit_ == 1 && std::any_of(t.begin(), t.end(), [](char32_t c) { return c > 0xFF; })) {
        for (std::string& block : blocks_) {
          std::string wide(block.size() * sizeof(char32_t), '\0');
          for (std::size_t k = 0; k < block.size(); ++k) {
            const char32_t c = static_cast<unsigned char>(block[k]);
            std::memcpy(wide.data() + k * sizeof(char32_t), &c, sizeof(char32_t));
          }
          block.swap(wide);
        }
        unit_ = sizeof(char32_t);
      }
      const std::size_t unit = static_cast<std::size_t>(unit_);
      if (!blocks_.back().empty() && blocks_.back().size() / unit + t.size() > kTextBlock) blocks_.emplace_back();
      std::string& block = blocks_.back();
      if (unit == 1) {
        for (char32_t c : t) block.push_back(static_cast<char>(static_cast<unsigned char>(c)));
      } else {
        block.append(reinterpret_cast<const char*>(t.data()), t.size() * unit);
      }
      lengths_.push_back(static_cast<std::uint32_t>(t.size()));
      width_ = std::max(width_, static_cast<std::int32_t>(t.size()));
      return;
    }
    case Run::Rows: {
      const Array& a = v.as_array();
      const auto bytes = static_cast<std::size_t>(element_bytes(a.type()));
      const auto m = static_cast<std::size_t>(a.size());
      auto* o = static_cast<std::byte*>(typed_.buffer()->mutable_data()) + i * m * bytes;
      const auto* base = static_cast<const std::byte*>(a.buffer()->data());
      if (a.is_contiguous()) {
        std::memcpy(o, base + static_cast<std::size_t>(a.offset()) * bytes, m * bytes);
      } else {
        const Positions position(a);
        for (std::size_t k = 0; k < m; ++k)
          std::memcpy(o + k * bytes, base + static_cast<std::size_t>(position(static_cast<std::int64_t>(k))) * bytes,
                      bytes);
      }
      return;
    }
    case Run::Values:
      values_.push_back(v);
      return;
    case Run::Empty:
      break;
  }
  throw std::logic_error("ValuesToArray: a value put before a run started");
}

template <class Slot, class Done>
void ValuesToArray::each_text(bool release, Slot&& slot, Done&& done) {
  const auto unit = static_cast<std::size_t>(unit_);
  std::size_t block = 0, at = 0;  // in code points
  for (const std::uint32_t size : lengths_) {
    if (at + size > blocks_[block].size() / unit) {
      if (release) std::string().swap(blocks_[block]);
      ++block;
      at = 0;
    }
    char32_t* out = slot(static_cast<std::size_t>(size));
    const char* from = blocks_[block].data() + at * unit;
    if (unit == 1) std::transform(from, from + size, out, [](char c) { return char32_t{static_cast<unsigned char>(c)}; });
    else std::memcpy(out, from, size * sizeof(char32_t));
    done(out, static_cast<std::size_t>(size));
    at += size;
  }
}

void ValuesToArray::add(Value v) {
  if (v.is_none() && (run_ == Run::Empty || run_ == Run::Numbers)) {
    if (none_.empty()) none_.resize(static_cast<std::size_t>(std::max(count_, added_ + 1)), 0);
    none_[static_cast<std::size_t>(added_++)] = 1;
    return;
  }
  if (run_ == Run::Empty && !none_.empty() && !number_type(v)) to_values();  // None is kept apart beside numbers only
  else if (run_ == Run::Empty) start(v);
  else if (run_ != Run::Values && !extends(v)) to_values();
  if (run_ == Run::Values) values_.push_back(std::move(v));
  else put(v);
  ++added_;
}

void ValuesToArray::to_values() {
  values_.reserve(static_cast<std::size_t>(std::max(count_, added_)));
  const auto n = static_cast<std::size_t>(added_);
  const bool marked = !none_.empty();
  switch (run_) {
    case Run::Numbers:
      for (std::size_t i = 0; i < n; ++i) {
        if (marked && none_[i] != 0) {
          values_.emplace_back();
          continue;
        }
        switch (kind_) {
          case Kind::Bool: values_.push_back(Value::boolean(typed_.data<std::uint8_t>()[i] != 0)); break;
          case Kind::NpBool: values_.push_back(Value::np_bool(typed_.data<std::uint8_t>()[i] != 0)); break;
          case Kind::Int: values_.push_back(Value::integer(typed_.data<std::int64_t>()[i])); break;
          case Kind::NpInt64: values_.push_back(Value::np_int64(typed_.data<std::int64_t>()[i])); break;
          case Kind::NpUInt64: values_.push_back(Value::np_uint64(typed_.data<std::uint64_t>()[i])); break;
          case Kind::Float: values_.push_back(Value::real(typed_.data<double>()[i])); break;
          case Kind::NpFloat64: values_.push_back(Value::np_float64(typed_.data<double>()[i])); break;
          default: throw std::logic_error("ValuesToArray: numbers of another kind");
        }
      }
      break;
    case Run::Texts: {
      Text scratch(static_cast<std::size_t>(width_), U'\0');
      each_text(false, [&](std::size_t) { return scratch.data(); }, [&](const char32_t* text, std::size_t size) {
        Text t(text, size);
        values_.push_back(kind_ == Kind::Str ? Value::str(std::move(t)) : Value::np_str_whole(std::move(t)));
      });
      break;
    }
    case Run::Rows:
      for (std::size_t i = 0; i < n; ++i) values_.push_back(Value::array(typed_.row(static_cast<std::int64_t>(i))));
      break;
    case Run::Empty:
      values_.resize(n);  // None, each
      break;
    case Run::Values:
      break;
  }
  none_ = {};
  typed_ = Array();
  blocks_ = {};
  lengths_ = {};
  run_ = Run::Values;
}

Array ValuesToArray::finish() {
  if ((added_ != count_ || run_ == Run::Empty) && run_ != Run::Values) to_values();
  switch (run_) {
    case Run::Numbers: {
      if (none_.empty()) return std::move(typed_);
      const bool numpy = kind_ == Kind::NpBool || kind_ == Kind::NpInt64 || kind_ == Kind::NpUInt64 ||
                         kind_ == Kind::NpFloat64;
      return Array::packed_objects(std::move(typed_), std::move(none_), numpy);
    }
    case Run::Rows:
      return std::move(typed_);
    case Run::Texts: {
      const auto width = static_cast<std::size_t>(width_);
      Array out = Array::unset(ElementType::str(width_), Shape::vector(count_));
      char32_t* o = out.mutable_data<char32_t>();
      each_text(
          true,
          [&](std::size_t) {
            char32_t* slot = o;
            o += width;
            return slot;
          },
          [&](char32_t* slot, std::size_t size) { std::fill(slot + size, slot + width, U'\0'); });
      return out;
    }
    case Run::Empty:
    case Run::Values:
      break;
  }
  return array_from_values(values_);
}

}  // namespace expr::value
