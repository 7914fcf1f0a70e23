#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/host_lock.hpp"
#include "eval/operators.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "value/built.hpp"
#include "value/host_objects.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Shape;

namespace {

[[noreturn]] void negative_dimensions() { throw Error(ErrorKind::Value, "negative dimensions are not allowed"); }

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

// ---- building by repetition, at numpy's cost: bytes are copied in blocks,
// never element by element per repetition (object arrays excepted, whose
// elements are values with owners).

std::size_t element_size(value::ElementType type) { return static_cast<std::size_t>(value::element_bytes(type)); }

const std::byte* bytes_at(const Array& a, std::int64_t position) {
  return static_cast<const std::byte*>(a.buffer()->data()) + static_cast<std::size_t>(position) * element_size(a.type());
}

// Writable bytes of a result built here (contiguous, owned).
std::byte* mutable_bytes_at(Array& a, std::int64_t position) {
  return a.mutable_data<std::byte>() + static_cast<std::size_t>(position) * element_size(a.type());
}

// Copies elements [from, from + n) of `src` in C order to the contiguous `dst`.
void copy_elements(std::byte* dst, const Array& src, std::int64_t from, std::int64_t n) {
  const std::size_t size = element_size(src.type());
  if (src.is_contiguous()) {
    std::memcpy(dst, bytes_at(src, src.position(from)), size * static_cast<std::size_t>(n));
    return;
  }
  for (std::int64_t k = 0; k < n; ++k) std::memcpy(dst + size * static_cast<std::size_t>(k), bytes_at(src, src.position(from + k)), size);
}

// Fills dst[period, total) by repeating dst[0, period): the pattern doubles
// until it fills a block that stays in cache, then the block is copied on.
void repeat_bytes(std::byte* dst, std::size_t period, std::size_t total) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::size_t filled = std::min(period, total);
  while (filled < total && filled < kBlock) {
    const std::size_t n = std::min(filled, total - filled);
    std::memcpy(dst + filled, dst, n);
    filled += n;
  }
  const std::size_t block = filled;  // a whole number of periods
  while (filled < total) {
    const std::size_t n = std::min(block, total - filled);
    std::memcpy(dst + filled, dst, n);
    filled += n;
  }
}

// `count` copies of one element of `size` bytes, the first already at dst.
void repeat_element(std::byte* dst, std::size_t size, std::int64_t count) {
  if (count <= 1) return;
  if (size == 1) {
    std::memset(dst + 1, static_cast<int>(*dst), static_cast<std::size_t>(count - 1));
  } else if (size == 8) {
    std::uint64_t bits;
    std::memcpy(&bits, dst, 8);
    std::fill_n(reinterpret_cast<std::uint64_t*>(dst) + 1, count - 1, bits);
  } else {
    repeat_bytes(dst, size, size * static_cast<std::size_t>(count));
  }
}

// numpy's shape of an empty array tiled `reps` times along its last axis:
// dimensions and byte size must fit in a signed 64-bit count.
Shape tiled_empty_shape(const Array& a, std::int64_t reps) {
  Shape s = a.shape();
  std::int64_t& last = s.dims[s.ndim() - 1];
  if (__builtin_mul_overflow(last, std::max<std::int64_t>(reps, 0), &last))
    throw Error(ErrorKind::Value, "Maximum allowed dimension exceeded");
  // numpy counts an object element as a pointer; zero dimensions are skipped.
  std::int64_t bytes = a.dtype() == DType::Object ? 8 : static_cast<std::int64_t>(element_size(a.type()));
  for (int d = 0; d < s.ndim(); ++d)
    if (s.dims[d] != 0 && __builtin_mul_overflow(bytes, s.dims[d], &bytes))
      throw Error(ErrorKind::Value,
                  "array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum possible size.");
  return s;
}

}  // namespace

const Signature k_tile("func_tile", {"arr", "repeats"});
Value func_tile(const Arguments& args) {
  const std::int64_t reps = host_int(args[1]);
  Array a = as_array(args[0]);
  if (a.ndim() == 0) a = ravel(a);
  if (reps == 1) return Value::array(a.copy());
  if (a.size() == 0) return Value::array(Array::empty(a.type(), tiled_empty_shape(a, reps)));
  if (reps < 0) negative_dimensions();
  // Along the last axis: each run of its elements (a row) `reps` times over.
  const std::int64_t cols = a.shape().dims[a.ndim() - 1];
  const std::int64_t rows = a.size() / cols;
  value::check_built(reps, value::elements_bytes(a.size(), a.type()));
  Shape s = a.shape();
  s.dims[s.ndim() - 1] = cols * reps;
  Array out = Array::unset(a.type(), s);
  if (reps == 0) return Value::array(std::move(out));
  if (a.dtype() == DType::Object) {
    Value* dst = out.mutable_data<Value>();
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t k = 0; k < reps; ++k)
        for (std::int64_t c = 0; c < cols; ++c) *dst++ = a.item(r * cols + c);
    return Value::array(std::move(out));
  }
  const std::size_t size = element_size(a.type());
  const std::size_t row_bytes = size * static_cast<std::size_t>(cols);
  for (std::int64_t r = 0; r < rows; ++r) {
    std::byte* run = mutable_bytes_at(out, 0) + row_bytes * static_cast<std::size_t>(reps) * static_cast<std::size_t>(r);
    copy_elements(run, a, r * cols, cols);
    repeat_bytes(run, row_bytes, row_bytes * static_cast<std::size_t>(reps));
  }
  return Value::array(std::move(out));
}

