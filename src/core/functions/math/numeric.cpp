#include "functions/math/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"
#include "value/pyparse.hpp"

namespace expr::functions::math {

using value::ElementType;
using value::Kind;
using value::Shape;

namespace {

[[noreturn]] void not_supported(const char* ufunc) {
  throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc +
                                   "' not supported for the input types, and the inputs could not be safely "
                                   "coerced to any supported types according to the casting rule ''safe''");
}

Array one(ElementType type) { return Array::zeros(type, Shape::vector(1)); }

}  // namespace

Numeric numeric_of(const Value& v, const char* ufunc) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool: {
      Array a = one(ElementType::boolean());
      a.mutable_data<std::uint8_t>()[0] = v.as_bool() ? 1 : 0;
      return {a, true};
    }
    case Kind::Int:
      // numpy's array of an int beyond int64 is uint64 up to 2**64 - 1.
      if (v.is_big_int()) {
        if (!v.as_big_int().fits_uint64()) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
        Array a = one(ElementType::uint64());
        a.mutable_data<std::uint64_t>()[0] = v.as_big_int().to_uint64();
        return {a, true};
      }
      [[fallthrough]];
    case Kind::NpInt64: {
      Array a = one(ElementType::int64());
      a.mutable_data<std::int64_t>()[0] = v.as_int64();
      return {a, true};
    }
    case Kind::NpUInt64: {
      Array a = one(ElementType::uint64());
      a.mutable_data<std::uint64_t>()[0] = v.as_uint64();
      return {a, true};
    }
    case Kind::Float:
    case Kind::NpFloat64: {
      Array a = one(ElementType::float64());
      a.mutable_data<double>()[0] = v.as_double();
      return {a, true};
    }
    case Kind::Array: {
      const Array& a = v.as_array();
      if (a.dtype() == DType::Str || a.dtype() == DType::Object) not_supported(ufunc);
      // A ufunc gives a scalar for an array without dimensions.
      if (a.ndim() == 0) return {a.reshape(Shape::vector(1)), true};
      Array flat = a.is_contiguous() && a.offset() == 0 && a.ndim() == 1 ? a : a.copy();
      if (flat.ndim() != 1) flat = flat.reshape(Shape::vector(flat.size()));
      return {flat, false};
    }
    default:
      not_supported(ufunc);
  }
}

Value numeric_result(Array a, bool scalar) { return scalar ? a.item(0) : Value::array(std::move(a)); }

double element_double(const Array& a, std::int64_t k) {
  std::int64_t p = a.position(k);
  switch (a.dtype()) {
    case DType::Bool:
      return a.data<std::uint8_t>()[p] ? 1.0 : 0.0;
    case DType::Int64:
      return static_cast<double>(a.data<std::int64_t>()[p]);
    case DType::UInt64:
      return static_cast<double>(a.data<std::uint64_t>()[p]);
    case DType::Float64:
      return a.data<double>()[p];
    case DType::Str:
    case DType::Object:
      break;
  }
  throw std::logic_error("texts or objects read as numbers");
}

std::vector<double> as_doubles(const Array& a) {
  const std::int64_t n = a.size();
  if (a.is_contiguous() && a.dtype() == DType::Float64) {
    // Copied straight from where the elements lie, with no zeroing first.
    const double* in = a.data<double>() + a.offset();
    return std::vector<double>(in, in + n);
  }
  std::vector<double> out(static_cast<std::size_t>(n));
  if (a.is_contiguous() && a.dtype() == DType::Int64) {
    const std::int64_t* in = a.data<std::int64_t>() + a.offset();
    for (std::int64_t k = 0; k < n; ++k) out[static_cast<std::size_t>(k)] = static_cast<double>(in[k]);
    return out;
  }
  for (std::int64_t k = 0; k < n; ++k) out[static_cast<std::size_t>(k)] = element_double(a, k);
  return out;
}

Doubles::Doubles(const Array& a) : size_(a.size()) {
  if (a.dtype() == DType::Float64 && a.is_contiguous()) {
    data_ = a.data<double>() + a.offset();
  } else if (a.dtype() == DType::Float64 && a.ndim() == 1) {
    // A strided or flipped view of one axis (a caller's array is borrowed
    // where it lies): gathered by its one stride.
    const double* in = a.data<double>() + a.offset();
    const std::int64_t step = a.strides()[0];
    copy_.resize(static_cast<std::size_t>(size_));
    for (std::int64_t k = 0; k < size_; ++k) copy_[static_cast<std::size_t>(k)] = in[k * step];
    data_ = copy_.data();
  } else {
    copy_ = as_doubles(a);
    data_ = copy_.data();
  }
}

