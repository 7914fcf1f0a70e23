#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/host_lock.hpp"
#include "value/array.hpp"

// The one element-wise machinery behind every operator that numpy would run
// as a ufunc: how numpy sees each operand (element type, NEP 50 weakness),
// broadcasting, typed loops over raw strided data for bool/int64/float64, and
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

// The shape numpy computes for the result (ValueError when the operands do
// not broadcast); Shape::scalar() when neither operand is an array.
Shape result_shape(const Operand& a, const Operand& b);
// The shape the loops run over: the result shape, or one element for scalars.
inline Shape loop_shape(const Shape& s) { return s.ndim == 0 ? Shape::vector(1) : s; }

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
  Text at(std::int64_t flat) const;

 private:
  Text scalar_;
  std::optional<Array> array_;
};

// Applies f to each pair of elements as Python values (object semantics);
// the result is an object array of `shape`, or f's value itself when neither
// operand is an array.
Value object_loop(const Operand& a, const Operand& b,
                  const std::function<Value(const Value&, const Value&)>& f);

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
struct StorageOf<DType::Float64> {
  using type = double;
};

// Elements of T with two-level strides, already broadcast to the loop shape.
template <class T>
struct Strided {
  const T* base = nullptr;
  std::int64_t s0 = 0, s1 = 0;
};

// An operand's elements as the loop type T (bool, int64 or float64) broadcast
// to `shape`: a view of the operand's buffer when it already holds T,
// otherwise a converted contiguous copy; a scalar is one stored value.
template <class T>
class Typed {
 public:
  Typed(const Operand& op, const Shape& shape);
  Strided<T> strided() const { return s_; }

 private:
  T scalar_{};
  Array keep_;
  Strided<T> s_;
};

// A number as the loop type T (the operand must be a number of a kind that
// converts: host bool/int/float or numpy scalar). Host ints beyond int64 in
// an integer loop raise numpy's OverflowError.
template <class T>
T scalar_as(const Value& v);

// Runs out[k] = f(a[k], b[k]) over the C order of `shape`, with inner loops
// specialised for unit and zero strides so the common cases vectorise.
template <class A, class B, class Out, class F>
void run_binary(const Shape& shape, Strided<A> a, Strided<B> b, Out* out, F f) {
  const HostUnlocked unlocked(shape.size());
  std::int64_t rows = shape.ndim == 2 ? shape.dims[0] : 1;
  std::int64_t cols = shape.ndim == 2 ? shape.dims[1] : shape.dims[0];
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < rows; ++i, k += cols) {
    // The output is a new buffer: promising no aliasing lets a one-byte
    // output (bool) vectorise too.
    const A* __restrict pa = a.base + i * a.s0;
    const B* __restrict pb = b.base + i * b.s0;
    Out* __restrict po = out + k;
    if (a.s1 == 1 && b.s1 == 1) {
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(pa[j], pb[j]);
    } else if (a.s1 == 1 && b.s1 == 0) {
      const B y = *pb;
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(pa[j], y);
    } else if (a.s1 == 0 && b.s1 == 1) {
      const A x = *pa;
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(x, pb[j]);
    } else {
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(pa[j * a.s1], pb[j * b.s1]);
    }
  }
}

// run_binary for int64 results with an overflow test: `sign(p, q, r)` is
// negative when p op q = r overflowed. The test is OR-reduced in a local so
// the loop still vectorises; true when any element overflowed.
template <class F, class G>
bool run_binary_overflow(const Shape& shape, Strided<std::int64_t> a, Strided<std::int64_t> b, std::int64_t* out,
                         F f, G sign) {
  const HostUnlocked unlocked(shape.size());
  std::int64_t rows = shape.ndim == 2 ? shape.dims[0] : 1;
  std::int64_t cols = shape.ndim == 2 ? shape.dims[1] : shape.dims[0];
  std::int64_t acc = 0;
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < rows; ++i, k += cols) {
    const std::int64_t* __restrict pa = a.base + i * a.s0;
    const std::int64_t* __restrict pb = b.base + i * b.s0;
    std::int64_t* __restrict po = out + k;
    if (a.s1 == 1 && b.s1 == 1) {
      for (std::int64_t j = 0; j < cols; ++j) {
        std::int64_t r = f(pa[j], pb[j]);
        acc |= sign(pa[j], pb[j], r);
        po[j] = r;
      }
    } else if (a.s1 == 1 && b.s1 == 0) {
      const std::int64_t y = *pb;
      for (std::int64_t j = 0; j < cols; ++j) {
        std::int64_t r = f(pa[j], y);
        acc |= sign(pa[j], y, r);
        po[j] = r;
      }
    } else {
      for (std::int64_t j = 0; j < cols; ++j) {
        std::int64_t p = pa[j * a.s1], q = pb[j * b.s1];
        std::int64_t r = f(p, q);
        acc |= sign(p, q, r);
        po[j] = r;
      }
    }
  }
  return acc < 0;
}

template <class A, class Out, class F>
void run_unary(const Shape& shape, Strided<A> a, Out* out, F f) {
  const HostUnlocked unlocked(shape.size());
  std::int64_t rows = shape.ndim == 2 ? shape.dims[0] : 1;
  std::int64_t cols = shape.ndim == 2 ? shape.dims[1] : shape.dims[0];
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < rows; ++i, k += cols) {
    const A* __restrict pa = a.base + i * a.s0;
    Out* __restrict po = out + k;
    if (a.s1 == 1) {
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(pa[j]);
    } else {
      for (std::int64_t j = 0; j < cols; ++j) po[j] = f(pa[j * a.s1]);
    }
  }
}

// The result of a typed loop: the array, or its one element as a numpy scalar
// when neither operand was an array.
Value finish(Array out, const Shape& result);

}  // namespace expr::eval
