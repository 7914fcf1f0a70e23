#include "date_binding.hpp"

namespace nb = nanobind;

namespace expr::python {

void bind_dates(nb::module_&) {}

std::optional<value::Value> date_to_value(nb::handle) { return std::nullopt; }

nb::object date_from_value(const value::Value&) {
  throw nb::type_error("date values cannot be handed to Python yet");
}

}  // namespace expr::python
