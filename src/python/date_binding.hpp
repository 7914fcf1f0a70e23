#pragma once

#include <optional>

#include <nanobind/nanobind.h>

#include "platform/calendar.hpp"
#include "value/value.hpp"

namespace expr::python {

// Publishes the date component's native operations in `module` (the engine's
// private native module), for the Python date classes to call.
void bind_dates(nanobind::module_& module);

// A Python date value (datetime.date, datetime.datetime, datetime.time and
// their subclasses) as a core value; nullopt for any other object. A naive
// datetime counts as UTC; an aware one is converted to UTC. pandas' NaT is
// None, the missing date it stands for.
std::optional<value::Value> date_to_value(nanobind::handle object);
// Whether `object` is pandas' NaT (by its type, no code of its own run).
bool is_pandas_nat(PyObject* object);

// The package's Date and DateTime classes, looked up at first use.
PyTypeObject* date_class();
PyTypeObject* date_time_class();

// A core Date, DateTime or time of day as the Python date classes' object.
nanobind::object date_from_value(const value::Value& value);

// The holidays as Python sees them: `quorvel.core.datetime.calendar.get_holidays`
// is looked up at each call, and the native tables answer while it is still
// the original function. Needs the GIL.
const platform::HolidayProvider& holiday_provider();

}  // namespace expr::python
