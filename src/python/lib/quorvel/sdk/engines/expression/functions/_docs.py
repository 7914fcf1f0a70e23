# The documentation texts of the library functions, by definition name, laid
# out as a docstring in the source would be. A function that is absent has
# no documentation text.

_INDENT = "    "


def _doc(summary, args=(), returns=None, raises=None, examples=()):
    lines = [summary]

    def section(title, entries):
        lines.extend(["", _INDENT + title])
        lines.extend(2 * _INDENT + entry for entry in entries)

    if args:
        section("Args:", args)
    if returns:
        section("Returns:", [returns])
    if raises:
        section("Raises:", [raises])
    if examples:
        section("Examples:", [line for call, shown in examples for line in (">>> " + call, shown)])
    return "\n".join(lines) + ("\n" + _INDENT if len(lines) > 1 else "")


_NUMBER_RESULT = "float | np.ndarray | None"


def _elementwise(name, summary, returns, examples, value_line="value (Any): The input value."):
    return name, _doc(summary, [value_line], f"{_NUMBER_RESULT}: {returns}", examples=examples)


def _with_precision(name, summary, value_line, precision_line, returns, first, second):
    call = f"{name}(1.2345, 2)"
    array_call = f"{name}(np.array([1.2345, np.nan, None]), 2)"
    return name, _doc(summary, [value_line, precision_line], f"{_NUMBER_RESULT}: {returns}",
                      examples=[(call, first), (array_call, f"array([{second}, None, None], dtype=object)")])


def _total(name, summary, returns, examples):
    return name, _doc(summary, ["value (np.ndarray): The input array."], returns, examples=examples)


