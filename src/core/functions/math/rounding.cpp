#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "common/limits.hpp"
#include "common/vector_units.hpp"
#include "eval/chain.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "functions/casts.hpp"
#include "functions/logger.hpp"
#include "functions/math/functions.hpp"
#include "functions/math/maps.hpp"
#include "value/checked.hpp"
#include "value/format.hpp"

namespace expr::functions::math {

using value::Kind;
using value::Shape;

namespace {

constexpr std::string_view kModule = "quorvel.sdk.engines.expression.functions.math";

// numpy.array(x): a new array, or the numpy scalar of a number.
Value array_copy(std::span<const Value> args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::Bool:
      return Value::np_bool(v.as_bool());
    case Kind::Int:
      return v.is_big_int() ? v : Value::np_int64(v.as_int64());
    case Kind::Float:
      return Value::np_float64(v.as_double());
    case Kind::Array:
      return Value::array(v.as_array().copy());
    case Kind::Object: {
      // Another object (a number of a type of its own): numpy's array without dimensions holding it.
      Array held = Array::empty(ElementType::object(), Shape::scalar());
      held.set_item(0, v);
      return Value::array(std::move(held));
    }
    default:
      return v;
  }
}

// numpy's power_of_ten; past 10**308 it is infinite, so the loop stops there.
double power_of_ten(std::int64_t n) {
  static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (n < 9) return p10[n];
  double r = 1e9;
  for (n = std::min<std::int64_t>(n, limits::kMaxPowerOfTen); n > 9; --n) r *= 10.;
  return r;
}

// rint (half to even) by adding and taking away 2**52, which vector units
// run where the instruction for rint may be missing; from 2**52 up every
// number is whole already.
inline double nearest(double y) {
  const double a = std::fabs(y);
  const double r = std::copysign((a + 0x1p52) - 0x1p52, y);
  return a < 0x1p52 ? r : y;
}

// numpy.round of floats: scale, round half to even, scale back. Where a
// huge precision would overflow numpy's scale (giving inf or NaN for a finite
// number), the sound result is kept: the number itself, or a signed zero.
class Rounding {
 public:
  explicit Rounding(std::int64_t decimals)
      : up_(decimals >= 0),
        // Beyond 400 places every scale is infinite (and -decimals may not exist).
        scale_(power_of_ten(up_ ? decimals : decimals < -400 ? 400 : -decimals)) {}

  // Scaled up, with no branch: NaN and infinite products keep x.
  static double scaled_up(double x, double scale) {
    const double y = x * scale;
    const double r = nearest(y) / scale;
    return std::fabs(y) <= kMax ? r : x;
  }
  bool up() const { return up_; }
  double scale() const { return scale_; }

  double operator()(double x) const {
    if (up_) return scaled_up(x, scale_);
    if (std::fabs(scale_) > kMax) return std::fabs(x) <= kMax ? std::copysign(0.0, x) : x;
    return std::fabs(x) <= kMax ? nearest(x / scale_) * scale_ : x;
  }

