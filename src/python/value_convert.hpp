#pragma once

#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/limits.hpp"
#include "test_switch.hpp"
#include "value/array.hpp"
#include "value/host_objects.hpp"
#include "value/value.hpp"

namespace expr::python {

// A Python object as a core value. numpy scalars and arrays keep their numpy
// kind; narrower numeric element types widen to int64 or float64. Objects the
// core has no kind for are held as opaque host objects.
value::Value to_value(nanobind::handle object);
// to_value for a formula's variable: a numpy array is borrowed copy-on-write,
// so that nothing the formula does writes into the caller's memory.
value::Value to_value_read_only(nanobind::handle object);
// An item of an object array read as to_value reads it, a level down
// (arrays among the items count toward the bound on nesting).
value::Value to_item_value(nanobind::handle item);
// An item of an object array read alone (no array among them): to_value,
// but a datetime64 kept as itself too.
value::Value item_value(nanobind::handle item);

// `object` held as an opaque host object, whatever its kind.
value::Value opaque_value(nanobind::handle object);

// A caller's column numpy widened on entry (value::Buffer::widened_on_entry)
// has its copy taken from the current claim: called once the caller's data
// is read (claim::CallerData closed).
void charge_entry_widening(const value::Value& v);

// A core value as the Python object it stands for: host scalars as host
// objects, numpy scalars as numpy scalars, arrays as numpy arrays (typed
// arrays share the core's memory). A value read from an object keeps it
// (value::HostOrigin) and goes back as that object.
nanobind::object from_value(const value::Value& value);
// numpy's text scalar of `text`.
nanobind::object np_str_object(TextView text);
// numpy.str_ of a host str.
nanobind::object np_str_object(nanobind::handle host);

// A library function's argument in a direct Python call: like to_value, but a
// list or tuple (subclasses included) becomes a functions::HostSequence, so
// that the library tells it from an array (nested lists and tuples are its
// rows). Nesting deeper than kMaxSequenceDepth stays an opaque host object;
// one level beyond numpy's dimension limit, so that inference still reports
// numpy's error for a list nested too deep. A zero-dimensional numpy array
// stays an array of no dimensions.
value::Value to_argument(nanobind::handle object);

// from_value for Python code the engine calls (a function in the table, a
// host object's method): an array over a caller's memory is handed out as a
// writable copy of its own, so that the callee never reads or writes that
// memory.
nanobind::object to_callee(const value::Value& value);

// For tests: while one lives, this thread's narrow numeric columns are
// converted to int64 or float64 by numpy on entry, as float16's are, so that
// every routine reads them widened (the road the in-place readers are held to).
class NarrowConverted : TestSwitch {
 public:
  NarrowConverted();
};

using limits::kMaxSequenceDepth;
static_assert(kMaxSequenceDepth == value::kMaxDims + 1);

// The items of a list or tuple (subclasses included) in a sequence of our
// own that holds them: converting an item may run Python code (a tzinfo, an
// int subclass, another thread) that changes the caller's list, which would
// free the items a borrowed item array points to. Read it with
// PySequence_Fast_ITEMS.
nanobind::object owned_items(nanobind::handle sequence);

}  // namespace expr::python
