#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

// The platform helpers the function modules import (numeric, formatting,
// registry numbers), published from the core for the helper stand-in modules.
void bind_helpers(nanobind::module_& module);

}  // namespace expr::python