 private:
  static constexpr double kMax = std::numeric_limits<double>::max();
  bool up_;
  double scale_;
};

// What refuses a block of map_blocks' `run`: a NaN result (where the
// wrapper would put its default), or an input that is not finite (which the
// numeric reading would have replaced first).
enum class Refuse { NanResult, NonFiniteInput };

template <Refuse R, class F>
[[gnu::always_inline]] inline bool map_refusing(const F& f, const double* in, double* out, std::int64_t m) {
  if constexpr (R == Refuse::NanResult) {
    return map_numbers(f, in, out, m);
  } else {
    std::uint64_t carries = 0;
    for (std::int64_t j = 0; j < m; ++j) {  // in may be out: read before writing
      const double x = in[j];
      carries |= non_finite_carry(x);
      out[j] = f(x);
    }
    return carries == 0;
  }
}

// The block loop compiled for each vector width, the widest the processor
// has picked at each block (the build targets baseline x86-64). The
// operations are IEEE's, contracted into none, so every width gives the
// same bits.
template <Refuse R, class F>
EXPR_VECTOR_TARGET("avx512f") bool map_avx512(const F& f, const double* in, double* out, std::int64_t m) {
  return map_refusing<R>(f, in, out, m);
}
template <Refuse R, class F>
EXPR_VECTOR_TARGET("avx2") bool map_avx2(const F& f, const double* in, double* out, std::int64_t m) {
  return map_refusing<R>(f, in, out, m);
}
template <Refuse R, class F>
auto widest(F f) {
  return [f](const double* in, double* out, std::int64_t m) {
    switch (vector_units()) {
      case VectorUnits::Avx512: return map_avx512<R>(f, in, out, m);
      case VectorUnits::Avx2: return map_avx2<R>(f, in, out, m);
      case VectorUnits::Baseline: break;
    }
    return map_refusing<R>(f, in, out, m);
  };
}

std::int64_t decimals_of(const Value& precision) {
  if (precision.is_big_int())
    return precision.as_big_int().sign() < 0 ? std::numeric_limits<std::int64_t>::min() / 2
                                             : std::numeric_limits<std::int64_t>::max() / 2;
  return precision.is(Kind::Bool) ? (precision.as_bool() ? 1 : 0) : precision.as_int64();
}

// numpy rounds to a precision other than 0 by multiplying (or dividing) by
// its scale in place, and cannot store that float64 back as bool.
void refuse_bools_at(std::int64_t d) {
  if (d == 0) return;
  throw Error(ErrorKind::Type, std::string("Cannot cast ufunc '") + (d > 0 ? "multiply" : "divide") +
                                   "' output from dtype('float64') to dtype('bool') with casting rule 'same_kind'");
}

Value round_routine(std::span<const Value> args) {
  std::int64_t d = decimals_of(args[1]);
  Numeric n = numeric_of(args[0], "round");
  if (n.dtype() == DType::Bool) refuse_bools_at(d);
  if (n.dtype() == DType::Int64) {
    if (d >= 0) return numeric_result(n.array.copy(), n.scalar);
    Array out = Array::empty(ElementType::int64(), Shape::vector(n.size()));
    const Rounding rounding(d);
    for (std::int64_t k = 0; k < n.size(); ++k) {
      double r = rounding(element_double(n.array, k));
      if (!(r >= -9.223372036854775808e18 && r < 9.223372036854775808e18))
        throw Error(ErrorKind::Overflow, "rounded value does not fit int64");
      out.mutable_data<std::int64_t>()[k] = static_cast<std::int64_t>(r);
    }
    return numeric_result(std::move(out), n.scalar);
  }
  if (n.dtype() == DType::UInt64) {
    if (d >= 0) return numeric_result(n.array.copy(), n.scalar);
    Array out = Array::empty(ElementType::uint64(), Shape::vector(n.size()));
    const Rounding rounding(d);
    for (std::int64_t k = 0; k < n.size(); ++k) {
      double r = rounding(element_double(n.array, k));
      if (!(r >= 0.0 && r < 1.8446744073709551616e19)) throw Error(ErrorKind::Overflow, "rounded value does not fit uint64");
      out.mutable_data<std::uint64_t>()[k] = static_cast<std::uint64_t>(r);
    }
    return numeric_result(std::move(out), n.scalar);
  }
  return map_float(args[0], "round", Rounding(d));
}

Value rint_routine(std::span<const Value> args) {
  return map_float(args[0], "rint", nearest);
}

double floor_d(double x) { return std::floor(x); }
double ceil_d(double x) { return std::ceil(x); }
double trunc_d(double x) { return std::trunc(x); }

// The scale of a precision as Python computes 10 ** p for two ints.
struct Scale {
  bool integral;  // p > 0: an exact int
  std::int64_t int_value = 0;
  double float_value = 0;
};

Scale scale_of(std::int64_t p) {
  if (p > 0) {
    if (p > 308) throw Error(ErrorKind::Overflow, "int too large to convert to float");
    if (p <= 18) {
      std::int64_t s = 1;
      for (std::int64_t k = 0; k < p; ++k) s *= 10;
      return {true, s, static_cast<double>(s)};
    }
    return {true, -1, std::pow(10.0, static_cast<double>(p))};  // exact for these: 1e19..1e22, then correctly rounded
  }
  return {false, 0, std::pow(10.0, static_cast<double>(p))};
}

// floor, ceil and fix at a precision: multiply, cut, divide, as three
// coercing passes with NaN carried through the first two.
Value cut_at(const Value& value, const Value& precision, double (*cut)(double)) {
  Value p = cast_int(precision);
  if (p.is_none()) return Value();
  std::int64_t d = decimals_of(p);
  auto cut_routine = [cut](std::span<const Value> a) {
    return map_keep(a[0], cut == floor_d ? "floor" : cut == ceil_d ? "ceil" : "trunc", BoolAs::Bool,
                    [](std::int64_t x) { return x; }, cut, [](std::uint64_t x) { return x; });
  };
  if (d == 0) return vectorized(cut_routine, false, Value(), {value});
  Scale s = scale_of(d);
  auto multiply = [&s](std::span<const Value> a) -> Value {
    Numeric n = numeric_of(a[0], "multiply");
    if (s.integral && n.dtype() != DType::Float64) {
      if (s.int_value < 0) throw Error(ErrorKind::Overflow, "Python integer out of bounds for int64");
      return map_keep(
          a[0], "multiply", BoolAs::Int, [&s](std::int64_t x) { return value::checked_mul(x, s.int_value); },
          [](double x) { return x; },
          [&s](std::uint64_t x) { return value::checked_mul_u64(x, static_cast<std::uint64_t>(s.int_value)); });
    }
    return map_float(a[0], "multiply", [&s](double x) { return x * s.float_value; });
  };
  auto divide = [&s](std::span<const Value> a) {
    return map_float(a[0], "divide", [&s](double x) { return x / s.float_value; });
  };
  Value scaled = vectorized(multiply, false, Value::real(kNaN), {value});
  Value cut_value = vectorized(cut_routine, false, Value::real(kNaN), {scaled});
  return vectorized(divide, false, Value(), {cut_value});
}

// numpy's clip of one number between bounds (none: no bound): with both
// bounds an element equal to a bound stays itself (so -0.0 survives 0.0),
// with one bound it is np.maximum/np.minimum, which give the bound on a tie.
auto clip_of(const Value& lo, const Value& hi) {
  const double l = lo.is_none() ? -kInf : lo.as_double();
  const double h = hi.is_none() ? kInf : hi.as_double();
  const bool has_l = !lo.is_none(), has_h = !hi.is_none();
  return [=](double x) {
    if (std::isnan(x)) return x;
    if (has_l && has_h) {
      if (std::isnan(l) || x < l) x = l;
      if (std::isnan(x)) return x;
      return std::isnan(h) || x > h ? h : x;
    }
    if (has_l) return x > l ? x : l;
    return x < h ? x : h;
  };
}

Value clip_routine(std::span<const Value> args) { return map_float(args[0], "clip", clip_of(args[1], args[2])); }

// clip_of over a one-dimensional float64 array of finite numbers, for bounds
// that are numbers: selections without branches, which vectorise. Nothing
// when an element is not finite: the numeric reading must replace it first.
std::optional<Value> clip_numbers(const Value& v, const Value& lo, const Value& hi) {
  const double l = lo.is_none() ? 0.0 : lo.as_double();
  const double h = hi.is_none() ? 0.0 : hi.as_double();
  if (std::isnan(l) || std::isnan(h)) return std::nullopt;
  constexpr Refuse kRefuse = Refuse::NonFiniteInput;
  if (lo.is_none()) return map_blocks(v, false, widest<kRefuse>([h](double x) { return x < h ? x : h; }));
  if (hi.is_none()) return map_blocks(v, false, widest<kRefuse>([l](double x) { return x > l ? x : l; }));
  return map_blocks(v, false, widest<kRefuse>([l, h](double x) {
    const double above = x < l ? l : x;
    return above > h ? h : above;
  }));
}

void deprecated(std::string_view text) { module_logger(kModule)->deprecated(text); }

// Python's "%d" % p for the retired text formatting.
std::int64_t percent_d(const Value& p) {
  switch (p.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
    case Kind::Int:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::Float:
    case Kind::NpFloat64:
      return host_int(p, Beyond::Saturate);
    default:
      throw Error(ErrorKind::Type, "%d format: a real number is required, not " + value::type_name(p));
  }
}

}  // namespace

