#pragma once

#include "functions/signature.hpp"

// The logic module's functions: each signature sits beside its body; the
// registration table in module.cpp refers to both.
namespace expr::functions::logic {

extern const Signature k_exists;
Value func_exists(const Arguments& arguments);
extern const Signature k_is_empty;
Value func_is_empty(const Arguments& arguments);

extern const Signature k_is_in;
Value func_is_in(const Arguments& arguments);
extern const Signature k_contains;
Value func_contains(const Arguments& arguments);

// Python's `source in target` with an array source answered element by
// element (through vectorize) and an array target read as the set of its
// elements. Exposed for the membership tests of other modules.
Value is_in(const Value& source, const Value& target);

}  // namespace expr::functions::logic
