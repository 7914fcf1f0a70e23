# The declared parameter and result types of the library functions, by
# definition name: documentation only, nothing checks them. Functions whose
# types were never declared are absent.
from datetime import time
from typing import Any

import numpy as np

from quorvel.core.datetime import Date, DateTime

_ARRAY = np.ndarray
_NUMBER_RESULT = float | np.ndarray | None
_OPTIONAL_INT = int | None

TYPES = {}
RESULTS = {}


_UNDECLARED = object()


def _declare(names, result=_UNDECLARED, **parameters):
    for name in names.split():
        TYPES[name] = parameters
        if result is not _UNDECLARED:
            RESULTS[name] = result


# list
_declare("func_slice", _ARRAY, arr=_ARRAY, start=_OPTIONAL_INT, end=_OPTIONAL_INT, step=_OPTIONAL_INT)
_declare("func_filter", _ARRAY, arr=_ARRAY, mask=_ARRAY)
_declare("func_shift", _ARRAY, arr=_ARRAY, window=int, fill_value=Any)
_declare("func_len func_count", int, arr=_ARRAY)
_declare("func_unique func_flip", _ARRAY, arr=_ARRAY)
_declare("func_sort", _ARRAY, arr=_ARRAY, order=str, na_position=str)
_declare("func_top func_bottom", _ARRAY, arr=_ARRAY, count=int)
_declare("func_at", Any, arr=_ARRAY, index_row=_OPTIONAL_INT, index_col=_OPTIONAL_INT)
_declare("func_apply", _ARRAY, arr=_ARRAY, func_name=str, args=Any)
_declare("func_first func_last", _ARRAY, arr=_ARRAY)
_declare("func_concatenate", _ARRAY, args=_ARRAY)
_declare("func_all func_any", bool, arr=_ARRAY)
_declare("func_tile func_repeat", _ARRAY, arr=_ARRAY, repeats=int)
_declare("func_delete", _ARRAY, arr=_ARRAY, index=Any)
_declare("func_insert", _ARRAY, arr=_ARRAY, index=int, value=Any)
_declare("func_append", _ARRAY, arr=_ARRAY, value=Any)
_declare("func_resize", _ARRAY, arr=_ARRAY, size=int)
_declare("func_trim", _ARRAY, arr=_ARRAY, trim=str, value=Any)
_declare("func_roll", _ARRAY, arr=_ARRAY, shift=int)
_declare("func_group_by", _ARRAY, groups=list | _ARRAY, values=list | _ARRAY, agg=str)

# math
_declare("func_cast_float", Any, value=Any, default=Any)
_declare("func_drop_nan", _ARRAY, value=_ARRAY)
_declare("func_round func_floor func_ceil func_fix", _NUMBER_RESULT, value=Any, precision=int)
_declare("func_rint func_exp func_log func_log2 func_log10 func_square func_sqrt func_cbrt func_abs func_sign",
         _NUMBER_RESULT, value=Any)
_declare("func_power", _NUMBER_RESULT, value=Any, exponent=Any)
_declare("func_clip", _NUMBER_RESULT, value=Any, min_value=float | None, max_value=float | None)
_declare("func_sum func_prod", float, value=_ARRAY)
_declare("func_cumsum func_cumprod func_diff", _ARRAY, value=_ARRAY)
_declare("func_average", float, value=_ARRAY, weights=_ARRAY | None)
_declare("func_mean func_std func_var", float, value=_ARRAY)
_declare("func_to_float_fixed", float, x=float, precision=float)
_declare("func_round_down func_round_up", num=float, decimals=int)

# miscellaneous
_declare("func_to_format", str | None, value=Any, format=str)
_declare("func_drop_none", list, arr=Any)
_declare("func_conditional", Any, args=Any)
_declare("func_port_attribute func_single_value", Any, arr=list, default=Any)
_declare("func_single_number", float | int, arr=list[int | float])
_declare("func_single_text", str, arr=list[str])
_declare("func_multiple_text", str, arr=list, delimiter=str)
_declare("func_global func_first_day", Any, value=Any)
_CNPJ_VALUE = str | _ARRAY
_declare("func_is_valid_cnpj", bool | _ARRAY, value=_CNPJ_VALUE, check_dv=bool)
_declare("func_sanitize_cnpj", str | _ARRAY | None, value=str | int | _ARRAY | None, zfill=bool)
_declare("func_normalize_cnpj", str | _ARRAY | None, value=_CNPJ_VALUE, zfill=bool, errors=str)
_declare("func_format_cnpj", str | _ARRAY | None, value=_CNPJ_VALUE, errors=str)
_declare("func_cnpj_random func_generate_cnpj", str, valid_dv=bool)
_declare("func_is_valid_isin", bool | _ARRAY, value=_CNPJ_VALUE, check_digit=bool)

# date
_DATE_RESULT = Date | None
_declare("func_cast_date", Date | DateTime | None, value=Any, default=Any, only_date=bool)
_declare("func_now", DateTime, tzinfo=str | None)
_declare("func_today", Date)
_declare("func_time", time, tzinfo=str | None)
_declare("func_get_year func_get_quarter func_get_month func_get_week_of_year func_get_week_of_month func_get_day "
         "func_get_day_of_week func_get_day_of_year func_get_hour func_get_minute func_get_second",
         int | None, string_date=Any)
_declare("func_get_month_name func_get_day_name", str | None, string_date=Any)
for _boundary in ("last", "first"):
    for _period in ("week", "month", "quarter", "year"):
        _declare(f"func_get_{_boundary}_day_of_{_period}", _DATE_RESULT,
                 string_date=Any, bdays=bool, calendar=str | None)
        _declare(f"func_is_{_boundary}_day_of_{_period}", bool | None,
                 string_date=Any, bdays=bool, calendar=str | None)
_declare("func_from_iso_format func_from_timestamp", Date | DateTime | None, input_date=Any, with_time=bool)
_declare("func_from_date_format", Date | DateTime | None, input_date=Any, input_format=Any, with_time=bool)
_declare("func_to_iso_format func_from_ordinal_days", str | None, input_date=Any)
_declare("func_to_date_format", str | None, input_date=Any, output_format=str)
_declare("func_to_timestamp func_to_ordinal_days", int | None, input_date=Any)
_declare("func_date_delta", Date | _ARRAY | None, string_date=str | Date | _ARRAY | None,
         period=int | float | _ARRAY, periodicity=str, calendar=str | None)
_declare("func_dates_diff", int | _ARRAY | None, start_date=str | Date | _ARRAY | None,
         end_date=str | Date | _ARRAY | None, periodicity=str, calendar=str | None)
_declare("func_previous_bizday func_next_bizday", _DATE_RESULT, date=Any, calendar=str | None)
_declare("func_nth_bizday func_nth_normal_day", _DATE_RESULT, day=str, month=int, year=int, calendar=str | None)
_declare("func_bizday_after_specific_day func_bizday_before_specific_day", _DATE_RESULT,
         bizday_position=str, date=Any, calendar=str | None)
_declare("func_bizday_after_specific_weekday func_bizday_before_specific_weekday", _DATE_RESULT,
         bizday_position=str, weekday=str, date=Any, calendar=str | None)
_declare("func_days_range", string_start_date=str, string_end_date=str | None, periodicity=str,
         calendar=str | None)
del _boundary, _period
