#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <string>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "value/built.hpp"
#include "functions/math/finance.hpp"
#include "functions/host_sequence.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/maps.hpp"
#include "value/checked.hpp"
#include "value/reduce.hpp"
#include "value/format.hpp"
#include "value/promote.hpp"

namespace expr::functions::math {

using value::Shape;

namespace {

// numpy.correlate of two one-dimensional numeric arrays: the shorter slides
// along the longer; when the second is the longer the lags are reversed.
Value correlate_arrays(const Numeric& x, const Numeric& y, const std::string& mode) {
  if (x.size() == 0) throw Error(ErrorKind::Value, "first array argument cannot be empty");
  if (y.size() == 0) throw Error(ErrorKind::Value, "second array argument cannot be empty");
  bool swapped = x.size() < y.size();
  const Numeric& a = swapped ? y : x;
  const Numeric& v = swapped ? x : y;
  std::int64_t n1 = a.size(), n2 = v.size();
  std::int64_t left = mode == "valid" ? 0 : mode == "same" ? n2 / 2 : n2 - 1;
  std::int64_t length = mode == "valid" ? n1 - n2 + 1 : mode == "same" ? n1 : n1 + n2 - 1;
  const ElementType type = value::promote_types(a.array.type(), v.array.type());
  const bool unsigned_ = type.dtype == DType::UInt64;
  bool integral = type.dtype == DType::Int64 || type.dtype == DType::Bool;
  Array out = Array::empty(integral ? ElementType::int64() : type, Shape::vector(length));
  auto int_at = [](const Numeric& n, std::int64_t k) {
    return n.dtype() == DType::Int64 ? n.array.data<std::int64_t>()[n.array.position(k)]
                                     : static_cast<std::int64_t>(element_double(n.array, k));
  };
  for (std::int64_t k = 0; k < length; ++k) {
    std::int64_t start = k - left;
    std::int64_t target = swapped ? length - 1 - k : k;
    if (unsigned_) {
      std::uint64_t total = 0;
      for (std::int64_t j = 0; j < n2; ++j)
        if (start + j >= 0 && start + j < n1)
          total = value::checked_add_u64(
              total, value::checked_mul_u64(static_cast<std::uint64_t>(integer_element(a.array, start + j)),
                                            static_cast<std::uint64_t>(integer_element(v.array, j))));
      out.mutable_data<std::uint64_t>()[target] = total;
    } else if (integral) {
      std::int64_t total = 0;
      for (std::int64_t j = 0; j < n2; ++j)
        if (start + j >= 0 && start + j < n1)
          total = value::checked_add(total, value::checked_mul(int_at(a, start + j), int_at(v, j)));
      out.mutable_data<std::int64_t>()[target] = total;
    } else {
      double total = 0;
      for (std::int64_t j = 0; j < n2; ++j)
        if (start + j >= 0 && start + j < n1) total += element_double(a.array, start + j) * element_double(v.array, j);
      out.mutable_data<double>()[target] = total;
    }
  }
  return Value::array(std::move(out));
}

// The means of every run of `w` consecutive numbers of x (1 <= w <= n):
// out[j] = (x[j] + ... + x[j + w - 1]) / divisor, for j < n - w + 1. numpy
// sums each as a dot product with w ones; here each is a sum of its own
// too, as a tree: runs of 2, 4, 8 ... numbers are built level by level, and
// a window is the sum of the runs its length is made of (200 = 8 + 64 +
// 128). Each window is thus summed on its own, with the error of a pairwise
// sum, in n log w steps whatever the window. Outputs are made a block at a
// time, from a slice of x that stays in cache.
//
// numpy's dot starts each sum from +0.0, so a window of negative zeros gives
// +0.0: the last step adds +0.0, which changes no other number.
void block_sums(const double* x, std::int64_t b, std::int64_t w, double divisor, double* first, double* second,
                double* out) {
  // Runs of `span` numbers starting at i, for i < length.
  const double* level = x;
  std::int64_t length = b + w - 1;
  std::int64_t offset = 0;
  bool started = false;
  for (std::int64_t span = 1;; span *= 2) {
    const bool last = 2 * span > w;
    if ((w & span) != 0) {
      double* __restrict o = out;
      const double* __restrict in = level + offset;
      if (started && last) {
        for (std::int64_t j = 0; j < b; ++j) o[j] = (o[j] + in[j]) / divisor + 0.0;
      } else if (started) {
        for (std::int64_t j = 0; j < b; ++j) o[j] += in[j];
      } else if (last) {
        for (std::int64_t j = 0; j < b; ++j) o[j] = in[j] / divisor + 0.0;
      } else {
        for (std::int64_t j = 0; j < b; ++j) o[j] = in[j];
      }
      started = true;
      offset += span;
    }
    if (last) break;
    length -= span;
    double* __restrict next = level == first ? second : first;
    const double* __restrict low = level;
    const double* __restrict high = level + span;
    for (std::int64_t i = 0; i < length; ++i) next[i] = low[i] + high[i];
    level = next;
  }
}

// The numbers are read a block at a time into a copy, each one that is not
// finite read as 0 (the numeric reading, with its default): each element of
// x is read once, the w - 1 a block shares with the next carried over in
// the copy, so a caller's column that another thread writes meanwhile gives
// the means of numbers some state of it held, and nothing of its size is
// copied. The numbers are then finite, so every mean is finite and lies
// between the window's least and greatest number; only a sum can overflow
// (numpy's does, and gives inf). A block with a window that overflowed is
// summed again over its numbers scaled by 2^-k, 2^k >= 2w, which keeps every
// partial sum finite; those windows take the scaled mean, scaled back.
void window_means(const double* x, std::int64_t n, std::int64_t w, double divisor, double* out) {
  const std::int64_t m = n - w + 1;
  const std::int64_t block = std::min<std::int64_t>(m, std::max<std::int64_t>(4096, 4 * w));
  const std::int64_t span = block + w - 1;
  std::vector<double> buffers(static_cast<std::size_t>(3 * span));
  double* const input = buffers.data();
  double* const first = input + span;
  double* const second = first + span;
  auto read = [x](std::int64_t from, std::int64_t count, double* to) {
    value::read_held(count, [x, from](std::int64_t k) { return x + from + k; }, value::NonFiniteAsZero{}, to);
  };
  std::vector<double> scaled, rescued;
  const int k = std::bit_width(static_cast<std::uint64_t>(w));
  const double down = std::ldexp(1.0, -k), up = std::ldexp(1.0, k);
  constexpr double kMax = std::numeric_limits<double>::max();
  for (std::int64_t j0 = 0, last = 0; j0 < m; j0 += last) {
    const std::int64_t b = std::min(block, m - j0);
    if (j0 == 0) {
      read(0, b + w - 1, input);
    } else {
      std::copy(input + last, input + last + w - 1, input);
      read(j0 + w - 1, b, input + w - 1);
    }
    last = b;
    double* const o = out + j0;
    block_sums(input, b, w, divisor, first, second, o);
    bool overflowed = false;
    for (std::int64_t j = 0; j < b; ++j) overflowed |= !std::isfinite(o[j]);
    if (!overflowed) continue;
    scaled.resize(static_cast<std::size_t>(b + w - 1));
    rescued.resize(static_cast<std::size_t>(b));
    for (std::int64_t i = 0; i < b + w - 1; ++i) scaled[i] = input[i] * down;
    block_sums(scaled.data(), b, w, divisor, first, second, rescued.data());
    for (std::int64_t j = 0; j < b; ++j)
      if (!std::isfinite(o[j])) o[j] = std::clamp(rescued[j] * up, -kMax, kMax);
  }
}

std::string mode_text(const Value& mode) {
  std::string m = text_to_utf8(value::str(mode));
  if (m != "valid" && m != "same" && m != "full")
    throw Error(ErrorKind::Value, "mode must be one of 'valid', 'same', or 'full' (got " +
                                      text_to_utf8(value::text_repr(utf8_to_text(m))) + ")");
  return m;
}

Value risk(const Arguments& args, Value (*helper)(const Value&, const Value&)) {
  Value confidence = Value::str(value::str(args[1]));
  auto routine = [helper](std::span<const Value> a) { return helper(a[0], a[1]); };
  return vectorized(routine, false, Value(), {args[0], confidence});
}

}  // namespace

const Signature k_correlate("func_correlate", {"arr_x", "arr_y", {"mode", Value::str(U"valid")}});
Value func_correlate(const Arguments& args) {
  Numeric x = numeric_of(cast_float_value(args[0], Value::real(0.0)), "correlate");
  Numeric y = numeric_of(cast_float_value(args[1], Value::real(0.0)), "correlate");
  return correlate_arrays(x, y, mode_text(args[2]));
}

const Signature k_ma("func_ma", {"arr", "window"});
Value func_ma(const Arguments& args) {
  // A float64 series goes as it is: window_means reads it once, as the
  // numeric reading would have it.
  const Value& arr = args[0];
  const bool series = arr.is_array() && arr.as_array().dtype() == DType::Float64 && arr.as_array().ndim() == 1;
  Numeric x = numeric_of(series ? arr : readable_float_value(arr, Value::real(0.0)), "convolve");
  std::int64_t window = host_int(args[1], Beyond::Saturate);
  if (window < 0) throw Error(ErrorKind::Value, "negative dimensions are not allowed");
  // A window of float64 weights, as numpy.convolve builds it.
  value::check_built(window, sizeof(double));
  // numpy.convolve refuses an empty series, then empty weights.
  const std::int64_t n = x.size();
  if (n == 0) throw Error(ErrorKind::Value, "a cannot be empty");
  if (window == 0) throw Error(ErrorKind::Value, "v cannot be empty");
  // A window longer than the series slides the ones over it: every sum is
  // the sum of the whole series.
  const std::int64_t outputs = std::abs(n - window) + 1;
  const Doubles values(x.array);
  Array out = Array::unset(ElementType::float64(), Shape::vector(outputs));
  double* o = out.mutable_data<double>();
  const HostUnlocked unlocked(std::max(n, outputs));
  window_means(values.data(), n, std::min(n, window), static_cast<double>(window), o);
  if (n < window) std::fill(o + 1, o + outputs, o[0]);
  return Value::array(std::move(out));
}

const Signature k_return("func_return", {"arr", "window"});
Value func_return(const Arguments& args) {
  if (host_len(args[0]) == 0) return Value::array(Array());
  Numeric x = numeric_of(cast_float_value(args[0], Value::real(0.0)), "subtract");
  std::int64_t window = host_int(args[1], Beyond::Saturate);
  std::int64_t n = x.size();
  Array out = Array::empty(ElementType::float64(), Shape::vector(n));
  for (std::int64_t i = 0; i < n; ++i) {
    // The shifted series is NaN where the shift left a place empty (written
    // so that no window, however far, overflows).
    double shifted = (window >= 0 ? i >= window : i < n + window) ? element_double(x.array, i - window) : kNaN;
    double r = element_double(x.array, i) - shifted;
    out.mutable_data<double>()[i] = std::isfinite(r) ? r : 0.0;
  }
  return Value::array(std::move(out));
}

const Signature k_annualize("func_annualize", {"value", {"horizon", Value::real(5.0)}, {"year_base", Value::real(252.0)}});
Value func_annualize(const Arguments& args) {
  double horizon = host_float(args[1]);
  double year_base = host_float(args[2]);
  auto routine = [horizon, year_base](std::span<const Value> a) { return annualize(a[0], horizon, year_base); };
  return vectorized(routine, false, Value(), {args[0]});
}

const Signature k_vol_to_var("func_vol_to_var", {"value", {"confidence", Value::str(U"0.95")}});
Value func_vol_to_var(const Arguments& args) { return risk(args, vol_to_var); }

const Signature k_vol_to_cvar("func_vol_to_cvar", {"value", {"confidence", Value::str(U"0.95")}});
Value func_vol_to_cvar(const Arguments& args) { return risk(args, vol_to_cvar); }

const Signature k_var_to_vol("func_var_to_vol", {"value", {"confidence", Value::str(U"0.95")}});
Value func_var_to_vol(const Arguments& args) { return risk(args, var_to_vol); }

const Signature k_scale("func_scale", {"value", {"lower_limit", Value::real(-1.0)}, {"upper_limit", Value::real(1.0)}});
Value func_scale(const Arguments& args) {
  Value read = cast_float_value(args[0], Value::real(0.0));
  Numeric n = numeric_of(read, "astype");
  Array floats = n.array.astype(ElementType::float64());
  Value values = n.scalar ? floats.item(0) : Value::array(floats);
  double lower = host_float(args[1]);
  double upper = host_float(args[2]);
  auto routine = [lower, upper](std::span<const Value> a) { return scale(a[0], lower, upper); };
  return vectorized(routine, false, Value(), {values});
}

}  // namespace expr::functions::math
