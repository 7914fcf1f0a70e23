#include "facade_binding.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/claim.hpp"
#include "errors.hpp"
#include "eval_binding.hpp"
#include "eval/evaluator.hpp"
#include "host/external.hpp"
#include "numpy_api.hpp"
#include "object_column.hpp"
#include "python_text.hpp"
#include "sequence_builder.hpp"
#include "syntax_binding.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/host_text.hpp"
#include "value/infer.hpp"
#include "value/packed.hpp"
#include "value/padded_blocks.hpp"
#include "value/padded_text.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {

namespace {

using syntax::Rule;
using value::Array;
using value::DType;
using value::Kind;
using value::Value;

// `solve` runs natively while every part of its road is the engine's own: the
// class and its methods, and the module-level names of the facade and the
// validator that the road goes through. Any replacement made from Python
// sends the call through the same steps written in Python.
struct Watched {
  nb::handle namespace_dict;
  nb::object name;  // interned, as namespace keys are: lookups compare identities
  nb::object original;
};

nb::object interned(const char* name) {
  PyObject* text = PyUnicode_InternFromString(name);
  if (text == nullptr) throw nb::python_error();
  return nb::steal(text);
}

// What isinstance says of the builtin scalar kinds under one pair of the
// validator's tuples, found once: a scalar argument, or an item of a text
// column, then costs a type comparison or a few.
struct KnownKinds {
  struct Row {
    PyTypeObject* type = nullptr;
    bool scalar = false;     // isinstance of the scalar kinds
    bool vectorial = false;  // isinstance of the vectorial kinds
  };
  std::array<Row, 5> rows{};  // str first: a text column is all of them
  const Row* find(PyTypeObject* type) const {
    for (const Row& row : rows) {
      if (row.type == type) return &row;
    }
    return nullptr;
  }
};

struct Facade {
  nb::object engine_class;
  nb::object python_solve;  // `solve` as the class defines it in Python
  nb::object base_globals;
  std::vector<Watched> methods;  // checked at every call
  std::vector<Watched> names;    // of the modules, checked when one of them changes
  bool names_intact = true;
  // The validator's EXTERNAL_SCALAR_TYPES and EXTERNAL_VECTORIAL_TYPES as
  // registered (the native road runs only while they are the validator's).
  nb::object external_scalar_types;
  nb::object external_vectorial_types;
  KnownKinds external_kinds;
  // The class's version tag when its methods were last found unchanged: any
  // change to the class gives it a new tag (or none), so an equal, non-zero
  // tag spares the lookups.
  unsigned int checked_version = 0;
};

Facade* facade = nullptr;

bool unchanged(const std::vector<Watched>& watched) {
  for (const Watched& w : watched) {
    if (PyDict_GetItemWithError(w.namespace_dict.ptr(), w.name.ptr()) != w.original.ptr()) {
      if (PyErr_Occurred()) throw nb::python_error();
      return false;
    }
  }
  return true;
}

bool fast_path_applies(nb::handle engine) {
  if (facade == nullptr || !nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(engine.ptr())))
                                  .is(facade->engine_class)) {
    return false;
  }
  // Only `parser` lives on the instance; anything else may shadow a method.
  PyObject** dict = _PyObject_GetDictPtr(engine.ptr());
  if (dict != nullptr && *dict != nullptr && PyDict_Size(*dict) > 1) return false;
  if (!facade->names_intact) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(facade->engine_class.ptr());
  const unsigned int version = type->tp_version_tag;
  if (version != 0 && version == facade->checked_version) return true;
  if (!unchanged(facade->methods)) return false;
  facade->checked_version = version;
  return true;
}

