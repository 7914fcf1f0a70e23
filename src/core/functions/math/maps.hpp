#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "common/host_lock.hpp"
#include "functions/coerce.hpp"
#include "functions/math/numeric.hpp"

// Element-wise maps over a numeric reading with numpy's result types.
namespace expr::functions::math {

using value::ElementType;

// A routine whose result is float64 for every numeric input. `f` maps
// numbers only: the loop lets other host threads run.
template <class F>
Value map_float(const Value& v, const char* ufunc, F f) {
  Numeric n = numeric_of(v, ufunc);
  const std::int64_t size = n.size();
  Array out = Array::unset(ElementType::float64(), value::Shape::vector(size));
  double* o = out.mutable_data<double>();
  const HostUnlocked unlocked(size);
  if (n.dtype() == DType::Float64) {
    const double* in = n.array.data<double>() + n.array.offset();
    for (std::int64_t k = 0; k < size; ++k) o[k] = f(in[k]);
  } else {
    for (std::int64_t k = 0; k < size; ++k) o[k] = f(element_double(n.array, k));
  }
  return numeric_result(std::move(out), n.scalar);
}

// What map_blocks does when a block is refused: give up (the general road
// runs), or, for a routine whose only refusal is a NaN result that the
// wrapper's default None replaces (float_vectorize with its default None,
// infinities kept), go on and mark every NaN result None: the object array
// the wrapper would give, held packed (Buffer::Packed).
enum class Refused { GiveUp, NoneAtNan };

// A routine over a one-dimensional float64 array (int64 too, where
// `integers`), a block at a time: `run(in, out, m)` writes m results and
// tells whether they are what the routine's general road would give (no
// NaN to replace, say). The elements are read in place, or converted into
// the result first. The new float64 array; nullopt for any other value, or
// as soon as a block is refused (unless `refused` says otherwise).
template <class Run>
std::optional<Value> map_blocks(const Value& v, bool integers, Run run, Refused refused = Refused::GiveUp) {
  if (!v.is_array()) return std::nullopt;
  const Array& a = v.as_array();
  if (a.ndim() != 1 || !(a.dtype() == DType::Float64 || (integers && a.dtype() == DType::Int64))) return std::nullopt;
  const std::int64_t n = a.size();
  const std::int64_t stride = a.strides()[0];
  Array out = Array::unset(ElementType::float64(), value::Shape::vector(n));
  double* o = out.mutable_data<double>();
  const HostUnlocked unlocked(n);
  constexpr std::int64_t kBlock = 1024;
  std::vector<std::int64_t> refused_blocks;  // their first elements
  for (std::int64_t lo = 0; lo < n; lo += kBlock) {
    const std::int64_t m = std::min(kBlock, n - lo);
    const double* in = o + lo;
    if (a.dtype() == DType::Float64 && stride == 1) {
      in = a.data<double>() + a.offset() + lo;
    } else if (a.dtype() == DType::Float64) {
      const double* d = a.data<double>() + a.offset() + lo * stride;
      for (std::int64_t j = 0; j < m; ++j) o[lo + j] = d[j * stride];
    } else {
      const std::int64_t* d = a.data<std::int64_t>() + a.offset() + lo * stride;
      for (std::int64_t j = 0; j < m; ++j) o[lo + j] = static_cast<double>(d[j * stride]);
    }
    if (!run(in, o + lo, m)) {
      if (refused == Refused::GiveUp) return std::nullopt;
      refused_blocks.push_back(lo);
    }
  }
  if (refused_blocks.empty()) return Value::array(std::move(out));
  std::vector<std::uint8_t> none(static_cast<std::size_t>(n));
  for (const std::int64_t lo : refused_blocks)
    for (std::int64_t k = lo, end = std::min(lo + kBlock, n); k < end; ++k)
      none[static_cast<std::size_t>(k)] = o[k] != o[k] ? 1 : 0;
  return Value::array(Array::packed_objects(std::move(out), std::move(none)));
}

// out[j] = f(in[j]) for j < m, and whether no result is NaN (the one number
// unequal to itself), in the same pass.
template <class F>
bool map_numbers(const F& f, const double* in, double* out, std::int64_t m) {
  double nan = 0.0;  // a flag kept as a double: the selection vectorises
  for (std::int64_t j = 0; j < m; ++j) {
    const double r = f(in[j]);
    out[j] = r;
    nan = r == r ? nan : 1.0;
  }
  return nan == 0.0;
}

// An eval::ElementKernel's loop from a routine of one number.
template <double (*F)(double)>
bool loop(const double* in, double* out, std::int64_t n) {
  return map_numbers(F, in, out, n);
}

// map_blocks' `run` from a routine of one number: its results, refused
// where one is NaN (the wrapper puts a default there).
template <class F>
auto checked(F f) {
  return [f](const double* in, double* out, std::int64_t m) { return map_numbers(f, in, out, m); };
}

// How a routine that keeps integer types treats booleans.
enum class BoolAs { Bool, Int, Float };

// A routine that keeps the input's kind: int64 elements through `fi`,
// uint64 through `fu`, float64 through `fd`, booleans as `as` says (through
// `fi` on 0 and 1, or `fd`).
template <class FI, class FD, class FU>
Value map_keep(const Value& v, const char* ufunc, BoolAs as, FI fi, FD fd, FU fu) {
  Numeric n = numeric_of(v, ufunc);
  auto shape = value::Shape::vector(n.size());
  const Array& a = n.array;
  if (a.dtype() == DType::UInt64) {
    Array out = Array::empty(ElementType::uint64(), shape);
    for (std::int64_t k = 0; k < n.size(); ++k) out.mutable_data<std::uint64_t>()[k] = fu(a.data<std::uint64_t>()[a.position(k)]);
    return numeric_result(std::move(out), n.scalar);
  }
  if (a.dtype() == DType::Float64 || (a.dtype() == DType::Bool && as == BoolAs::Float)) return map_float(v, ufunc, fd);
  if (a.dtype() == DType::Bool && as == BoolAs::Bool) {
    Array out = Array::empty(ElementType::boolean(), shape);
    for (std::int64_t k = 0; k < n.size(); ++k) {
      const std::int64_t x = value::truth_of(a.data<std::uint8_t>()[a.position(k)]);
      out.mutable_data<std::uint8_t>()[k] = fi(x) != 0;
    }
    return numeric_result(std::move(out), n.scalar);
  }
  Array out = Array::empty(ElementType::int64(), shape);
  for (std::int64_t k = 0; k < n.size(); ++k) {
    std::int64_t p = a.position(k);
    std::int64_t x = a.dtype() == DType::Bool ? value::truth_of(a.data<std::uint8_t>()[p]) : a.data<std::int64_t>()[p];
    out.mutable_data<std::int64_t>()[k] = fi(x);
  }
  return numeric_result(std::move(out), n.scalar);
}

// float_vectorize over a brace list of arguments (the value first).
inline Value vectorized(Routine func, bool coerce_inf, const Value& default_value, std::initializer_list<Value> args) {
  return float_vectorize(func, coerce_inf, default_value, std::span<const Value>(args.begin(), args.size()));
}

}  // namespace expr::functions::math
