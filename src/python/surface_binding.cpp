/*
 * Bridges the core's library functions to Python introspection, and decides when a call hands the
 * caller's own object back instead of a converted copy. Documentation and signatures come from a
 * Python helper module through its doc_of and signature_of. A signature is built once for each
 * core Signature and cached by that Signature's address. For calls, handback_of classes a formula
 * by name. works_on_callers_memory and copy_before_write tell whether a writer works on the
 * caller's array directly or on a copy, and write_back copies the changed elements of that copy
 * into the caller's array. copy_before_write must run before the writer, so that write_back has
 * the earlier elements to compare with.
 */
#include "surface_binding.hpp"

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "date_binding.hpp"
#include "numpy_api.hpp"
#include "value/array.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

// Imported again on each surface call; for a module already loaded, this is a lookup in the
// interpreter's module table.
constexpr const char* kSurfaceModule = "quorvel.sdk.engines.expression.functions._surface";

nb::object surface(const char* name) { return nb::module_::import_(kSurfaceModule).attr(name); }

}  // namespace

// Passes the function's name as a str to the helper's doc_of and returns whatever that gives,
// unchanged.
nb::object function_doc(const functions::Function& function) {
  return surface("doc_of")(nb::str(function.signature().name().c_str()));
}

// Each parameter becomes a (name, has_default, default) tuple, with the default converted by
// from_value, or None when there is none. The key is the Signature's address, so functions sharing
// one Signature object get one result. The map takes its own reference to each result with
// inc_ref, so later requests can borrow it; entries are never removed.
nb::object function_signature(const functions::Function& function) {
  // One object per function, built at the first request; guarded by the GIL.
  static auto& built = *new std::unordered_map<const functions::Signature*, PyObject*>;
  const functions::Signature& signature = function.signature();
  if (auto it = built.find(&signature); it != built.end()) return nb::borrow(it->second);
  nb::list parameters;
  for (const functions::Parameter& p : signature.parameters()) {
    if (p.default_value) {
      parameters.append(nb::make_tuple(nb::str(p.name.c_str()), true, from_value(*p.default_value)));
    } else {
      parameters.append(nb::make_tuple(nb::str(p.name.c_str()), false, nb::none()));
    }
  }
  nb::object result = surface("signature_of")(nb::str(signature.name().c_str()), parameters,
                                              nb::str(signature.variadic().c_str()),
                                              nb::str(signature.variadic_keywords().c_str()));
  built.emplace(&signature, result.inc_ref().ptr());
  return result;
}

// The fixed package path with the core's module name appended after a dot, built fresh on every
// call.
nb::object function_module(const functions::Function& function) {
  const std::string name = "quorvel.sdk.engines.expression.functions." + std::string(function.module());
  return nb::str(name.c_str());
}

// Matches exact names only. Any other name, unknown ones included, gets None, so its result is
// always converted anew.
Handback handback_of(std::string_view name) {
  if (name == "map" || name == "conditional_display") return Handback::WritesFirst;
  if (name == "display" || name == "global" || name == "first_day" || name == "where" || name == "cast_date" ||
      name == "conditional" || name == "single_value" || name == "port_attribute" || name == "cast_string")
    return Handback::Argument;
  return Handback::None;
}

namespace {

using value::Array;
using value::Kind;
using value::Value;

// Counts only a view of one shared buffer, with the same offset, dimension count, extents and
// strides. Equal contents held in two buffers do not count.
bool same_view(const Array& a, const Array& b) {
  if (!a.shares_buffer(b) || a.offset() != b.offset() || a.ndim() != b.ndim()) return false;
  for (int k = 0; k < a.ndim(); ++k) {
    if (a.shape().dims[k] != b.shape().dims[k] || a.strides()[k] != b.strides()[k]) return false;
  }
  return true;
}

// The same value, not merely an equal one: what the core hands back when it
// returns an argument unchanged.
bool same_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Bool:
    case Kind::NpBool: return a.as_bool() == b.as_bool();
    // A big int matches only a big int of the same value, and a small int only a small int; a big
    // and a small int never match, even when their values are equal.
    case Kind::Int: return a.is_big_int() ? b.is_big_int() && a.as_big_int() == b.as_big_int()
                                          : !b.is_big_int() && a.as_int64() == b.as_int64();
    case Kind::NpInt64: return a.as_int64() == b.as_int64();
    case Kind::NpUInt64: return a.as_uint64() == b.as_uint64();
    case Kind::Date: return a.as_date().days == b.as_date().days;
    case Kind::DateTime:
      return a.as_datetime().micros == b.as_datetime().micros && a.shown_zone() == b.shown_zone();
    case Kind::Time: return a.as_time().micros == b.as_time().micros;
    case Kind::Float:
    case Kind::NpFloat64:
      // Compares bit patterns, so a NaN matches the identical NaN, which == would reject, while
      // 0.0 and -0.0 differ, which == would equate.
      return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
    case Kind::Str:
    // Texts and objects match only when both values refer to the same held object by address;
    // equal contents do not count.
    case Kind::NpStr: return &a.as_text() == &b.as_text();
    case Kind::Object: return &a.as_object() == &b.as_object();
    case Kind::Array: return same_view(a.as_array(), b.as_array());
    default: return false;
  }
}

