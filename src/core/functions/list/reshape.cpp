#include <algorithm>
#include <string>
#include <vector>

#include "eval/operators.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Shape;

namespace {

[[noreturn]] void negative_dimensions() { throw Error(ErrorKind::Value, "negative dimensions are not allowed"); }

// count * per, refused past the bound before anything is allocated.
std::int64_t built_size(std::int64_t count, std::int64_t per) {
  if (count != 0 && per > kMaxBuiltElements / count)
    throw Error(ErrorKind::Memory,
                "cannot build an array of more than " + std::to_string(kMaxBuiltElements) + " elements");
  const std::int64_t total = count * per;
  check_built_size(total);
  return total;
}

// The last dimension of the empty array `a` tiled `reps` times. No element
// is made, but the shape must still be one numpy can hold: each dimension,
// and the bytes the non-zero ones would span, within int64.
std::int64_t empty_dimension(const Array& a, std::int64_t reps) {
  const Shape& shape = a.shape();
  std::int64_t last = 0;
  if (__builtin_mul_overflow(shape.dims[shape.ndim() - 1], reps, &last))
    throw Error(ErrorKind::Value, "Maximum allowed dimension exceeded");
  const ElementType type = a.type();
  std::int64_t bytes = type.dtype == DType::Bool ? 1 : type.dtype == DType::Str ? 4 * std::int64_t{type.width} : 8;
  for (int axis = 0; axis < shape.ndim(); ++axis) {
    const std::int64_t dim = axis == shape.ndim() - 1 ? last : shape.dims[axis];
    if (dim != 0 && __builtin_mul_overflow(bytes, dim, &bytes))
      throw Error(ErrorKind::Value,
                  "array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum possible size.");
  }
  return last;
}

// numpy.argmax of what `!=` gives: the first true position in C order (0 when
// there is none); a single value is position 0.
std::int64_t first_unequal(const Value& arr, const Value& value) {
  Value unequal = eval::not_equal(arr, value);
  if (!unequal.is_array()) return 0;
  const Array& u = unequal.as_array();
  if (u.size() == 0) throw Error(ErrorKind::Value, "attempt to get argmax of an empty sequence");
  for (std::int64_t i = 0; i < u.size(); ++i)
    if (u.item(i).truth()) return i;
  return 0;
}

// arr[::-1] for the values trim can meet.
Value reversed(const Value& arr) {
  if (arr.is_array()) return Value::array(arr.as_array().flip());
  if (arr.is_text()) {
    Text t = arr.as_text();
    std::reverse(t.begin(), t.end());
    return Value::str(std::move(t));
  }
  return arr;
}

Value python_slice(const Value& arr, const Value& start, const Value& stop) {
  Value args[] = {arr, start, stop};
  return func_slice(Arguments(k_slice, args));
}

}  // namespace

const Signature k_tile("func_tile", {"arr", "repeats"});
Value func_tile(const Arguments& args) {
  const std::int64_t reps = host_int(args[1]);
  const Array a = as_array(args[0]);
  if (reps == 1) return Value::array(a.copy());
  if (a.size() == 0) {
    Shape s = a.shape();
    s.dims[s.ndim() - 1] = empty_dimension(a, reps < 0 ? 0 : reps);
    return Value::array(Array::empty(a.type(), s));
  }
  if (reps < 0) negative_dimensions();
  // numpy.tile with one count repeats along the last axis: each run of the
  // last axis is written `reps` times in a row.
  const std::int64_t cols = a.shape().dims.back();
  const std::int64_t rows = a.size() / cols;
  built_size(a.size(), reps);
  Shape s = a.shape();
  s.dims[s.ndim() - 1] = cols * reps;
  Array out = Array::empty(a.type(), s);
  const Array runs = as_rows(a, cols);
  for (std::int64_t r = 0; r < rows; ++r) {
    const Array row = runs.row(r);
    for (std::int64_t k = 0; k < reps; ++k) copy_into(out, (r * reps + k) * cols, row);
  }
  return Value::array(std::move(out));
}

const Signature k_repeat("func_repeat", {"arr", "repeats"});
Value func_repeat(const Arguments& args) {
  const std::int64_t reps = host_int(args[1]);
  const Array a = ravel(as_array(args[0]));
  if (a.size() == 0) return Value::array(Array::empty(a.type(), Shape::vector(0)));
  if (reps < 0) negative_dimensions();
  Array out = Array::empty(a.type(), Shape::vector(built_size(a.size(), reps)));
  for (std::int64_t i = 0; i < a.size(); ++i) {
    Value v = a.item(i);
    for (std::int64_t k = 0; k < reps; ++k) out.set_item(i * reps + k, v);
  }
  return Value::array(std::move(out));
}

const Signature k_resize("func_resize", {"arr", "size"});
Value func_resize(const Arguments& args) {
  const std::int64_t size = host_int(args[1]);
  const Array a = ravel(as_array(args[0]));
  if (size < 0) throw Error(ErrorKind::Value, "all elements of `new_shape` must be non-negative");
  check_built_size(size);
  // numpy.zeros_like for an empty input (or size): zeros of the input's type.
  Array out = Array::zeros(a.type(), Shape::vector(size));
  if (a.size() == 0) {
    if (a.dtype() == DType::Object)
      for (std::int64_t i = 0; i < size; ++i) out.set_item(i, Value::integer(std::int64_t{0}));
    return Value::array(std::move(out));
  }
  for (std::int64_t i = 0; i < size; ++i) out.set_item(i, a.item(i % a.size()));
  return Value::array(std::move(out));
}

const Signature k_trim("func_trim", {"arr", {"trim", Value::str(U"fb")}, {"value", Value()}});
Value func_trim(const Arguments& args) {
  const Value& arr = args[0];
  const Text mode = host_str(args[1]);
  const Value& value = args[2];
  if (mode == U"f") return python_slice(arr, Value::integer(first_unequal(arr, value)), Value());
  std::int64_t front = 0;
  if (mode != U"b") front = first_unequal(arr, value);
  const std::int64_t n = host_len(arr);
  const std::int64_t back = first_unequal(reversed(arr), value);
  return python_slice(arr, Value::integer(front), Value::integer(n - back));
}

const Signature k_flip("func_flip", {"arr"});
Value func_flip(const Arguments& args) {
  const Value& arr = args[0];
  if (!arr.is_array() && !as_sequence(arr)) return arr;  // numpy.flip of a single value: that value
  const Array a = as_array(arr);
  if (a.ndim() < 2 || a.size() == 0) return Value::array(a.flip());
  // Every axis reversed: a view walking all axes backwards.
  value::Extents st = a.strides();
  std::int64_t last = a.offset();
  for (int d = 0; d < a.ndim(); ++d) {
    last += (a.shape().dims[d] - 1) * st[d];
    st[d] = -st[d];
  }
  return Value::array(Array::view(a.buffer(), a.shape(), std::move(st), last));
}

const Signature k_roll("func_roll", {"arr", "shift"});
Value func_roll(const Arguments& args) {
  const std::int64_t shift = host_int(args[1]);
  const Array a = as_array(args[0]);
  const std::int64_t n = a.size();
  Array out = Array::empty(a.type(), a.shape());
  if (n == 0) return Value::array(std::move(out));
  const std::int64_t s = ((shift % n) + n) % n;
  for (std::int64_t i = 0; i < n; ++i) out.set_item((i + s) % n, a.item(i));
  return Value::array(std::move(out));
}

}  // namespace expr::functions::list_detail
