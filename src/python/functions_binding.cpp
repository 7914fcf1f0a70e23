#include "functions_binding.hpp"

namespace nb = nanobind;

namespace expr::python {

void bind_functions(nb::module_&) {}

}  // namespace expr::python
