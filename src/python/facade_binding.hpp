#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "value/value.hpp"

namespace expr::python {

// Publishes `solve` and the registration of the facade's replaceable parts
// in `module`, the engine's private native module.
void bind_facade(nanobind::module_& module);

// A result element as a plain host value, or nullopt where only the Python
// steps render it.
using ScalarRender = std::optional<nanobind::object> (*)(const value::Value& v);

// The list `solve` returns for a routine's result that alone holds a
// reference to each of its items, handed over to the list; nullopt where it
// is no such result or an element stopped the list (its references given
// back). `render` makes the elements that are not texts; tests hand one that
// fails midway.
std::optional<nanobind::list> list_of_taken(const value::Value& result, ScalarRender render);

}  // namespace expr::python
