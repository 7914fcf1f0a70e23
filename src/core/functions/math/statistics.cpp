#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "eval/chain.hpp"
#include "functions/host_sequence.hpp"
#include "functions/math/finance.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/maps.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"

namespace expr::functions::math {

using value::Kind;
using value::Shape;

namespace {

// ---- extrema ----------------------------------------------------------------------

template <bool Max>
Value nan_extreme(std::span<const Value> args) {
  Numeric n = numeric_of(args[0], Max ? "fmax" : "fmin");
  if (n.size() == 0)
    throw Error(ErrorKind::Value, std::string("zero-size array to reduction operation ") + (Max ? "fmax" : "fmin") +
                                      " which has no identity");
  // numeric_of gives a contiguous vector.
  const Array& a = n.array;
  const HostUnlocked unlocked(n.size());
  switch (a.dtype()) {
    case DType::Float64: {
      const double* x = a.data<double>() + a.offset();
      return Value::np_float64(Max ? value::float_fmax(x, n.size()) : value::float_fmin(x, n.size()));
    }
    case DType::Int64: {
      const std::int64_t* x = a.data<std::int64_t>() + a.offset();
      return Value::np_int64(Max ? value::int_max(x, n.size()) : value::int_min(x, n.size()));
    }
    default: {
      const std::uint8_t* x = a.data<std::uint8_t>() + a.offset();
      const std::uint8_t* end = x + n.size();
      return Value::np_bool(Max ? std::any_of(x, end, [](std::uint8_t b) { return b != 0; })
                                : std::all_of(x, end, [](std::uint8_t b) { return b != 0; }));
    }
  }
}

template <bool Max>
Value extreme(const Arguments& args) {
  Value d = Value::real(host_float(args[1]));
  if (host_len(args[0]) == 0) return d;
  return vectorized(nan_extreme<Max>, false, d, {args[0]});
}

double magnitude(const Value& v) {
  if (v.is(Kind::NpFloat64) || v.is(Kind::Float)) return std::fabs(v.as_double());
  if (v.is(Kind::NpBool) || v.is(Kind::Bool)) return v.as_bool() ? 1 : 0;
  return std::fabs(static_cast<double>(v.as_int64()));
}

// ---- order statistics ---------------------------------------------------------------

// The converted values as numpy's partition leaves the elements it reads:
// element(k) is the k-th smallest. Each request partitions only the stretch
// between the positions already fixed, so a median costs linear time.
class Sorted {
 public:
  bool integral = false;
  bool nan_free = false;  // floats only: compared with plain <
  std::int64_t size() const {
    return integral ? static_cast<std::int64_t>(ints_.size()) : static_cast<std::int64_t>(floats_.size());
  }
  Value element(std::int64_t k) const {
    k = fix(k);
    return integral ? Value::np_int64(ints_[static_cast<std::size_t>(k)]) : Value::np_float64(floats_[static_cast<std::size_t>(k)]);
  }
  double as_double(std::int64_t k) const {
    k = fix(k);
    return integral ? static_cast<double>(ints_[static_cast<std::size_t>(k)]) : floats_[static_cast<std::size_t>(k)];
  }
  std::int64_t int_at(std::int64_t k) const { return ints_[static_cast<std::size_t>(fix(k))]; }

  std::vector<std::int64_t>& ints() { return ints_; }
  std::vector<double>& floats() { return floats_; }

