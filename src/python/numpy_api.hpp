#pragma once

// numpy's C API for the binding. One translation unit (numpy_api.cpp) owns
// the API table; the others include this header only.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL expr_numpy_api
#ifndef EXPR_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <Python.h>
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

namespace expr::python {

// Loads numpy's API table; call once at module start-up.
void import_numpy();

}  // namespace expr::python