Value cast_float_value(const Value& value, const Value& default_value) {
  return vectorized(array_copy, true, default_value, {value});
}

Value readable_float_value(const Value& value, const Value& default_value) {
  // Only a one-dimensional array passes the numeric reading unchanged, but
  // for the copy numpy's array makes: truths and integers always, floats
  // where every one is finite. The engine's own, which no other thread can
  // reach and the routines only read, is taken as it is, its floats checked
  // where they lie. A caller's is copied: its floats checked in the pass
  // that copies them, so that the routine reads what was checked, never a
  // column another thread may have written since with numbers the reading
  // would have replaced.
  if (!value.is_array() || value.as_array().ndim() != 1) return cast_float_value(value, default_value);
  const Array& a = value.as_array();
  const bool callers = a.buffer()->borrowed();
  switch (a.dtype()) {
    case DType::Bool:
    case DType::Int64:
    case DType::UInt64:
      return callers ? cast_float_value(value, default_value) : value;
    case DType::Float64: {
      if (!callers) return all_finite(a) ? value : cast_float_value(value, default_value);
      Array copy = Array::unset(ElementType::float64(), Shape::vector(a.size()));
      bool finite = false;
      {
        const HostUnlocked unlocked(a.size());
        finite = copy_finite(a, copy.mutable_data<double>());
      }
      return finite ? Value::array(std::move(copy)) : cast_float_value(value, default_value);
    }
    case DType::Str:
    case DType::Object:
      return cast_float_value(value, default_value);
  }
  throw std::logic_error("an array of no element type");
}

