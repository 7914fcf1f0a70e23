/*
 * Implements numpy's boolean-mask selection, masked assignment, first-appearance distinct values
 * and whole-array sum over value::Array. select and assign share selected(), which turns a mask
 * into ascending C-order flat indices, and check_axis, which raises numpy's IndexError on a length
 * mismatch before any element is read or written.
 */
#include "functions/miscellaneous/arrays.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "eval/host_ops.hpp"
#include "host/hash.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"
#include "value/reduce.hpp"

namespace expr::functions::miscellaneous {

using value::DType;
using value::Shape;

namespace {

// The C-order flat indices that a mask selects.
std::vector<std::int64_t> selected(const Array& mask) {
  // The raw bytes are read at position(k), but k itself is what is kept, so the result lists
  // logical flat indices in ascending order; it is empty when nothing is true.
  std::vector<std::int64_t> out;
  const auto* m = mask.data<std::uint8_t>();
  for (std::int64_t k = 0, n = mask.size(); k < n; ++k)
    if (m[mask.position(k)]) out.push_back(k);
  return out;
}

// Only bool arrays pass; scalars and integer arrays get the same IndexError.
const Array& mask_array(const Value& mask) {
  if (!mask.is_array() || mask.as_array().dtype() != DType::Bool)
    throw Error(ErrorKind::Index, "arrays used as indices must be of integer (or boolean) type");
  return mask.as_array();
}

void check_axis(const Array& a, const Array& m, int axis) {
  std::int64_t size = a.shape().dims[axis], mask_size = m.shape().dims[axis];
  if (size != mask_size)
    throw Error(ErrorKind::Index, "boolean index did not match indexed array along axis " + std::to_string(axis) +
                                      "; size of axis is " + std::to_string(size) +
                                      " but size of corresponding boolean axis is " + std::to_string(mask_size));
}

}  // namespace

Array select(const Array& a, const Value& mask_value) {
  const Array& m = mask_array(mask_value);
  // A 0-d array takes no index, and a mask with more axes than a cannot fit; both raise through
  // too_many_indices.
  if (a.ndim() == 0 || m.ndim() > a.ndim())
    value::too_many_indices(a.ndim(), m.ndim());
  for (int axis = 0; axis < m.ndim(); ++axis) check_axis(a, m, axis);
  std::vector<std::int64_t> picks = selected(m);
  auto count = static_cast<std::int64_t>(picks.size());
  if (m.ndim() == a.ndim()) {
    // The mask covers a's full shape, so each pick is a flat index into a itself and the result is
    // 1-D.
    Array out = Array::empty(a.type(), Shape::vector(count));
    for (std::int64_t i = 0; i < count; ++i) out.set_item(i, a.item(picks[i]));
    return out;
  }
  // A mask of fewer dimensions selects whole sub-arrays along its axes.
  Shape shape{value::Extents(a.ndim() - m.ndim() + 1)};
  shape.dims[0] = count;
  std::copy(a.shape().dims.begin() + m.ndim(), a.shape().dims.end(), shape.dims.data() + 1);
  // This is the product of a's trailing dims. Picks index a's leading axes in C order, so picks[i]
  // * block is where that sub-array starts. For example, a of shape (3, 4) with mask [T, F, T]
  // gives picks {0, 2}, shape (2, 4) and block 8 / 2 = 4, reading a's items 0-3 and 8-11. The max
  // avoids dividing by a count of 0.
  const std::int64_t block = shape.size() / std::max<std::int64_t>(count, 1);
  Array out = Array::empty(a.type(), shape);
  for (std::int64_t i = 0; i < count; ++i)
    for (std::int64_t j = 0; j < block; ++j) out.set_item(i * block + j, a.item(picks[i] * block + j));
  return out;
}

void assign(Array& a, const Array& mask, const Value& v) {
  // Reads the mask's length on every axis of a, so the mask must carry at least a's axes.
  for (int axis = 0; axis < a.ndim(); ++axis) check_axis(a, mask, axis);
  std::vector<std::int64_t> picks = selected(mask);
  if (!v.is_array()) {
    Value cast = a.assignment_cast(v);  // fails before anything is written
    for (std::int64_t k : picks) a.store_cast(k, cast);
    return;
  }
  const Array& values = v.as_array();
  auto count = static_cast<std::int64_t>(picks.size());
  // An array value must be at most 1-D and hold either one value, repeated for every pick, or
  // exactly one per pick; with 3 picks, sizes 1 and 3 pass.
  if (values.ndim() > 1) boolean_assignment_dimensions(values.ndim());
  if (values.size() != 1 && values.size() != count) boolean_assignment_count(values.size(), count);
  // Every value is converted before the first write, as numpy converts the
  // value array first: nothing is written when one fails, and values that
  // view `a` itself are read before `a` changes.
  std::vector<Value> cast;
  cast.reserve(picks.size());
  for (std::int64_t i = 0; i < count; ++i) cast.push_back(a.assigned_item(values, values.size() == 1 ? 0 : i));
  for (std::int64_t i = 0; i < count; ++i) a.store_cast(picks[i], cast[static_cast<std::size_t>(i)]);
}

Array distinct(const Array& a) {
  host::HostSet seen;
  std::vector<Value> order;
  for (std::int64_t k = 0, n = a.size(); k < n; ++k) {
    Value item = a.item(k);
    // insert reports whether the item was new, so only first appearances are kept, in a's flat
    // order.
    if (seen.insert(item)) order.push_back(std::move(item));
  }
  auto count = static_cast<std::int64_t>(order.size());
  Array out = Array::empty(a.type(), Shape::vector(count));
  for (std::int64_t i = 0; i < count; ++i) out.set_item(i, order[static_cast<std::size_t>(i)]);
  return out;
}

Value sum(const Array& a) {
  std::int64_t n = a.size();
  switch (a.dtype()) {
    case DType::Bool:
    case DType::Int64: {
      std::int64_t total = 0;
      for (std::int64_t k = 0; k < n; ++k) {
        Value item = a.item(k);
        // Bool items count as 0 or 1; checked_add raises rather than wrapping past the int64
        // range.
        total = value::checked_add(total, item.is(value::Kind::NpBool) ? item.as_bool() : item.as_int64());
      }
      return Value::np_int64(total);
    }
    case DType::UInt64: {
      std::uint64_t total = 0;
      for (std::int64_t k = 0; k < n; ++k) total = value::checked_add_u64(total, a.item(k).as_uint64());
      return Value::np_uint64(total);
    }
    case DType::Float64: {
      if (n == 0) return Value::np_float64(0.0);
      std::vector<double> flat(static_cast<std::size_t>(n));
      for (std::int64_t k = 0; k < n; ++k) flat[static_cast<std::size_t>(k)] = a.item(k).as_double();
      // numpy's reduction starts from add's identity and adds the whole array pairwise.
      return Value::np_float64(0.0 + value::pairwise_sum(flat.data(), n));
    }
    case DType::Str: {
      std::string t = value::element_type_name(a.type());
      // The message names a string type twice the element width: width 3 gives "<U6".
      std::string sum_type = "<U" + std::to_string(2 * a.type().width);
      throw Error(ErrorKind::Type, "the resolved dtypes are not compatible with add.reduce. Resolved (dtype('" + t +
                                       "'), dtype('" + t + "'), dtype('" + sum_type + "'))");
    }
    case DType::Object: {
      if (n == 0) return Value::integer(std::int64_t{0});
      // Folds from the first item rather than from 0, so a one-item array returns that item
      // unchanged.
      Value total = a.item(0);
      for (std::int64_t k = 1; k < n; ++k) total = eval::host_arith(eval::BinOp::Add, total, a.item(k));
      return total;
    }
  }
  // Reached only for a dtype outside the cases above.
  return Value();
}

}  // namespace expr::functions::miscellaneous
