/*
 * Registers the math module's formulas with a Registry. A static table pairs each formula name
 * with its signature and body, and register_math hands the whole table to registry.add in one
 * call. Rows that go past those three fields give Check::Python. The rounding and element-wise
 * rows (round, floor, ceil, fix, rint, exp, the logs, square, sqrt, cbrt, abs, sign) add an
 * element kernel in the eighth field for operator chains. sum, mean, std and var add a deferred
 * form in the sixth field instead.
 */
#include "functions/list/shift.hpp"
#include "functions/math/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

// The math module's registration table: formula name, signature, body. The
// list module's shift is registered here again as "shift_", the same function.
void register_math(Registry& registry) {
  using namespace math;
  // Being static, the table is built once, on first call, and lives past the call. The nullptr
  // fields only hold places so that a kernel can sit in the eighth position. "shift_" takes the
  // list module's k_shift and func_shift as they are, so it behaves exactly as the list module's
  // shift.
  static const Row rows[] = {
      {"cast_float", &k_cast_float, func_cast_float},
      {"shift_", &k_shift, func_shift},
      {"drop_nan", &k_drop_nan, func_drop_nan},
      {"round", &k_round, func_round, Check::Python, nullptr, nullptr, nullptr, &k_round_loop},
      {"floor", &k_floor, func_floor, Check::Python, nullptr, nullptr, nullptr, &k_floor_loop},
      {"ceil", &k_ceil, func_ceil, Check::Python, nullptr, nullptr, nullptr, &k_ceil_loop},
      {"fix", &k_fix, func_fix, Check::Python, nullptr, nullptr, nullptr, &k_fix_loop},
      {"rint", &k_rint, func_rint, Check::Python, nullptr, nullptr, nullptr, &k_rint_loop},
      {"clip", &k_clip, func_clip},
      {"sum", &k_sum, func_sum, Check::Python, nullptr, deferred_sum},
      {"cumsum", &k_cumsum, func_cumsum},
      {"prod", &k_prod, func_prod},
      {"cumprod", &k_cumprod, func_cumprod},
      {"diff", &k_diff, func_diff},
      {"exp", &k_exp, func_exp, Check::Python, nullptr, nullptr, nullptr, &k_exp_loop},
      {"log", &k_log, func_log, Check::Python, nullptr, nullptr, nullptr, &k_log_loop},
      {"log2", &k_log2, func_log2, Check::Python, nullptr, nullptr, nullptr, &k_log2_loop},
      {"log10", &k_log10, func_log10, Check::Python, nullptr, nullptr, nullptr, &k_log10_loop},
      {"power", &k_power, func_power},
      {"square", &k_square, func_square, Check::Python, nullptr, nullptr, nullptr, &k_square_loop},
      {"sqrt", &k_sqrt, func_sqrt, Check::Python, nullptr, nullptr, nullptr, &k_sqrt_loop},
      {"cbrt", &k_cbrt, func_cbrt, Check::Python, nullptr, nullptr, nullptr, &k_cbrt_loop},
      {"abs", &k_abs, func_abs, Check::Python, nullptr, nullptr, nullptr, &k_abs_loop},
      {"absmax", &k_absmax, func_absmax},
      {"sign", &k_sign, func_sign, Check::Python, nullptr, nullptr, nullptr, &k_sign_loop},
      {"max", &k_max, func_max},
      {"min", &k_min, func_min},
      {"percentile", &k_percentile, func_percentile},
      {"quantile", &k_quantile, func_quantile},
      {"median", &k_median, func_median},
      {"average", &k_average, func_average},
      {"mean", &k_mean, func_mean, Check::Python, nullptr, deferred_mean},
      {"std", &k_std, func_std, Check::Python, nullptr, deferred_std},
      {"var", &k_var, func_var, Check::Python, nullptr, deferred_var},
      {"correlate", &k_correlate, func_correlate},
      {"ma", &k_ma, func_ma},
      {"return", &k_return, func_return},
      {"annualize", &k_annualize, func_annualize},
      {"vol_to_var", &k_vol_to_var, func_vol_to_var},
      {"vol_to_cvar", &k_vol_to_cvar, func_vol_to_cvar},
      {"var_to_vol", &k_var_to_vol, func_var_to_vol},
      {"scale", &k_scale, func_scale},
      {"to_float_fixed", &k_to_float_fixed, func_to_float_fixed},
      {"round_down", &k_round_down, func_round_down},
      {"round_up", &k_round_up, func_round_up},
  };
  // The array is passed whole, with its 45 rows, rather than one row at a time.
  registry.add(rows);
}

}  // namespace expr::functions
