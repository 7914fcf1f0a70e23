#pragma once

#include "functions/registry.hpp"

// The math module's functions: each signature beside its body, in the file
// of its topic; module.cpp holds the one registration table.
namespace expr::functions::math {

// Casting, rounding and clipping (rounding.cpp).
EXPR_LIBRARY_FUNCTION(cast_float)
EXPR_LIBRARY_FUNCTION(drop_nan)
EXPR_LIBRARY_FUNCTION(round)
EXPR_LIBRARY_FUNCTION(floor)
EXPR_LIBRARY_FUNCTION(ceil)
EXPR_LIBRARY_FUNCTION(fix)
EXPR_LIBRARY_FUNCTION(rint)
EXPR_LIBRARY_FUNCTION(clip)
EXPR_LIBRARY_FUNCTION(to_float_fixed)
EXPR_LIBRARY_FUNCTION(round_down)
EXPR_LIBRARY_FUNCTION(round_up)
// Totals and element-wise functions (elementwise.cpp).
EXPR_LIBRARY_FUNCTION(sum)
EXPR_LIBRARY_FUNCTION(cumsum)
EXPR_LIBRARY_FUNCTION(prod)
EXPR_LIBRARY_FUNCTION(cumprod)
EXPR_LIBRARY_FUNCTION(diff)
EXPR_LIBRARY_FUNCTION(exp)
EXPR_LIBRARY_FUNCTION(log)
EXPR_LIBRARY_FUNCTION(log2)
EXPR_LIBRARY_FUNCTION(log10)
EXPR_LIBRARY_FUNCTION(power)
EXPR_LIBRARY_FUNCTION(square)
EXPR_LIBRARY_FUNCTION(sqrt)
EXPR_LIBRARY_FUNCTION(cbrt)
EXPR_LIBRARY_FUNCTION(abs)
EXPR_LIBRARY_FUNCTION(sign)
// Statistics (statistics.cpp).
EXPR_LIBRARY_FUNCTION(absmax)
EXPR_LIBRARY_FUNCTION(max)
EXPR_LIBRARY_FUNCTION(min)
EXPR_LIBRARY_FUNCTION(percentile)
EXPR_LIBRARY_FUNCTION(quantile)
EXPR_LIBRARY_FUNCTION(median)
EXPR_LIBRARY_FUNCTION(average)
EXPR_LIBRARY_FUNCTION(mean)
EXPR_LIBRARY_FUNCTION(std)
EXPR_LIBRARY_FUNCTION(var)
// Series and finance (series.cpp).
EXPR_LIBRARY_FUNCTION(correlate)
EXPR_LIBRARY_FUNCTION(ma)
EXPR_LIBRARY_FUNCTION(return)
EXPR_LIBRARY_FUNCTION(annualize)
EXPR_LIBRARY_FUNCTION(vol_to_var)
EXPR_LIBRARY_FUNCTION(vol_to_cvar)
EXPR_LIBRARY_FUNCTION(var_to_vol)
EXPR_LIBRARY_FUNCTION(scale)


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
// cast_float_value for callers that only read the result: a one-dimensional
// array of the engine's own with nothing to replace comes back as it is
// instead of as a copy, a caller's as a copy read once (arrays of more
// dimensions take the cast, which refuses them).
Value readable_float_value(const Value& value, const Value& default_value);

}  // namespace expr::functions::math
