#pragma once

#include <nanobind/nanobind.h>

#include "eval/environment.hpp"

namespace expr::python {

// Publishes the function registry and the shared machinery of library
// functions (vectorize, the coercion wrappers, the casts, the logger hook) in
// `module`, the engine's private native module.
void bind_functions(nanobind::module_& module);

// The core function behind `object` when it is one of the registry's native
// callables (as the Python function table holds them), nullptr for any other
// object: the evaluator calls it without going through Python.
const eval::Callable* native_callable(nanobind::handle object);

}  // namespace expr::python
