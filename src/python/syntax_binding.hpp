#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

// Publishes the parser, the cached parse and the subtree listing in `module`.
void bind_syntax(nanobind::module_& module);

}  // namespace expr::python