// The variables of one solve, read by name; the names are views of the
// formula's tree, which outlives the evaluation. The few of an everyday
// formula are kept in place: no allocation per call.
class SelectedVariables final : public eval::Variables {
 public:
  bool has(TextView name) const { return find(name) != nullptr; }
  const Value* value(TextView name) const { return find(name); }
  void add(TextView name, Value value) {
    arrays_ = arrays_ || value.is_array();
    if (count_ < kInPlace) {
      names_[count_] = name;
      values_[count_] = std::move(value);
    } else {
      more_.emplace_back(name, std::move(value));
    }
    ++count_;
  }
  bool pure() const override { return true; }
  bool holds_no_arrays() const override { return !arrays_; }
  std::optional<Value> lookup(TextView name) override {
    if (const Value* value = find(name)) return *value;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kInPlace = 8;
  // Names are short: sizes, then code points in turn, beat the library's
  // equality, which computes an ordering.
  static bool same(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  const Value* find(TextView name) const {
    const std::size_t in_place = std::min(count_, kInPlace);
    for (std::size_t i = 0; i < in_place; ++i) {
      if (same(names_[i], name)) return &values_[i];
    }
    for (const auto& [key, value] : more_) {
      if (same(key, name)) return &value;
    }
    return nullptr;
  }

  std::size_t count_ = 0;
  bool arrays_ = false;
  std::array<TextView, kInPlace> names_;
  std::array<Value, kInPlace> values_;
  std::vector<std::pair<TextView, Value>> more_;
};

// ---- The validator's test of a value (`_validate_value`), written once ----
// validator.py asks it through `_native.invalid_kind`; the native road asks
// it of each argument, where it must decide without running Python code.

// The failed kind of a value that is not valid, as the message names it.
enum class Verdict : std::uint8_t { Valid, Scalar, Vectorial, Unknown };

// Types whose instances answer isinstance from their type alone: their
// `__class__` is their type and no Python code runs to find it. The builtin
// kinds, and numpy's own scalar types (static types; a Python subclass is a
// heap type and may define `__class__`).
bool plain_kind(PyTypeObject* type) {
  return type == &PyLong_Type || type == &PyFloat_Type || type == &PyUnicode_Type || type == &PyBool_Type ||
         type == Py_TYPE(Py_None) || type == &PyList_Type || type == &PyTuple_Type || type == &PyArray_Type ||
         (PyType_IsSubtype(type, &PyGenericArrType_Type) && !(type->tp_flags & Py_TPFLAGS_HEAPTYPE));
}

// isinstance(x, types) for an x of a plain_kind `type`, as CPython answers it:
// an item of the tuple, in order, that is the type or a base of it. nullopt
// when `types` holds anything but plain classes, whose metaclass may answer
// otherwise.
std::optional<bool> plain_isinstance(PyTypeObject* type, PyObject* types) {
  if (PyType_CheckExact(types)) return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(types)) != 0;
  if (!PyTuple_CheckExact(types)) return std::nullopt;
  const Py_ssize_t count = PyTuple_GET_SIZE(types);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(types, i);
    if (!PyType_CheckExact(item)) return std::nullopt;
    if (item == reinterpret_cast<PyObject*>(type)) return true;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(types, i)))) return true;
  }
  return false;
}

// isinstance(object, types): 1 or 0, or -1 when only Python code could tell
// and kMayRunPython is false.
template <bool kMayRunPython>
int is_instance(PyObject* object, PyObject* types) {
  if (plain_kind(Py_TYPE(object))) {
    if (std::optional<bool> known = plain_isinstance(Py_TYPE(object), types)) return *known ? 1 : 0;
  }
  if constexpr (!kMayRunPython) {
    return -1;
  } else {
    const int found = PyObject_IsInstance(object, types);
    if (found < 0) throw nb::python_error();
    return found;
  }
}

// `_validate_value`'s test: a value of `vectorial_types` fails as vectorial
// at the first item (iterating it) not of `scalar_types`; any other value
// fails as scalar when it is not of `scalar_types`. Without kMayRunPython,
// Unknown wherever Python code would have to run (the Python steps then
// decide, in their order).
template <bool kMayRunPython>
Verdict test_value(PyObject* value, PyObject* scalar_types, PyObject* vectorial_types,
                   const KnownKinds* known = nullptr) {
  auto is_scalar = [&](PyObject* object) {
    if (known != nullptr) {
      if (const KnownKinds::Row* row = known->find(Py_TYPE(object))) return row->scalar ? 1 : 0;
    }
    return is_instance<kMayRunPython>(object, scalar_types);
  };
  auto items_are_scalars = [&](auto&& each_item) {
    bool unknown = false;
    const bool failed = each_item([&](PyObject* item) {
      const int found = is_scalar(item);
      unknown = found < 0;
      return found != 1;  // stop
    });
    return unknown ? Verdict::Unknown : failed ? Verdict::Vectorial : Verdict::Valid;
  };
  const int vectorial = is_instance<kMayRunPython>(value, vectorial_types);
  if (vectorial < 0) return Verdict::Unknown;
  if (vectorial == 0) {
    const int scalar = is_scalar(value);
    return scalar < 0 ? Verdict::Unknown : scalar == 1 ? Verdict::Valid : Verdict::Scalar;
  }
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    // As the list's iterator reads it: the size again at each step, since a
    // test of an item may run Python code that changes the list.
    return items_are_scalars([&](auto stop) {
      for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(value); ++i) {
        nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(value, i));
        if (stop(item.ptr())) return true;
      }
      return false;
    });
  }
  if (PyArray_CheckExact(value) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(value)) > 0) {
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    const npy_intp length = PyArray_DIM(array, 0);
    if (length == 0) return Verdict::Valid;
    // The items of an array of several dimensions are arrays; of a typed
    // vector, numpy scalars of its type; of an object vector, its objects.
    PyTypeObject* item_type = PyArray_NDIM(array) > 1 ? &PyArray_Type : PyArray_DESCR(array)->typeobj;
    if (PyArray_NDIM(array) > 1 || PyArray_DESCR(array)->type_num != NPY_OBJECT) {
      if (plain_kind(item_type)) {
        if (std::optional<bool> known = plain_isinstance(item_type, scalar_types))
          return *known ? Verdict::Valid : Verdict::Vectorial;
      }
    } else {
      return items_are_scalars([&](auto stop) {
        for (npy_intp i = 0; i < PyArray_DIM(array, 0); ++i) {
          PyObject* held = *static_cast<PyObject**>(PyArray_GETPTR1(array, i));
          nb::object item = nb::borrow(held != nullptr ? held : Py_None);
          if (stop(item.ptr())) return true;
        }
        return false;
      });
    }
  }
  if constexpr (!kMayRunPython) {
    return Verdict::Unknown;
  } else {
    nb::object iterator = nb::steal(PyObject_GetIter(value));
    if (!iterator.is_valid()) throw nb::python_error();
    return items_are_scalars([&](auto stop) {
      while (true) {
        nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
        if (!item.is_valid()) {
          if (PyErr_Occurred()) throw nb::python_error();
          return false;
        }
        if (stop(item.ptr())) return true;
      }
    });
  }
}

