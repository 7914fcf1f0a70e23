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

// The one exit of C++ exceptions to Python, for the exception being handled:
// sets the Python error indicator. A Python error is restored, a core error
// takes its kind's class, memory exhaustion is MemoryError, and any other C++
// exception, which no core code should let out, is the same loud SystemError
// on every road. Called inside a catch block.
void set_python_error();

// Installs set_python_error as the translator of every exception escaping a
// bound function, so that calls through nanobind exit as direct calls do.
void register_error_translator();

}  // namespace expr::python