const Signature k_repeat("func_repeat", {"arr", "repeats"});
Value func_repeat(const Arguments& args) {
  const std::int64_t reps = host_int(args[1]);
  const Array a = ravel(as_array(args[0]));
  if (a.size() == 0) return Value::array(Array::empty(a.type(), Shape::vector(0)));
  if (reps < 0) negative_dimensions();
  if (reps == 1) return Value::array(a.copy());  // one copy of each element: the array's copy
  value::check_built(reps, value::elements_bytes(a.size(), a.type()));
  Array out = Array::unset(a.type(), Shape::vector(a.size() * reps));
  if (reps == 0) return Value::array(std::move(out));
  if (a.dtype() == DType::Object) {
    Value* dst = out.mutable_data<Value>();
    for (std::int64_t i = 0; i < a.size(); ++i) std::fill_n(dst + i * reps, reps, a.item(i));
    return Value::array(std::move(out));
  }
  const std::size_t size = element_size(a.type());
  for (std::int64_t i = 0; i < a.size(); ++i) {
    std::byte* run = mutable_bytes_at(out, i * reps);
    copy_elements(run, a, i, 1);
    repeat_element(run, size, reps);
  }
  return Value::array(std::move(out));
}

const Signature k_resize("func_resize", {"arr", "size"});
Value func_resize(const Arguments& args) {
  const std::int64_t size = host_int(args[1]);
  const Array a = ravel(as_array(args[0]));
  if (size < 0) throw Error(ErrorKind::Value, "all elements of `new_shape` must be non-negative");
  value::check_built(size, value::element_bytes(a.type()));
  // numpy.zeros_like for an empty input (or size): zeros of the input's type.
  if (a.size() == 0) {
    Array out = Array::zeros(a.type(), Shape::vector(size));
    if (a.dtype() == DType::Object)
      for (std::int64_t i = 0; i < size; ++i) out.set_item(i, Value::integer(std::int64_t{0}));
    return Value::array(std::move(out));
  }
  // The elements in C order, over and over, cut at `size`.
  Array out = Array::unset(a.type(), Shape::vector(size));
  const std::int64_t first = std::min(a.size(), size);
  if (a.dtype() == DType::Object) {
    Value* dst = out.mutable_data<Value>();
    for (std::int64_t i = 0; i < first; ++i) dst[i] = a.item(i);
    for (std::int64_t i = first; i < size; ++i) dst[i] = dst[i - first];
    return Value::array(std::move(out));
  }
  const std::size_t bytes = element_size(a.type());
  copy_elements(mutable_bytes_at(out, 0), a, 0, first);
  repeat_bytes(mutable_bytes_at(out, 0), bytes * static_cast<std::size_t>(first), bytes * static_cast<std::size_t>(size));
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
  if (arr.is_array() && arr.as_array().ndim() == 0) return arr.as_array().item(0);  // a[()]: its element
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
  if (n == 0) return Value::array(Array::empty(a.type(), a.shape()));
  const std::int64_t s = ((shift % n) + n) % n;
  if (const value::HostColumn host = value::host_column(a)) {
    // The last s elements first, then the others: records moved, not values made.
    value::HostColumnBuilder built(static_cast<std::size_t>(n), {host});
    const value::Positions position(a);
    for (std::int64_t j = 0; j < n; ++j) built.take(host, static_cast<std::size_t>(position((j + n - s) % n)));
    return Value::array(built.finish(a.shape()));
  }
  Array out = Array::empty(a.type(), a.shape());
  if (a.dtype() == DType::Object) {
    for (std::int64_t i = 0; i < n; ++i) out.set_item((i + s) % n, a.item(i));
    return Value::array(std::move(out));
  }
  // The elements in C order moved as two runs of raw bytes.
  const Array c = a.is_contiguous() ? a : a.copy();
  const std::size_t width = element_size(a.type());
  const auto head = static_cast<std::size_t>(n - s), tail = static_cast<std::size_t>(s);
  const HostUnlocked unlocked(n);
  std::memcpy(mutable_bytes_at(out, s), bytes_at(c, c.offset()), width * head);
  std::memcpy(mutable_bytes_at(out, 0), bytes_at(c, c.offset() + n - s), width * tail);
  return Value::array(std::move(out));
}

}  // namespace expr::functions::list_detail
