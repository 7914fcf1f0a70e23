#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <span>
#include <string_view>

#include "functions/registry.hpp"
#include "value/array.hpp"

// What Python's introspection reads of a library function: its documentation
// text, its inspect.Signature (the core's parameters with the declared types)
// and its module. Kept in Python tables beside the function modules.
namespace expr::python {

nanobind::object function_doc(const functions::Function& function);
nanobind::object function_signature(const functions::Function& function);
nanobind::object function_module(const functions::Function& function);

// The functions that hand the caller's own object back: where the result is
// an argument's value unchanged (or, for the writers, the array they wrote
// into), the caller gets that argument itself, not an equal copy.
enum class Handback : unsigned char {
  None,
  Argument,     // display, global, first_day, where, cast_date, conditional, single_value, port_attribute, cast_string
  WritesFirst,  // map, conditional_display: write into the first argument
};
Handback handback_of(std::string_view formula_name);

// Whether the core reads and writes the caller's own array memory.
bool works_on_callers_memory(nanobind::handle first, const value::Value& converted);

// The first argument's elements before a writer runs, when the core works on
// a copy of the caller's writeable array (object, non-contiguous or widened
// arrays): what write_back compares with. Empty otherwise.
std::optional<value::Array> copy_before_write(nanobind::handle first, const value::Value& converted);

// After a writer ran: the elements it changed in the copy, written into the
// caller's array with numpy's assignment.
void write_back(nanobind::handle first, const value::Value& converted, const value::Array& before);

// The argument among `objects` (with their converted `values`) that `result`
// is, or an invalid object when it is none of them.
nanobind::object argument_of(const value::Value& result, std::span<PyObject* const> objects,
                             std::span<const value::Value> values);

}  // namespace expr::python
