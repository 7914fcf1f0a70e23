#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "eval/chain.hpp"
#include "functions/host_sequence.hpp"
#include "functions/math/finance.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/maps.hpp"
#include "value/bigint.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"
#include "value/partition.hpp"

namespace expr::functions::math {

using value::Kind;
using value::Shape;

namespace {

// numeric_of gives numbers only (bool, int64, uint64, float64).
[[noreturn]] void not_numbers() { throw std::logic_error("numbers read as texts or objects"); }

// ---- extrema ----------------------------------------------------------------------

// The extreme of a caller's narrow numbers in any layout, read where they
// lie, a run at a time: as their widening's (NaN skipped, the first of
// zeros of both signs met); nothing for any other value.
template <bool Max>
std::optional<Value> stored_extreme(const Value& v) {
  if (!v.is_array() || v.as_array().ndim() == 0 || v.as_array().size() == 0) return std::nullopt;
  const Array& a = v.as_array();
  const value::Buffer::Stored stored = a.buffer()->stored();
  if (stored.type == value::Narrow::None) return std::nullopt;
  const HostUnlocked unlocked(a.size());
  return value::with_stored_type(stored.type, [&]<class T>(std::type_identity<T>) {
    bool first = true;
    T best{};
    element_runs(a, static_cast<const T*>(stored.data), [&](const T* x, std::int64_t n) {
      const T b = Max ? value::stored_max(x, n) : value::stored_min(x, n);
      const bool skip = std::is_floating_point_v<T> && std::isnan(static_cast<double>(b));
      if (first || (!skip && (std::isnan(static_cast<double>(best)) || (Max ? b > best : b < best)))) best = b;
      first = false;
    });
    if constexpr (std::is_floating_point_v<T>) return Value::np_float64(static_cast<double>(best));
    else return Value::np_int64(static_cast<std::int64_t>(best));
  });
}

template <bool Max>
Value nan_extreme(std::span<const Value> args) {
  if (std::optional<Value> stored = stored_extreme<Max>(args[0])) return *std::move(stored);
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
    case DType::UInt64: {
      const std::uint64_t* x = a.data<std::uint64_t>() + a.offset();
      return Value::np_uint64(Max ? *std::max_element(x, x + n.size()) : *std::min_element(x, x + n.size()));
    }
    case DType::Str:
    case DType::Object: break;
    case DType::Bool: {
      const std::uint8_t* x = a.data<std::uint8_t>() + a.offset();
      const std::uint8_t* end = x + n.size();
      return Value::np_bool(Max ? std::any_of(x, end, [](std::uint8_t b) { return b != 0; })
                                : std::all_of(x, end, [](std::uint8_t b) { return b != 0; }));
    }
  }
  not_numbers();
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
  if (v.is(Kind::NpUInt64)) return static_cast<double>(v.as_uint64());
  return std::fabs(static_cast<double>(v.as_int64()));
}

// ---- order statistics ---------------------------------------------------------------

// a + (b - a) * t rounded once to a double (0 <= t <= 1, a <= b), exactly:
// with t = m * 2**-s (m a whole number), a * 2**s + (b - a) * m is an
// integer rounded once by the conversion. A scale past 2**900 keeps what is
// below it as one sticky bit, far under the rounding place since |a| >= 1
// there (a difference int64 cannot hold has a < 0).
double exact_lerp(std::int64_t a, std::int64_t b, double t) {
  using value::BigInt;
  if (t == 0) return *BigInt(a).to_double();
  int exponent = 0;
  const double m = std::ldexp(std::frexp(t, &exponent), 53);
  const int s = 53 - exponent;  // t <= 1: s >= 52
  const int kept = std::min(s, 900);
  auto power = [](int k) { return BigInt::from_double(std::ldexp(1.0, k)); };
  BigInt part = (BigInt(b) - BigInt(a)) * BigInt::from_double(m);
  BigInt scaled = BigInt(a) * power(kept);
  int scale = kept;
  if (s > kept) {
    const BigInt dropped = power(s - kept);
    const bool sticky = BigInt::floor_mod(part, dropped).sign() != 0;
    scaled = scaled + BigInt::floor_div(part, dropped);
    if (sticky) {
      scaled = scaled * BigInt(2) + BigInt(1);
      ++scale;
    }
  } else {
    scaled = scaled + part;
  }
  return std::ldexp(*scaled.to_double(), -scale);
}

// The converted values as numpy's partition leaves them: a copy of their own
// element type, bool included (numpy selects booleans as booleans and refuses
// to interpolate between them), a caller's narrow numbers in their own type.
class Ordered {
 public:
  // Numbers copied in the type they are stored in, standing for `dtype`
  // (a caller's narrow ones for int64 or float64).
  template <class T>
  Ordered(std::vector<T> stored, DType dtype, bool nan_free)
      : dtype_(dtype), values_(std::move(stored)), nan_free_(nan_free) {}
  explicit Ordered(const Value& converted) {
    Numeric n = numeric_of(converted, "partition");
    dtype_ = n.dtype();
    const Array& a = n.array;  // contiguous
    auto copy = [&](const auto* data) {
      using T = std::remove_cvref_t<decltype(*data)>;
      values_ = std::vector<T>(data + a.offset(), data + a.offset() + a.size());
    };
    switch (dtype_) {
      case DType::Float64: values_ = as_doubles(a); break;
      case DType::Int64: copy(a.data<std::int64_t>()); break;
      case DType::UInt64: copy(a.data<std::uint64_t>()); break;
      case DType::Str:
      case DType::Object: not_numbers();
      case DType::Bool: {
        const std::uint8_t* x = a.data<std::uint8_t>() + a.offset();
        std::vector<std::uint8_t> truths(static_cast<std::size_t>(a.size()));
        std::transform(x, x + a.size(), truths.begin(), value::truth_of);
        values_ = std::move(truths);
        break;
      }
    }
  }
  DType dtype() const { return dtype_; }
  std::int64_t size() const {
    return std::visit([](const auto& v) { return static_cast<std::int64_t>(v.size()); }, values_);
  }
  // numpy.partition at these positions (ascending, negatives counted from the end).
  void partition(std::vector<std::int64_t> kth) {
    for (std::int64_t& k : kth)
      if (k < 0) k += size();
    std::sort(kth.begin(), kth.end());
    const HostUnlocked unlocked(size());
    std::visit(
        [&]<class T>(std::vector<T>& v) {
          if constexpr (std::is_floating_point_v<T>) {
            if (nan_free_) return value::partition_nan_free(std::span<T>(v), kth);
          }
          value::partition(std::span<T>(v), kth);
        },
        values_);
  }
  // numpy's median of the integers or floats (reorders them).
  double median() {
    const HostUnlocked unlocked(size());
    return std::visit(
        [&]<class T>(std::vector<T>& v) {
          if constexpr (std::is_floating_point_v<T>) return value::float_median(std::span<T>(v), nan_free_);
          else return value::int_median(std::span<T>(v));
        },
        values_);
  }
  Value element(std::int64_t k) const {
    switch (dtype_) {
      case DType::Float64: return Value::np_float64(as_double(k));
      case DType::Int64: return Value::np_int64(static_cast<std::int64_t>(integer(k)));
      case DType::UInt64: return Value::np_uint64(static_cast<std::uint64_t>(integer(k)));
      case DType::Str:
      case DType::Object: break;
      case DType::Bool: return Value::np_bool(integer(k) != 0);
    }
    not_numbers();
  }
  double as_double(std::int64_t k) const {
    const auto i = static_cast<std::size_t>(k < 0 ? k + size() : k);
    return std::visit([i](const auto& v) { return static_cast<double>(v[i]); }, values_);
  }

