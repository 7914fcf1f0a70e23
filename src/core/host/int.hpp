#pragma once

#include <cstdint>

#include "value/value.hpp"

namespace expr::host {

// Python's int(value) for a count, a position or a precision, with Python's
// errors (and numpy 2's refusal of arrays). A host int beyond int64 either
// saturates (a position that can only clamp or miss, a precision) or raises
// numpy's OverflowError (a count handed to numpy).
enum class Beyond { Saturate, Raise };
std::int64_t host_int(const value::Value& v, Beyond beyond = Beyond::Raise);

// Python's int(value) whole, for a position that numpy then checks against
// an axis by its own value, however far past int64.
value::BigInt host_int_exact(const value::Value& v);

}  // namespace expr::host
