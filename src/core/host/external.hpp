#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "value/array.hpp"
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

// The bytes of a Python text of `length` code points whose OR is `bits`.
std::int64_t text_object(std::size_t length, char32_t bits);

// About the bytes `result`'s elements take once they go out as a list of
// Python objects (CPython, 64-bit): a list slot each, plus the object made for
// it: an int or a float 32 bytes, a text its header and its code points at the
// narrowest width that holds them; truths and None are shared objects.
std::int64_t returned_bytes(const value::Array& result);

// The list `solve` makes of a result, refused before it is made unless its
// Python objects fit the evaluation's claim (MemoryError).
void check_returned(const value::Array& result);

}  // namespace expr::host