// A caller's object column (a vector of exact str, what pandas hands over,
// with None or NaN where a value is missing, and any other plain scalar
// among them) while its items' kinds are scalar kinds: valid, after the
// validator's one pass over the items (ObjectCursor, item_kind), and read
// in place from there on (value::HostObjects). The pass reads no texts:
// every road reads them where the formula reads them, so that Python code
// the formula runs before (a logging handler writing into the column) is
// seen as the formula's order has it, whatever ran before the call.
std::optional<Value> text_column(PyObject* object) {
  if (!PyArray_CheckExact(object)) return std::nullopt;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_NDIM(array) != 1 || PyArray_DESCR(array)->type_num != NPY_OBJECT || PyArray_SIZE(array) == 0 ||
      !PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array))
    return std::nullopt;
  auto scalar_kind = [](PyTypeObject* type) {
    const KnownKinds::Row* row = facade->external_kinds.find(type);
    return row != nullptr && row->scalar;
  };
  if (!scalar_kind(&PyUnicode_Type)) return std::nullopt;
  if (is_instance<false>(object, facade->external_vectorial_types.ptr()) != 1) return std::nullopt;
  const bool none = scalar_kind(Py_TYPE(Py_None)), real = scalar_kind(&PyFloat_Type);
  // Another scalar's type, told once for each type met in a row.
  PyTypeObject* last = nullptr;
  bool last_valid = false;
  auto scalar = [&](PyObject* item) {
    if (Py_TYPE(item) != last) {
      last = Py_TYPE(item);
      last_valid = is_instance<false>(item, facade->external_scalar_types.ptr()) == 1;
    }
    return last_valid;
  };
  const ObjectCursor items(array);
  // The texts' bytes, counted on the way: the claim's share of them.
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The items lie apart: their kinds asked for ahead, into the second
    // level of cache (a third faster here than into the first).
    if (i + 128 < items.size()) __builtin_prefetch(items.items()[i + 128], 0, 2);
    PyObject* item = items[i];
    switch (item_kind(item)) {
      case ItemKind::Str: bytes += str_bytes(item); continue;
      case ItemKind::None:
        // A NaT is valid as the validator finds its type, as another scalar is.
        if (item == Py_None ? none : scalar(item)) continue;
        return std::nullopt;
      case ItemKind::Float:
        if (real) continue;
        return std::nullopt;
      case ItemKind::NumpyStr:
      case ItemKind::Scalar:
      case ItemKind::Bytes:
        if (scalar(item)) continue;
        return std::nullopt;
      case ItemKind::Other: return std::nullopt;
    }
  }
  std::optional<Value> column = to_value_read_only(object);
  if (const std::shared_ptr<const value::HostObjects> objects = column->as_array().buffer()->host_objects())
    count_callers(*objects, 0, objects->count, bytes);
  return column;
}

// An argument as the formula sees it, or nullopt when the validator's test
// does not find it valid without running Python code (the Python steps then
// test it again and raise the error with its exact text).
std::optional<Value> internal_argument(PyObject* object) {
  if (const KnownKinds::Row* row = facade->external_kinds.find(Py_TYPE(object))) {
    return row->scalar && !row->vectorial ? std::optional<Value>(to_value(object)) : std::nullopt;
  }
  if (std::optional<Value> column = text_column(object)) return column;
  const Verdict verdict = test_value<false>(object, facade->external_scalar_types.ptr(),
                                            facade->external_vectorial_types.ptr(), &facade->external_kinds);
  if (verdict != Verdict::Valid) return std::nullopt;
  if (PyList_Check(object) || PyTuple_Check(object)) {
    nb::object items = owned_items(object);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** data = PySequence_Fast_ITEMS(items.ptr());
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) values.push_back(to_value(data[i]));
    return Value::array(value::array_from_values(values));
  }
  if (PyArray_Check(object)) {
    if (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) != 1) return std::nullopt;
    Value value = to_value_read_only(object);
    if (!value.is_array()) return std::nullopt;
    return value;  // borrowed: a write copies it first, as the Python road's numpy.array copy would
  }
  return to_value(object);
}

