/*
 * Turns evaluator values into the operands of numpy-style element-wise loops, and keeps the rules
 * those loops share. `operand_of` records an operand's type, shape and weakness, and `common_type`
 * and `result_shape` pick the loop's element type and broadcast shape from two of them. The loops
 * then read elements through `ObjectView`, `TextView` or `Typed`, which converts a numeric array
 * to the loop's type once, before broadcasting. `collapse_axes` merges axes that both operands
 * step through evenly, and `finish` unwraps a result with no dimensions. The same file builds
 * numpy's no-loop TypeError messages.
 */
#include "eval/elementwise.hpp"

#include <cmath>
#include <stdexcept>

#include "common/error.hpp"
#include "eval/host_ops.hpp"
#include "value/broadcast.hpp"
#include "value/built.hpp"
#include "value/promote.hpp"

namespace expr::eval {

using value::Kind;

Operand operand_of(const Value& v) {
  Operand op;
  op.value = &v;
  if (v.is_array()) {
    op.is_array = true;
    op.type = v.as_array().type();
    op.shape = v.as_array().shape();
    return op;
  }
  // Only host int and float are weak; a host bool and numpy scalars keep their own type against an
  // array.
  op.weak = v.is(Kind::Int) || v.is(Kind::Float);
  // A host int beyond int64 is still numpy's weak Python int, not an object:
  // promotion decides (OverflowError with integer types, float64 with floats).
  op.type = v.is(Kind::Int) ? ElementType::int64() : value::element_type_of(v);
  // The text's numpy form is kept so that a `TextView` over a scalar needs no conversion of its
  // own.
  if (v.is_text()) op.text = value::numpy_text(v.as_text());
  return op;
}

std::optional<ElementType> common_type(const Operand& a, const Operand& b) {
  // A weak operand yields to the other's type, with its value taken into account, as numpy 2 does
  // for Python scalars. Two weak operands, or two strong ones, promote by type alone, e.g. host
  // int with host float gives float64.
  if (a.weak && !b.weak) return value::promote_with_host_scalar(b.type, *a.value);
  if (b.weak && !a.weak) return value::promote_with_host_scalar(a.type, *b.value);
  return value::promote_types(a.type, b.type);
}

// ---- Messages -----------------------------------------------------------------

namespace {

std::string dtype_repr(const Operand& op) {
  return "dtype('" + value::element_type_name(op.type) + "')";
}

std::string dtype_class(const Operand& op) {
  if (op.weak) {
    // A weak operand names numpy's class for Python scalars instead of a dtype; every other weak
    // operand is an int, since weakness is set only for Int and Float.
    return op.value->is(Kind::Float) ? "<class 'numpy.dtypes._PyFloatDType'>" : "<class 'numpy.dtypes._PyLongDType'>";
  }
  return value::dtype_class_name(op.type.dtype);
}

}  // namespace

void throw_no_loop_dtypes(const char* ufunc, const Operand& a, const Operand& b) {
  throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc + "' did not contain a loop with signature matching types (" +
                                   dtype_repr(a) + ", " + dtype_repr(b) + ") -> None");
}

void throw_no_loop_classes(const char* ufunc, const Operand& a, const Operand& b) {
  throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc + "' did not contain a loop with signature matching types (" +
                                   dtype_class(a) + ", " + dtype_class(b) + ") -> None");
}

void throw_no_loop_unary(const char* ufunc, const Operand& a) {
  throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc + "' did not contain a loop with signature matching types " +
                                   dtype_class(a) + " -> None");
}

void throw_not_supported(const char* ufunc) {
  throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc +
                                   "' not supported for the input types, and the inputs could not be safely coerced to "
                                   "any supported types according to the casting rule ''safe''");
}

// ---- Broadcasting and element views -----------------------------------------

Shape result_shape(const Operand& a, const Operand& b, ElementType result) {
  if (!a.is_array && !b.is_array) return Shape::scalar();
  Shape shape = value::broadcast_shapes(a.shape, b.shape);
  // Refused before the operands are read where the result alone would pass
  // the claim.
  value::check_built(shape.size(), value::element_bytes(result));
  return shape;
}

ObjectView::ObjectView(const Operand& op, const Shape& shape) {
  if (op.is_array)
    array_ = op.value->as_array().broadcast_to(shape);
  else
    scalar_ = to_host(*op.value);
}

Value ObjectView::at(std::int64_t flat) const {
  if (!array_) return scalar_;
  const Array& a = *array_;
  // Object elements are returned as stored; elements of other types are read one at a time and
  // turned into host values.
  if (a.dtype() == DType::Object) return a.data<Value>()[a.position(flat)];
  return to_host(a.item(flat));
}

