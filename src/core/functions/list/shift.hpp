#pragma once

#include "functions/signature.hpp"

// "shift" is published here so that a second module can register the same
// signature and body under another formula name ("shift_").
namespace expr::functions {

// func_shift(arr, window, fill_value=None)
extern const Signature k_shift;

// The elements of `arr` moved `window` places along the first axis (towards
// the start when negative), the gap filled with `fill_value`; the element type
// kept when numpy.can_cast(type(fill_value), arr.dtype, "safe"), else object.
Value func_shift(const Arguments& args);

}  // namespace expr::functions