const Signature k_cast_float("func_cast_float", {"value", {"default", Value()}});
Value func_cast_float(const Arguments& args) { return cast_float_value(args[0], args[1]); }

const Signature k_drop_nan("func_drop_nan", {"value"});
Value func_drop_nan(const Arguments& args) {
  Value cast = cast_float_value(args[0], Value::real(kNaN));
  Numeric n = numeric_of(cast, "isfinite");
  std::vector<std::int64_t> keep;
  for (std::int64_t k = 0; k < n.size(); ++k)
    if (n.dtype() != DType::Float64 || std::isfinite(element_double(n.array, k))) keep.push_back(k);
  Array out = Array::empty(n.array.type(), Shape::vector(static_cast<std::int64_t>(keep.size())));
  for (std::size_t k = 0; k < keep.size(); ++k) out.set_item(static_cast<std::int64_t>(k), n.array.item(keep[k]));
  return Value::array(std::move(out));
}

const Signature k_round("func_round", {"value", {"precision", Value::integer(0)}});
Value func_round(const Arguments& args) {
  Value p = cast_int(args[1]);
  if (p.is_none()) return Value();
  const std::int64_t d = decimals_of(p);
  // Bools stay bools through the numeric reading (one dimension at most:
  // it refuses more first).
  const Value& v = args[0];
  const bool bools = v.is(Kind::Bool) || v.is(Kind::NpBool) ||
                     (v.is_array() && v.as_array().dtype() == DType::Bool && v.as_array().ndim() <= 1);
  if (bools) refuse_bools_at(d);
  const Rounding rounding(d);
  // A NaN result is None, as the wrapper's default puts it.
  std::optional<Value> mapped =
      rounding.up() ? map_blocks(args[0], false,
                                 widest<Refuse::NanResult>([scale = rounding.scale()](double x) {
                                   return Rounding::scaled_up(x, scale);
                                 }),
                                 Refused::NoneAtNan)
                    : map_blocks(args[0], false, checked(rounding), Refused::NoneAtNan);
  if (mapped) return *std::move(mapped);
  return vectorized(round_routine, false, Value(), {args[0], p});
}

