#pragma once

#include "functions/signature.hpp"

// The logic module's functions: each signature sits beside its body; the
// registration table in module.cpp refers to both.
namespace expr::functions::logic {

EXPR_LIBRARY_FUNCTION(exists)
EXPR_LIBRARY_FUNCTION(is_empty)

EXPR_LIBRARY_FUNCTION(is_in)
EXPR_LIBRARY_FUNCTION(contains)

// Python's `source in target` with an array source answered element by
// element (through vectorize) and an array target read as the set of its
// elements. Exposed for the membership tests of other modules.
Value is_in(const Value& source, const Value& target);

}  // namespace expr::functions::logic
