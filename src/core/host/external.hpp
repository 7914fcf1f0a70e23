#pragma once

#include <cmath>
#include <optional>

#include "value/value.hpp"

// What leaves the engine: a result scalar as the plain host value the caller
// receives. One rule for both roads of the facade, the native one and the
// steps written in Python.
namespace expr::host {

// A float result: itself when finite; None (nullopt) otherwise.
inline std::optional<double> external_float(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// None, bools, ints and texts as their host values (numpy's as the host's),
// finite floats as floats and the others as None, dates and date-times as
// their compact text. nullopt for what the core leaves to the caller (a time
// of day, whose format is a setting; a date-time shown in a zone; a host
// object).
std::optional<value::Value> external_scalar(const value::Value& v);

// The compact text a Date result leaves as ("20230630"), in ASCII, for a
// caller that builds host texts from bytes; external_scalar gives the same.
inline constexpr std::size_t kExternalDateLength = 8;
void external_date(const value::Value& date, char (&out)[kExternalDateLength]);

}  // namespace expr::host
