#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "functions/host_sequence.hpp"
#include "value/array.hpp"
#include "value/built.hpp"

// Applying a scalar function to each element of an array, as the library's
// vectorize decorator does: an array gives an array of the results (element
// type by numpy's inference), a plain list is refused, anything else is
// passed to the function as it is.
namespace expr::functions {

inline constexpr std::string_view kNotAnArrayMessage = "Input value must be a a NumPy array.";

namespace detail {
[[noreturn]] void refuse_list();
// numpy's TypeError for iterating a zero-dimensional array.
void require_iterable(const value::Array& a);
// numpy.array(results): numpy's inference; the empty list gives float64.
value::Value assemble(const std::vector<value::Value>& results);

template <class R>
struct KernelResult;
template <>
struct KernelResult<bool> {
  using Storage = std::uint8_t;
  static constexpr value::ElementType type() { return value::ElementType::boolean(); }
};
template <>
struct KernelResult<std::int64_t> {
  using Storage = std::int64_t;
  static constexpr value::ElementType type() { return value::ElementType::int64(); }
};
template <>
struct KernelResult<double> {
  using Storage = double;
  static constexpr value::ElementType type() { return value::ElementType::float64(); }
};
}  // namespace detail

// `scalar(element)` for each element along the first axis of an array (numpy
// scalars for typed arrays, the stored values for object arrays, rows for two
// dimensions); `scalar(value)` for any other value. A list is refused with the
// ValueError "Input value must be a a NumPy array."; a tuple is a scalar here.
// An exception of `scalar` stops the walk and propagates.
template <class Scalar>
value::Value vectorize(const value::Value& value, Scalar&& scalar) {
  if (!value.is_array()) {
    if (is_list(value)) detail::refuse_list();
    return scalar(value);
  }
  const value::Array& a = value.as_array();
  detail::require_iterable(a);
  std::vector<value::Value> results;
  results.reserve(static_cast<std::size_t>(a.length()));
  for (std::int64_t i = 0; i < a.length(); ++i) results.push_back(scalar(a.at(i)));
  return detail::assemble(results);
}

// The same with a typed fast path: over a one-dimensional float64 array,
// `kernel(double)` (returning bool, std::int64_t or double) writes straight
// into the result buffer, with no per-element allocation; every other value
// takes `scalar`. `kernel(x)` must give what `scalar(np.float64(x))` gives.
template <class Scalar, class Kernel>
value::Value vectorize(const value::Value& value, Scalar&& scalar, Kernel&& kernel) {
  using R = std::invoke_result_t<Kernel&, double>;
  using Traits = detail::KernelResult<R>;
  if (value.is_array()) {
    const value::Array& a = value.as_array();
    // An empty input gives numpy's empty float64 array whatever the kernel returns.
    if (a.ndim() == 1 && a.dtype() == value::DType::Float64 && a.size() > 0) {
      std::int64_t n = a.size();
      value::Array out = value::Array::empty(Traits::type(), value::Shape::vector(n));
      const double* in = a.data<double>() + a.offset();
      std::int64_t stride = a.strides()[0];
      auto* o = out.template mutable_data<typename Traits::Storage>();
      if (stride == 1) {
        for (std::int64_t i = 0; i < n; ++i) o[i] = static_cast<typename Traits::Storage>(kernel(in[i]));
      } else {
        for (std::int64_t i = 0; i < n; ++i)
          o[i] = static_cast<typename Traits::Storage>(kernel(in[i * stride]));
      }
      return value::Value::array(std::move(out));
    }
  }
  return vectorize(value, scalar);
}

// vectorize for a scalar function whose result is a number of one kind or
// None: `scalar(value)` gives std::optional<R> (R bool or std::int64_t),
// nullopt for None. Over a non-empty one-dimensional array the results go
// straight into a typed array, and where some are None, into numpy's object
// array of them held packed (None marks beside the numbers), as
// numpy.array(results) would hold them. Anything else takes vectorize.
template <class R, class Scalar>
value::Value vectorize_or_none(const value::Value& value, Scalar&& scalar) {
  using Traits = detail::KernelResult<R>;
  auto as_value = [](const std::optional<R>& r) {
    if (!r) return value::Value();
    if constexpr (std::is_same_v<R, bool>) return value::Value::boolean(*r);
    else return value::Value::integer(*r);
  };
  if (value.is_array() && value.as_array().ndim() == 1 && value.as_array().size() > 0) {
    const value::Array& a = value.as_array();
    const std::int64_t n = a.size();
    value::Array out = value::Array::empty(Traits::type(), value::Shape::vector(n));
    auto* o = out.template mutable_data<typename Traits::Storage>();
    std::vector<std::uint8_t> none;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::optional<R> r = scalar(a.item(i));
      if (r) {
        o[i] = static_cast<typename Traits::Storage>(*r);
        continue;
      }
      if (none.empty()) none.assign(static_cast<std::size_t>(n), 0);
      none[static_cast<std::size_t>(i)] = 1;
      o[i] = 0;
    }
    if (none.empty()) return value::Value::array(std::move(out));
    return value::Value::array(value::Array::packed_objects(std::move(out), std::move(none)));
  }
  return vectorize(value, [&](const value::Value& v) { return as_value(scalar(v)); });
}

}  // namespace expr::functions