namespace {

// One pass over a one-dimensional float64 array that reads each element
// once, hands it to `see(k, x)` and tells whether every one is finite.
template <class See>
bool finite_pass(const Array& a, const See& see) {
  const double* in = a.data<double>() + a.offset();
  const std::int64_t n = a.size(), step = a.strides()[0];
  std::uint64_t carries = 0;
  auto read = [&](std::int64_t k, double x) {
    see(k, x);
    carries |= non_finite_carry(x);
  };
  if (step == 1) {
    for (std::int64_t k = 0; k < n; ++k) read(k, in[k]);
  } else {
    for (std::int64_t k = 0; k < n; ++k) read(k, in[k * step]);
  }
  return carries == 0;
}

}  // namespace

bool all_finite(const Array& a) {
  return finite_pass(a, [](std::int64_t, double) {});
}

bool copy_finite(const Array& a, double* out) {
  return finite_pass(a, [out](std::int64_t k, double x) { out[k] = x; });
}

namespace {

// sum(fill, load) over the array's elements read as float64 (`gaps` for
// float64, numpy's cast for the others): fill(from, count) gives elements
// from .. from + count - 1 (C order) and `load` reads each. A contiguous
// array is read where it lies, a caller's narrow numbers in their own
// type; a view is gathered a cast buffer at a time, already read (numpy's
// cast buffer holds them so), and then read as it is.
template <class Sum>
double read_as_float64(const Array& a, Gaps gaps, Sum&& sum) {
  auto over = [&a, &sum]<class T>(const T* data, const auto& load) -> double {
    const std::int64_t n = a.size();
    if (a.is_contiguous()) {
      const T* x = data + a.offset();
      const HostUnlocked unlocked(n);
      return sum([x](std::int64_t from, std::int64_t) { return x + from; }, load);
    }
    std::vector<double> wide(static_cast<std::size_t>(std::min(n, kCastBuffer)));
    const HostUnlocked unlocked(n);
    auto fill = [&](std::int64_t from, std::int64_t count) {
      gather(a, data, from, count, wide.data(), load);
      return static_cast<const double*>(wide.data());
    };
    return sum(fill, value::AsDouble{});
  };
  auto cast = [&over](const auto* data) { return over(data, value::AsDouble{}); };
  switch (a.dtype()) {
    case DType::Bool: return over(a.data<std::uint8_t>(), value::TruthAsDouble{});
    case DType::Int64: return with_stored<std::int64_t>(a, cast);
    case DType::UInt64: return cast(a.data<std::uint64_t>());
    case DType::Float64:
      return with_stored<double>(a, [&](const auto* data) {
        switch (gaps) {
          case Gaps::AsIs: return over(data, value::AsDouble{});
          case Gaps::NonFiniteAsZero: return over(data, value::NonFiniteAsZero{});
          case Gaps::NanAsZero: return over(data, value::NanAsZero{});
        }
        throw std::logic_error("an unknown reading of gaps");
      });
    case DType::Str:
    case DType::Object: break;
  }
  throw std::logic_error("texts or objects read as numbers");
}

}  // namespace

double float_sum(const Array& a, Gaps gaps) {
  const std::int64_t n = a.size();
  // numpy sums float64 (the cast's zero-filled copy too) pairwise over the
  // whole count; cast elements reach its loop through the cast buffer, a
  // chunk at a time.
  const bool cast = a.dtype() != DType::Float64;
  return read_as_float64(a, gaps, [n, cast](auto&& fill, const auto& load) {
    if (!cast) return 0.0 + value::pairwise_sum_blocked(n, kCastBuffer, fill, load);
    double total = 0.0;
    for (std::int64_t start = 0; start < n; start += kCastBuffer) {
      const std::int64_t count = std::min(kCastBuffer, n - start);
      const auto* x = fill(start, count);
      using T = std::remove_cvref_t<decltype(*x)>;
      // Every partial sum of a chunk of integers of at most 32 bits is an
      // integer below 2**53, so its pairwise sum is its exact total, which
      // integer lanes add faster.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(load)>, value::TruthAsDouble>)
        total += static_cast<double>(value::count_true(x, count));
      else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4)
        total += static_cast<double>(value::stored_int_sum(x, count));
      else
        total += pairwise_sum(x, count, load);
    }
    return total;
  });
}

