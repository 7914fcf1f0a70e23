#pragma once

#include <nanobind/nanobind.h>

#include "eval/environment.hpp"
#include "functions/registry.hpp"

namespace expr::python {

// Publishes the function registry and the shared machinery of library
// functions (vectorize, the coercion wrappers, the casts, the logger hook) in
// `module`, the engine's private native module.
void bind_functions(nanobind::module_& module);

// The core function behind `object` when it is one of the registry's native
// callables (as the Python function table holds them), nullptr for any other
// object: the evaluator calls it without going through Python.
const eval::Callable* native_callable(nanobind::handle object);

// The table of a registry as a new dict, in the registry's order, over the
// process-wide callable objects of its functions. A row that shares its
// signature and body with an earlier one (an alias) shares its object.
nanobind::dict table_of(const functions::Registry& registry);

}  // namespace expr::python
