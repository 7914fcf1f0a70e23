#pragma once

#include <nanobind/nanobind.h>

#include "common/error.hpp"

namespace expr::python {

// The one mapping from core error kinds to Python exception classes.
PyObject* exception_class(ErrorKind kind);

// Sets the Python error indicator to `error` as its Python exception.
void set_error(const Error& error);

// Raises `error` as its Python exception (sets the Python error indicator and
// throws nanobind's python_error).
[[noreturn]] void raise(const Error& error);

// Installs the translator that turns core errors escaping a bound function
// into their Python exceptions.
void register_error_translator();

}  // namespace expr::python