DOCS = dict([
    # list
    ("func_slice", _doc(
        "Slice the given array based on the start and end indices.",
        ["arr (np.ndarray): The input array.",
         "start (int, optional): The start index of the slice. Defaults to None.",
         "end (int, optional): The end index of the slice. Defaults to None."],
        "np.ndarray: The sliced array.",
        examples=[("func_slice(np.array([1, 2, 3, 4, 5]), 1, 3)", "array([2, 3])")])),
    ("func_where_np", _doc(
        "Return elements chosen from x or y depending on condition.",
        ["condition (np.ndarray): The condition to check.",
         "x (np.ndarray): The array to choose elements from when the condition is True.",
         "y (np.ndarray): The array to choose elements from when the condition is False."],
        "np.ndarray: An array with elements chosen from x or y depending on the condition.",
        examples=[("func_where_np([True, False, True], [1, 2, 3], [4, 5, 6])", "array([1, 5, 3])")])),
    ("func_filter", _doc(
        "Filters the elements of the given array based on the provided mask.",
        ["arr (np.ndarray): The input array.", "mask (np.ndarray): The mask to apply for filtering."],
        "np.ndarray: The filtered array.",
        examples=[("func_filter(np.array([1, 2, 3, 4, 5]), np.array([True, False, True, False, True]))",
                   "array([1, 3, 5])")])),
    ("func_shift", _doc(
        "Shifts the elements of the input array by the specified window size.",
        ["arr (np.ndarray): The input array.",
         "window (int): The size of the window by which to shift the elements.",
         "fill_value (optional): The value to fill the shifted elements with. Defaults to None."],
        "np.ndarray: The shifted array.",
        examples=[("func_shift(np.array([1, 2, 3, 4, 5]), 2)", "array([None, None, 1, 2, 3], dtype=object)"),
                  ("func_shift(np.array([1, 2, 3, 4, 5]), -2, 0)", "array([3, 4, 5, 0, 0])")])),
    ("func_concatenate", _doc("Concatenates multiple arrays into a single array.")),
    ("func_all", _doc("Check if all elements in the input array are true.")),
    ("func_any", _doc("Check if any element in the input array is True.")),
    ("func_delete", _doc("Delete an element from the given array at the specified index.")),
    ("func_insert", _doc("Insert a value into a numpy array at a specified index.")),
    ("func_append", _doc("Appends a value to the end of a numpy array.")),
    ("func_tile", _doc("Tile the input array along the specified axis.")),
    ("func_repeat", _doc("Repeats the elements of an array.")),
    ("func_resize", _doc("Resize the input array to the specified size.")),
    ("func_trim", _doc("Trim the input array by removing the leading and / or trailing zeros.")),
    ("func_flip", _doc("Reverses the order of elements in the input array.")),
    ("func_roll", _doc("Rolls the elements of the input array along the specified axis.")),
    # math
    ("func_cast_float", _doc(
        "Casts the given value to a float.",
        ["value (Any): The value to be casted to float.",
         "default (Any, optional): The default value to be returned if the casting fails. Defaults to None."],
        "Any: The casted float value or the default value if casting fails.",
        examples=[('func_cast_float("1.0")', "1.0"),
                  ('func_cast_float(np.array(["1.0", None, np.nan, np.inf]))',
                   "array([1.0, None, None, None], dtype=object)")])),
    ("func_drop_nan", _doc(
        "Drops NaN values from the input array.",
        ["value (np.ndarray): The input array."],
        "np.ndarray: The array with NaN values removed.",
        examples=[("func_drop_nan([1.0, 2.0, np.nan, None, 3.0, np.inf])", "array([1., 2., 3.])")])),
    _with_precision("func_round", "Returns the rounded value of the given number or array.",
                    "value (Any): The value to be rounded.",
                    "precision (int, optional): The number of decimal places to round to. Defaults to 0.",
                    "The rounded value of the given number or array.", "1.23", "1.23"),
    _elementwise("func_rint", "Returns the nearest integer of the given number or array.",
                 "The nearest integer of the given number or array.",
                 [("func_rint(1.2345)", "1.0"),
                  ("func_rint(np.array([1.2345, np.nan, None]))", "array([1.0, None, None], dtype=object)")],
                 value_line="value (Any): The value to be rounded."),
    _with_precision("func_floor", "Returns the floor of the given value of the given number or array.",
                    "value (Any): The value to calculate the floor for.",
                    "precision (Any, optional): The precision to round the floor to. Defaults to 0.",
                    "The floor of the value of the given number or array.", "1.23", "1.23"),
    _with_precision("func_ceil", "Returns the ceiling value of the given number or array.",
                    "value (Any): The number or array to calculate the ceiling value for.",
                    "precision (int, optional): The precision of the ceiling value. Defaults to 0.",
                    "The ceiling value of the given number or array.", "1.24", "1.24"),
    _with_precision("func_fix", "Returns the rounded towards zero value of the given number or array.",
                    "value (Any): The input value to be rounded.",
                    "precision (int, optional): The precision to round to. Defaults to 0.",
                    "The rounded towards zero value of the given number or array.", "1.23", "1.23"),
    ("func_clip", _doc(
        "Clips the given value between the specified minimum and maximum values.",
        ["value (Any): The value to be clipped.",
         "min_value (float | None, optional): The minimum value to clip to. Defaults to None.",
         "max_value (float | None, optional): The maximum value to clip to. Defaults to None."],
        "float | np.ndarray | None: The clipped value.",
        raises="ValueError: If both min_value and max_value are None.",
        examples=[("func_clip(1.2345, 1.0, 2.0)", "1.2345"),
                  ("func_clip(np.array([1.2345, np.nan, None]), 1.0, 2.0)",
                   "array([1.2345, None, None], dtype=object)")])),
    _total("func_sum", "Calculates the sum of the elements.", "float: The sum of the elements.",
           [("func_sum([1.0, 2.0, 3.0])", "6.0"), ("func_sum(np.array([1.0, 2.0, np.nan, None]))", "3.0")]),
    _total("func_cumsum", "Calculates the cumulative sum of the elements, treating NaN values as None.",
           "np.ndarray: The cumulative sum of the elements.",
           [("func_cumsum(np.array([1.0, 2.0, 3.0, np.nan, None]))", "array([1., 3., 6., 6., 6.])")]),
    _total("func_prod", "Calculates the product of all elements, treating NaN values as None.",
           "np.ndarray: The product of all elements.",
           [("func_prod(np.array([1.0, 2.0, 3.0, np.nan, None]))", "6.0")]),
    _total("func_cumprod", "Calculates the cumulative product of elements.",
           "np.ndarray: The cumulative product of elements.",
           [("func_cumprod(np.array([1.0, 2.0, 3.0, np.nan, None]))", "array([1., 2., 6., 6., 6.])")]),
    _total("func_diff", "Calculates the discrete difference of elements.",
           "np.ndarray: The discrete difference of elements.",
           [("func_diff(np.array([1.0, 2.0, 3.0, np.nan, None]))", "array([ 1.,  1., -3.,  0.])")]),
    _elementwise("func_exp", "Calculates the exponential of the input value.",
                 "The exponential of the input value.",
                 [("func_exp(1)", "2.718281828459045"),
                  ("func_exp(np.array([-2.5, 2.5, None]))",
                   "array([0.0820849986238988, 12.182493960703473, None], dtype=object)")]),
    _elementwise("func_log", "Calculates the natural logarithm of the input value.",
                 "The natural logarithm of the input value.",
                 [("func_log(2.5)", "0.9162907318741551"),
                  ("func_log(np.array([1.0, 2.0, np.nan, None]))",
                   "array([0.0, 0.6931471805599453, None, None], dtype=object)")]),
    _elementwise("func_log2", "Calculates the base-2 logarithm of the input value.",
                 "The base-2 logarithm of the input value.",
                 [("func_log2(8)", "3.0"),
                  ("func_log2(np.array([1, 2.5, None]))", "array([0.0, 1.3219280948873624, None], dtype=object)")]),
    _elementwise("func_log10", "Calculates the base-10 logarithm of the input value.",
                 "The base-10 logarithm of the input value.",
                 [("func_log10(100)", "2.0"),
                  ("func_log10(np.array([1, 2.5, None]))", "array([0.0, 0.3979400086720376, None], dtype=object)")]),
    ("func_power", _doc(
        "Calculates the power of a given value raised to the given exponent.",
        ["value (Any): The input value.", "exponent (Any): The exponent, cut to an integer."],
        f"{_NUMBER_RESULT}: The input value raised to the exponent.",
        examples=[("func_power(2.0, 3.0)", "8.0"),
                  ("func_power(np.array([2.0, 3.0, np.nan, None]), 3.0)",
                   "array([8.0, 27.0, None, None], dtype=object)")])),
    _elementwise("func_square", "Calculates the square of the input value.", "The squared of the input value.",
                 [("func_square(5.5)", "30.25"),
                  ("func_square(np.array([2.0, np.nan, None]))", "array([4.0, None, None], dtype=object)")]),
    _elementwise("func_sqrt", "Calculates the square root of the input value.",
                 "The square root of the input value.",
                 [("func_sqrt(9)", "3.0"),
                  ("func_sqrt(np.array([4.0, np.nan, None]))", "array([2.0, None, None], dtype=object)")]),
    _elementwise("func_cbrt", "Calculates the cube root of the input value.", "The cube root of the input value.",
                 [("func_cbrt(-8)", "-2.0"),
                  ("func_cbrt(np.array([8.0, np.nan, None]))", "array([2.0, None, None], dtype=object)")]),
    _elementwise("func_abs", "Calculates the absolute value of the input value.",
                 "The absolute value of the input value.",
                 [("func_abs(-1.0)", "1.0"),
                  ("func_abs(np.array([-1.0, np.nan, None]))", "array([1.0, None, None], dtype=object)")]),
    _elementwise("func_sign", "Calculates the sign of input value.", "The sign of the input value.",
                 [("func_sign(-1.0)", "-1.0"),
                  ("func_sign(np.array([-1.0, np.nan, None]))", "array([-1.0, None, None], dtype=object)")]),
    # date
    ("func_get_first_day_of_year",
     _doc("Returns the first day of the year extracted from a date string in the format: 'YYYYMMDD'.")),
    ("func_is_first_day_of_year",
     _doc("Returns a boolean indicating whether the given date is the first day of the year or not.")),
    ("func_date_delta",
     _doc("Calculates a date offset by a specified period and periodicity, supporting scalar and array inputs.")),
    ("func_dates_diff", _doc(
        "Calculates the difference between a range of dates.",
        examples=[('func_dates_diff("20230614", "20230618", "D")', "4")])),
    ("func_previous_bizday", _doc("Returns the previous business day from the given date.")),
    ("func_next_bizday", _doc("Returns the next business day from the given date.")),
    ("func_bizday_after_specific_weekday",
     _doc("Takes a `bizday_position`, which can be either 'first', 'second', or 'third',")),
    ("func_bizday_before_specific_weekday", _doc("To calculate a specific business day based on the weekday")),
])
