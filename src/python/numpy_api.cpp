/*
 * Owns numpy's API table: this define must come before the header.
 */
#define EXPR_NUMPY_API_OWNER
#include "numpy_api.hpp"

#include <nanobind/nanobind.h>

namespace expr::python {

void import_numpy() {
  if (_import_array() < 0) throw nanobind::python_error();
}

}  // namespace expr::python
