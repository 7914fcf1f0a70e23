#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "common/held.hpp"
#include "common/host_lock.hpp"
#include "value/array.hpp"
#include "value/padded_text.hpp"

// The one element-wise machinery behind every operator that numpy would run
// as a ufunc: how numpy sees each operand (element type, NEP 50 weakness),
// broadcasting, typed loops over raw strided data for bool/int64/uint64/float64, and
// element-by-element loops with Python values for text and object arrays.
namespace expr::eval {

using value::Array;
using value::DType;
using value::ElementType;
using value::Shape;
using value::Value;

// numpy's view of one operand.
struct Operand {
  const Value* value = nullptr;
  bool is_array = false;
  ElementType type;
  // A host int or float: NEP 50 lets it take the other operand's type.
  bool weak = false;
  Shape shape = Shape::scalar();
  // A text scalar as numpy's loops read it (`value::numpy_text`), a view of
  // *value.
  expr::TextView text;
};

Operand operand_of(const Value& v);

// numpy's result type of a binary ufunc over two operands: promote_types, or
// NEP 50 with a weak host scalar. nullopt where numpy has no common type (a
// host number with a text array).
std::optional<ElementType> common_type(const Operand& a, const Operand& b);

// numpy's messages for a ufunc that has no loop for the operands' types. The
// arithmetic ufuncs print dtype instances, "(dtype('<U1'), dtype('int64'))";
// the comparisons print DType classes, with host scalars as _PyLongDType.
[[noreturn]] void throw_no_loop_dtypes(const char* ufunc, const Operand& a, const Operand& b);
[[noreturn]] void throw_no_loop_classes(const char* ufunc, const Operand& a, const Operand& b);
[[noreturn]] void throw_no_loop_unary(const char* ufunc, const Operand& a);
[[noreturn]] void throw_not_supported(const char* ufunc);

// The shape numpy computes for a result of `result` elements (ValueError
// when the operands do not broadcast); Shape::scalar() when neither operand
// is an array. A result larger than its operands (by broadcasting, a text
// given once and joined to every element, a wider element type) is refused
// past the bound on built arrays (value/built.hpp) before it is allocated.
Shape result_shape(const Operand& a, const Operand& b, ElementType result);
// The shape the loops run over: the result shape, or one element for scalars.
inline Shape loop_shape(const Shape& s) { return s.ndim() == 0 ? Shape::vector(1) : s; }

// The element at C-order index `flat` of an operand broadcast to `shape`, as
// an object array holds it after numpy's cast to object (typed elements and
// numpy scalars become host values; object elements stay what they are).
class ObjectView {
 public:
  ObjectView(const Operand& op, const Shape& shape);
  Value at(std::int64_t flat) const;

 private:
  Value scalar_;
  std::optional<Array> array_;
};

// Text elements of an operand (text array or text scalar) broadcast to `shape`.
class TextView {
 public:
  TextView(const Operand& op, const Shape& shape);
  // A view of the element (trailing NULs dropped), valid while the operand lives.
  expr::TextView at(std::int64_t flat) const {
    if (!array_) return scalar_;
    return value::padded_view(data_ + static_cast<std::size_t>(array_->position(flat)) * width_, width_);
  }
  // Whether the element equals `text`, its padding read only where the text
  // matches it.
  bool equals(std::int64_t flat, expr::TextView text) const {
    if (!array_) return scalar_ == text;
    const char32_t* p = data_ + static_cast<std::size_t>(array_->position(flat)) * width_;
    return text.size() <= width_ && std::char_traits<char32_t>::compare(p, text.data(), text.size()) == 0 &&
           value::padded_length(p + text.size(), width_ - text.size()) == 0;
  }
  bool is_array() const { return array_.has_value(); }
  expr::TextView scalar() const { return scalar_; }

