#include "functions/list/shift.hpp"
#include "functions/math/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

// The math module's registration table: formula name, signature, body. The
// list module's shift is registered here again as "shift_", the same function.
void register_math(Registry& registry) {
  using namespace math;
  static const Row rows[] = {
      {"cast_float", &sig_cast_float, fn_cast_float},
      {"shift_", &kShiftSignature, func_shift},
      {"drop_nan", &sig_drop_nan, fn_drop_nan},
      {"round", &sig_round, fn_round},
      {"floor", &sig_floor, fn_floor},
      {"ceil", &sig_ceil, fn_ceil},
      {"fix", &sig_fix, fn_fix},
      {"rint", &sig_rint, fn_rint},
      {"clip", &sig_clip, fn_clip},
      {"sum", &sig_sum, fn_sum},
      {"cumsum", &sig_cumsum, fn_cumsum},
      {"prod", &sig_prod, fn_prod},
      {"cumprod", &sig_cumprod, fn_cumprod},
      {"diff", &sig_diff, fn_diff},
      {"exp", &sig_exp, fn_exp},
      {"log", &sig_log, fn_log},
      {"log2", &sig_log2, fn_log2},
      {"log10", &sig_log10, fn_log10},
      {"power", &sig_power, fn_power},
      {"square", &sig_square, fn_square},
      {"sqrt", &sig_sqrt, fn_sqrt},
      {"cbrt", &sig_cbrt, fn_cbrt},
      {"abs", &sig_abs, fn_abs},
      {"absmax", &sig_absmax, fn_absmax},
      {"sign", &sig_sign, fn_sign},
      {"max", &sig_max, fn_max},
      {"min", &sig_min, fn_min},
      {"percentile", &sig_percentile, fn_percentile},
      {"quantile", &sig_quantile, fn_quantile},
      {"median", &sig_median, fn_median},
      {"average", &sig_average, fn_average},
      {"mean", &sig_mean, fn_mean},
      {"std", &sig_std, fn_std},
      {"var", &sig_var, fn_var},
      {"correlate", &sig_correlate, fn_correlate},
      {"ma", &sig_ma, fn_ma},
      {"return", &sig_return_, fn_return_},
      {"annualize", &sig_annualize, fn_annualize},
      {"vol_to_var", &sig_vol_to_var, fn_vol_to_var},
      {"vol_to_cvar", &sig_vol_to_cvar, fn_vol_to_cvar},
      {"var_to_vol", &sig_var_to_vol, fn_var_to_vol},
      {"scale", &sig_scale, fn_scale},
      {"to_float_fixed", &sig_to_float_fixed, fn_to_float_fixed},
      {"round_down", &sig_round_down, fn_round_down},
      {"round_up", &sig_round_up, fn_round_up},
  };
  registry.add(rows);
}

}  // namespace expr::functions
