#pragma once

#include <optional>
#include <span>

#include "common/text.hpp"
#include "functions/function_ref.hpp"
#include "value/value.hpp"

// The coercion wrappers: a value made numeric (or textual), an array routine
// applied once to the whole of it, and a default put where the result is
// unusable.
namespace expr::functions {

using value::Value;

// The routine of a wrapper: called once with the coerced value first, then the
// caller's further arguments unchanged. A zero-dimensional numpy array is a
// numpy scalar here.
using Routine = FunctionRef<Value(std::span<const Value>)>;

// pandas' reading of one text under to_numeric(errors="coerce"): np.int64 for
// an integer text that fits, np.float64 (correctly rounded) for any other
// number, nullopt for a text that is no number. ASCII only: blanks (space,
// \t \n \v \f \r) around digits are allowed, signs, "5.", ".5", exponents;
// "inf", "infinity", "nan" in any case with a sign but no blanks. Integer
// texts beyond int64 read as uint64 up to 2**64 - 1, as pandas reads them,
// then as float64.
std::optional<Value> read_number(TextView text);

// pandas.to_numeric(value, errors="coerce"): host and numpy numbers stay as
// they are; None and dates give np.float64 NaN; a text is read as above (NaN
// when it is no number); bool/int64/float64 arrays come back unchanged; text
// and object arrays, lists and tuples are read element by element into a bool,
// int64 or float64 array. Two dimensions and other objects fail as pandas does.
Value to_numeric(const Value& value);

// args[0] coerced with to_numeric, `func` called once with it and the rest of
// `args`, then `default_value` put where the result is NaN (or infinite, when
// `coerce_inf`): the result becomes float64, or object when the default is no
// number. A scalar result comes back as a scalar.
Value float_vectorize(Routine func, bool coerce_inf, const Value& default_value, std::span<const Value> args);

// args[0] made an object array (dates along the first axis as their compact
// date strings), then a text array of each element's str(), `func` called
// once with it (a scalar input as a numpy text scalar), then `default_value`
// put where an input element was None: a text default gives a text array, any
// other an object array. A scalar input gives a scalar.
// A text array whose width exceeds its longest element is narrowed to that
// width first, unless `padded` is AsIs: then `func` takes it as it is and
// reads it as of its longest element's width (strings::TextElements does);
// an object array of host texts likewise reaches `func` as it is.
enum class PaddedText { Narrowed, AsIs };
Value string_vectorize(Routine func, const Value& default_value, std::span<const Value> args,
                       PaddedText padded = PaddedText::Narrowed);

}  // namespace expr::functions