TextView::TextView(const Operand& op, const Shape& shape) {
  if (op.is_array) {
    array_ = op.value->as_array().broadcast_to(shape);
    // Text arrays hold `width_` char32_t code points per element, so element k starts at k *
    // width_ in broadcast order.
    data_ = array_->data<char32_t>();
    width_ = static_cast<std::size_t>(array_->type().width);
  } else {
    scalar_ = op.text;
  }
}

Value object_loop(const Operand& a, const Operand& b, const std::function<Value(const Value&, const Value&)>& f) {
  Shape shape = result_shape(a, b, ElementType::object());
  ObjectView x(a, shape), y(b, shape);
  // No dimensions: numpy's result is the element's own, not an array.
  if (shape.ndim() == 0) return f(x.at(0), y.at(0));
  Array out = Array::zeros(ElementType::object(), shape);
  Value* po = out.mutable_data<Value>();
  // Texts made per element (str * n, str + str) take their share of the
  // claim as they are made.
  for (std::int64_t k = 0, n = shape.size(); k < n; ++k) po[k] = f(x.at(k), y.at(k));
  return Value::array(std::move(out));
}

// ---- Typed operands -------------------------------------------------------------

template <class T>
T scalar_as(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return static_cast<T>(v.as_bool() ? 1 : 0);
    case Kind::Int:
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        // A bool loop sees only the truth of a host int, so a big int never raises here.
        return v.truth() ? 1 : 0;  // a bool loop sees the number's truth
      }
      if constexpr (std::is_same_v<T, std::uint64_t>) return value::host_int_as_uint64(v.as_big_int());
      if (v.is_big_int()) {
        if constexpr (std::is_same_v<T, double>) {
          auto d = v.as_big_int().to_double();
          // A big int beyond float range raises OverflowError as Python's float() would; other
          // integer targets always raise for a big int.
          if (!d) throw Error(ErrorKind::Overflow, "int too large to convert to float");
          return *d;
        } else {
          throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
        }
      }
      return static_cast<T>(v.as_int64());
    case Kind::NpInt64:
      if constexpr (std::is_same_v<T, std::uint8_t>) return v.as_int64() != 0 ? 1 : 0;
      return static_cast<T>(v.as_int64());
    case Kind::NpUInt64:
      if constexpr (std::is_same_v<T, std::uint8_t>) return v.as_uint64() != 0 ? 1 : 0;
      return static_cast<T>(v.as_uint64());
    case Kind::Float:
    case Kind::NpFloat64:
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        return v.as_double() != 0.0 ? 1 : 0;
      } else {
        return static_cast<T>(v.as_double());
      }
    default:
      // Text, None and other kinds read as zero; callers are expected to have routed them to the
      // object or text paths first.
      return T{};
  }
}

namespace {

template <class From, class To>
void convert_into(const Array& src, To* out) {
  auto convert = [](From x) -> To {
    // Bool storage is read through its truth, so any nonzero byte counts as true.
    if constexpr (std::is_same_v<From, std::uint8_t>) x = value::truth_of(x);  // bool storage
    if constexpr (std::is_same_v<To, std::uint8_t>) return x != 0 ? 1 : 0;
    else return static_cast<To>(x);
  };
  const From* base = src.data<From>();
  const std::int64_t n = src.size();
  // With one axis, element k lies at k * stride from the first element, including a negative
  // stride for a flip, so no multi-axis position is computed.
  if (src.ndim() == 1) {
    // One stride (a caller's column, a view, a flip): no position per element.
    const From* first = base + src.offset();
    const std::int64_t step = src.strides()[0];
    if (step == 1) {
      for (std::int64_t k = 0; k < n; ++k) out[k] = convert(first[k]);
    } else {
      for (std::int64_t k = 0; k < n; ++k) out[k] = convert(first[k * step]);
    }
    return;
  }
  for (std::int64_t k = 0; k < n; ++k) out[k] = convert(base[src.position(k)]);
}

template <class T>
constexpr DType dtype_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return DType::Bool;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return DType::Int64;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return DType::UInt64;
  else
    return DType::Float64;
}

template <class T>
Strided<T> strided_of(const Array& a) {
  // `inner` is the last axis's stride and `outer` the rest, the layout that `collapse_axes` takes.
  Strided<T> s;
  s.base = a.data<T>() + a.offset();
  const int nd = a.ndim();
  s.inner = a.strides()[nd - 1];
  if (nd > 1) {
    s.outer = value::Extents(nd - 1);
    std::copy_n(a.strides().begin(), nd - 1, s.outer.data());
  }
  return s;
}

}  // namespace

