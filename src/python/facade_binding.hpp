#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

// Publishes `solve` and the registration of the facade's replaceable parts
// in `module`, the engine's private native module.
void bind_facade(nanobind::module_& module);

}  // namespace expr::python
