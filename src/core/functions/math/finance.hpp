#pragma once

#include "value/value.hpp"

// The financial helpers the math module's functions hand their numbers to:
// each takes a number or a numeric array (as the numeric reading gives it)
// and answers a float64 scalar or array, NaN where the input is NaN.
namespace expr::functions::math {

using value::Value;

// Equal as floating-point numbers, within a relative tolerance of 1e-9 and an
// absolute one of 1e-12 (so an exact zero, and rounding noise around it, is zero).
bool float_equals(double a, double b);

// x * sqrt(year_base / horizon).
Value annualize(const Value& x, double horizon, double year_base);
// Normal value at risk at a confidence level given as text ("0.95"):
// -x*z, -x*phi(z)/(1-c), -x/z. A text that is no level in (0, 1) is a ValueError.
Value vol_to_var(const Value& x, const Value& confidence);
Value vol_to_cvar(const Value& x, const Value& confidence);
Value var_to_vol(const Value& x, const Value& confidence);
// Non-negative elements onto [0, upper], negative ones onto [lower, 0], each
// group by its own extent.
Value scale(const Value& x, double lower, double upper);

// The standard normal quantile, to full double precision.
double normal_quantile(double p);

}  // namespace expr::functions::math
