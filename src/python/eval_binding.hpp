#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

// Publishes evaluation in `module`: of a formula text through the parse
// cache, of a grammar-tool tree (hand-built ones too), and the operators.
void bind_eval(nanobind::module_& module);

}  // namespace expr::python