// internal_argument, read as the caller's data (claim::CallerData).
std::optional<Value> caller_argument(PyObject* object) {
  // A number, a truth or None makes nothing: the common scalars skip the bookkeeping.
  if (PyFloat_CheckExact(object) || PyLong_CheckExact(object) || PyBool_Check(object) || object == Py_None)
    return internal_argument(object);
  std::optional<Value> internal;
  {
    claim::CallerData caller;
    internal = internal_argument(object);
    if (internal) caller.add(value::caller_bytes(*internal));
  }
  if (internal) charge_entry_widening(*internal);
  return internal;
}

// A result scalar as a plain host value, or nullopt when only the Python
// steps can render or refuse it.
std::optional<nb::object> external_scalar(const Value& v) {
  if (v.kind() == Kind::Date) {  // its compact text, made from the bytes without a Text between
    char digits[host::kExternalDateLength];
    host::external_date(v, digits);
    PyObject* text = PyUnicode_FromStringAndSize(digits, host::kExternalDateLength);
    if (text == nullptr) throw nb::python_error();
    return nb::steal(text);
  }
  std::optional<Value> plain = host::external_scalar(v);
  if (!plain) return std::nullopt;
  return from_value(*plain);
}

// A list of one object per element, made by `convert` from the element's
// position in the buffer.
template <typename Convert>
nb::list list_by_position(const Array& array, Convert convert) {
  const value::Positions position(array);
  return build_list(array.size(), [&](Py_ssize_t i) -> PyObject* { return convert(position(i)); });
}

PyObject* plain_bool(std::uint8_t b) { return Py_NewRef(b ? Py_True : Py_False); }
PyObject* plain_int(std::int64_t i) { return PyLong_FromLongLong(i); }
PyObject* plain_uint(std::uint64_t i) { return PyLong_FromUnsignedLongLong(i); }
PyObject* plain_float(double d) {
  const std::optional<double> plain = host::external_float(d);
  return plain ? PyFloat_FromDouble(*plain) : Py_NewRef(Py_None);
}

// Typed elements, each through `convert`; where `none` is given, None where it is set.
template <typename T, typename Convert>
nb::list list_of(const Array& array, const T* data, Convert convert, const std::uint8_t* none = nullptr) {
  if (none == nullptr) return list_by_position(array, [&](std::int64_t p) { return convert(data[p]); });
  return list_by_position(array,
                          [&](std::int64_t p) { return none[p] != 0 ? Py_NewRef(Py_None) : convert(data[p]); });
}

// A text element straight from the buffer, its trailing NULs dropped.
PyObject* plain_text(const char32_t* p, std::size_t width) { return from_padded(p, width).release().ptr(); }

// A packed element as the result list holds it.
PyObject* plain_element(value::BoolColumn c, std::size_t p) { return plain_bool(c.data[p]); }
PyObject* plain_element(value::NumberColumn<std::int64_t> c, std::size_t p) { return plain_int(c.at(p)); }
PyObject* plain_element(value::NumberColumn<std::uint64_t> c, std::size_t p) { return plain_uint(c.at(p)); }
PyObject* plain_element(value::NumberColumn<double> c, std::size_t p) { return plain_float(c.at(p)); }
PyObject* plain_element(value::TextColumn c, std::size_t p) { return plain_text(c.data + p * c.width, c.width); }

// Object elements held packed as numbers (or texts) with None between them.
nb::list packed_list(const Array& array, const value::Buffer::Packed& packed) {
  const std::uint8_t* none = packed.none.data();
  return value::read_packed(packed, [&](const auto& column) {
    return list_by_position(array, [&](std::int64_t p) {
      return none[p] != 0 ? Py_NewRef(Py_None) : plain_element(column, static_cast<std::size_t>(p));
    });
  });
}

}  // namespace

namespace {

// Whether solve's sanitize step leaves a caller's item as it is: None, an
// int, a str or a finite float, subclasses too, none of numpy's scalars
// (which become their plain values).
bool kept_whole(PyObject* item) {
  PyTypeObject* type = Py_TYPE(item);
  if (type == &PyUnicode_Type || type == &PyLong_Type || item == Py_None) return true;
  if (type == &PyFloat_Type) return std::isfinite(PyFloat_AS_DOUBLE(item));
  if (PyArray_IsScalar(item, Generic)) return false;
  if (PyLong_Check(item) || PyUnicode_Check(item)) return true;
  return PyFloat_Check(item) && std::isfinite(PyFloat_AS_DOUBLE(item));
}

}  // namespace

