#pragma once

#include <optional>

#include "common/text.hpp"
#include "value/bigint.hpp"

namespace expr::value {

// Python's int(text) in base 10: surrounding whitespace, an optional sign,
// digits with single underscores between them. Digits are any Unicode
// decimal digits; whitespace is ASCII's and Unicode's beyond ASCII, not the
// separators 0x1c-0x1f (Python strips after turning the text into ASCII). nullopt when Python would
// raise "invalid literal for int() with base 10". Texts of more than 4300
// digits raise ErrorKind::Value with Python's limit message, which also keeps
// conversion time bounded.
std::optional<BigInt> parse_python_int(TextView text);

// Python's float(text): whitespace and digits as for int(), sign, decimal or
// exponent forms with underscores between digits, "inf", "infinity", "nan" in any case; correctly
// rounded. nullopt when Python would raise "could not convert string to float".
std::optional<double> parse_python_float(TextView text);

}  // namespace expr::value