 private:
  expr::TextView scalar_;
  std::optional<Array> array_;
  const char32_t* data_ = nullptr;
  std::size_t width_ = 0;
};

// Applies f to each pair of elements as Python values (object semantics);
// the result is an object array of `shape`, or f's value itself when neither
// operand is an array.
Value object_loop(const Operand& a, const Operand& b,
                  const std::function<Value(const Value&, const Value&)>& f);

// numpy's true_divide of two float64 elements with the engine's mapping of
// non-finite quotients (a zero divisor included) to 0.0.
inline double true_quotient(double p, double q) {
  const double r = p / q;
  return std::isfinite(r) ? r : 0.0;
}

// ---- Typed loops ------------------------------------------------------------

// Storage of each numeric element type: bool as one byte.
template <DType D>
struct StorageOf;
template <>
struct StorageOf<DType::Bool> {
  using type = std::uint8_t;
};
template <>
struct StorageOf<DType::Int64> {
  using type = std::int64_t;
};
template <>
struct StorageOf<DType::UInt64> {
  using type = std::uint64_t;
};
template <>
struct StorageOf<DType::Float64> {
  using type = double;
};

// Elements of T broadcast to the loop shape: `inner` is the stride of the
// last axis, `outer` those of the axes before it (none for one dimension).
template <class T>
struct Strided {
  const T* base = nullptr;
  std::int64_t inner = 0;
  value::Extents outer;
};

// Calls f(k, offset_a, offset_b) for each run of the last axis of `shape`
// (ndim >= 1) in C order: k is the run's first C-order index, the offsets
// are where it starts in a and in b. One call for one dimension.
template <class F>
void for_each_run(const Shape& shape, const value::Extents& sa, const value::Extents& sb, F f) {
  const int outer = shape.ndim() - 1;
  if (outer == 0) {
    f(std::int64_t{0}, std::int64_t{0}, std::int64_t{0});
    return;
  }
  const std::int64_t size = shape.size();
  if (size == 0) return;
  const std::int64_t cols = shape.dims[outer];
  value::Extents index(outer);
  std::int64_t oa = 0, ob = 0;
  for (std::int64_t k = 0; k < size; k += cols) {
    f(k, oa, ob);
    for (int d = outer - 1; d >= 0; --d) {
      if (++index[d] < shape.dims[d]) {
        oa += sa[d];
        ob += sb[d];
        break;
      }
      oa -= sa[d] * (shape.dims[d] - 1);
      ob -= sb[d] * (shape.dims[d] - 1);
      index[d] = 0;
    }
  }
}

// An operand's elements as the loop type T (bool, int64, uint64 or float64) broadcast
// to `shape`: a view of the operand's buffer when it already holds T,
// otherwise a converted contiguous copy; a scalar is one stored value.
template <class T>
class Typed {
 public:
  Typed(const Operand& op, const Shape& shape);
  const Strided<T>& strided() const { return s_; }

