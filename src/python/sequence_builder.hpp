#pragma once

#include <nanobind/nanobind.h>

namespace expr::python {

enum class SequenceType { List, Tuple };

// A new list or tuple of `size` items, item i made by `make(i)`: a new
// reference, or nullptr with a Python error set. Every list and tuple the
// binding builds for a result comes from here, so that a failed allocation
// (the sequence's own, which is large, or an item's) raises its Python
// error, MemoryError, and drops what was made, rather than filling a
// sequence with holes. `make` returning nullptr with no error set stops the
// build: the result is then an empty handle, for the caller to take another
// road.
template <SequenceType Type, typename Make>
nanobind::object build_sequence(Py_ssize_t size, Make&& make) {
  PyObject* out = Type == SequenceType::List ? PyList_New(size) : PyTuple_New(size);
  if (out == nullptr) throw nanobind::python_error();
  // The slots not yet set are NULL, which both types' deallocation skips.
  nanobind::object owned = nanobind::steal(out);
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = make(i);
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw nanobind::python_error();
      return nanobind::object();
    }
    if constexpr (Type == SequenceType::List) {
      PyList_SET_ITEM(out, i, item);
    } else {
      PyTuple_SET_ITEM(out, i, item);
    }
  }
  return owned;
}

template <typename Make>
nanobind::list build_list(Py_ssize_t size, Make&& make) {
  return nanobind::steal<nanobind::list>(
      build_sequence<SequenceType::List>(size, static_cast<Make&&>(make)).release());
}

}  // namespace expr::python