  // numpy's _lerp of the elements at prev and next (after the partition),
  // with its switch to the upper side at 0.5; int64 differences that numpy
  // would wrap raise instead.
  double lerp(std::int64_t prev, std::int64_t next, double t) const {
    if (dtype_ == DType::Bool)
      throw Error(ErrorKind::Type,
                  "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` "
                  "operator, or the logical_xor function instead.");
    const double a = as_double(prev), b = as_double(next);
    double diff = b - a;
    if (dtype_ == DType::Int64) {
      const std::int64_t low = element(prev).as_int64(), high = element(next).as_int64();
      std::int64_t d = 0;
      // numpy's difference would wrap: the exact point, rounded once.
      if (__builtin_sub_overflow(high, low, &d)) return exact_lerp(low, high, t);
      diff = static_cast<double>(d);
    } else if (dtype_ == DType::UInt64) {
      diff = static_cast<double>(value::checked_sub_u64(element(next).as_uint64(), element(prev).as_uint64()));
    }
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
  }

 private:
  // Element k of integers (bools as 0 and 1).
  value::Int128 integer(std::int64_t k) const {
    const auto i = static_cast<std::size_t>(k < 0 ? k + size() : k);
    return std::visit(
        [i]<class T>(const std::vector<T>& v) -> value::Int128 {
          if constexpr (std::is_floating_point_v<T>) return not_numbers(), 0;
          else return v[i];
        },
        values_);
  }

