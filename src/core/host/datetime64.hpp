#pragma once

#include <cstdint>
#include <optional>

#include "value/value.hpp"

// numpy's datetime64 values as the engine's dates. A unit of a day or coarser
// reads as a Date, a finer one as a DateTime (UTC, cut to the microsecond
// toward the past), so that a caller's column means the same at [D], [s],
// [us] or [ns]: pandas hands dates over as [ns] or [us], where numpy's own
// items would be an int or a datetime.
namespace expr::host {

// The value of a datetime64 holding `raw` steps of `count` units since
// 1970-01-01, `unit` numbered as numpy's NPY_DATETIMEUNIT: None for NaT;
// nullopt for a moment outside the years 1 to 9999 that the engine's dates
// hold, and for the generic unit.
std::optional<value::Value> datetime64_value(std::int64_t raw, int unit, std::int64_t count);

}  // namespace expr::host