template <class T>
Typed<T>::Typed(const Operand& op, const Shape& shape) {
  if (!op.is_array) {
    scalar_ = scalar_as<T>(*op.value);
    // `base` points into this object, so the strided view is valid only while this `Typed` stays
    // where it is.
    s_.base = &scalar_;
    if (shape.ndim() > 1) s_.outer = value::Extents(shape.ndim() - 1);
    return;
  }
  const Array& a = op.value->as_array();
  if (a.dtype() == dtype_of<T>()) {
    keep_ = a.broadcast_to(shape);
  } else {
    // The conversion is made at the array's own shape and then broadcast, so its cost and memory
    // follow the input, not the result. E.g. a (4,) int64 row against a (1000,4) float64 array
    // converts 4 elements.
    Array c = Array::zeros(ElementType{dtype_of<T>(), 0}, a.shape());
    switch (a.dtype()) {
      case DType::Bool:
        convert_into<std::uint8_t>(a, c.mutable_data<T>());
        break;
      case DType::Int64:
        convert_into<std::int64_t>(a, c.mutable_data<T>());
        break;
      case DType::UInt64:
        convert_into<std::uint64_t>(a, c.mutable_data<T>());
        break;
      case DType::Float64:
        convert_into<double>(a, c.mutable_data<T>());
        break;
      case DType::Str:
      case DType::Object:
        throw std::logic_error("texts or objects read as numbers");
    }
    keep_ = c.broadcast_to(shape);
  }
  s_ = strided_of<T>(keep_);
}

// The four numeric storage types are the only instantiations, matching `dtype_of`.
template class Typed<std::uint8_t>;
template class Typed<std::int64_t>;
template class Typed<std::uint64_t>;
template class Typed<double>;
template std::uint8_t scalar_as<std::uint8_t>(const Value&);
template std::int64_t scalar_as<std::int64_t>(const Value&);
template std::uint64_t scalar_as<std::uint64_t>(const Value&);
template double scalar_as<double>(const Value&);

Runs collapse_axes(const Shape& shape, const value::Extents& a_outer, std::int64_t a_inner,
                   const value::Extents& b_outer, std::int64_t b_inner) {
  const int nd = shape.ndim();
  Runs r{Shape{value::Extents(nd)}, value::Extents(nd), value::Extents(nd)};
  // An empty result keeps every axis and its strides, since no element is ever visited.
  if (shape.size() == 0) {
    r.shape = shape;
    for (int d = 0; d < nd; ++d) {
      r.a[d] = d + 1 < nd ? a_outer[d] : a_inner;
      r.b[d] = d + 1 < nd ? b_outer[d] : b_inner;
    }
    return r;
  }
  int m = 0;  // axes kept so far
  for (int d = 0; d < nd; ++d) {
    const std::int64_t n = shape.dims[d];
    const std::int64_t x = d + 1 < nd ? a_outer[d] : a_inner;
    const std::int64_t y = d + 1 < nd ? b_outer[d] : b_inner;
    // Because a length-one axis is skipped, axes on either side of it can still merge, e.g.
    // (3,1,4).
    if (n == 1) continue;  // any stride: the axis is never stepped
    // Merging needs both operands to step evenly across the two axes. Contiguous (3,4) gives outer
    // strides [4] and inner 1: at d=1, 4 == 1*4 for both, so the run becomes (12) with stride 1.
    // For b broadcast from (4,), b's outer stride is 0 ≠ 4, so two axes stay.
    if (m > 0 && r.a[m - 1] == x * n && r.b[m - 1] == y * n) {
      r.shape.dims[m - 1] *= n;
      r.a[m - 1] = x;
      r.b[m - 1] = y;
      continue;
    }
    r.shape.dims[m] = n;
    r.a[m] = x;
    r.b[m] = y;
    ++m;
  }
  // Every loop needs at least one axis, so a result of only length-one axes becomes a single
  // one-element axis with the strides left unset.
  if (m == 0) {  // every axis of length one: one element
    r.shape.dims[0] = 1;
    m = 1;
  }
  r.shape.dims.resize(m);
  r.a.resize(m);
  r.b.resize(m);
  return r;
}

Value finish(Array out, const Shape& result) {
  // A result with no dimensions is returned as its one element rather than a zero-dimensional
  // array.
  if (result.ndim() == 0) return out.item(0);
  return Value::array(std::move(out));
}

}  // namespace expr::eval
