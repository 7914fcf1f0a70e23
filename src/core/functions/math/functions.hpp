#pragma once

#include "functions/registry.hpp"

// The math module's functions: each signature beside its body, in the file
// of its topic; module.cpp holds the one registration table.
namespace expr::functions::math {

#define EXPR_MATH_FUNCTION(id) \
  extern const Signature k_##id; \
  Value func_##id(const Arguments& args);

// Casting, rounding and clipping (rounding.cpp).
EXPR_MATH_FUNCTION(cast_float)
EXPR_MATH_FUNCTION(drop_nan)
EXPR_MATH_FUNCTION(round)
EXPR_MATH_FUNCTION(floor)
EXPR_MATH_FUNCTION(ceil)
EXPR_MATH_FUNCTION(fix)
EXPR_MATH_FUNCTION(rint)
EXPR_MATH_FUNCTION(clip)
EXPR_MATH_FUNCTION(to_float_fixed)
EXPR_MATH_FUNCTION(round_down)
EXPR_MATH_FUNCTION(round_up)
// Totals and element-wise functions (elementwise.cpp).
EXPR_MATH_FUNCTION(sum)
EXPR_MATH_FUNCTION(cumsum)
EXPR_MATH_FUNCTION(prod)
EXPR_MATH_FUNCTION(cumprod)
EXPR_MATH_FUNCTION(diff)
EXPR_MATH_FUNCTION(exp)
EXPR_MATH_FUNCTION(log)
EXPR_MATH_FUNCTION(log2)
EXPR_MATH_FUNCTION(log10)
EXPR_MATH_FUNCTION(power)
EXPR_MATH_FUNCTION(square)
EXPR_MATH_FUNCTION(sqrt)
EXPR_MATH_FUNCTION(cbrt)
EXPR_MATH_FUNCTION(abs)
EXPR_MATH_FUNCTION(sign)
// Statistics (statistics.cpp).
EXPR_MATH_FUNCTION(absmax)
EXPR_MATH_FUNCTION(max)
EXPR_MATH_FUNCTION(min)
EXPR_MATH_FUNCTION(percentile)
EXPR_MATH_FUNCTION(quantile)
EXPR_MATH_FUNCTION(median)
EXPR_MATH_FUNCTION(average)
EXPR_MATH_FUNCTION(mean)
EXPR_MATH_FUNCTION(std)
EXPR_MATH_FUNCTION(var)
// Series and finance (series.cpp).
EXPR_MATH_FUNCTION(correlate)
EXPR_MATH_FUNCTION(ma)
EXPR_MATH_FUNCTION(return)
EXPR_MATH_FUNCTION(annualize)
EXPR_MATH_FUNCTION(vol_to_var)
EXPR_MATH_FUNCTION(vol_to_cvar)
EXPR_MATH_FUNCTION(var_to_vol)
EXPR_MATH_FUNCTION(scale)

#undef EXPR_MATH_FUNCTION

// The float64 loops of the element-wise functions (elementwise.cpp), for
// operator chains.
extern const eval::ElementKernel k_exp_loop, k_log_loop, k_log2_loop, k_log10_loop, k_sqrt_loop, k_cbrt_loop,
    k_abs_loop, k_sign_loop, k_square_loop;
// At the default precision (rounding.cpp).
extern const eval::ElementKernel k_floor_loop, k_ceil_loop, k_fix_loop, k_round_loop, k_rint_loop;

// sum, mean, std and var of an operator chain's result read block by block
// (nullopt where the whole array is needed: NaN or infinite totals).
std::optional<Value> deferred_sum(const eval::Deferred& values);
std::optional<Value> deferred_mean(const eval::Deferred& values);
std::optional<Value> deferred_std(const eval::Deferred& values);
std::optional<Value> deferred_var(const eval::Deferred& values);

// The shared numeric cast, for the other bodies of the module.
Value cast_float_value(const Value& value, const Value& default_value);
// cast_float_value for callers that only read the result: a float64 array
// with nothing to replace comes back as it is instead of as a copy.
Value readable_float_value(const Value& value, const Value& default_value);
// readable_float_value for a series: arrays of more dimensions take the
// cast, which refuses them.
Value readable_series(const Value& value, const Value& default_value);

}  // namespace expr::functions::math
