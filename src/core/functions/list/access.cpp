#include <vector>

#include "host/type_name.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "functions/table_source.hpp"
#include "value/built.hpp"
#include "value/infer.hpp"
#include "value/piece_arrays.hpp"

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

// Element i of `a`, for a reader that takes each in turn and keeps none of
// them: a split's pieces are read where they lie in its store, without a
// copy of each (a write copies one first).
class ElementsInTurn {
 public:
  explicit ElementsInTurn(const Array& a)
      : a_(&a), pieces_(a.ndim() == 1 ? a.buffer()->piece_arrays() : nullptr), position_(a) {}
  Value operator()(std::int64_t i) const {
    if (pieces_) return Value::array(pieces_->view(static_cast<std::size_t>(position_(i))));
    return a_->at(i);
  }

 private:
  const Array* a_;
  std::shared_ptr<const value::PieceArrays> pieces_;
  value::Positions position_;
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
    const ElementsInTurn element(a);
    value::ValuesToArray results(a.length());
    for (std::int64_t i = 0; i < a.length(); ++i) results.add(at(element(i), row, col));
    return Value::array(results.finish());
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

  std::vector<Value> call(1 + args.rest().size());
  for (std::size_t k = 0; k < args.rest().size(); ++k) call[k + 1] = args.rest()[k];
  // Each element is read as its turn comes and its result laid out as it
  // comes: the elements of an array are never all made at once (a split's
  // piece arrays each a record of its own), nor all the results held as values.
  auto each = [&](std::int64_t count, auto&& element) {
    value::ValuesToArray results(count);
    for (std::int64_t i = 0; i < count; ++i) {
      call[0] = element(i);
      results.add(function->call(call));
    }
    return Value::array(results.finish());
  };
  const Value& arr = args[0];
  if (arr.is_array()) {
    // Each item read as the iteration reaches it, as numpy's iterator hands
    // it over: no value is kept of the items, and an item the function
    // changed before it is reached is read as it is then.
    const Array& a = arr.as_array();
    if (a.ndim() == 0) throw Error(ErrorKind::Type, "iteration over a 0-d array");
    return each(a.length(), ElementsInTurn(a));
  }
  if (arr.is_text()) {
    const Text& t = arr.as_text();
    return each(static_cast<std::int64_t>(t.size()),
                [&](std::int64_t i) { return Value::str(Text(1, t[static_cast<std::size_t>(i)])); });
  }
  if (const HostSequence* s = as_sequence(arr))
    return each(static_cast<std::int64_t>(s->items().size()),
                [&](std::int64_t i) { return sequence_item(s->items()[static_cast<std::size_t>(i)]); });
  throw Error(ErrorKind::Type, "'" + host::py_type_name(arr) + "' object is not iterable");
}

}  // namespace expr::functions::list_detail
