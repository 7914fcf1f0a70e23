#pragma once

#include <nanobind/nanobind.h>

#include "functions/registry.hpp"

// What Python's introspection reads of a library function: its documentation
// text, its inspect.Signature (the core's parameters with the declared types)
// and its module. Kept in Python tables beside the function modules.
namespace expr::python {

nanobind::object function_doc(const functions::Function& function);
nanobind::object function_signature(const functions::Function& function);
nanobind::object function_module(const functions::Function& function);

}  // namespace expr::python
