// Picking one value out of several, display formatting, and reducing an
// array to one value or one line of text.
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "host/hash.hpp"
#include "host/type_name.hpp"
#include "functions/casts.hpp"
#include "functions/coerce.hpp"
#include "functions/host_sequence.hpp"
#include "functions/miscellaneous/arrays.hpp"
#include "functions/miscellaneous/formatting.hpp"
#include "functions/miscellaneous/functions.hpp"
#include "functions/vectorize.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"

namespace expr::functions::miscellaneous {

using value::DType;
using value::Kind;

namespace {

// numpy.array as the routine of the coercion wrappers: the coerced value as it is.
Value as_array(std::span<const Value> args) { return args[0]; }

// The distinct-values count of a value that is not an array: numpy's array of it.
Array array_of(const Value& arr) {
  Value cast = cast_np_array(arr);
  return cast.is_array() ? cast.as_array() : Array();
}

// Python's iteration of a value, as OrderedDict.fromkeys reads it.
std::vector<Value> iterate(const Value& v) {
  std::vector<Value> out;
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.ndim() == 0) throw Error(ErrorKind::Type, "iteration over a 0-d array");
    for (std::int64_t i = 0; i < a.length(); ++i) out.push_back(a.at(i));
  } else if (const HostSequence* sequence = as_sequence(v)) {
    for (const auto& item : sequence->items()) {
      if (item.is_list) throw Error(ErrorKind::Type, "unhashable type: 'list'");
      out.push_back(item.value);
    }
  } else if (v.is_text()) {
    for (char32_t c : v.as_text()) out.push_back(Value::str(Text(1, c)));
  } else {
    throw Error(ErrorKind::Type, "'" + host::py_type_name(v) + "' object is not iterable");
  }
  return out;
}

Value single_value(const Value& arr, const Value& default_value) {
  if (arr.is_array()) {
    const Array& a = arr.as_array();
    if (distinct(a).size() == 1) return a.ndim() == 0 ? a.item(0) : a.at(0);
    return default_value;
  }
  if (distinct(array_of(arr)).size() != 1) return default_value;
  if (const HostSequence* sequence = as_sequence(arr)) return sequence->items()[0].value;
  return arr;
}

}  // namespace

const Signature k_to_format("func_to_format", {"value", "format"});
Value func_to_format(const Arguments& arguments) {
  const Value& format = arguments[1];
  return vectorize(arguments[0], [&](const Value& v) { return v.is_none() ? Value() : format_property(v, format); });
}

const Signature k_drop_none("func_drop_none", {"arr"});
Value func_drop_none(const Arguments& arguments) {
  const Value& arr = arguments[0];
  if (arr.is_array()) {
    const Array& a = arr.as_array();
    if (a.ndim() == 0) value::too_many_indices(0, 1);
    if (a.dtype() != DType::Object) return Value::array(a.copy().reshape(value::Shape::vector(a.size())));
    std::vector<Value> kept;
    for (std::int64_t k = 0, n = a.size(); k < n; ++k) {
      Value item = a.item(k);
      if (!item.is_none()) kept.push_back(std::move(item));
    }
    Array out = Array::empty(a.type(), value::Shape::vector(static_cast<std::int64_t>(kept.size())));
    for (std::size_t i = 0; i < kept.size(); ++i) out.set_item(static_cast<std::int64_t>(i), kept[i]);
    return Value::array(std::move(out));
  }
  // Not an array: numpy would compare the whole value with None and index it
  // with the one answer (a text gives its second character). The engine
  // filters a plain list into an array, keeps any other value that is not
  // None whole, and refuses None as Python does.
  if (arr.is_none()) throw Error(ErrorKind::Type, "'NoneType' object is not subscriptable");
  if (is_list(arr)) {
    Value cast = cast_np_array(arr);
    return func_drop_none(Arguments(k_drop_none, std::span<const Value>(&cast, 1)));
  }
  if (!arr.is_text() && arr.kind() != Kind::Object)
    throw Error(ErrorKind::Type, "'" + host::py_type_name(arr) + "' object is not subscriptable");
  return arr;
}

const Signature k_conditional("func_conditional", {}, "args");
Value func_conditional(const Arguments& arguments) {
  auto args = arguments.rest();
  if (args.empty()) throw Error(ErrorKind::Index, "pop from empty list");
  // Conditions at even positions, their values after them; the last argument
  // is the default, and a condition left without a value is never tested.
  std::size_t pairs = (args.size() - 1) / 2;
  for (std::size_t i = 0; i < pairs; ++i)
    if (args[2 * i].truth()) return args[2 * i + 1];
  return args.back();
}

const Signature k_port_attribute("func_port_attribute", {"arr", {"default", Value::real(0.0)}});
Value func_port_attribute(const Arguments& arguments) {
  Array unique = distinct(arguments[0].is_array() ? arguments[0].as_array() : array_of(arguments[0]));
  if (unique.size() == 0) return arguments[1];
  if (unique.size() > 1)
    throw Error(ErrorKind::Value,
                "Multiple values in a port attribute: " + text_to_utf8(value::array_str(unique)) + ".");
  return unique.item(0);
}

const Signature k_single_value("func_single_value", {"arr", {"default", Value()}});
Value func_single_value(const Arguments& arguments) { return single_value(arguments[0], arguments[1]); }

const Signature k_single_number("func_single_number", {"arr"});
Value func_single_number(const Arguments& arguments) {
  // cast_float with its default None: unreadable, NaN and infinite elements become None.
  Value numbers = float_vectorize(as_array, true, Value(), std::span<const Value>(&arguments[0], 1));
  return single_value(numbers, Value::real(0.0));
}

const Signature k_single_text("func_single_text", {"arr"});
Value func_single_text(const Arguments& arguments) {
  Value texts = string_vectorize(as_array, Value(), std::span<const Value>(&arguments[0], 1));
  return single_value(texts, Value::str(U"-"));
}

const Signature k_multiple_text("func_multiple_text", {"arr", {"delimiter", Value::str(U",")}});
Value func_multiple_text(const Arguments& arguments) {
  host::HostSet seen;
  std::vector<Value> kept;
  for (Value& item : iterate(arguments[0])) {
    if (seen.insert(item) && !item.is_none()) kept.push_back(std::move(item));
  }
  Value values = Value::array(value::array_from_values(kept));
  Value texts = string_vectorize(as_array, Value(), std::span<const Value>(&values, 1));
  const Array& t = texts.as_array();
  if (t.length() == 0) return Value::str(U"-");
  Text separator = value::str(arguments[1]) + U" ";
  Text out;
  for (std::int64_t i = 0; i < t.length(); ++i) {
    if (i > 0) out += separator;
    out += value::str(t.at(i));
  }
  return Value::str(std::move(out));
}

const Signature k_global("func_global", {"value"});
Value func_global(const Arguments& arguments) { return arguments[0]; }

const Signature k_first_day("func_first_day", {"value"});
Value func_first_day(const Arguments& arguments) { return arguments[0]; }

}  // namespace expr::functions::miscellaneous
