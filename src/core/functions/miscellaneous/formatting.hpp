#pragma once

#include "value/value.hpp"

#include "common/limits.hpp"

namespace expr::functions::miscellaneous {

using value::Value;

// The display formatter's text of a value under a format code: an optional
// "$" (currency sign), then "N" (thousands by commas), "S" (thousands by
// blanks), "LN" (scaled to K, M, B or T) or "%" (times 100, a percent sign),
// then the number of decimals ("$" alone is "$N") (at most kMaxDecimals). "N2" of 123456.789 is
// "123,456.79", "$LN0" "$123K", "%2" of 0.234567 "23.46%". Numbers round as
// Python's format does; a value that is no number gives its str(). ValueError
// for a code of another form.
Value format_property(const Value& value, const Value& format);

using limits::kMaxDecimals;

}  // namespace expr::functions::miscellaneous