// Whether the object the caller passed is of the Python type that the result
// would be converted to, so that handing it back changes nothing but identity.
bool stands_for(PyObject* object, const Value& v) {
  // Int, Float and Str require the exact built-in type, so a subclass instance is never handed
  // back. Date and DateTime require the bound classes themselves. Kinds not listed, such as numpy
  // scalars and objects, never stand for their argument.
  switch (v.kind()) {
    case Kind::None: return object == Py_None;
    case Kind::Bool: return PyBool_Check(object);
    case Kind::Int: return PyLong_CheckExact(object);
    case Kind::Float: return PyFloat_CheckExact(object);
    case Kind::Str: return PyUnicode_CheckExact(object);
    case Kind::Date: return Py_TYPE(object) == date_class();
    case Kind::DateTime: return Py_TYPE(object) == date_time_class();
    case Kind::Array: return PyArray_Check(object);
    default: return false;
  }
}

// Whether the core works on the caller's own memory.
bool borrowed(nb::handle first, const Value& converted) {
  // Called only once the first argument is an ndarray and the converted value an array. Empty and
  // narrowed arrays report false. Otherwise the core works on the caller's memory when the
  // converted array's first element, offset times itemsize bytes past its data pointer, is the
  // ndarray's own data address. For example, offset 3 of float64 lies 24 bytes in.
  auto* array = reinterpret_cast<PyArrayObject*>(first.ptr());
  const Array& a = converted.as_array();
  // Narrow numbers are never written where the caller keeps them.
  if (a.size() == 0 || !a.buffer()->borrowed() || a.buffer()->narrow() != value::Narrow::None) return false;
  const char* start = a.data<char>() + a.offset() * PyArray_ITEMSIZE(array);
  return static_cast<const void*>(start) == PyArray_DATA(array);
}

}  // namespace

bool works_on_callers_memory(nb::handle first, const Value& converted) {
  return PyArray_Check(first.ptr()) && converted.is_array() && borrowed(first, converted);
}

// Copies only for a writeable ndarray that the core does not work on directly. A borrowed array is
// written in place, so it needs nothing to compare with.
std::optional<Array> copy_before_write(nb::handle first, const Value& converted) {
  // A read-only array is never written: the writer's result is the copy.
  if (!PyArray_Check(first.ptr()) || !converted.is_array() || borrowed(first, converted) ||
      !PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(first.ptr()))) {
    return std::nullopt;
  }
  return converted.as_array().copy();
}

// Compares element by element in flat order. A change in size means the writer replaced the array
// rather than writing into it, so nothing is written back. Only changed elements are converted and
// assigned through first.flat, which is fetched at the first change, so an unchanged array costs
// no Python attribute lookup. If numpy rejects an assignment, its error propagates after the
// earlier elements were already written.
void write_back(nb::handle first, const Value& converted, const Array& before) {
  const Array& after = converted.as_array();
  if (after.size() != before.size()) return;
  nb::object flat;
  for (std::int64_t i = 0; i < after.size(); ++i) {
    const Value now = after.item(i);
    if (same_value(now, before.item(i))) continue;
    if (!flat.is_valid()) flat = first.attr("flat");
    nb::object item = from_value(now);
    if (PyObject_SetItem(flat.ptr(), nb::int_(i).ptr(), item.ptr()) < 0) throw nb::python_error();
  }
}

// The first match in order wins, so when two arguments hold the same value the earlier one is
// returned. Entries past the shorter of the two spans are never examined.
nb::object argument_of(const Value& result, std::span<PyObject* const> objects, std::span<const Value> values) {
  for (std::size_t i = 0; i < values.size() && i < objects.size(); ++i) {
    if (same_value(result, values[i]) && stands_for(objects[i], result)) return nb::borrow(objects[i]);
  }
  return {};
}

}  // namespace expr::python
