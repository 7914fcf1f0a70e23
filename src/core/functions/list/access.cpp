#include <vector>

#include "host/type_name.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "functions/table_source.hpp"
#include "value/built.hpp"
#include "value/infer.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;

namespace {

Value sequence_item(const value::ListItem& item) { return item.is_list ? make_list(item.items) : item.value; }

// value[i] with Python's and numpy's indexing of one position.
Value index_one(const Value& v, std::int64_t i) {
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.ndim() == 0)
      value::too_many_indices(0, 1);
    return a.at(i);
  }
  if (v.is_text()) {
    const Text& t = v.as_text();
    const auto n = static_cast<std::int64_t>(t.size());
    std::int64_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) throw Error(ErrorKind::Index, "string index out of range");
    return Value::str(Text(1, t[static_cast<std::size_t>(k)]));
  }
  if (const HostSequence* s = as_sequence(v)) {
    const auto n = static_cast<std::int64_t>(s->items().size());
    std::int64_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) throw Error(ErrorKind::Index, "list index out of range");
    return sequence_item(s->items()[static_cast<std::size_t>(k)]);
  }
  not_subscriptable(v);
}

// numpy's array of per-element results, gathered as they come: numbers of
// one numpy kind (and None) into an array of their type, with no value per
// element (None marked beside them, the result then numpy's scalars packed
// among None), any other mix as values, which numpy's array then infers.
class Results {
 public:
  explicit Results(std::size_t count) : count_(count) {}

  void add(Value v) {
    if (typed_) {
      if (v.is_none()) {
        if (none_.empty()) none_.resize(count_, 0);
        none_[size_++] = 1;
        return;
      }
      if (const std::optional<value::ElementType> type = number_type(v);
          type && (!numbers_.size() || numbers_.type() == *type)) {
        if (!numbers_.size()) numbers_ = Array::unset(*type, value::Shape::vector(static_cast<std::int64_t>(count_)));
        numbers_.set_item(static_cast<std::int64_t>(size_++), v);
        return;
      }
      to_values();
    }
    values_.push_back(std::move(v));
  }

  Value finish() {
    if (typed_ && numbers_.size() && none_.empty()) return Value::array(std::move(numbers_));
    if (typed_ && numbers_.size()) return Value::array(Array::packed_objects(std::move(numbers_), std::move(none_), true));
    to_values();
    return Value::array(value::array_from_values(values_));
  }

 private:
  // The element type of numpy's scalars of one number kind.
  static std::optional<value::ElementType> number_type(const Value& v) {
    switch (v.kind()) {
      case Kind::NpBool: return value::ElementType::boolean();
      case Kind::NpInt64: return value::ElementType::int64();
      case Kind::NpUInt64: return value::ElementType::uint64();
      case Kind::NpFloat64: return value::ElementType::float64();
      default: return std::nullopt;
    }
  }
  // The results so far as values: numpy's scalars of the numbers, None.
  void to_values() {
    if (!typed_) return;
    typed_ = false;
    values_.reserve(count_);
    for (std::size_t i = 0; i < size_; ++i)
      values_.push_back(!none_.empty() && none_[i] != 0 ? Value() : numbers_.item(static_cast<std::int64_t>(i)));
    numbers_ = Array();
    none_ = {};
  }

  std::size_t count_;
  std::size_t size_ = 0;
  bool typed_ = true;
  Array numbers_ = Array::unset(value::ElementType::float64(), value::Shape::vector(0));
  std::vector<std::uint8_t> none_;
  std::vector<Value> values_;
};

bool reads_element_wise(const Value& arr) {
  if (!arr.is_array()) return false;
  const Array& a = arr.as_array();
  if (a.dtype() != DType::Object) return false;
  if (a.ndim() == 0)
    value::too_many_indices(0, 1);
  if (a.length() == 0) return true;
  Value first = a.at(0);  // only the first entry decides
  return first.is_array() || is_list(first);
}

Value at(const Value& arr, const Value& row, const Value& col) {
  if (reads_element_wise(arr)) {
    const Array& a = arr.as_array();
    std::vector<Value> results;
    results.reserve(static_cast<std::size_t>(a.length()));
    for (std::int64_t i = 0; i < a.length(); ++i) results.push_back(at(a.at(i), row, col));
    return Value::array(value::array_from_values(results));
  }
  // Any failure to convert a position or to index reads as None.
  try {
    Value v = index_one(arr, host_int(row, Beyond::Saturate));
    if (!col.is_none()) v = index_one(v, host_int(col, Beyond::Saturate));
    return v;
  } catch (const Error&) {
    return Value();
  }
}

}  // namespace

const Signature k_at("func_at", {"arr", "index_row", {"index_col", Value()}});
Value func_at(const Arguments& args) { return at(args[0], args[1], args[2]); }

const Signature k_first("func_first", {"arr"});
Value func_first(const Arguments& args) { return at(args[0], Value::integer(std::int64_t{0}), Value()); }

const Signature k_last("func_last", {"arr"});
Value func_last(const Arguments& args) { return at(args[0], Value::integer(std::int64_t{-1}), Value()); }

const Signature k_apply("func_apply", {"arr", "func_name"}, "args");
Value func_apply(const Arguments& args) {
  const Text name = host_str(args[1]);
  const std::shared_ptr<const eval::Callable> function = find_table_function(name);
  // The lookup comes before the walk: an unknown name fails even for an empty array.
  if (function == nullptr) throw Error(ErrorKind::Key, "Function not found: '" + text_to_utf8(name) + "'");

  const Value& arr = args[0];
  std::vector<Value> call(1 + args.rest().size());
  for (std::size_t k = 0; k < args.rest().size(); ++k) call[k + 1] = args.rest()[k];
  if (arr.is_array()) {
    // Each item read as the iteration reaches it, as numpy's iterator hands
    // it over: no value is kept of the items, and an item the function
    // changed before it is reached is read as it is then.
    const Array& a = arr.as_array();
    if (a.ndim() == 0) throw Error(ErrorKind::Type, "iteration over a 0-d array");
    const claim::Charge working = value::working_values(a.length());  // the results, at most
    Results results(static_cast<std::size_t>(a.length()));
    for (std::int64_t i = 0; i < a.length(); ++i) {
      call[0] = a.at(i);
      results.add(function->call(call));
    }
    return results.finish();
  }
  std::vector<Value> elements;
  if (arr.is_text()) {
    for (char32_t c : arr.as_text()) elements.push_back(Value::str(Text(1, c)));
  } else if (const HostSequence* s = as_sequence(arr)) {
    for (const auto& item : s->items()) elements.push_back(sequence_item(item));
  } else {
    throw Error(ErrorKind::Type, "'" + host::py_type_name(arr) + "' object is not iterable");
  }

  std::vector<Value> results;
  results.reserve(elements.size());
  for (Value& e : elements) {
    call[0] = std::move(e);
    results.push_back(function->call(call));
  }
  return Value::array(value::array_from_values(results));
}

}  // namespace expr::functions::list_detail
