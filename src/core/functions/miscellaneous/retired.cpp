// The retired functions: display, and the filters driven by the operator
// table (an operator text, a test of each element of an array against an
// operand). Each logs its retirement first, then still computes.
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "host/hash.hpp"
#include "host/number.hpp"
#include "host/type_name.hpp"
#include "eval/operators.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "functions/logger.hpp"
#include "functions/miscellaneous/arrays.hpp"
#include "functions/miscellaneous/functions.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value/pyparse.hpp"

namespace expr::functions::miscellaneous {

using value::DType;
using value::Kind;

void log_deprecated(std::string_view message) { module_logger(kModuleName)->deprecated(message); }

namespace {

// An argument as numpy.array makes it: arrays as they are, lists as numpy's
// array of them, anything else as a zero-dimensional array, here held as one
// element with `zero_dim` set (it compares like one and cannot be iterated).
struct Data {
  Value array;
  bool zero_dim = false;
};

Data as_data(const Value& v) {
  if (v.is_array()) return {v};
  if (as_sequence(v)) return {cast_np_array(v)};
  return {Value::array(value::array_from_values(std::span<const Value>(&v, 1))), true};
}

bool is_python_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

Text strip(TextView t) {
  std::size_t b = 0, e = t.size();
  while (b < e && is_python_space(t[b])) ++b;
  while (e > b && is_python_space(t[e - 1])) --e;
  return Text(t.substr(b, e - b));
}

// The items of `data` along its first axis, as Python iterates them.
std::vector<Value> items_of(const Value& data, bool zero_dim) {
  std::vector<Value> out;
  if (data.is_array()) {
    if (zero_dim || data.as_array().ndim() == 0) throw Error(ErrorKind::Type, "iteration over a 0-d array");
    const Array& a = data.as_array();
    for (std::int64_t i = 0; i < a.length(); ++i) out.push_back(a.at(i));
  } else if (data.is_text()) {
    for (char32_t c : data.as_text()) out.push_back(Value::str(Text(1, c)));
  } else if (const HostSequence* sequence = as_sequence(data)) {
    for (const auto& item : sequence->items()) out.push_back(item.is_list ? make_list(item.items) : item.value);
  } else {
    throw Error(ErrorKind::Type, "'" + host::py_type_name(data) + "' object is not iterable");
  }
  return out;
}

// The "in" entry: each element tested, whole and unconverted, against the
// set of the comma-separated pieces of `filter`, stripped. Only texts match.
Value in_operator(const Value& data, const Value& filter, bool zero_dim) {
  if (!filter.is_text())
    throw Error(ErrorKind::Attribute, "'" + host::py_type_name(filter) + "' object has no attribute 'split'");
  std::unordered_set<Text> pieces;
  const Text& f = filter.as_text();
  for (std::size_t start = 0;;) {
    std::size_t comma = f.find(U',', start);
    pieces.insert(strip(TextView(f).substr(start, comma == Text::npos ? Text::npos : comma - start)));
    if (comma == Text::npos) break;
    start = comma + 1;
  }
  std::vector<Value> answers;
  for (const Value& item : items_of(data, zero_dim)) {
    host::host_hash(item);  // an unhashable element fails as a set lookup does
    answers.push_back(Value::boolean(item.is_text() && pieces.contains(item.as_text())));
  }
  return Value::array(value::array_from_values(answers));
}

enum class Op { Eq, Ne, Gt, Lt, Ge, Le, In };

Op lookup(const Value& key) {
  if (key.is_text()) {
    static const std::pair<const char32_t*, Op> kTable[] = {{U"=", Op::Eq}, {U"!=", Op::Ne}, {U">", Op::Gt},
                                                            {U"<", Op::Lt}, {U">=", Op::Ge}, {U"<=", Op::Le},
                                                            {U"in", Op::In}};
    for (const auto& [name, op] : kTable)
      if (key.as_text() == name) return op;
  } else {
    host::host_hash(key);  // a list or an array cannot be a key: TypeError
  }
  throw Error(ErrorKind::Key, text_to_utf8(value::str(key)));
}

const char* dunder(Op op) {
  switch (op) {
    case Op::Eq: return "__eq__";
    case Op::Ne: return "__ne__";
    case Op::Gt: return "__gt__";
    case Op::Lt: return "__lt__";
    case Op::Ge: return "__ge__";
    case Op::Le: return "__le__";
    case Op::In: break;
  }
  return "";
}

// The table's operation under `key` applied to (data, operand): a mask.
Value apply(const Value& key, const Value& data, const Value& operand, bool zero_dim = false) {
  Op op = lookup(key);
  if (op == Op::In) return in_operator(data, operand, zero_dim);
  if (!data.is_array())
    throw Error(ErrorKind::Type, std::string("descriptor '") + dunder(op) +
                                     "' requires a 'numpy.ndarray' object but received a '" +
                                     host::py_type_name(data) + "'");
  switch (op) {
    case Op::Eq: return eval::equal(data, operand);
    case Op::Ne: return eval::not_equal(data, operand);
    case Op::Gt: return eval::greater_than(data, operand);
    case Op::Lt: return eval::less_than(data, operand);
    case Op::Ge: return eval::greater_equal(data, operand);
    case Op::Le: return eval::less_equal(data, operand);
    case Op::In: break;
  }
  return Value();
}


// source[mask] for a source that may not be an array.
Array selection(const Value& source, const Value& mask) {
  if (!source.is_array()) {
    if (source.is_text() || as_sequence(source))
      throw Error(ErrorKind::Type, "only integer scalar arrays can be converted to a scalar index");
    throw Error(ErrorKind::Type, "'" + host::py_type_name(source) + "' object is not subscriptable");
  }
  return select(source.as_array(), mask);
}

struct Filter {
  Value mask;
  Value source;
};

// The first steps of where and sum_where: the mask on x, the source w or x.
Filter filter(const Arguments& arguments) {
  Value x = is_list(arguments[0]) ? cast_np_array(arguments[0]) : arguments[0];
  Filter f{apply(arguments[1], x, arguments[2]), x};
  if (!arguments[3].is_none()) f.source = is_list(arguments[3]) ? cast_np_array(arguments[3]) : arguments[3];
  return f;
}

// The module's shared {"value": "-", "format": "S"}, a host object the
// binding hands over when the module loads; until then (the core alone) the
// text "-" that the cell displays stands for it.
std::mutex empty_cell_mutex;
Value& empty_cell_slot() {
  static Value& cell = *new Value(Value::str(U"-"));  // never destroyed: it may hold a host object
  return cell;
}

Value empty_cell() {
  std::lock_guard lock(empty_cell_mutex);
  return empty_cell_slot();
}

}  // namespace

const Signature k_display("func_display", {"value"});
Value func_display(const Arguments& arguments) {
  log_deprecated("Expression Engine 'display' is deprecated, just remove the function.");
  return arguments[0];
}

void set_empty_cell(Value cell) {
  std::lock_guard lock(empty_cell_mutex);
  empty_cell_slot() = std::move(cell);
}

const Signature k_conditional_display("func_conditional_display", {"x", "y", "z", {"w", Value()}});
Value func_conditional_display(const Arguments& arguments) {
  log_deprecated("Expression Engine 'conditional_display' is deprecated, use 'conditional' or 'map'");
  const Value& x = arguments[0];
  if (x.is_array()) {
    Array target = x.as_array();  // a view: the caller's array is written
    Value mask = apply(arguments[1], x, arguments[2], target.ndim() == 0);
    if (target.ndim() == 0 && (mask.is(Kind::NpBool) || mask.is(Kind::Bool))) {
      // A 0-d array compares into a numpy bool, which selects its one element or nothing.
      Array flag = Array::zeros(value::ElementType::boolean(), value::Shape::scalar());
      flag.set_item(0, mask);
      mask = Value::array(std::move(flag));
    }
    if (!mask.is_array() || mask.as_array().dtype() != DType::Bool)
      throw Error(ErrorKind::Index, "arrays used as indices must be of integer (or boolean) type");
    assign(target, mask.as_array(), assignment_value(arguments[3], target));
    return x;
  }
  Data data = as_data(x);
  if (!apply(arguments[1], data.array, arguments[2], data.zero_dim).truth()) return x;
  return arguments[3].is_none() ? empty_cell() : arguments[3];
}

const Signature k_where("func_where", {"x", "y", "z", {"w", Value()}});
Value func_where(const Arguments& arguments) {
  log_deprecated("Expression Engine 'where' is deprecated, use 'filter'.");
  Filter f = filter(arguments);
  if (host_len(f.source) == 0) return f.source;
  return Value::array(selection(f.source, f.mask));
}

const Signature k_sum_where("func_sum_where", {"x", "y", "z", {"w", Value()}});
Value func_sum_where(const Arguments& arguments) {
  log_deprecated("Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'.");
  Filter f = filter(arguments);
  return Value::real(host::host_float(sum(selection(f.source, f.mask))));
}

const Signature k_count_where("func_count_where", {"arr", "operator", "condition_value"});
Value func_count_where(const Arguments& arguments) {
  log_deprecated("Expression Engine 'count_where' is deprecated, use 'filter' and 'len'");
  Data data = as_data(arguments[0]);
  Value mask = apply(arguments[1], data.array, arguments[2], data.zero_dim);
  if (data.zero_dim) {
    // A zero-dimensional array selected by a numpy bool: one element or none.
    if (mask.is_array() && mask.as_array().size() != 1)
      value::too_many_indices(0, 1);
    return Value::integer(std::int64_t{mask.truth() ? 1 : 0});
  }
  return Value::integer(selection(data.array, mask).length());
}

}  // namespace expr::functions::miscellaneous