// floor, ceil, fix and round at the default precision 0, and rint, for
// operator chains: round and rint are nearest there.
const eval::ElementKernel k_floor_loop{loop<floor_d>, true};
const eval::ElementKernel k_ceil_loop{loop<ceil_d>, true};
const eval::ElementKernel k_fix_loop{loop<trunc_d>, true};
const eval::ElementKernel k_round_loop{loop<nearest>, true};
const eval::ElementKernel k_rint_loop{loop<nearest>};

const Signature k_floor("func_floor", {"value", {"precision", Value::integer(0)}});
Value func_floor(const Arguments& args) { return cut_at(args[0], args[1], floor_d); }

const Signature k_ceil("func_ceil", {"value", {"precision", Value::integer(0)}});
Value func_ceil(const Arguments& args) { return cut_at(args[0], args[1], ceil_d); }

const Signature k_fix("func_fix", {"value", {"precision", Value::integer(0)}});
Value func_fix(const Arguments& args) { return cut_at(args[0], args[1], trunc_d); }

const Signature k_rint("func_rint", {"value"});
Value func_rint(const Arguments& args) { return vectorized(rint_routine, false, Value(), {args[0]}); }

const Signature k_clip("func_clip", {"value", {"min_value", Value()}, {"max_value", Value()}});
Value func_clip(const Arguments& args) {
  // A float64 series is clipped where it lies; clip_numbers refuses it when
  // an element is not finite, and only then is it read as numbers.
  const bool series = args[0].is_array() && args[0].as_array().dtype() == DType::Float64 && args[0].as_array().ndim() == 1;
  Value read = series ? args[0] : readable_float_value(args[0], Value::real(kNaN));
  if (args[1].is_none() && args[2].is_none())
    throw Error(ErrorKind::Value, "One of min_value or max_value must be given.");
  Value lo = args[1].is_none() ? Value() : Value::real(host_float(args[1]));
  Value hi = args[2].is_none() ? Value() : Value::real(host_float(args[2]));
  if (std::optional<Value> clipped = clip_numbers(read, lo, hi)) return *std::move(clipped);
  if (series) read = readable_float_value(args[0], Value::real(kNaN));
  return vectorized(clip_routine, false, Value(), {read, lo, hi});
}

// ---- retired functions -------------------------------------------------------

const Signature k_to_float_fixed("func_to_float_fixed", {"x", "precision"});
Value func_to_float_fixed(const Arguments& args) {
  deprecated("Expression Engine 'to_float_fixed' is deprecated use 'round' instead.");
  std::int64_t p = percent_d(args[1]);
  if (p < 0) throw Error(ErrorKind::Value, "unsupported format character '-' (0x2d) at index 2");
  if (p > std::numeric_limits<int>::max()) throw Error(ErrorKind::Value, "precision too big");
  double x = host_float(args[0]);
  if (!std::isfinite(x)) return Value::real(x);
  const int digits = static_cast<int>(std::min<std::int64_t>(p, limits::kMaxFixedDecimals));
  std::string buffer(limits::kFixedTextBuffer, '\0');
  auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed, digits);
  double back = 0;
  const char* first = buffer.data();
  std::from_chars(first, r.ptr, back);
  return Value::real(back);
}

