#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "numpy_api.hpp"
#include "test_switch.hpp"
#include "value/array.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"
#include "value/value.hpp"

// The one reader of a caller's object array (pandas' text columns) and of
// the engine's own columns of host objects: every road that reads their
// items (the validator's pass, the core's block reads and its whole-column
// reads of texts or values, one element alone, the items handed back) reads
// them through an ObjectCursor and sorts each item by item_kind.
namespace expr::python {

// What an item is, by the one rule, read from its type and its own storage,
// never through Python code: exact types, but for str and int, whose
// subclasses are read by their characters and digits as every road reads
// them (a subclass of bytes may compare through its own code).
enum class ItemKind : std::uint8_t {
  Str,       // a str read in place at its own width: an exact one, or a subclass (a StrEnum or (str, Enum)
             // member), which reads as the exact str of its characters and is moved as itself
  NumpyStr,  // numpy's text scalar: a str subclass, read in place as its text, its value its own
  None,      // None (a null item too), numpy's and pandas' NaT
  Float,     // an exact float (pandas' NaN)
  Scalar,    // an int (a subclass by its digits), a bool, numpy's numbers, truths and durations, a bytearray: a
             // value read, and a text made, without Python code
  Bytes,     // bytes (numpy's too) all ASCII: its value the object itself, its text the bytes decoded, as numpy's
             // astype(str) reads it; other bytes take the values' road, where that decoding raises
  Other,     // any other object: read only as every item's value, the items held first
};

// The other kinds, past the common ones.
ItemKind scalar_kind(PyObject* item);

// For tests: while one lives, this thread's readers take every item past an
// exact str, None and a float for another object, so that a column holding
// one is read through every item's value (the road the others are held to).
class ItemsByValue : TestSwitch {
 public:
  ItemsByValue();
};
// Str, once a str not yet ready is made ready; Other where it cannot be
// (the values' road then meets the host's error again and raises it).
// Throws nothing, so that the loops that sort items keep no path for it.
[[gnu::cold]] ItemKind ready_str(PyObject* str) noexcept;

inline ItemKind item_kind(PyObject* item) {
  PyTypeObject* type = Py_TYPE(item);
  if (type == &PyUnicode_Type) [[likely]]
    return PyUnicode_IS_READY(item) ? ItemKind::Str : ready_str(item);
  if (item == Py_None) return ItemKind::None;
  if (type == &PyFloat_Type) return ItemKind::Float;
  return scalar_kind(item);
}

// A caller's object array (C order, aligned) or a column of the engine's own
// references, read under the host's lock. The items are checked once, when
// the cursor is made, to lie where they were taken (Python code may have
// resized the caller's array behind numpy's reference check); nothing read
// through the cursor may then run Python code.
class ObjectCursor {
 public:
  // RuntimeError where a caller's array no longer holds its items.
  explicit ObjectCursor(const value::HostObjects& objects);
  // The items of a caller's array as it lies now.
  explicit ObjectCursor(PyArrayObject* array);
  // The items where they still lie as they were taken, else nullopt.
  static std::optional<ObjectCursor> if_intact(const value::HostObjects& objects);

  std::size_t size() const { return count_; }
  PyObject* const* items() const { return items_; }
  // Item i; None for a null item.
  PyObject* operator[](std::size_t i) const {
    PyObject* item = items_[i];
    return item != nullptr ? item : Py_None;
  }
  // The items lie apart in memory: those a few steps after i are asked for,
  // the line that starts each and the next, where a short str's code points
  // mostly lie.
  void prefetch(std::size_t i) const {
    if (i + 24 < count_ && items_[i + 24] != nullptr) {
      __builtin_prefetch(items_[i + 24]);
      __builtin_prefetch(reinterpret_cast<const char*>(items_[i + 24]) + 64);
    }
  }

 private:
  ObjectCursor(PyObject* const* items, std::size_t count) : items_(items), count_(count) {}
  PyObject* const* items_;
  std::size_t count_;
};

// The record of a Str or NumpyStr item's code points where they lie.
inline value::HostText text_record(PyObject* str) {
  const int kind = PyUnicode_KIND(str);
  return value::make_host_text(PyUnicode_DATA(str), static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)),
                               static_cast<unsigned>(kind >> 1));
}
// The value of a None, Float, Scalar or NumpyStr item, keeping the item
// where it is not its own value (item_value).
value::Value plain_value(PyObject* item);

// A text routine's result gives back as itself only an exact str, the one
// item that is its value and such a text, as Python's str methods do.
inline bool own_text(PyObject* item) { return Py_TYPE(item) == &PyUnicode_Type; }

// `object` kept alive by what holds the pointer (the host's lock taken to let it go).
std::shared_ptr<const void> held_object(nanobind::object object);
// A caller's object array (C order, aligned) as host objects, read where
// they lie when a routine first asks (value::HostObjects), the array held.
std::shared_ptr<value::HostObjects> caller_objects(PyArrayObject* array);
// The texts of a caller's column (or of the callers' columns a moved column
// came from) raise the claim by their share, once, whichever road reads
// them first: `bytes`, those of elements [first, first + n), where the
// count stands at `first`; else whatever is not yet counted, in one pass.
void count_callers(const value::HostObjects& objects, std::size_t first = 0, std::size_t n = 0,
                   std::int64_t bytes = 0);
// The host texts of host objects (value::HostObjectsHooks::texts).
std::shared_ptr<const value::HostTexts> read_host_texts(const std::shared_ptr<const value::HostObjects>& source);

// The elements of an array of host objects or host texts (a caller's column,
// or one made by moving its elements), given back as objects: the caller's
// own where an element is theirs, as numpy's moves give them back; empty for
// any other array. Needs the host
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
  // Host objects' items by buffer position (borrowed), as they lie now;
  // null for host texts.
  const ObjectCursor* objects() const { return cursor_ ? &*cursor_ : nullptr; }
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
  mutable std::optional<ObjectCursor> cursor_;  // objects_'s
  std::shared_ptr<value::Buffer> buffer_;       // objects_'s
  std::shared_ptr<const value::HostTexts> host_;
  std::vector<Caller> callers_;  // by the column's origins' sources; the column itself where it has none
};

// Tells the core how to read, hold, release and make host objects
// (value::HostObjectsHooks): once, as the module starts.
void install_host_objects_hooks();

}  // namespace expr::python
