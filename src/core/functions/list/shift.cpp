#include "functions/list/shift.hpp"

#include <algorithm>
#include <vector>

#include "host/type_name.hpp"
#include "functions/list/common.hpp"
#include "value/host_objects.hpp"
#include "value/infer.hpp"
#include "value/promote.hpp"

namespace expr::functions {

using list_detail::Array;
using list_detail::ElementType;
using value::DType;
using value::Kind;

namespace {

// The element type numpy.can_cast reads from type(fill_value): it looks at
// the type, never the value (a host int is int64 whatever its size).
ElementType element_type_of_type(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return ElementType::boolean();
    case Kind::Int:
      return ElementType::int64();
    case Kind::Float:
      return ElementType::float64();
    case Kind::Str:
      return ElementType::str(0);
    case Kind::NpBool:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::NpFloat64:
    case Kind::NpStr:
      return value::element_type_of(v);
    default:
      return ElementType::object();
  }
}

// result[rows] = fill, numpy broadcasting the fill over the gap.
void fill_rows(Array& result, std::int64_t first, std::int64_t last, const Value& fill) {
  if (first >= last) return;
  const std::int64_t cols = result.length() == 0 ? 0 : result.size() / result.length();
  const std::int64_t count = (last - first) * cols;
  if (fill.is_array()) {
    Array spread = fill.as_array().broadcast_to(result.slice(first, last, 1).shape());
    const bool to_host = result.dtype() == value::DType::Object && spread.dtype() != value::DType::Object;
    for (std::int64_t i = 0; i < count; ++i)
      result.set_item(first * cols + i, to_host ? value::to_host(spread.item(i)) : spread.item(i));
    return;
  }
  Value stored = value::cast_for_assignment(fill, result.type());  // once, as numpy converts it once
  for (std::int64_t i = 0; i < count; ++i) result.set_item(first * cols + i, stored);
}

}  // namespace

const Signature k_shift("func_shift", {"arr", "window", {"fill_value", Value()}});
Value func_shift(const Arguments& args) {
  const std::int64_t w = list_detail::host_int(args[1], list_detail::Beyond::Saturate);
  const Value& arr = args[0];
  const Value& fill = args[2];
  // numpy.empty_like of a numpy scalar, or of an array without dimensions,
  // has no axis for the slice assignments to index.
  if (arr.is_numpy_scalar() || (arr.is_array() && arr.as_array().ndim() == 0))
    value::too_many_indices(0, 1);
  if (!arr.is_array())
    throw Error(ErrorKind::Attribute, "'" + host::py_type_name(arr) + "' object has no attribute 'dtype'");
  const Array& a = arr.as_array();
  const ElementType type =
      value::can_cast_safe(element_type_of_type(fill), a.type()) ? a.type() : ElementType::object();
  const std::int64_t n = a.length();
  // A column of host texts moves its records, the gap holding the fill.
  if (const value::HostColumn host = value::host_column(a);
      host && a.ndim() == 1 && value::HostColumnBuilder::holds(fill)) {
    value::HostColumnBuilder built(static_cast<std::size_t>(n), {host});
    const std::size_t gap = built.made(fill);
    const std::int64_t g = w >= 0 ? std::min(w, n) : w > -n ? -w : n;  // places in the gap
    if (w >= 0)
      for (std::int64_t i = 0; i < g; ++i) built.put(gap);
    built.take_all(host, w >= 0 ? a.slice(0, n - g, 1) : a.slice(g, n, 1));
    if (w < 0)
      for (std::int64_t i = 0; i < g; ++i) built.put(gap);
    return Value::array(built.finish(a.shape()));
  }
  // Numbers or texts with a gap of None: kept as they are until something reads them as values.
  const bool packed = type.dtype == DType::Object && fill.is_none() && a.dtype() != DType::Object;
  Array result = Array::empty(packed ? a.type() : type, a.shape());
  std::vector<std::uint8_t> none;
  if (packed) none.assign(static_cast<std::size_t>(a.size()), 0);
  const std::int64_t cols = n == 0 ? 0 : a.size() / n;
  auto gap = [&](std::int64_t first, std::int64_t last) {
    if (packed)
      std::fill(none.begin() + first * cols, none.begin() + last * cols, std::uint8_t{1});
    else
      fill_rows(result, first, last, fill);
  };
  if (w > 0) {
    const std::int64_t g = w < n ? w : n;
    gap(0, g);
    list_detail::copy_into(result, g * cols, a.slice(0, n - g, 1));
  } else if (w < 0) {
    const std::int64_t k = w > -n ? -w : n;
    gap(n - k, n);
    list_detail::copy_into(result, 0, a.slice(k, n, 1));
  } else {
    list_detail::copy_into(result, 0, a);
  }
  if (!packed) return Value::array(std::move(result));
  return Value::array(Array::packed_objects(std::move(result), std::move(none)));
}

}  // namespace expr::functions
