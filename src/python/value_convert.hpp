#pragma once

#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/limits.hpp"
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
// The caller's texts in `column` (a caller's object array as to_value_read_only
// read it) are `bytes` long, counted by a reader that went over them: they
// raise the claim by their share now, and no later road counts them again.
void note_caller_texts(const value::Value& column, std::int64_t bytes);
// The elements of an array of host objects or host texts (a caller's column,
// or one made by moving its elements), given back as objects: the caller's
// own where an element is theirs; empty for any other array. Needs the host
// lock, and is made afresh for each conversion (the caller's array may
// change between).
class ColumnItems {
 public:
  explicit ColumnItems(const value::Array& array);
  explicit operator bool() const { return host_ != nullptr || objects_ != nullptr; }
  // A new reference to the text element at buffer position `p`: the
  // caller's own str while its array still holds it, else an equal one;
  // nullptr where the element is no text (value_at has its value).
  PyObject* operator()(std::size_t p) const;
  // Host objects' items by buffer position (borrowed; a null item is None);
  // null for host texts.
  PyObject* const* objects() const { return objects_ ? items_ : nullptr; }
  // The value of the element at `p` where operator() gives nullptr.
  value::Value value_at(std::size_t p) const;

 private:
  // A caller's column whose objects elements are, and its items while they
  // still lie where they were read.
  struct Caller {
    const value::HostTexts* column;  // kept by host_
    PyObject* const* items;
  };
  std::shared_ptr<const value::HostObjects> objects_;
  mutable PyObject* const* items_ = nullptr;  // objects_'s
  std::shared_ptr<value::Buffer> buffer_;     // objects_'s
  std::shared_ptr<const value::HostTexts> host_;
  std::vector<Caller> callers_;  // by the column's origins' sources; the column itself where it has none
};

// Tells the core how to read, hold, release and make host objects
// (value::HostObjectsHooks): once, as the module starts.
void install_host_objects_hooks();

// `object` held as an opaque host object, whatever its kind.
value::Value opaque_value(nanobind::handle object);

// A core value as the Python object it stands for: host scalars as host
// objects, numpy scalars as numpy scalars, arrays as numpy arrays (typed
// arrays share the core's memory).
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

using limits::kMaxSequenceDepth;
static_assert(kMaxSequenceDepth == value::kMaxDims + 1);

// The items of a list or tuple (subclasses included) in a sequence of our
// own that holds them: converting an item may run Python code (a tzinfo, an
// int subclass, another thread) that changes the caller's list, which would
// free the items a borrowed item array points to. Read it with
// PySequence_Fast_ITEMS.
nanobind::object owned_items(nanobind::handle sequence);

}  // namespace expr::python