  DType dtype_ = DType::Float64;
  // bool and uint8 share std::uint8_t: dtype_ tells them apart.
  std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<std::uint8_t>,
               std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
               std::vector<std::uint16_t>, std::vector<std::uint32_t>, std::vector<float>>
      values_;
  bool nan_free_ = false;
};

// A one-dimensional column of int64, uint64 or float64 copied in one pass
// in the type it is stored in (a caller's narrow numbers in their own, as
// numpy's selection copies them), each float the numeric cast replaces
// (NaN, infinities) as its default 0, so that its selection need not look
// for NaN. Nothing for any other value.
std::optional<Ordered> ordered_column(const Value& v) {
  if (!v.is_array() || v.as_array().ndim() != 1) return std::nullopt;
  const Array& a = v.as_array();
  auto copied = [&a]<class T>(const T* data) {
    std::vector<T> x(static_cast<std::size_t>(a.size()));
    const HostUnlocked unlocked(a.size());
    if constexpr (std::is_floating_point_v<T>)
      gather(a, data, 0, a.size(), x.data(), value::NonFiniteAsZero{});
    else
      gather_each(a, data, 0, a.size(), x.data(), [](T y) { return y; });
    return Ordered(std::move(x), a.dtype(), true);
  };
  switch (a.dtype()) {
    case DType::Int64: return with_stored<std::int64_t>(a, copied);
    case DType::UInt64: return copied(a.data<std::uint64_t>());
    case DType::Float64: return with_stored<double>(a, copied);
    case DType::Bool:  // truths select as truths, from the numeric reading
    case DType::Str:
    case DType::Object: return std::nullopt;
  }
  throw std::logic_error("an array of no element type");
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

// A discrete method's pick: numpy partitions at it (and at the last position
// for float64, its NaN check) and takes the element there.
Value pick(Ordered& s, std::int64_t index) {
  if (s.dtype() == DType::Float64) s.partition({index, -1});
  else s.partition({index});
  return s.element(index);
}

Value interpolate(Ordered& s, double q, const Method& method) {
  using I = Method::Index;
  const std::int64_t n = s.size();
  const double count = static_cast<double>(n);
  const double position = static_cast<double>(n - 1) * q;
  double virtual_index = position;
  switch (method.index) {
    case I::Lower: return pick(s, static_cast<std::int64_t>(std::floor(position)));
    case I::Higher: return pick(s, static_cast<std::int64_t>(std::ceil(position)));
    case I::Nearest: return pick(s, static_cast<std::int64_t>(std::nearbyint(position)));
    case I::InvertedCdf: {
      double index = count * q - 1;
      return pick(s, discrete_index(index, index - std::floor(index) == 0));
    }
    case I::ClosestObservation: {
      // The even order statistic at an exact point: an odd index counted from 0.
      double index = count * q - 1 - 0.5;
      double previous = std::floor(index);
      bool odd = previous - 2 * std::floor(previous / 2) == 1;
      return pick(s, discrete_index(index, index - previous == 0 && odd));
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
  const auto prev_index = static_cast<std::int64_t>(previous), next_index = static_cast<std::int64_t>(next);
  // numpy.unique of 0, -1 and the two neighbours, as numpy builds the positions.
  std::vector<std::int64_t> kth = {0, -1, prev_index, next_index};
  std::sort(kth.begin(), kth.end());
  kth.erase(std::unique(kth.begin(), kth.end()), kth.end());
  s.partition(std::move(kth));
  return Value::np_float64(s.lerp(prev_index, next_index, gamma));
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
  // A column of numbers is copied once in its own type as the cast gives
  // it (each non-finite value 0), so its selection need not look for NaN;
  // any other value is read as numbers.
  std::optional<Ordered> column = ordered_column(args[0]);
  Value converted = column ? Value() : readable_float_value(args[0], Value::real(0.0));
  double q = host_float(args[1]);
  std::string method = text_to_utf8(value::str(args[2]));
  if (percent) q = q / 100;
  if (!(q >= 0.0 && q <= 1.0))
    throw Error(ErrorKind::Value,
                percent ? "Percentiles must be in the range [0, 100]" : "Quantiles must be in the range [0, 1]");
  Ordered s = column ? *std::move(column) : Ordered(converted);
  return interpolate(s, q, method_of(method));
}

// ---- averages ---------------------------------------------------------------------

// A one-dimensional column of numbers: read where it lies, each value the
// numeric cast would replace read as its default 0 on the way (numpy's
// statistics read the integers and truths as float64 element by element).
bool numbers_column(const Value& v) {
  if (!v.is_array() || v.as_array().ndim() != 1) return false;
  switch (v.as_array().dtype()) {
    case DType::Bool:
    case DType::Int64:
    case DType::UInt64:
    case DType::Float64: return true;
    case DType::Str:
    case DType::Object: return false;
  }
  throw std::logic_error("an array of no element type");
}

// The mean (Kind_ 0), std (1) or var (2) of numbers read as `gaps` says.
template <int Kind_>
Value moment_of(const Array& a, Gaps gaps) {
  const auto n = static_cast<double>(a.size());
  const double m = float_sum(a, gaps) / n;
  if (Kind_ == 0) return Value::np_float64(m);
  const double v = squared_deviations(a, m, gaps) / n;
  return Value::np_float64(Kind_ == 1 ? std::sqrt(v) : v);
}

template <int Kind_>
Value moment(const Arguments& args) {
  if (host_len(args[0]) == 0) return Value::real(0.0);
  const Value& x = args[0];
  if (numbers_column(x)) return moment_of<Kind_>(x.as_array(), Gaps::NonFiniteAsZero);
  return moment_of<Kind_>(numeric_of(cast_float_value(x, Value::integer(0)), "add").array, Gaps::AsIs);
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
  const Value& x = args[0];
  // numpy partitions a copy in the column's own type: integers as integers.
  if (std::optional<Ordered> column = ordered_column(x)) return Value::np_float64(column->median());
  // Truths by their count.
  if (numbers_column(x) && x.as_array().dtype() == DType::Bool)
    return Value::np_float64(value::bool_median(x.as_array().size(), checked_sum(x.as_array())));
  // Values that are whole numbers select alike as doubles: the conversion keeps their order.
  Numeric n = numeric_of(readable_float_value(x, Value::real(0.0)), "partition");
  std::vector<double> copy = as_doubles(n.array);
  const HostUnlocked unlocked(n.size());
  return Value::np_float64(value::float_median(copy));
}

const Signature k_average("func_average", {"value", {"weights", Value()}});
Value func_average(const Arguments& args) {
  // Without weights, numpy's average is the mean.
  if (args[1].is_none()) return moment<0>(args);
  if (host_len(args[0]) == 0) return Value::real(0.0);
  Value values = cast_float_value(args[0], Value::integer(0));
  Numeric n = numeric_of(values, "add");
  if (host_len(values) != host_len(args[1]))
    throw Error(ErrorKind::Value, "Value and weights must have the same length.");
  Numeric w = numeric_of(cast_float_value(args[1], Value::integer(0)), "add");
  double total = w.dtype() == DType::Float64  ? 0.0 + pairwise_sum(as_doubles(w.array).data(), w.size())
                 : w.dtype() == DType::UInt64 ? static_cast<double>(checked_sum_u64(w.array))
                                              : static_cast<double>(checked_sum(w.array));
  if (float_equals(total, 0.0)) return moment_of<0>(n.array, Gaps::AsIs);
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
  if (values.shape().ndim() != 1) return std::nullopt;  // the numeric reading refuses it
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