 private:
  T scalar_{};
  Array keep_;
  Strided<T> s_;
};

// A number as the loop type T (the operand must be a number of a kind that
// converts: host bool/int/float or numpy scalar). Host ints beyond int64 in
// an int64 loop (beyond [0, 2**64) in a uint64 loop) raise numpy's
// OverflowError.
template <class T>
T scalar_as(const Value& v);

// The loop over `shape` (two or more axes) reshaped as numpy coalesces it:
// axes of length one dropped and neighbouring axes merged where both
// operands step through them as through one, so that a column (n, 1) or a
// contiguous block runs as few long runs. a and b are per-axis strides.
struct Runs {
  Shape shape;
  value::Extents a, b;
};
Runs collapse_axes(const Shape& shape, const value::Extents& a_outer, std::int64_t a_inner,
                   const value::Extents& b_outer, std::int64_t b_inner);

// One run of the last axis: out[j] = f(a[j * sa], b[j * sb]), with loops
// specialised for unit and zero strides so the common cases vectorise. The
// output is a new buffer: promising no aliasing lets a one-byte output (bool)
// vectorise too.
template <class A, class B, class Out, class F>
inline void binary_run(std::int64_t n, const A* __restrict pa, std::int64_t sa, const B* __restrict pb,
                       std::int64_t sb, Out* __restrict po, F& f) {
  if (sa == 1 && sb == 1) {
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(pa[j], pb[j]);
  } else if (sa == 1 && sb == 0) {
    const B y = *pb;
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(pa[j], y);
  } else if (sa == 0 && sb == 1) {
    const A x = *pa;
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(x, pb[j]);
  } else {
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(pa[j * sa], pb[j * sb]);
  }
}

// Runs out[k] = f(a[k], b[k]) over the C order of `shape`, one run of the
// last axis at a time.
template <class A, class B, class Out, class F>
void run_binary(const Shape& shape, const Strided<A>& a, const Strided<B>& b, Out* out, F f) {
  const HostUnlocked unlocked(shape.size());
  if (shape.ndim() == 1) return binary_run(shape.dims[0], a.base, a.inner, b.base, b.inner, out, f);
  const Runs r = collapse_axes(shape, a.outer, a.inner, b.outer, b.inner);
  const std::int64_t cols = r.shape.dims.back(), sa = r.a.back(), sb = r.b.back();
  for_each_run(r.shape, r.a, r.b, [&](std::int64_t k, std::int64_t oa, std::int64_t ob) {
    binary_run(cols, a.base + oa, sa, b.base + ob, sb, out + k, f);
  });
}

// Two int64 in a vector register, for loops that must see one reading of
// each operand (common/held.hpp).
using Int64Pair [[gnu::vector_size(2 * sizeof(std::int64_t))]] = std::int64_t;
using UInt64Pair [[gnu::vector_size(2 * sizeof(std::uint64_t))]] = std::uint64_t;

// p + q and p - q wrapped to 64 bits, of int64 or of pairs of them.
template <class I>
I wrapping_add(I p, I q) {
  if constexpr (std::is_same_v<I, Int64Pair>) return (Int64Pair)((UInt64Pair)p + (UInt64Pair)q);
  else return static_cast<std::int64_t>(static_cast<std::uint64_t>(p) + static_cast<std::uint64_t>(q));
}
template <class I>
I wrapping_sub(I p, I q) {
  if constexpr (std::is_same_v<I, Int64Pair>) return (Int64Pair)((UInt64Pair)p - (UInt64Pair)q);
  else return static_cast<std::int64_t>(static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(q));
}

// binary_run for int64 results with an overflow test: `sign(p, q, r)` is
// negative when p op q = r overflowed; f and sign take int64 and Int64Pair
// alike. The test is OR-reduced in a local; the result is negative when any
// element overflowed. The operation and its test see one reading of each
// operand (common/held.hpp): contiguous operands are held a pair at a time.
template <class F, class G>
inline std::int64_t binary_run_overflow(std::int64_t n, const std::int64_t* __restrict pa, std::int64_t sa,
                                        const std::int64_t* __restrict pb, std::int64_t sb,
                                        std::int64_t* __restrict po, F& f, G& sign) {
  std::int64_t j = 0;
  Int64Pair acc = {0, 0};
  auto step = [&](Int64Pair p, Int64Pair q) {
    hold(p);
    hold(q);
    const Int64Pair r = f(p, q);
    acc |= sign(p, q, r);
    std::memcpy(po + j, &r, sizeof r);
  };
  auto pair_at = [](const std::int64_t* x, std::int64_t stride) { return Int64Pair{x[0], x[stride]}; };
  if (sa == 1 && sb == 1) {
    for (; j + 2 <= n; j += 2) step(pair_at(pa + j, 1), pair_at(pb + j, 1));
  } else if (sa == 1 && sb == 0 && n > 0) {
    const std::int64_t y = read_once(pb);
    for (; j + 2 <= n; j += 2) step(pair_at(pa + j, 1), Int64Pair{y, y});
  } else {
    for (; j + 2 <= n; j += 2) step(pair_at(pa + j * sa, sa), pair_at(pb + j * sb, sb));
  }
  std::int64_t rest = 0;
  for (; j < n; ++j) {
    const std::int64_t p = read_once(pa + j * sa), q = read_once(pb + j * sb);
    const std::int64_t r = f(p, q);
    rest |= sign(p, q, r);
    po[j] = r;
  }
  return acc[0] | acc[1] | rest;
}

// run_binary for int64 results with an overflow test; true when any element
// overflowed.
template <class F, class G>
bool run_binary_overflow(const Shape& shape, const Strided<std::int64_t>& a, const Strided<std::int64_t>& b,
                         std::int64_t* out, F f, G sign) {
  const HostUnlocked unlocked(shape.size());
  if (shape.ndim() == 1) return binary_run_overflow(shape.dims[0], a.base, a.inner, b.base, b.inner, out, f, sign) < 0;
  const Runs r = collapse_axes(shape, a.outer, a.inner, b.outer, b.inner);
  const std::int64_t cols = r.shape.dims.back(), sa = r.a.back(), sb = r.b.back();
  std::int64_t acc = 0;
  for_each_run(r.shape, r.a, r.b, [&](std::int64_t k, std::int64_t oa, std::int64_t ob) {
    acc |= binary_run_overflow(cols, a.base + oa, sa, b.base + ob, sb, out + k, f, sign);
  });
  return acc < 0;
}

template <class A, class Out, class F>
inline void unary_run(std::int64_t n, const A* __restrict pa, std::int64_t sa, Out* __restrict po, F& f) {
  if (sa == 1) {
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(pa[j]);
  } else {
    for (std::int64_t j = 0; j < n; ++j) po[j] = f(pa[j * sa]);
  }
}

template <class A, class Out, class F>
void run_unary(const Shape& shape, const Strided<A>& a, Out* out, F f) {
  const HostUnlocked unlocked(shape.size());
  if (shape.ndim() == 1) return unary_run(shape.dims[0], a.base, a.inner, out, f);
  const Runs r = collapse_axes(shape, a.outer, a.inner, a.outer, a.inner);
  const std::int64_t cols = r.shape.dims.back(), sa = r.a.back();
  for_each_run(r.shape, r.a, r.a, [&](std::int64_t k, std::int64_t oa, std::int64_t) {
    unary_run(cols, a.base + oa, sa, out + k, f);
  });
}

// The result of a typed loop: the array, or its one element as a numpy scalar
// when neither operand was an array.
Value finish(Array out, const Shape& result);

}  // namespace expr::eval