double squared_deviations(const Array& a, double mean, Gaps gaps) {
  // numpy subtracts into an array of the whole count and sums it pairwise:
  // the same halves, each element read, subtracted and squared on the fly.
  const std::int64_t n = a.size();
  return read_as_float64(a, gaps, [n, mean](auto&& fill, const auto& load) {
    return value::pairwise_sum_blocked(n, kCastBuffer, fill, value::SquaredDeviation{mean, load});
  });
}

namespace {

// The exact total of a bool, int64 or uint64 array.
value::Int128 exact_total(const Array& a) {
  value::Int128 total = 0;
  const HostUnlocked unlocked(a.size());
  switch (a.dtype()) {
    case DType::Bool:
      element_runs(a, a.data<std::uint8_t>(), [&](const std::uint8_t* x, std::int64_t n) { total += value::count_true(x, n); });
      return total;
    case DType::Int64:
      with_stored<std::int64_t>(a, [&]<class T>(const T* data) {
        if constexpr (std::is_same_v<T, std::int64_t>)
          element_runs(a, data, [&](const T* x, std::int64_t n) { total += value::int_sum(x, n); });
        else if constexpr (std::is_integral_v<T>)
          element_runs(a, data, [&](const T* x, std::int64_t n) { total += value::stored_int_sum(x, n); });
        else
          throw std::logic_error("integers stored as floats");
      });
      return total;
    case DType::UInt64:
      element_runs(a, a.data<std::uint64_t>(), [&](const std::uint64_t* x, std::int64_t n) { total += value::int_sum(x, n); });
      return total;
    case DType::Float64:
    case DType::Str:
    case DType::Object: break;
  }
  throw std::logic_error("elements that are no integers summed as integers");
}

}  // namespace

std::int64_t checked_sum(const Array& a) {
  // Exact accumulation: numpy's wrapped result is right whenever the true
  // total fits, so only a total beyond int64 is an overflow.
  const value::Int128 total = exact_total(a);
  if (total > std::numeric_limits<std::int64_t>::max() || total < std::numeric_limits<std::int64_t>::min())
    throw Error(ErrorKind::Overflow, "int64 sum overflows");
  return static_cast<std::int64_t>(total);
}

std::int64_t checked_product(const Array& a) {
  // A zero factor makes the true product zero however large the others are;
  // otherwise every partial product is at most the final one in magnitude, so
  // a step that overflows means the true product does not fit.
  std::int64_t product = 1;
  for (std::int64_t k = 0; k < a.size(); ++k)
    if (integer_element(a, k) == 0) return 0;
  for (std::int64_t k = 0; k < a.size(); ++k) product = value::checked_mul(product, integer_element(a, k));
  return product;
}

__extension__ __int128 integer_element(const Array& a, std::int64_t k) {
  const std::int64_t p = a.position(k);
  switch (a.dtype()) {
    case DType::Bool: return value::truth_of(a.data<std::uint8_t>()[p]);
    case DType::UInt64: return a.data<std::uint64_t>()[p];
    case DType::Int64: return a.data<std::int64_t>()[p];
    case DType::Float64:
    case DType::Str:
    case DType::Object: break;
  }
  throw std::logic_error("elements that are no integers read as integers");
}

std::uint64_t checked_sum_u64(const Array& a) {
  // Elements are below 2**64: the exact total fits 128 bits for any count.
  const value::Int128 total = exact_total(a);
  if (total > std::numeric_limits<std::uint64_t>::max()) throw Error(ErrorKind::Overflow, "uint64 sum overflows");
  return static_cast<std::uint64_t>(total);
}

std::uint64_t checked_product_u64(const Array& a) {
  std::uint64_t product = 1;
  for (std::int64_t k = 0; k < a.size(); ++k)
    if (integer_element(a, k) == 0) return 0;
  for (std::int64_t k = 0; k < a.size(); ++k)
    product = value::checked_mul_u64(product, static_cast<std::uint64_t>(integer_element(a, k)));
  return product;
}

void sort_numbers(std::vector<double>& v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
}

}  // namespace expr::functions::math
