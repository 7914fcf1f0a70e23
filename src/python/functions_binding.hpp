#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

// Publishes the function registry and the shared machinery of library
// functions (vectorize, the coercion wrappers, the casts, the logger hook) in
// `module`, the engine's private native module.
void bind_functions(nanobind::module_& module);

}  // namespace expr::python