namespace {

Value round_to_decimals(const Value& given, const Value& given_decimals, double (*cut)(double), const char* ufunc) {
  // numpy's arithmetic on an array without dimensions gives its element's
  // result: 10 ** np.array(2) is 10 ** np.int64(2).
  const auto element = [](const Value& v) {
    return v.is_array() && v.as_array().ndim() == 0 ? v.as_array().item(0) : v;
  };
  const Value num = element(given);
  const Value decimals = element(given_decimals);
  // 10 ** decimals, as Python's power of the int 10.
  Value scale;
  bool huge = false;
  switch (decimals.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::NpInt64: {
      std::int64_t d = host_int(decimals, Beyond::Saturate);
      if (d < 0) {
        scale = Value::real(std::pow(10.0, static_cast<double>(d)));
      } else {
        // Past 10**400 no float can be scaled; the int is not built.
        huge = d > limits::kMaxPowerOfTen;
        value::BigInt s(1), ten(10);
        for (std::int64_t k = 0; k < std::min<std::int64_t>(d, limits::kMaxPowerOfTen + 1); ++k) s = s * ten;
        scale = Value::integer(s);
      }
      break;
    }
    case Kind::Float:
    case Kind::NpFloat64: {
      double r = std::pow(10.0, decimals.as_double());
      if (std::isinf(r)) throw Error(ErrorKind::Overflow, "(34, 'Numerical result out of range')");
      scale = Value::real(r);
      break;
    }
    default:
      throw Error(ErrorKind::Type,
                  "unsupported operand type(s) for ** or pow(): 'int' and '" + value::type_name(decimals) + "'");
  }
  if (num.is_array()) {
    eval::multiply(num, scale);
    throw Error(ErrorKind::Type, "only 0-dimensional arrays can be converted to Python scalars");
  }
  bool int_num = num.is(Kind::Bool) || num.is(Kind::Int) || num.is(Kind::NpInt64) || num.is(Kind::NpUInt64) ||
                 num.is(Kind::NpBool);
  if (huge && int_num) return Value::real(host_float(num));
  if (huge && (num.is(Kind::Float) || num.is(Kind::NpFloat64)))
    throw Error(ErrorKind::Overflow, "int too large to convert to float");
  Value product = eval::host_arith(eval::BinOp::Mul, num, scale);
  switch (product.kind()) {
    case Kind::Float:
    case Kind::NpFloat64:
      return Value::real(cut(product.as_double()) / host_float(scale));
    case Kind::Int:
    case Kind::NpInt64:
      // An int times an int: the cut changes nothing. numpy divides the
      // int64 product as a double; a product beyond int64 stays a Python
      // int, whose exact division gives the number back.
      if (product.is_big_int()) return Value::real(host_float(num));
      return Value::real(static_cast<double>(product.as_int64()) / host_float(scale));
    default:
      throw Error(ErrorKind::Type, std::string("ufunc '") + ufunc +
                                       "' not supported for the input types, and the inputs could not be safely "
                                       "coerced to any supported types according to the casting rule ''safe''");
  }
}

}  // namespace

const Signature k_round_down("func_round_down", {"num", {"decimals", Value::integer(0)}});
Value func_round_down(const Arguments& args) {
  deprecated("Expression Engine 'round_down' is deprecated use 'floor' instead.");
  return round_to_decimals(args[0], args[1], floor_d, "floor");
}

const Signature k_round_up("func_round_up", {"num", {"decimals", Value::integer(0)}});
Value func_round_up(const Arguments& args) {
  deprecated("Expression Engine 'round_up' is deprecated use 'ceil' instead.");
  return round_to_decimals(args[0], args[1], ceil_d, "ceil");
}

}  // namespace expr::functions::math