// A routine's result that holds a reference to each of its items, held by
// nothing else: its references go into the list as they are (an item that
// sanitize leaves as it is moved, kept_whole; any other element converted
// and its reference dropped once all are made),
// so that no second reference is taken to each and dropped again. Where an
// element can only be rendered by the Python steps, or anything fails, the
// moved items get their references back before the list being dropped lets
// go of them. Which elements were moved is read off the items themselves
// (kept_whole), so no bookkeeping can fail midway. nullopt
// where the result is not such a column, or where an element stopped the
// list (the usual road then stops at the same element).
std::optional<nb::list> list_of_taken(const Value& result, ScalarRender render) {
  const value::TakenReferences references = value::take_references(result);
  if (!references) return std::nullopt;
  PyObject* const* taken = reinterpret_cast<PyObject* const*>(references.items);
  auto moved = [](PyObject* item) { return item != nullptr && kept_whole(item); };
  // The moved elements before `stop` get a reference back each.
  auto give_back = [&](Py_ssize_t stop) {
    for (Py_ssize_t k = 0; k < stop; ++k)
      if (moved(taken[k])) Py_INCREF(taken[k]);
    references.give_back();
  };
  std::optional<ColumnItems> items;
  try {
    items.emplace(result.as_array());
  } catch (...) {
    give_back(0);
    throw;
  }
  // Anything that fails from here fails in `make`, while the list holds
  // the elements before it; the list's own allocation fails with none.
  bool given_back = false;
  auto make = [&](Py_ssize_t i) -> PyObject* {
    try {
      if (moved(taken[i])) return taken[i];
      if (std::optional<nb::object> plain = render(items->value_at(static_cast<std::size_t>(i))))
        return plain->release().ptr();
    } catch (...) {
      give_back(i);
      given_back = true;
      throw;
    }
    give_back(i);
    given_back = true;
    return nullptr;
  };
  nb::list out;
  try {
    out = build_list(result.as_array().size(), make);
  } catch (...) {
    if (!given_back) give_back(0);
    throw;
  }
  if (!out.is_valid()) return std::nullopt;
  for (Py_ssize_t k = 0, n = result.as_array().size(); k < n; ++k)
    if (!moved(taken[k])) Py_XDECREF(taken[k]);
  return out;
}