 private:
  std::int64_t fix(std::int64_t k) const {
    if (k < 0) k += size();
    if (std::find(fixed_.begin(), fixed_.end(), k) != fixed_.end()) return k;
    std::int64_t lo = 0, hi = size();  // the unfixed stretch around k
    for (std::int64_t f : fixed_) {
      if (f < k) lo = std::max(lo, f + 1);
      if (f > k) hi = std::min(hi, f);
    }
    const HostUnlocked unlocked(hi - lo);
    if (integral) {
      select(ints_, lo, k, hi, std::less<>());
    } else if (nan_free) {
      select(floats_, lo, k, hi, std::less<>());  // the same order, without the NaN test per comparison
    } else {
      select(floats_, lo, k, hi, [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    }
    fixed_.push_back(k);
    return k;
  }

  template <class T, class Order>
  static void select(std::vector<T>& v, std::int64_t lo, std::int64_t k, std::int64_t hi, Order order) {
    if (lo == k && k > 0 && hi - lo > 1) {
      // Right after a fixed position (the upper neighbour of an interpolation):
      // the smallest of the rest, found in one pass.
      std::iter_swap(v.begin() + k, std::min_element(v.begin() + lo, v.begin() + hi, order));
    } else {
      floyd_rivest(v.data(), lo, hi - 1, k, order);
    }
  }

  // Floyd and Rivest's selection: v[k] becomes the element of rank k within
  // [left, right], nothing after it smaller and nothing before it larger.
  // A sample's own selection brackets k first, so that the partitions that
  // follow touch little more than the elements once: about half the
  // comparisons of introselect (std::nth_element) on large arrays. Rounds
  // that shrink the range too slowly (data made to defeat the sampling) hand
  // the rest to std::nth_element, whose worst case is n log n.
  template <class T, class Order>
  static void floyd_rivest(T* v, std::int64_t left, std::int64_t right, std::int64_t k, Order order) {
    for (int rounds = 0; right > left; ++rounds) {
      if (rounds > 64) {
        std::nth_element(v + left, v + k, v + right + 1, order);
        return;
      }
      if (right - left > 600) {
        const double n = static_cast<double>(right - left + 1);
        const double i = static_cast<double>(k - left + 1);
        const double z = std::log(n);
        const double s = 0.5 * std::exp(2.0 * z / 3.0);
        const double sd = 0.5 * std::sqrt(z * s * (n - s) / n) * (i < n / 2 ? -1.0 : 1.0);
        const auto sample_left = std::max(left, static_cast<std::int64_t>(static_cast<double>(k) - i * s / n + sd));
        const auto sample_right =
            std::min(right, static_cast<std::int64_t>(static_cast<double>(k) + (n - i) * s / n + sd));
        floyd_rivest(v, sample_left, sample_right, k, order);
      }
      // Hoare's partition around v[k], kept at the ends as the sentinels.
      const T t = v[k];
      std::int64_t i = left, j = right;
      std::swap(v[left], v[k]);
      if (order(t, v[right])) std::swap(v[right], v[left]);
      while (i < j) {
        std::swap(v[i], v[j]);
        ++i;
        --j;
        while (order(v[i], t)) ++i;
        while (order(t, v[j])) --j;
      }
      if (!order(v[left], t) && !order(t, v[left])) {
        std::swap(v[left], v[j]);
      } else {
        ++j;
        std::swap(v[j], v[right]);
      }
      if (j <= k) left = j + 1;
      if (k <= j) right = j - 1;
    }
  }

  mutable std::vector<std::int64_t> ints_;
  mutable std::vector<double> floats_;
  mutable std::vector<std::int64_t> fixed_;
};

Sorted sorted_of(const Value& converted) {
  Numeric n = numeric_of(converted, "partition");
  Sorted s;
  s.integral = n.dtype() != DType::Float64;
  if (s.integral) {
    if (n.dtype() == DType::Int64 && n.array.is_contiguous()) {
      const std::int64_t* in = n.array.data<std::int64_t>() + n.array.offset();
      s.ints().assign(in, in + n.size());
    } else {
      for (std::int64_t k = 0, size = n.size(); k < size; ++k) s.ints().push_back(static_cast<std::int64_t>(element_double(n.array, k)));
    }
  } else {
    s.floats() = as_doubles(n.array);
    bool nan = false;
    for (double x : s.floats()) nan |= std::isnan(x);  // no early exit: the scan vectorises
    s.nan_free = !nan;
  }
  return s;
}

// numpy's _lerp of two neighbours, with its switch to the upper side at 0.5.
double lerp(const Sorted& s, std::int64_t prev, std::int64_t next, double t) {
  double a = s.as_double(prev), b = s.as_double(next);
  double diff;
  if (s.integral) {
    std::int64_t ia = s.int_at(prev);
    std::int64_t ib = s.int_at(next);
    diff = static_cast<double>(value::checked_sub(ib, ia));
  } else {
    diff = b - a;
  }
  return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

// numpy 2's methods: where the point falls among the sorted values (the
// virtual index) and how far towards the next value to go (gamma).
struct Method {
  const char* name;
  enum class Index { Linear, Lower, Higher, Nearest, Midpoint, InvertedCdf, ClosestObservation, Continuous, Averaged } index;
  double alpha = 0, beta = 0;  // Hyndman and Fan's plotting positions
};

constexpr Method kMethods[] = {
    {"inverted_cdf", Method::Index::InvertedCdf},
    {"averaged_inverted_cdf", Method::Index::Averaged},
    {"closest_observation", Method::Index::ClosestObservation},
    {"interpolated_inverted_cdf", Method::Index::Continuous, 0, 1},
    {"hazen", Method::Index::Continuous, 0.5, 0.5},
    {"weibull", Method::Index::Continuous, 0, 0},
    {"linear", Method::Index::Linear},
    {"median_unbiased", Method::Index::Continuous, 1 / 3.0, 1 / 3.0},
    {"normal_unbiased", Method::Index::Continuous, 3 / 8.0, 3 / 8.0},
    {"lower", Method::Index::Lower},
    {"higher", Method::Index::Higher},
    {"midpoint", Method::Index::Midpoint},
    {"nearest", Method::Index::Nearest},
};

// The discrete methods' index: the neighbour below where `take_previous`
// holds at the exact point, the one above otherwise, never below 0.
std::int64_t discrete_index(double index, bool take_previous) {
  double previous = std::floor(index);
  double chosen = take_previous ? previous : previous + 1;
  return chosen < 0 ? 0 : static_cast<std::int64_t>(chosen);
}

Value interpolate(const Sorted& s, double q, const Method& method) {
  using I = Method::Index;
  const std::int64_t n = s.size();
  const double count = static_cast<double>(n);
  const double position = static_cast<double>(n - 1) * q;
  double virtual_index = position;
  switch (method.index) {
    case I::Lower: return s.element(static_cast<std::int64_t>(std::floor(position)));
    case I::Higher: return s.element(static_cast<std::int64_t>(std::ceil(position)));
    case I::Nearest: return s.element(static_cast<std::int64_t>(std::nearbyint(position)));
    case I::InvertedCdf: {
      double index = count * q - 1;
      return s.element(discrete_index(index, index - std::floor(index) == 0));
    }
    case I::ClosestObservation: {
      // The even order statistic at an exact point: an odd index counted from 0.
      double index = count * q - 1 - 0.5;
      double previous = std::floor(index);
      bool odd = previous - 2 * std::floor(previous / 2) == 1;
      return s.element(discrete_index(index, index - previous == 0 && odd));
    }
    case I::Midpoint: virtual_index = 0.5 * (std::floor(position) + std::ceil(position)); break;
    case I::Averaged: virtual_index = count * q - 1; break;
    case I::Continuous:
      virtual_index = count * q + (method.alpha + q * (1 - method.alpha - method.beta)) - 1;
      break;
    case I::Linear: break;
  }
  double previous = std::floor(virtual_index);
  double next = previous + 1;
  if (virtual_index >= static_cast<double>(n - 1)) previous = next = -1;
  if (virtual_index < 0) previous = next = 0;
  double gamma = virtual_index - previous;
  if (method.index == I::Midpoint) gamma = std::fmod(virtual_index, 1.0) == 0 ? 0.0 : 0.5;
  if (method.index == I::Averaged) gamma = gamma == 0 ? 0.5 : 1.0;
  return Value::np_float64(lerp(s, static_cast<std::int64_t>(previous), static_cast<std::int64_t>(next), gamma));
}

const Method& method_of(const std::string& name) {
  for (const Method& m : kMethods)
    if (name == m.name) return m;
  std::string names;
  for (const Method& m : kMethods) names += std::string(names.empty() ? "" : ", ") + "'" + m.name + "'";
  throw Error(ErrorKind::Value, text_to_utf8(value::text_repr(utf8_to_text(name))) +
                                    " is not a valid method. Use one of: dict_keys([" + names + "])");
}

Value order_statistic(const Arguments& args, bool percent) {
  if (host_len(args[0]) == 0) return Value::real(0.0);
  Value converted = readable_float_value(args[0], Value::real(0.0));
  double q = host_float(args[1]);
  std::string method = text_to_utf8(value::str(args[2]));
  if (percent) q = q / 100;
  if (!(q >= 0.0 && q <= 1.0))
    throw Error(ErrorKind::Value,
                percent ? "Percentiles must be in the range [0, 100]" : "Quantiles must be in the range [0, 1]");
  return interpolate(sorted_of(converted), q, method_of(method));
}

// ---- averages ---------------------------------------------------------------------

double mean_of(const Numeric& n) { return float_sum(n.array) / static_cast<double>(n.size()); }

double var_of(const Numeric& n, double m) {
  const Doubles in(n.array);
  std::vector<double> x(static_cast<std::size_t>(in.size()));
  for (std::int64_t k = 0, size = in.size(); k < size; ++k) {
    const double d = in.data()[k] - m;
    x[static_cast<std::size_t>(k)] = d * d;
  }
  return pairwise_sum(x.data(), static_cast<std::int64_t>(x.size())) / static_cast<double>(n.size());
}

template <int Kind_>
Value moment(const Arguments& args) {
  if (host_len(args[0]) == 0) return Value::real(0.0);
  if (args[0].is_array() && args[0].as_array().dtype() == DType::Float64) {
    // A finite total means every element is finite, so nothing would have
    // been replaced: the elements are read where they lie.
    Numeric n = numeric_of(args[0], "add");
    const double m = mean_of(n);
    if (std::isfinite(m)) {
      if (Kind_ == 0) return Value::np_float64(m);
      const double v = var_of(n, m);
      return Value::np_float64(Kind_ == 1 ? std::sqrt(v) : v);
    }
  }
  Numeric n = numeric_of(cast_float_value(args[0], Value::integer(0)), "add");
  const double m = mean_of(n);
  if (Kind_ == 0) return Value::np_float64(m);
  const double v = var_of(n, m);
  return Value::np_float64(Kind_ == 1 ? std::sqrt(v) : v);
}

}  // namespace

const Signature k_max("func_max", {"value", {"default", Value::real(0.0)}});
Value func_max(const Arguments& args) { return extreme<true>(args); }

const Signature k_min("func_min", {"value", {"default", Value::real(0.0)}});
Value func_min(const Arguments& args) { return extreme<false>(args); }

const Signature k_absmax("func_absmax", {"value", {"default", Value::real(0.0)}});
Value func_absmax(const Arguments& args) {
  Value d = Value::real(host_float(args[1]));
  if (host_len(args[0]) == 0) return d;
  Value cleaned = cast_float_value(args[0], Value::real(kNaN));
  std::vector<Value> one = {cleaned};
  Value low = nan_extreme<false>(one);
  Value high = nan_extreme<true>(one);
  Value picked = magnitude(low) > magnitude(high) ? low : high;
  return cast_float_value(picked, d);
}

const Signature k_percentile("func_percentile", {"value", "percentile", {"interpolation", Value::str(U"linear")}});
Value func_percentile(const Arguments& args) { return order_statistic(args, true); }

const Signature k_quantile("func_quantile", {"value", "quantile", {"interpolation", Value::str(U"linear")}});
Value func_quantile(const Arguments& args) { return order_statistic(args, false); }

const Signature k_median("func_median", {"value"});
Value func_median(const Arguments& args) {
  if (host_len(args[0]) == 0) return Value::real(0.0);
  Sorted s = sorted_of(readable_float_value(args[0], Value::real(0.0)));
  std::int64_t n = s.size();
  if (n % 2 == 1) return Value::np_float64(s.as_double(n / 2));
  return Value::np_float64((0.0 + s.as_double(n / 2 - 1) + s.as_double(n / 2)) / 2.0);
}

const Signature k_average("func_average", {"value", {"weights", Value()}});
Value func_average(const Arguments& args) {
  if (host_len(args[0]) == 0) return Value::real(0.0);
  Value values = cast_float_value(args[0], Value::integer(0));
  Numeric n = numeric_of(values, "add");
  if (args[1].is_none()) return Value::np_float64(mean_of(n));
  if (host_len(values) != host_len(args[1]))
    throw Error(ErrorKind::Value, "Value and weights must have the same length.");
  Numeric w = numeric_of(cast_float_value(args[1], Value::integer(0)), "add");
  double total = w.dtype() == DType::Float64 ? 0.0 + pairwise_sum(as_doubles(w.array).data(), w.size())
                                             : static_cast<double>(checked_sum(w.array));
  if (float_equals(total, 0.0)) return Value::np_float64(mean_of(n));
  double scale = float_sum(w.array);
  std::vector<double> products = as_doubles(n.array);
  for (std::int64_t k = 0; k < n.size(); ++k) products[static_cast<std::size_t>(k)] *= element_double(w.array, k);
  return Value::np_float64((0.0 + pairwise_sum(products.data(), n.size())) / scale);
}

const Signature k_mean("func_mean", {"value"});
Value func_mean(const Arguments& args) { return moment<0>(args); }

namespace {

// moment() over a chain's result: a finite mean means nothing to replace.
template <int Kind_>
std::optional<Value> deferred_moment(const eval::Deferred& values) {
  const auto n = static_cast<double>(values.size());
  const double m = (0.0 + values.pairwise_sum()) / n;
  if (!std::isfinite(m)) return std::nullopt;
  if (Kind_ == 0) return Value::np_float64(m);
  const double v = values.squared_deviations(m) / n;
  return Value::np_float64(Kind_ == 1 ? std::sqrt(v) : v);
}

}  // namespace

std::optional<Value> deferred_mean(const eval::Deferred& values) { return deferred_moment<0>(values); }
std::optional<Value> deferred_std(const eval::Deferred& values) { return deferred_moment<1>(values); }
std::optional<Value> deferred_var(const eval::Deferred& values) { return deferred_moment<2>(values); }

const Signature k_std("func_std", {"value"});
Value func_std(const Arguments& args) { return moment<1>(args); }

const Signature k_var("func_var", {"value"});
Value func_var(const Arguments& args) { return moment<2>(args); }

}  // namespace expr::functions::math
