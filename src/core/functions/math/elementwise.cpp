#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/host_lock.hpp"
#include "common/error.hpp"
#include "eval/chain.hpp"
#include "functions/casts.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/maps.hpp"
#include "functions/math/vector_math.hpp"
#include "value/checked.hpp"

namespace expr::functions::math {

using value::Shape;

namespace {


// ---- NaN-skipping totals --------------------------------------------------------

Value nansum(std::span<const Value> args) {
  if (args[0].is_array()) {
    // Numbers are summed where they lie, in any layout: integers and truths
    // exactly, floats with each NaN read as 0 on the way.
    const Array& a = args[0].as_array();
    if (a.dtype() == DType::UInt64) return Value::np_uint64(checked_sum_u64(a));
    if (a.dtype() == DType::Int64 || a.dtype() == DType::Bool) return Value::np_int64(checked_sum(a));
    if (a.dtype() == DType::Float64) return Value::np_float64(float_sum(a, Gaps::NanAsZero));
  }
  Numeric n = numeric_of(args[0], "add");
  if (n.dtype() == DType::UInt64) return Value::np_uint64(checked_sum_u64(n.array));
  if (n.dtype() != DType::Float64) return Value::np_int64(checked_sum(n.array));
  return Value::np_float64(float_sum(n.array, Gaps::NanAsZero));
}

Value nanprod(std::span<const Value> args) {
  Numeric n = numeric_of(args[0], "multiply");
  if (n.dtype() == DType::UInt64) return Value::np_uint64(checked_product_u64(n.array));
  if (n.dtype() != DType::Float64) return Value::np_int64(checked_product(n.array));
  double p = 1.0;
  for (std::int64_t k = 0; k < n.size(); ++k) {
    double x = element_double(n.array, k);
    p *= std::isnan(x) ? 1.0 : x;
  }
  return Value::np_float64(p);
}

template <bool Product>
Value nancumulate(std::span<const Value> args) {
  Numeric n = numeric_of(args[0], Product ? "multiply" : "add");
  auto shape = Shape::vector(n.size());
  if (n.dtype() == DType::UInt64) {
    Array out = Array::empty(ElementType::uint64(), shape);
    std::uint64_t acc = Product ? 1 : 0;
    const auto* in = n.array.data<std::uint64_t>();
    for (std::int64_t k = 0; k < n.size(); ++k) {
      const std::uint64_t x = in[n.array.position(k)];
      acc = Product ? value::checked_mul_u64(acc, x) : value::checked_add_u64(acc, x);
      out.mutable_data<std::uint64_t>()[k] = acc;
    }
    return Value::array(std::move(out));
  }
  if (n.dtype() == DType::Bool) {
    // A running count (or product) of truths stays within the count: no
    // overflow to test. numeric_of gives a contiguous vector.
    Array out = Array::empty(ElementType::int64(), shape);
    const std::uint8_t* in = n.array.data<std::uint8_t>() + n.array.offset();
    std::int64_t* o = out.mutable_data<std::int64_t>();
    std::int64_t acc = Product ? 1 : 0;
    const HostUnlocked unlocked(n.size());
    for (std::int64_t k = 0; k < n.size(); ++k) {
      if constexpr (Product) acc &= value::truth_of(in[k]);
      else acc += value::truth_of(in[k]);
      o[k] = acc;
    }
    return Value::array(std::move(out));
  }
  if (n.dtype() != DType::Float64) {
    Array out = Array::empty(ElementType::int64(), shape);
    std::int64_t acc = Product ? 1 : 0;
    for (std::int64_t k = 0; k < n.size(); ++k) {
      std::int64_t p = n.array.position(k);
      std::int64_t x = n.array.data<std::int64_t>()[p];
      acc = Product ? value::checked_mul(acc, x) : value::checked_add(acc, x);
      out.mutable_data<std::int64_t>()[k] = acc;
    }
    return Value::array(std::move(out));
  }
  Array out = Array::empty(ElementType::float64(), shape);
  if (n.size() == 0) return Value::array(std::move(out));
  // Read where the elements lie (a copy only for a strided view) and written
  // through one pointer: the running total is the whole of the work.
  const Doubles in(n.array);
  double* o = out.mutable_data<double>();
  const HostUnlocked unlocked(in.size());
  constexpr double kIdentity = Product ? 1.0 : 0.0;
  // The first element stands as it is (a -0.0 stays -0.0, as in numpy).
  double acc = std::isnan(in.data()[0]) ? kIdentity : in.data()[0];
  o[0] = acc;
  for (std::int64_t k = 1; k < in.size(); ++k) {
    const double x = std::isnan(in.data()[k]) ? kIdentity : in.data()[k];
    acc = Product ? acc * x : acc + x;
    o[k] = acc;
  }
  return Value::array(std::move(out));
}

// ---- element-wise routines ------------------------------------------------------


double d_sqrt(double x) { return std::sqrt(x); }
double d_fabs(double x) { return std::fabs(x); }
double d_sign(double x) { return std::isnan(x) ? x : x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
double d_square(double x) { return x * x; }

Value unary(const Value& value, const char* ufunc, const eval::ElementKernel& kernel) {
  // The result of a one-dimensional array whose results are all numbers, in
  // one pass; the general road where one is NaN (it becomes none).
  if (std::optional<Value> mapped = map_blocks(value, !kernel.floats_only, kernel.run)) return *std::move(mapped);
  auto routine = [ufunc, &kernel](std::span<const Value> a) {
    return map_float(a[0], ufunc, [&kernel](double x) {
      kernel.run(&x, &x, 1);
      return x;
    });
  };
  return vectorized(routine, false, Value(), {value});
}

}  // namespace

const Signature k_sum("func_sum", {"value"});
Value func_sum(const Arguments& args) { return vectorized(nansum, false, Value(), {args[0]}); }

// A total that is not NaN had no NaN to count as zero: it is nansum's.
// Arrays of more dimensions are refused by the cast: the whole call says so.
std::optional<Value> deferred_sum(const eval::Deferred& values) {
  if (values.shape().ndim() != 1) return std::nullopt;
  const double total = 0.0 + values.pairwise_sum();
  if (std::isnan(total)) return std::nullopt;
  return Value::np_float64(total);
}

const Signature k_cumsum("func_cumsum", {"value"});
Value func_cumsum(const Arguments& args) { return vectorized(nancumulate<false>, false, Value(), {args[0]}); }

const Signature k_prod("func_prod", {"value"});
Value func_prod(const Arguments& args) { return vectorized(nanprod, false, Value(), {args[0]}); }

const Signature k_cumprod("func_cumprod", {"value"});
Value func_cumprod(const Arguments& args) { return vectorized(nancumulate<true>, false, Value(), {args[0]}); }

namespace {

// diff of a one-dimensional float64 array as the numeric reading makes it
// (an element that is not finite read as 0.0), each element read once: a
// block of them copied and read out, the last carried to the next block. A
// caller's column read twice, each element as the later and the earlier of
// two differences, would answer with differences no state of it holds when
// another thread writes it meanwhile.
Array float_diff(const Array& a) {
  const std::int64_t n = a.size(), m = std::max<std::int64_t>(n - 1, 0), step = a.strides()[0];
  Array out = Array::unset(ElementType::float64(), Shape::vector(m));
  if (m == 0) return out;
  double* o = out.mutable_data<double>();
  const double* in = a.data<double>() + a.offset();
  auto read = [](double x) { return std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.0; };
  constexpr std::int64_t kBlock = 2048;
  double block[kBlock + 1];
  const HostUnlocked unlocked(n);
  block[kBlock] = read(in[0]);
  for (std::int64_t from = 1; from < n; from += kBlock) {
    const std::int64_t count = std::min(kBlock, n - from);
    block[0] = block[kBlock];
    // Copied as it lies first: a load of the caller's memory may be repeated
    // by the compiler, a load of our own copy only gives what was copied.
    if (step == 1) {
      std::memcpy(block + 1, in + from, static_cast<std::size_t>(count) * sizeof(double));
    } else {
      for (std::int64_t k = 0; k < count; ++k) block[k + 1] = in[(from + k) * step];
    }
    for (std::int64_t k = 1; k <= count; ++k) block[k] = read(block[k]);
    double* to = o + from - 1;
    for (std::int64_t k = 0; k < count; ++k) to[k] = block[k + 1] - block[k];
    block[kBlock] = block[count];
  }
  return out;
}

}  // namespace

const Signature k_diff("func_diff", {"value"});
Value func_diff(const Arguments& args) {
  if (args[0].is_array() && args[0].as_array().dtype() == DType::Float64 && args[0].as_array().ndim() == 1)
    return Value::array(float_diff(args[0].as_array()));
  Value cast = readable_float_value(args[0], Value::real(0.0));
  if (!cast.is_array()) throw Error(ErrorKind::Value, "diff requires input that is at least one dimensional");
  Numeric n = numeric_of(cast, "subtract");
  std::int64_t m = std::max<std::int64_t>(n.size() - 1, 0);
  const Array& a = n.array;
  switch (n.dtype()) {
    case DType::Bool: {
      Array out = Array::empty(ElementType::boolean(), Shape::vector(m));
      for (std::int64_t k = 0; k < m; ++k)
        out.mutable_data<std::uint8_t>()[k] = value::truth_of(a.data<std::uint8_t>()[a.position(k + 1)]) !=
                                              value::truth_of(a.data<std::uint8_t>()[a.position(k)]);
      return Value::array(std::move(out));
    }
    case DType::Int64: {
      Array out = Array::empty(ElementType::int64(), Shape::vector(m));
      for (std::int64_t k = 0; k < m; ++k)
        out.mutable_data<std::int64_t>()[k] =
            value::checked_sub(a.data<std::int64_t>()[a.position(k + 1)], a.data<std::int64_t>()[a.position(k)]);
      return Value::array(std::move(out));
    }
    case DType::UInt64: {
      // numpy's uint64 difference wraps where an element is below the one before it.
      Array out = Array::empty(ElementType::uint64(), Shape::vector(m));
      for (std::int64_t k = 0; k < m; ++k)
        out.mutable_data<std::uint64_t>()[k] =
            value::checked_sub_u64(a.data<std::uint64_t>()[a.position(k + 1)], a.data<std::uint64_t>()[a.position(k)]);
      return Value::array(std::move(out));
    }
    default: {
      Array out = Array::unset(ElementType::float64(), Shape::vector(m));
      double* o = out.mutable_data<double>();
      const HostUnlocked unlocked(m);
      if (n.dtype() == DType::Float64) {
        const double* in = a.data<double>() + a.offset();
        for (std::int64_t k = 0; k < m; ++k) o[k] = in[k + 1] - in[k];
      } else {
        for (std::int64_t k = 0; k < m; ++k) o[k] = element_double(a, k + 1) - element_double(a, k);
      }
      return Value::array(std::move(out));
    }
  }
}

const eval::ElementKernel k_exp_loop{exp_block};
const Signature k_exp("func_exp", {"value"});
Value func_exp(const Arguments& args) { return unary(args[0], "exp", k_exp_loop); }

const eval::ElementKernel k_log_loop{log_block};
const Signature k_log("func_log", {"value"});
Value func_log(const Arguments& args) { return unary(args[0], "log", k_log_loop); }

const eval::ElementKernel k_log2_loop{log2_block};
const Signature k_log2("func_log2", {"value"});
Value func_log2(const Arguments& args) { return unary(args[0], "log2", k_log2_loop); }

const eval::ElementKernel k_log10_loop{log10_block};
const Signature k_log10("func_log10", {"value"});
Value func_log10(const Arguments& args) { return unary(args[0], "log10", k_log10_loop); }

const eval::ElementKernel k_sqrt_loop{loop<d_sqrt>};
const Signature k_sqrt("func_sqrt", {"value"});
Value func_sqrt(const Arguments& args) { return unary(args[0], "sqrt", k_sqrt_loop); }

const eval::ElementKernel k_cbrt_loop{cbrt_block};
const Signature k_cbrt("func_cbrt", {"value"});
Value func_cbrt(const Arguments& args) { return unary(args[0], "cbrt", k_cbrt_loop); }

const eval::ElementKernel k_abs_loop{loop<d_fabs>};
const Signature k_abs("func_abs", {"value"});
Value func_abs(const Arguments& args) { return unary(args[0], "fabs", k_abs_loop); }

const eval::ElementKernel k_sign_loop{loop<d_sign>, true};
const Signature k_sign("func_sign", {"value"});
Value func_sign(const Arguments& args) {
  auto routine = [](std::span<const Value> a) {
    return map_keep(
        a[0], "sign", BoolAs::Int, [](std::int64_t x) -> std::int64_t { return (x > 0) - (x < 0); }, d_sign,
        [](std::uint64_t x) -> std::uint64_t { return x > 0; });
  };
  return vectorized(routine, false, Value(), {args[0]});
}

const eval::ElementKernel k_square_loop{loop<d_square>, true};
const Signature k_square("func_square", {"value"});
Value func_square(const Arguments& args) {
  auto routine = [](std::span<const Value> a) {
    return map_keep(
        a[0], "square", BoolAs::Int, [](std::int64_t x) { return value::checked_mul(x, x); }, d_square,
        [](std::uint64_t x) { return value::checked_mul_u64(x, x); });
  };
  return vectorized(routine, false, Value(), {args[0]});
}

const Signature k_power("func_power", {"value", "exponent"});
Value func_power(const Arguments& args) {
  Value e = cast_int(args[1]);
  if (e.is_none()) return Value();
  std::int64_t exponent = e.is_big_int() ? (e.as_big_int().sign() < 0 ? std::numeric_limits<std::int64_t>::min()
                                                                       : std::numeric_limits<std::int64_t>::max())
                                         : e.as_int64();
  auto routine = [exponent](std::span<const Value> a) {
    Numeric n = numeric_of(a[0], "power");
    // numpy refuses per element: an empty integer array raises nothing.
    if (n.dtype() != DType::Float64 && exponent < 0 && n.size() > 0)
      throw Error(ErrorKind::Value, "Integers to negative integer powers are not allowed.");
    return map_keep(
        a[0], "power", BoolAs::Int, [exponent](std::int64_t x) { return value::checked_pow(x, exponent); },
        [exponent](double x) { return std::pow(x, static_cast<double>(exponent)); },
        [exponent](std::uint64_t x) { return value::checked_pow_u64(x, static_cast<std::uint64_t>(exponent)); });
  };
  return vectorized(routine, false, Value(), {args[0], e});
}

}  // namespace expr::functions::math