namespace {

std::optional<nb::object> external_result(const Value& result) {
  if (!result.is_array()) return external_scalar(result);
  const Array& array = result.as_array();
  if (array.ndim() != 1) return std::nullopt;
  switch (array.dtype()) {
    case DType::Bool:
      return list_of(array, array.data<std::uint8_t>(), plain_bool);
    case DType::Int64:
      return list_of(array, array.data<std::int64_t>(), plain_int);
    case DType::UInt64:
      return list_of(array, array.data<std::uint64_t>(), plain_uint);
    case DType::Float64:
      return list_of(array, array.data<double>(), plain_float);
    case DType::Str: {
      // Each element from a block's copy (read once: the buffer may be a
      // caller's), its trailing NULs dropped.
      value::PaddedBlocks blocks(array);
      const char32_t* block = nullptr;
      std::int64_t first = 0, end = 0;
      return build_list(array.size(), [&](Py_ssize_t i) -> PyObject* {
        if (i >= end) {
          first = i;
          end = std::min(array.size(), first + blocks.per());
          block = blocks.read(first, static_cast<std::size_t>(end - first));
        }
        blocks.ahead(i + blocks.per());
        return from_own_padded(block + static_cast<std::size_t>(i - first) * blocks.width(), blocks.width())
            .release()
            .ptr();
      });
    }
    case DType::Object: {
      if (std::shared_ptr<const value::Buffer::Packed> packed = array.buffer()->packed_scalars())
        return packed_list(array, *packed);
      // Arrays, which only the Python steps render (and refuse).
      if (array.buffer()->piece_arrays()) return std::nullopt;
      // Texts of host columns go out as the caller's own str, any other
      // element as its value would. nullptr with no error: an element only
      // the Python steps render.
      if (std::optional<nb::list> out = list_of_taken(result, external_scalar)) return *std::move(out);
      const ColumnItems items(array);
      if (items.objects() != nullptr) {
        const value::Positions position(array);
        const Py_ssize_t size = array.size();
        nb::list out = build_list(size, [&](Py_ssize_t i) -> PyObject* {
          // Read afresh for each element: a conversion that ran Python code
          // (value_at) found them where they are now, or raised.
          PyObject* const* from = items.objects()->items();
          // The items lie apart in memory: each asked for a few steps ahead.
          if (i + 16 < size && from[position(i + 16)] != nullptr) __builtin_prefetch(from[position(i + 16)], 1);
          const auto at = static_cast<std::size_t>(position(i));
          // Handed back as themselves where sanitize leaves them (nothing of them is read).
          if (PyObject* item = from[at]; item != nullptr && kept_whole(item)) return Py_NewRef(item);
          std::optional<nb::object> plain = external_scalar(items.value_at(at));
          return plain ? plain->release().ptr() : nullptr;
        });
        if (!out.is_valid()) return std::nullopt;
        return out;
      }
      const Value* data = items ? nullptr : array.data<Value>();
      nb::list out = list_by_position(array, [&](std::int64_t p) -> PyObject* {
        const auto at = static_cast<std::size_t>(p);
        if (items)
          if (PyObject* text = items(at)) return text;
        std::optional<nb::object> item = external_scalar(items ? items.value_at(at) : data[p]);
        return item ? item->release().ptr() : nullptr;
      });
      if (!out.is_valid()) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

// Which rule aliases the setting selects, asked once per rule and kept while
// the setting is the same tuple (immutable, so the answers cannot change).
class SelectedRules {
 public:
  // nullopt when the setting selects a node of `tree` that carries no name
  // (the steps written in Python raise there).
  std::optional<std::array<bool, syntax::kRuleCount>> of(const syntax::Tree& tree, nb::handle data_types) {
    if (!data_types.is(setting_) || !PyTuple_CheckExact(data_types.ptr())) {
      setting_ = nb::borrow(data_types);
      known_.fill(0);
    }
    std::array<bool, syntax::kRuleCount> selected{};
    for (const syntax::Node& node : tree.nodes) {
      const auto r = static_cast<std::size_t>(node.rule);
      if (known_[r] == 0) {
        const int contains = PySequence_Contains(data_types.ptr(), alias(node.rule));
        if (contains < 0) throw nb::python_error();
        known_[r] = contains ? 1 : 2;
      }
      if (known_[r] == 1) {
        if (!node.has_token) return std::nullopt;
        selected[r] = true;
      }
    }
    return selected;
  }

 private:
  static PyObject* alias(Rule rule) {
    static std::array<PyObject*, syntax::kRuleCount> names{};
    PyObject*& name = names[static_cast<std::size_t>(rule)];
    if (name == nullptr) {
      const std::string_view text = syntax::rule_name(rule);
      name = PyUnicode_InternFromString(std::string(text).c_str());
      if (name == nullptr) throw nb::python_error();
    }
    return name;
  }

  nb::object setting_;
  std::array<int, syntax::kRuleCount> known_{};  // 0 not asked, 1 selected, 2 not selected
};

SelectedRules* selected_rules = new SelectedRules();  // process lifetime

// The formulas of the last few texts solve was given, found by the identity of
// the Python text (immutable, and held here so that its identity stays its
// own): a repeated text skips its encoding and the shared cache's lookup.
class RecentFormulas {
 public:
  std::shared_ptr<FormulaObjects> get(nb::handle text) {
    for (const Entry& entry : entries_) {
      if (entry.text.is(text)) return entry.objects;
    }
    std::shared_ptr<FormulaObjects> objects = cached_formula(text);
    if (PyUnicode_CheckExact(text.ptr())) {
      entries_[next_] = Entry{nb::borrow(text), objects, {}, std::nullopt};
      next_ = (next_ + 1) % entries_.size();
    }
    return objects;
  }

  // The rules the setting selects in the formula's tree, kept with a recent
  // formula while the setting is the same (immutable) tuple.
  std::optional<std::array<bool, syntax::kRuleCount>> selected(const FormulaObjects& formula, const syntax::Tree& tree,
                                               nb::handle data_types) {
    for (Entry& entry : entries_) {
      if (entry.objects.get() != &formula) continue;
      if (!entry.setting.is(data_types) || !PyTuple_CheckExact(data_types.ptr())) {
        entry.selected = selected_rules->of(tree, data_types);
        entry.setting = nb::borrow(data_types);
      }
      return entry.selected;
    }
    return selected_rules->of(tree, data_types);
  }

 private:
  struct Entry {
    nb::object text;
    std::shared_ptr<FormulaObjects> objects;
    nb::object setting;
    std::optional<std::array<bool, syntax::kRuleCount>> selected;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

RecentFormulas* recent_formulas = new RecentFormulas();  // process lifetime, used under the GIL

nb::object solve(nb::handle engine, nb::handle expression, nb::handle args) {
  if (!fast_path_applies(engine) || !PyDict_CheckExact(args.ptr())) {
    return engine.attr("_solve")(expression, args);
  }
  const std::shared_ptr<FormulaObjects> formula = recent_formulas->get(expression);
  const syntax::Tree& tree = *formula_tree(*formula);
  static const nb::object settings_name = interned("settings");
  static const nb::object key_name = interned("ENGINES_EXPRESSION_DEFAULT_DATA_TYPES");
  // Dictionary entries are held while Python code may run and rebind them.
  nb::object settings = nb::borrow(PyDict_GetItemWithError(facade->base_globals.ptr(), settings_name.ptr()));
  if (!settings.is_valid()) {
    if (PyErr_Occurred()) throw nb::python_error();
    throw nb::attribute_error("settings");
  }
  nb::object data_types = nb::steal(PyObject_GetAttr(settings.ptr(), key_name.ptr()));
  if (!data_types.is_valid()) throw nb::python_error();
  const std::optional<std::array<bool, syntax::kRuleCount>> selected = recent_formulas->selected(*formula, tree, data_types);
  if (!selected) return engine.attr("_solve")(expression, args);

  const std::vector<NamedNode>& names = formula_names(*formula);
  const claim::Evaluation evaluation;
  SelectedVariables variables;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const NamedNode& named = names[k];
    if (!(*selected)[static_cast<std::size_t>(named.rule)] || variables.has(named.name)) continue;
    nb::object argument = nb::borrow(PyDict_GetItemWithError(args.ptr(), named.key));
    if (!argument.is_valid()) {
      if (PyErr_Occurred()) throw nb::python_error();
      continue;
    }
    std::optional<Value> internal = caller_argument(argument.ptr());
    if (!internal) return engine.attr("_solve")(expression, args);
    variables.add(named.name, *std::move(internal));
  }

  const Value out = evaluate_with(tree, variables);
  if (out.is_array()) host::check_returned(out.as_array());
  if (std::optional<nb::object> external = external_result(out)) return *std::move(external);
  return engine.attr("_sanitize_output")(from_value(out));
}

// The class's `solve` made native: `engine.solve(expression, args)` reaches
// `solve` without a Python frame. Any other shape of call goes to the method
// as written in Python, which raises Python's own argument errors.
PyObject* solve_method(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* kwnames) {
  try {
    if (count == 2 && kwnames == nullptr) return solve(self, args[0], args[1]).release().ptr();
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    std::vector<PyObject*> stack{self};
    stack.insert(stack.end(), args, args + count + keywords);
    return PyObject_Vectorcall(facade->python_solve.ptr(), stack.data(), static_cast<std::size_t>(count + 1), kwnames);
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

// Refuses (Python's ValueError) a text array, or an object array holding
// one, with a code point past U+10FFFF: numpy makes no str of it (its
// iteration, printing and tolist fail unclearly), so the Python steps ask
// this before numpy reads one. Each element is read once, from a copy.
void check_code_points_of(nb::handle object, int depth = 0) {
  if (!PyArray_Check(object.ptr()) || depth > 64) return;
  switch (PyArray_TYPE(reinterpret_cast<PyArrayObject*>(object.ptr()))) {
    case NPY_UNICODE: {
      const Array array = to_value_read_only(object).as_array();
      value::PaddedBlocks blocks(array);
      for (std::int64_t at = 0; at < array.size(); at += blocks.per()) {
        const auto count = static_cast<std::size_t>(std::min(blocks.per(), array.size() - at));
        const TextView block(blocks.read(at, count), count * blocks.width());
        check_code_points(block, value::text_bits(block));
      }
      return;
    }
    case NPY_OBJECT: {
      // Its arrays alone are looked at, the items read where they lie (a
      // column of many strs costs no reference to each), each array held
      // while it is.
      const nb::object items = PyArray_ISCARRAY_RO(reinterpret_cast<PyArrayObject*>(object.ptr()))
                                   ? nb::borrow(object)
                                   : object.attr("ravel")();
      auto* array = reinterpret_cast<PyArrayObject*>(items.ptr());
      for (npy_intp i = 0, n = PyArray_SIZE(array); i < n; ++i) {
        PyObject* item = static_cast<PyObject**>(PyArray_DATA(array))[i];
        if (item != nullptr && PyArray_Check(item)) check_code_points_of(nb::borrow(item), depth + 1);
      }
      return;
    }
    default: return;
  }
}

void install_native_solve(Facade& registered, const nb::dict& methods) {
  registered.python_solve = methods["solve"];
  std::string doc = "solve($self, /, expression, args)\n--\n\n";
  if (nb::object text = nb::getattr(registered.python_solve, "__doc__", nb::none()); PyUnicode_Check(text.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) throw nb::python_error();
    doc.append(utf8, static_cast<std::size_t>(size));
  }
  // Both live as long as the class.
  static PyMethodDef definition{"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_method)),
                                METH_FASTCALL | METH_KEYWORDS, (new std::string(std::move(doc)))->c_str()};
  nb::object method = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(registered.engine_class.ptr()),
                                                  &definition));
  if (!method.is_valid()) throw nb::python_error();
  nb::setattr(registered.engine_class, "solve", method);
}

}  // namespace

void bind_facade(nb::module_& module) {
  module.def(
      "external_scalar",
      [](nb::handle value) {
        // What sanitize leaves as it is goes back as itself.
        if (kept_whole(value.ptr())) return nb::borrow(value);
        std::optional<nb::object> plain = external_scalar(to_value(value));
        return plain ? *std::move(plain) : nb::borrow(Py_NotImplemented);
      },
      nb::arg("value").none(),
      "A result scalar as the plain host value the caller receives; NotImplemented where the engine leaves "
      "it to the caller.");
  module.def(
      "checked_texts",
      [](nb::handle value) {
        check_code_points_of(value);
        return nb::borrow(value);
      },
      nb::arg("value").none(),
      "The value itself, once no text array in it (an object array's items included) holds a code point past "
      "U+10FFFF, which numpy makes no str of: ValueError where one does.");
  module.def(
      "invalid_kind",
      [](nb::handle value, nb::handle scalar_types, nb::handle vectorial_types) -> nb::object {
        switch (test_value<true>(value.ptr(), scalar_types.ptr(), vectorial_types.ptr())) {
          case Verdict::Scalar: return nb::str("scalar");
          case Verdict::Vectorial: return nb::str("vectorial");
          default: return nb::none();
        }
      },
      nb::arg("value").none(), nb::arg("scalar_types"), nb::arg("vectorial_types"),
      "The validator's test of a value: None when it is valid, else the kind that failed (\"scalar\" or "
      "\"vectorial\"), as isinstance and iteration find it.");
  module.def(
      "register_facade",
      [](nb::handle engine_class, nb::dict base_globals, nb::dict validator_globals) {
        auto* registered = new Facade();
        registered->engine_class = nb::borrow(engine_class);
        registered->base_globals = nb::borrow(base_globals);
        auto* type = reinterpret_cast<PyTypeObject*>(engine_class.ptr());
#if PY_VERSION_HEX >= 0x030C0000
        nb::dict methods = nb::steal<nb::dict>(PyType_GetDict(type));
#else
        nb::dict methods = nb::borrow<nb::dict>(type->tp_dict);
#endif
        for (const char* name : {"tokenize", "_get_data", "_sanitize_input", "_sanitize_output", "_solve"}) {
          registered->methods.push_back({methods, interned(name), methods[name]});
        }
        for (const char* name : {"settings", "validator", "evaluate_expression", "tokenize_expression",
                                 "REMOVE_QUOTE_TYPES"}) {
          registered->names.push_back({base_globals, interned(name), base_globals[name]});
        }
        for (const char* name : {"validate_external_values", "validate_internal_values", "_validate_value",
                                 "convert_to_internal_value", "convert_to_external_value", "sanitize",
                                 "EXTERNAL_SCALAR_TYPES", "INTERNAL_SCALAR_TYPES",
                                 "EXTERNAL_VECTORIAL_TYPES", "INTERNAL_VECTORIAL_TYPES"}) {
          registered->names.push_back({validator_globals, interned(name), validator_globals[name]});
        }
        registered->external_scalar_types = validator_globals["EXTERNAL_SCALAR_TYPES"];
        registered->external_vectorial_types = validator_globals["EXTERNAL_VECTORIAL_TYPES"];
        const std::array<PyTypeObject*, 5> builtin = {&PyUnicode_Type, &PyLong_Type, &PyFloat_Type, &PyBool_Type,
                                                      Py_TYPE(Py_None)};
        for (std::size_t i = 0; i < builtin.size(); ++i) {
          const std::optional<bool> scalar = plain_isinstance(builtin[i], registered->external_scalar_types.ptr());
          const std::optional<bool> vectorial =
              plain_isinstance(builtin[i], registered->external_vectorial_types.ptr());
          if (scalar && vectorial) registered->external_kinds.rows[i] = {builtin[i], *scalar, *vectorial};
        }
        install_native_solve(*registered, methods);
        facade = registered;  // kept for the life of the process
      },
      nb::arg("engine_class"), nb::arg("base_globals"), nb::arg("validator_globals"),
      "Records the facade's parts as they are now; `solve` stays native while they are.");
  module.def(
      "facade_changed", [] { if (facade != nullptr) facade->names_intact = unchanged(facade->names); },
      "Tells `solve` that a name of the facade's or the validator's module was set or deleted.");
  module.def(
      "check_returned",
      [](nb::handle result, nb::dict inputs) {
        if (!PyArray_Check(result.ptr())) return;
        // The evaluation is over: its claim is made again of the inputs'
        // share and the result, unless the result is an input itself.
        const value::Array out = to_value_read_only(result).as_array();
        const claim::Evaluation evaluation;
        bool an_input = false;
        for (auto [name, input] : inputs) {
          an_input = an_input || input.is(result);
          to_value_read_only(input);
        }
        const claim::Charge held(an_input ? 0 : value::elements_bytes(out.size(), out.type()));
        host::check_returned(out);
      },
      nb::arg("result").none(), nb::arg("inputs"),
      "Refuses (MemoryError) a result whose list of Python objects would not fit the claim of the formula that "
      "made it, before the list is made.");
  module.def("solve", &solve, nb::arg("engine"), nb::arg("expression").none(), nb::arg("args").none(),
             "Solves `expression` over `args` for `engine`.");
}

}  // namespace expr::python
