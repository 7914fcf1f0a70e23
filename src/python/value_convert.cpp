#include "value_convert.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "common/claim.hpp"
#include "date_binding.hpp"
#include "functions/host_sequence.hpp"
#include "host/datetime64.hpp"
#include "numpy_api.hpp"
#include "object_column.hpp"
#include "python_text.hpp"
#include "sequence_builder.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/format.hpp"
#include "value/host_text.hpp"
#include "value/packed.hpp"
#include "value/padded_text.hpp"
#include "value/piece_arrays.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

using value::Array;
using value::Buffer;
using value::DType;
using value::ElementType;
using value::Kind;
using value::Shape;
using value::Value;

static_assert(sizeof(long) == 8, "np.int64 is numpy's long on the platforms we build for");

// A Python object the core holds without knowing its kind; the core reaches
// it only through this interface. Python errors raised here propagate as
// nanobind::python_error.
class PythonObject final : public value::HostObject {
 public:
  explicit PythonObject(nb::handle object) : object_(nb::borrow(object)) {}
  ~PythonObject() override {
    // Values may be dropped by core code running without the GIL held.
    PyGILState_STATE state = PyGILState_Ensure();
    object_.reset();
    PyGILState_Release(state);
  }

  PyObject* get() const { return object_.ptr(); }

  bool equals(const Value& other) const override {
    nb::object right = to_callee(other);
    int result = PyObject_RichCompareBool(object_.ptr(), right.ptr(), Py_EQ);
    if (result < 0) throw nb::python_error();
    return result == 1;
  }
  std::int64_t hash() const override {
    Py_hash_t hash = PyObject_Hash(object_.ptr());
    if (hash == -1) throw nb::python_error();
    return hash;
  }
  Text str() const override { return to_text(nb::str(object_)); }
  std::optional<Text> item_text() const override;
  std::optional<std::size_t> text_width() const override {
    PyTypeObject* type = Py_TYPE(object_.ptr());
    if (type == &PyCFloatArrType_Type || type == &PyCDoubleArrType_Type) return 64;
    if (type == &PyTimedeltaArrType_Type) return 21;
    return std::nullopt;
  }
  Text repr() const override { return to_text(nb::repr(object_)); }
  bool truth() const override {
    int result = PyObject_IsTrue(object_.ptr());
    if (result < 0) throw nb::python_error();
    return result == 1;
  }
  std::optional<Value> operate(value::HostOperator op, const Value& left, const Value& right) const override;
  std::optional<bool> compare(value::HostOperator op, const Value& left, const Value& right) const override;
  void* handle() const override { return object_.ptr(); }
  std::optional<bool> contains(const Value& item) const override {
    nb::object member = to_callee(item);
    const int found = PySequence_Contains(object_.ptr(), member.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
  }
  std::optional<Value> as_array() const override;
  bool is_sequence() const override { return PyList_Check(object_.ptr()) || PyTuple_Check(object_.ptr()); }
  bool array_items(std::vector<value::ListItem>& out) const override;
  std::optional<Value> set_lookup_key() const override;
  Value numeric_element() const override;
  std::optional<Value> numeric_scalar() const override;
  std::optional<Value> as_argument() const override {
    if (!PyList_Check(object_.ptr()) && !PyTuple_Check(object_.ptr())) return std::nullopt;
    return to_argument(object_);
  }
  Text type_name() const override { return utf8_to_text(Py_TYPE(object_.ptr())->tp_name); }
  std::optional<std::int64_t> utc_offset_seconds(std::int64_t utc_micros) const override {
    // A plain pointer, not a guarded static: see instance_of.
    static PyObject* tzinfo_type = nullptr;
    if (tzinfo_type == nullptr) tzinfo_type = nb::module_::import_("datetime").attr("tzinfo").inc_ref().ptr();
    const int is_zone = PyObject_IsInstance(object_.ptr(), tzinfo_type);
    if (is_zone < 0) throw nb::python_error();
    if (is_zone == 0) return std::nullopt;
    nb::object moment = from_value(Value::datetime(value::DateTime{utc_micros}));
    nb::object offset = object_.attr("utcoffset")(moment.attr("replace")(nb::arg("tzinfo") = object_));
    if (offset.is_none()) return 0;
    return nb::cast<std::int64_t>(nb::int_(offset.attr("total_seconds")()));
  }
  Text type_repr() const override {
    return to_text(nb::repr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(object_.ptr())))));
  }

 private:
  nb::object object_;
};

std::vector<value::ListItem> sequence_items(nb::handle sequence, int depth);

// Python's own operator; a failure propagates as Python raised it.
std::optional<Value> PythonObject::operate(value::HostOperator op, const Value& left, const Value& right) const {
  using value::HostOperator;
  nb::object a = to_callee(left);
  nb::object b = op == HostOperator::Neg || op == HostOperator::Pos ? nb::object() : to_callee(right);
  PyObject* result = nullptr;
  switch (op) {
    case HostOperator::Add: result = PyNumber_Add(a.ptr(), b.ptr()); break;
    case HostOperator::Sub: result = PyNumber_Subtract(a.ptr(), b.ptr()); break;
    case HostOperator::Mul: result = PyNumber_Multiply(a.ptr(), b.ptr()); break;
    case HostOperator::TrueDiv: result = PyNumber_TrueDivide(a.ptr(), b.ptr()); break;
    case HostOperator::FloorDiv: result = PyNumber_FloorDivide(a.ptr(), b.ptr()); break;
    case HostOperator::Mod: result = PyNumber_Remainder(a.ptr(), b.ptr()); break;
    case HostOperator::Eq: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ); break;
    case HostOperator::Ne: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE); break;
    case HostOperator::Le: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_LE); break;
    case HostOperator::Lt: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_LT); break;
    case HostOperator::Ge: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_GE); break;
    case HostOperator::Gt: result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT); break;
    case HostOperator::Neg: result = PyNumber_Negative(a.ptr()); break;
    case HostOperator::Pos: result = PyNumber_Positive(a.ptr()); break;
  }
  if (result == nullptr) throw nb::python_error();
  return to_value(nb::steal(result));
}

// The object a value of a Python object holds, else what a callee receives
// for the value: a sort's comparisons read their operands without a cast
// that searches the class tree.
nb::object held_or_callee(const Value& v) {
  if (v.is(Kind::Object) && typeid(v.as_object()) == typeid(PythonObject))
    return nb::borrow(static_cast<const PythonObject&>(v.as_object()).get());
  return to_callee(v);
}

std::optional<bool> PythonObject::compare(value::HostOperator op, const Value& left, const Value& right) const {
  using value::HostOperator;
  int how = Py_EQ;
  switch (op) {
    case HostOperator::Eq: how = Py_EQ; break;
    case HostOperator::Ne: how = Py_NE; break;
    case HostOperator::Le: how = Py_LE; break;
    case HostOperator::Lt: how = Py_LT; break;
    case HostOperator::Ge: how = Py_GE; break;
    case HostOperator::Gt: how = Py_GT; break;
    case HostOperator::Add:
    case HostOperator::Sub:
    case HostOperator::Mul:
    case HostOperator::TrueDiv:
    case HostOperator::FloorDiv:
    case HostOperator::Mod:
    case HostOperator::Neg:
    case HostOperator::Pos:
      throw std::logic_error("a host object compared by an operator that is no comparison");
  }
  nb::object a = held_or_callee(left);
  nb::object b = held_or_callee(right);
  // The truth of the answer, as bool() of it: an answer whose truth fails raises.
  const int answer = PyObject_RichCompareBool(a.ptr(), b.ptr(), how);
  if (answer < 0) throw nb::python_error();
  return answer == 1;
}

// numpy's array of a list or a tuple, as the array constructor infers it.
std::optional<Value> PythonObject::as_array() const {
  if (!PyList_Check(object_.ptr()) && !PyTuple_Check(object_.ptr())) return std::nullopt;
  return Value::array(value::array_from_list(sequence_items(object_, 1)));
}

bool PythonObject::array_items(std::vector<value::ListItem>& out) const {
  if (!is_sequence()) return false;
  std::vector<value::ListItem> items = sequence_items(object_, 1);
  out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return true;
}

Value host_object(nb::handle object) {
  return Value::object(std::make_shared<const PythonObject>(object));
}

std::optional<Value> PythonObject::set_lookup_key() const {
  if (!PySet_Check(object_.ptr()) || PyObject_Hash(object_.ptr()) != -1) return std::nullopt;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  PyErr_Clear();
  nb::object frozen = nb::steal(PyFrozenSet_New(object_.ptr()));
  if (!frozen.is_valid()) throw nb::python_error();
  return host_object(frozen);
}

Value host_int(PyObject* object) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (small == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow == 0) return Value::integer(static_cast<std::int64_t>(small));
  // Read by value: an int subclass's own __str__ or __repr__ says nothing of
  // its digits (and may run any code).
  nb::object digits = nb::steal(PyLong_Type.tp_repr(object));
  if (!digits.is_valid()) throw nb::python_error();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(digits.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  std::optional<value::BigInt> big = value::BigInt::from_decimal(std::string_view(data, static_cast<std::size_t>(size)));
  if (!big) throw nb::value_error("an int whose digits cannot be read");
  return Value::integer(*std::move(big));
}

template <typename T>
T scalar_as(PyObject* scalar) {
  T out;
  PyArray_ScalarAsCtype(scalar, &out);
  return out;
}

Value numpy_scalar(PyObject* object) {
  if (PyArray_IsScalar(object, Bool)) return Value::np_bool(PyArrayScalar_VAL(object, Bool) != 0);
  if (PyArray_IsScalar(object, Datetime)) {
    const auto* scalar = reinterpret_cast<PyDatetimeScalarObject*>(object);
    std::optional<Value> date = host::datetime64_value(scalar->obval, scalar->obmeta.base, scalar->obmeta.num);
    return date ? *date : host_object(object);
  }
  if (PyArray_IsScalar(object, Unicode)) return Value::np_str_whole(to_text(object));
  PyArray_Descr* descr = PyArray_DescrFromScalar(object);
  const int type = descr->type_num;
  Py_DECREF(descr);
  switch (type) {
    case NPY_BYTE: return Value::np_int64(scalar_as<npy_byte>(object), value::Narrow::Int8);
    case NPY_SHORT: return Value::np_int64(scalar_as<npy_short>(object), value::Narrow::Int16);
    case NPY_INT: return Value::np_int64(scalar_as<npy_int>(object), value::Narrow::Int32);
    case NPY_LONG: return Value::np_int64(scalar_as<npy_long>(object));
    case NPY_LONGLONG: return Value::np_int64(scalar_as<npy_longlong>(object));
    case NPY_UBYTE: return Value::np_int64(scalar_as<npy_ubyte>(object), value::Narrow::UInt8);
    case NPY_USHORT: return Value::np_int64(scalar_as<npy_ushort>(object), value::Narrow::UInt16);
    case NPY_UINT: return Value::np_int64(scalar_as<npy_uint>(object), value::Narrow::UInt32);
    case NPY_ULONG:
    case NPY_ULONGLONG: return Value::np_uint64(scalar_as<npy_ulonglong>(object));
    case NPY_HALF: {
      const double v = PyFloat_AsDouble(object);
      if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
      return Value::np_float64(v, value::Narrow::Float16);
    }
    case NPY_FLOAT: return Value::np_float64(scalar_as<npy_float>(object), value::Narrow::Float32);
    case NPY_DOUBLE: return Value::np_float64(scalar_as<npy_double>(object));
    case NPY_LONGDOUBLE:
      return Value::np_float64(static_cast<double>(scalar_as<npy_longdouble>(object)));
    default: return host_object(object);
  }
}

Shape shape_of(PyArrayObject* array) {
  const npy_intp* dims = PyArray_DIMS(array);
  Shape shape{value::Extents(PyArray_NDIM(array))};
  for (int d = 0; d < shape.ndim(); ++d) shape.dims[d] = dims[d];
  return shape;
}

// A C-contiguous, aligned, native-order array of `type_num` made from `array`
// (the array itself when it already is one).
nb::object contiguous_as(PyArrayObject* array, int type_num) {
  PyArray_Descr* descr = PyArray_DescrFromType(type_num);
  PyObject* out = PyArray_FromAny(reinterpret_cast<PyObject*>(array), descr, 0, 0,
                                  NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr);
  if (out == nullptr) throw nb::python_error();
  return nb::steal(out);
}

// A C-contiguous, aligned array of `array`'s own element type in native byte
// order (the array itself when it already is one): for the types whose
// descriptor carries more than a type number (text widths, date units).
nb::object contiguous_native(PyArrayObject* array) {
  PyArray_Descr* native = PyArray_DescrNewByteorder(PyArray_DESCR(array), NPY_NATIVE);
  if (native == nullptr) throw nb::python_error();
  PyObject* out = PyArray_FromAny(reinterpret_cast<PyObject*>(array), native, 0, 0, NPY_ARRAY_CARRAY_RO, nullptr);
  if (out == nullptr) throw nb::python_error();
  return nb::steal(out);
}

thread_local bool narrow_converted = false;

// The caller's element type that a buffer widened from it stands for.
value::Narrow narrow_of(PyArrayObject* source) {
  switch (PyArray_DESCR(source)->type_num) {
    case NPY_BYTE: return value::Narrow::Int8;
    case NPY_SHORT: return value::Narrow::Int16;
    case NPY_INT: return value::Narrow::Int32;
    case NPY_UBYTE: return value::Narrow::UInt8;
    case NPY_USHORT: return value::Narrow::UInt16;
    case NPY_UINT: return value::Narrow::UInt32;
    case NPY_HALF: return value::Narrow::Float16;
    case NPY_FLOAT: return value::Narrow::Float32;
    default: return value::Narrow::None;
  }
}

// The core borrows the memory of a numpy array, which stays alive as long as
// any core array views it. The caller's own memory is borrowed copy-on-write
// when it is read-only or when `read_only` asks so (a first write copies it);
// a conversion numpy just made is the core's to write. Any layout whose
// strides are whole elements is borrowed as it is, so that the core's views
// of it share the caller's memory as numpy's do.
// `stored`: the caller's narrow numbers read where they lie (Buffer::borrow_narrow).
Array borrow(nb::object owner, ElementType type, PyArrayObject* source, bool read_only,
             value::Narrow stored = value::Narrow::None) {
  auto* array = reinterpret_cast<PyArrayObject*>(owner.ptr());
  const bool callers = array == source;
  const bool copy_on_write = callers && (read_only || !PyArray_ISWRITEABLE(array));
  const Shape shape = shape_of(array);
  const npy_intp item_size = PyArray_ITEMSIZE(array);
  Array::Strides strides(shape.ndim());
  // The elements' span, from the lowest address to the highest, in elements.
  std::int64_t low = 0;
  std::int64_t high = 0;
  for (int k = 0; k < shape.ndim() && item_size > 0; ++k) {
    strides[k] = PyArray_STRIDES(array)[k] / item_size;
    const std::int64_t reach = strides[k] * (shape.dims[k] - 1);
    (reach < 0 ? low : high) += reach;
  }
  const bool dense = shape.size() == 0 || item_size == 0;  // nothing to stride over
  const std::int64_t count = dense ? shape.size() : high - low + 1;
  void* data = static_cast<char*>(PyArray_DATA(array)) + low * item_size;
  std::shared_ptr<Buffer> buffer;
  if (stored != value::Narrow::None) {
    buffer = Buffer::borrow_narrow(type, stored, data, count, held_object(std::move(owner)));
  } else {
    buffer = Buffer::borrow(type, data, count, held_object(std::move(owner)), copy_on_write);
    buffer->set_narrow(narrow_of(source));
  }
  if (dense) return Array::view(std::move(buffer), shape, value::contiguous_strides(shape), 0);
  return Array::view(std::move(buffer), shape, std::move(strides), -low);
}

// Whether the core reads `array` in place: its element type is the core's
// own, in native order, aligned, with strides of whole elements.
bool borrowable(PyArrayObject* array, int type_num) {
  PyArray_Descr* descr = PyArray_DESCR(array);
  if (!PyArray_ISALIGNED(array) || !PyArray_ISNBO(descr->byteorder)) return false;
  // Both C names of each 64-bit integer type (long, long long) are read in place.
  const bool same_integer = (type_num == NPY_INT64 || type_num == NPY_ULONGLONG) && PyDataType_ELSIZE(descr) == 8 &&
                            descr->kind == (type_num == NPY_INT64 ? 'i' : 'u');
  if (descr->type_num != type_num && !same_integer) return false;
  const npy_intp item_size = PyArray_ITEMSIZE(array);
  if (item_size == 0) return false;
  for (int k = 0; k < PyArray_NDIM(array); ++k)
    if (PyArray_STRIDES(array)[k] % item_size != 0) return false;
  return true;
}

// Whether a view's elements fill at least half of the memory they span: a
// routine that needs them widened widens the span.
bool dense_enough(PyArrayObject* array) {
  const npy_intp item_size = PyArray_ITEMSIZE(array);
  std::int64_t span = 1;
  for (int k = 0; k < PyArray_NDIM(array); ++k) {
    if (PyArray_DIMS(array)[k] == 0) return true;
    span += std::abs(PyArray_STRIDES(array)[k] / item_size) * (PyArray_DIMS(array)[k] - 1);
  }
  return span <= 2 * static_cast<std::int64_t>(PyArray_SIZE(array));
}

// `array` as the core's `type_num`: the caller's memory where it can be
// read in place, else a C-contiguous conversion. Narrow numbers are read as
// they are stored (int8 ... uint32, float32; float16 has no C++ type the
// kernels read): in place, never copied on entry; a sparser view, or one
// not in native order or aligned, is copied by numpy in its own type, its
// own elements only. Either way a routine's widening is the engine's.
Array borrow_as(PyArrayObject* array, int type_num, ElementType type, bool read_only) {
  const value::Narrow stored = narrow_of(array);
  if (stored != value::Narrow::None && stored != value::Narrow::Float16 && !narrow_converted) {
    if (borrowable(array, PyArray_DESCR(array)->type_num) && dense_enough(array))
      return borrow(nb::borrow(reinterpret_cast<PyObject*>(array)), type, array, read_only, stored);
    return borrow(contiguous_native(array), type, array, read_only, stored);
  }
  if (borrowable(array, type_num)) return borrow(nb::borrow(reinterpret_cast<PyObject*>(array)), type, array, read_only);
  return borrow(contiguous_as(array, type_num), type, array, read_only);
}

}  // namespace

namespace {

// Object arrays may hold arrays, themselves included; each level converts
// the next, so nesting is bounded at kMaxSequenceDepth. Deeper arrays are
// refused rather than held as host objects (as deeper lists are): numpy's
// own arithmetic on an array that holds itself, or on a long chain, recurses
// without bound and would crash the process.
thread_local int array_depth = 0;

class ArrayDepth {
 public:
  ArrayDepth() { ++array_depth; }
  ~ArrayDepth() { --array_depth; }
  ArrayDepth(const ArrayDepth&) = delete;
  ArrayDepth& operator=(const ArrayDepth&) = delete;
};

// An array one level deeper than the bound allows, read or handed back.
void check_array_depth() {
  if (array_depth >= kMaxSequenceDepth) {
    PyErr_Format(PyExc_RecursionError, "object arrays are nested too deeply (more than %d levels)", kMaxSequenceDepth);
    throw nb::python_error();
  }
}

Array host_objects(PyArrayObject* array) { return Array::of_host_objects(caller_objects(array), shape_of(array)); }

// A caller's object array (the first level: deeper ones are read whole, so
// that the bound on nesting holds) is read where it lies, its items on first
// need; deeper ones that are host texts are read as such at once.
Array object_array(PyArrayObject* source) {
  const bool objects = PyArray_DESCR(source)->type_num == NPY_OBJECT && PyArray_SIZE(source) > 0;
  const bool in_order = PyArray_IS_C_CONTIGUOUS(source) && PyArray_ISALIGNED(source);
  if (objects && in_order) {
    Array column = host_objects(source);
    if (array_depth <= 1) return column;
    if (std::shared_ptr<const value::HostTexts> texts = read_host_texts(column.buffer()->host_objects()))
      return Array::of_host_texts(std::move(texts), column.shape());
  }
  if (objects && array_depth <= 1) {
    // Other layouts: the item pointers copied into C order (numpy's copy,
    // a reference each), then read as the caller's own are.
    PyObject* copy = PyArray_NewCopy(source, NPY_CORDER);
    if (copy == nullptr) throw nb::python_error();
    const nb::object held = nb::steal(copy);
    return host_objects(reinterpret_cast<PyArrayObject*>(copy));
  }
  // Converting an element may run Python code (a tzinfo, an ndarray
  // subclass) that writes into, or resizes, the caller's array: the
  // elements are read from a copy of our own, which owns its items.
  PyObject* copy = PyArray_FromAny(reinterpret_cast<PyObject*>(source), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                   NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSURECOPY, nullptr);
  if (copy == nullptr) throw nb::python_error();
  nb::object contiguous = nb::steal(copy);
  auto* array = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
  const Shape shape = shape_of(array);
  Array out = Array::zeros(ElementType::object(), shape);
  auto** items = static_cast<PyObject**>(PyArray_DATA(array));
  Value* slots = out.mutable_data<Value>();
  for (std::int64_t i = 0; i < shape.size(); ++i) {
    slots[i] = items[i] == nullptr ? Value::none() : to_value(items[i]);
  }
  return out;
}

// A datetime64 array as dates or date-times at every unit (NaT as None). One
// moment beyond the engine's years keeps numpy's own items for the whole
// array, as an object array of them.
Array datetime_array(PyArrayObject* source) {
  nb::object contiguous = contiguous_native(source);
  auto* array = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
  const PyArray_DatetimeMetaData meta =
      reinterpret_cast<PyArray_DatetimeDTypeMetaData*>(PyDataType_C_METADATA(PyArray_DESCR(array)))->meta;
  const Shape shape = shape_of(array);
  Array dates = Array::zeros(ElementType::object(), shape);
  const auto* raw = static_cast<const npy_datetime*>(PyArray_DATA(array));
  Value* slots = dates.mutable_data<Value>();
  for (std::int64_t i = 0; i < shape.size(); ++i) {
    std::optional<Value> date = host::datetime64_value(raw[i], meta.base, meta.num);
    if (!date) return object_array(source);
    slots[i] = *std::move(date);
  }
  return dates;
}

// A zero-dimensional array stays one where `zero_dim` says so (the argument
// of a direct call, where numpy's own steps refuse it); elsewhere it is read
// as its one element.
Value numpy_array(PyArrayObject* array, bool read_only, bool zero_dim = false) {
  check_array_depth();
  const ArrayDepth depth;
  const int ndim = PyArray_NDIM(array);
  if (ndim == 0 && !zero_dim) {
    nb::object item = nb::steal(PyArray_ToScalar(PyArray_DATA(array), array));
    if (!item.is_valid()) throw nb::python_error();
    return to_value(item);
  }

  PyArray_Descr* descr = PyArray_DESCR(array);
  switch (descr->kind) {
    // Bytes other than 0 and 1 are read where they lie: every reader of
    // bool storage takes a byte as its truth (value::truth_of).
    case 'b': return Value::array(borrow_as(array, NPY_BOOL, ElementType::boolean(), read_only));
    case 'u':
      // uint64 is read as it is; the narrower unsigned types widen to int64.
      if (PyDataType_ELSIZE(descr) == 8)
        return Value::array(borrow_as(array, NPY_ULONGLONG, ElementType::uint64(), read_only));
      [[fallthrough]];
    case 'i': return Value::array(borrow_as(array, NPY_INT64, ElementType::int64(), read_only));
    case 'f': return Value::array(borrow_as(array, NPY_DOUBLE, ElementType::float64(), read_only));
    case 'U': {
      const auto width = static_cast<std::int32_t>(PyDataType_ELSIZE(descr) / 4);
      nb::object owner = borrowable(array, NPY_UNICODE) ? nb::borrow(reinterpret_cast<PyObject*>(array))
                                                         : contiguous_native(array);
      return Value::array(borrow(std::move(owner), ElementType::str(width), array, read_only));
    }
    case 'M': return Value::array(datetime_array(array));
    default: return Value::array(object_array(array));
  }
}

// A host object that keeps a core buffer alive: the base of numpy arrays
// over its memory.
nb::object buffer_owner(const std::shared_ptr<Buffer>& buffer) {
  auto* keep = new std::shared_ptr<Buffer>(buffer);
  PyObject* capsule = PyCapsule_New(keep, nullptr, [](PyObject* self) {
    delete static_cast<std::shared_ptr<Buffer>*>(PyCapsule_GetPointer(self, nullptr));
  });
  if (capsule == nullptr) {
    delete keep;
    throw nb::python_error();
  }
  return nb::steal(capsule);
}

// numpy's element type of texts `width` code points wide, new.
nb::object text_descr(std::int32_t width) {
  PyArray_Descr* descr = PyArray_DescrNewFromType(NPY_UNICODE);
  if (descr == nullptr) throw nb::python_error();
  PyDataType_SET_ELSIZE(descr, 4 * static_cast<npy_intp>(width));
  return nb::steal(reinterpret_cast<PyObject*>(descr));
}

nb::object numpy_from_typed(const Array& array) {
  const ElementType type = array.type();
  PyArray_Descr* descr = nullptr;
  std::size_t element_size = 0;
  switch (type.dtype) {
    case DType::Bool: descr = PyArray_DescrFromType(NPY_BOOL); element_size = 1; break;
    case DType::Int64: descr = PyArray_DescrFromType(NPY_INT64); element_size = 8; break;
    case DType::UInt64: descr = PyArray_DescrFromType(NPY_UINT64); element_size = 8; break;
    case DType::Float64: descr = PyArray_DescrFromType(NPY_DOUBLE); element_size = 8; break;
    case DType::Str:
      descr = reinterpret_cast<PyArray_Descr*>(text_descr(type.width).release().ptr());
      element_size = 4 * static_cast<std::size_t>(type.width);
      break;
    case DType::Object: break;
  }
  npy_intp dims[value::kMaxDims];
  npy_intp strides[value::kMaxDims];
  for (int i = 0; i < array.ndim(); ++i) {
    dims[i] = array.shape().dims[i];
    strides[i] = array.strides()[i] * static_cast<npy_intp>(element_size);
  }
  // numpy's view may be written by the caller, as a numpy array over a
  // shared buffer would be: the core's buffer is handed out writeable. A view
  // of memory borrowed read-only stays read-only in Python too, uncopied.
  const bool read_only = array.buffer()->copy_on_write();
  void* base = read_only ? const_cast<void*>(array.buffer()->data()) : array.buffer()->mutable_data();
  char* data = static_cast<char*>(base) + array.offset() * static_cast<std::int64_t>(element_size);
  const int flags = read_only ? 0 : NPY_ARRAY_WRITEABLE;
  PyObject* out = PyArray_NewFromDescr(&PyArray_Type, descr, array.ndim(), dims, strides, data, flags, nullptr);
  if (out == nullptr) throw nb::python_error();
  nb::object result = nb::steal(out);
  // The numpy array keeps the core's buffer alive.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(out), buffer_owner(array.buffer()).release().ptr()) != 0)
    throw nb::python_error();
  return result;
}

// A packed element as the Python object numpy's object array holds for it.
PyObject* element_object(value::BoolColumn c, std::size_t p) { return PyBool_FromLong(c.at(p)); }
PyObject* element_object(value::NumberColumn<std::int64_t> c, std::size_t p) { return PyLong_FromLongLong(c.at(p)); }
PyObject* element_object(value::NumberColumn<std::uint64_t> c, std::size_t p) {
  return PyLong_FromUnsignedLongLong(c.at(p));
}
PyObject* element_object(value::NumberColumn<double> c, std::size_t p) { return PyFloat_FromDouble(c.at(p)); }
PyObject* element_object(value::TextColumn c, std::size_t p) { return from_text(c.at(p)).release().ptr(); }

// The elements of piece arrays as numpy arrays over their texts where they
// lie in the store, which keeps them alive together; arrays of one width
// share their element type. No array of the core's own is made for them.
class PieceArraysOut {
 public:
  explicit PieceArraysOut(std::shared_ptr<const value::PieceArrays> pieces)
      : pieces_(std::move(pieces)), owner_(buffer_owner(pieces_->store)),
        store_(static_cast<char32_t*>(pieces_->store->mutable_data())) {}

  // A new reference to element i's array, or null with the host's error set.
  PyObject* element(std::size_t i) {
    npy_intp count = pieces_->count(i);
    if (count == 0) return PyArray_SimpleNew(1, &count, NPY_DOUBLE);  // numpy.array([])
    PyArray_Descr* descr = descr_of(pieces_->width(i));
    Py_INCREF(descr);  // the array takes it over
    PyObject* out = PyArray_NewFromDescr(&PyArray_Type, descr, 1, &count, nullptr, store_ + pieces_->begin(i),
                                         NPY_ARRAY_WRITEABLE, nullptr);
    if (out == nullptr) return nullptr;
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(out), Py_NewRef(owner_.ptr())) != 0) {
      Py_DECREF(out);
      return nullptr;
    }
    return out;
  }

 private:
  PyArray_Descr* descr_of(std::int32_t width) {
    if (width != last_width_) {
      auto at = descrs_.find(width);
      if (at == descrs_.end()) at = descrs_.emplace(width, text_descr(width)).first;
      last_width_ = width;
      last_ = reinterpret_cast<PyArray_Descr*>(at->second.ptr());
    }
    return last_;
  }

  std::shared_ptr<const value::PieceArrays> pieces_;
  nb::object owner_;
  char32_t* store_;
  std::unordered_map<std::int32_t, nb::object> descrs_;
  std::int32_t last_width_ = -1;
  PyArray_Descr* last_ = nullptr;
};

// numpy's scalars of packed elements (numpy's array of per-element results),
// a scalar equal to one made shortly before being that one (a table of 64 by
// value): the results repeat, and each new scalar is an object of its own.
class NumpyScalars {
 public:
  NumpyScalars() = default;
  NumpyScalars(const NumpyScalars&) = delete;
  NumpyScalars& operator=(const NumpyScalars&) = delete;
  ~NumpyScalars() {
    for (const Kept& k : kept_) Py_XDECREF(k.object);
  }

  PyObject* operator()(value::BoolColumn c, std::size_t p) { return Py_NewRef(PyArrayScalar_FromLong(c.at(p) ? 1 : 0)); }
  PyObject* operator()(value::NumberColumn<std::int64_t> c, std::size_t p) {
    return shared(static_cast<std::uint64_t>(c.at(p)), [&] { return from_value(Value::np_int64(c.at(p))); });
  }
  PyObject* operator()(value::NumberColumn<std::uint64_t> c, std::size_t p) {
    return shared(c.at(p), [&] { return from_value(Value::np_uint64(c.at(p))); });
  }
  PyObject* operator()(value::NumberColumn<double> c, std::size_t p) {
    return shared(std::bit_cast<std::uint64_t>(c.at(p)), [&] { return from_value(Value::np_float64(c.at(p))); });
  }
  PyObject* operator()(value::TextColumn c, std::size_t p) { return np_str_object(c.at(p)).release().ptr(); }

 private:
  struct Kept {
    std::uint64_t key = 0;  // the number's bits (one kind of number a column)
    PyObject* object = nullptr;
  };
  // The kept scalar of `key`, else a new one, kept.
  template <class Make>
  PyObject* shared(std::uint64_t key, Make make) {
    Kept& k = kept_[(key * 0x9E3779B97F4A7C15ULL) >> 58];
    if (k.object != nullptr && k.key == key) return Py_NewRef(k.object);
    PyObject* made = make().release().ptr();
    Py_XDECREF(k.object);
    k = {key, Py_NewRef(made)};
    return made;
  }
  std::array<Kept, 64> kept_{};
};

// The items at position(0), ..., position(n - 1) handed back into a new
// object array's slots (all null), a loop of its own.
[[gnu::noinline]] void hand_back(const ObjectCursor from, const value::Positions position, std::int64_t n,
                                 PyObject** out) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = Py_NewRef(from[static_cast<std::size_t>(position(i))]);
}

nb::object numpy_from_objects(const Array& array) {
  npy_intp dims[value::kMaxDims];
  for (int i = 0; i < array.ndim(); ++i) dims[i] = array.shape().dims[i];
  nb::object result = nb::steal(PyArray_SimpleNew(array.ndim(), dims, NPY_OBJECT));
  if (!result.is_valid()) throw nb::python_error();
  auto** items = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.ptr())));
  auto put = [&](std::int64_t i, PyObject* item) {
    if (item == nullptr) throw nb::python_error();
    Py_XDECREF(items[i]);
    items[i] = item;
  };
  // Numbers held packed go out from the numbers, and the caller's objects
  // as themselves, without a value each.
  const value::Positions position(array);
  if (const std::shared_ptr<const value::PieceArrays> pieces = array.buffer()->piece_arrays()) {
    PieceArraysOut out(pieces);
    for (std::int64_t i = 0, size = array.size(); i < size; ++i) put(i, out.element(static_cast<std::size_t>(position(i))));
    return result;
  }
  if (const std::shared_ptr<const Buffer::Packed> packed = array.buffer()->packed_scalars()) {
    NumpyScalars scalars;
    value::read_packed(*packed, [&](const auto& column) {
      for (std::int64_t i = 0, size = array.size(); i < size; ++i) {
        const auto p = static_cast<std::size_t>(position(i));
        put(i, packed->none[p] != 0 ? Py_NewRef(Py_None)
               : packed->numpy      ? scalars(column, p)
                                    : element_object(column, p));
      }
    });
    return result;
  }
  const ColumnItems texts(array);
  if (const ObjectCursor* from = texts.objects()) {
    hand_back(*from, position, array.size(), items);
    return result;
  }
  for (std::int64_t i = 0, size = array.size(); i < size; ++i) {
    PyObject* item = nullptr;
    if (texts) {
      const auto p = static_cast<std::size_t>(position(i));
      item = texts(p);
      if (item == nullptr) item = from_value(texts.value_at(p)).release().ptr();
    } else {
      item = from_value(array.item(i)).release().ptr();
    }
    put(i, item);
  }
  return result;
}

// A list or tuple's items; nested lists and tuples become nested items, as
// numpy's array constructor reads them.
std::vector<value::ListItem> sequence_items(nb::handle sequence, int depth) {
  nb::object fast = owned_items(sequence);
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  std::vector<value::ListItem> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = items[i];
    if ((PyList_Check(item) || PyTuple_Check(item)) && depth < kMaxSequenceDepth) {
      out.push_back(value::ListItem::list(sequence_items(item, depth + 1)));
    } else {
      out.emplace_back(to_value(item));
    }
  }
  return out;
}

// A host sequence back as a new Python list or tuple.
nb::object sequence_object(const functions::HostSequence& sequence);

nb::object items_object(const std::vector<value::ListItem>& items, bool tuple) {
  auto element = [&](Py_ssize_t i) {
    const value::ListItem& item = items[static_cast<std::size_t>(i)];
    return (item.is_list ? items_object(item.items, false) : from_value(item.value)).release().ptr();
  };
  const auto size = static_cast<Py_ssize_t>(items.size());
  return tuple ? build_sequence<SequenceType::Tuple>(size, element) : build_sequence<SequenceType::List>(size, element);
}

nb::object sequence_object(const functions::HostSequence& sequence) {
  return items_object(sequence.items(), sequence.sequence_type() == functions::HostSequence::Type::Tuple);
}

nb::object numpy_scalar_of(PyObject* scalar) {
  if (scalar == nullptr) throw nb::python_error();
  return nb::steal(scalar);
}

}  // namespace

nb::object owned_items(nb::handle sequence) {
  PyObject* object = sequence.ptr();
  // A tuple's items cannot change; a list's copy is ours alone.
  PyObject* out = PyTuple_Check(object) ? Py_NewRef(object) : PyList_GetSlice(object, 0, PY_SSIZE_T_MAX);
  if (out == nullptr) throw nb::python_error();
  return nb::steal(out);
}

Value opaque_value(nb::handle object) { return host_object(object); }

void charge_entry_widening(const Value& v) {
  if (v.is_array()) v.as_array().buffer()->charge_widening();
}

NarrowConverted::NarrowConverted() : TestSwitch(narrow_converted) {}

namespace {

// A value of the caller's read into the core: what reading it makes (copies
// of widened types, arrays of lists) is the caller's data, and its bytes
// raise the evaluation's claim by their share.
// A host list or tuple counts a slot for each of its items.
template <class Read>
Value callers(Read read, Py_ssize_t items = 0) {
  if (claim::current() == nullptr) return read();  // nothing is counted
  Value v;
  {
    claim::CallerData caller;
    v = read();
    caller.add(value::add_bytes(value::caller_bytes(v), value::multiply_bytes(items, sizeof(Value))));
  }
  charge_entry_widening(v);
  return v;
}

// Whether `object` is an instance of the class `name` of the module
// `module`, the class looked up once. A plain pointer rather than a guarded
// static: the import may give the GIL up, and a thread waiting on a static's
// guard while it holds the GIL would deadlock with the importing one. Two
// threads may both look the class up; they find the same one.
template <const char* module, const char* name>
bool instance_of(PyObject* object) {
  static PyObject* type = nullptr;
  if (type == nullptr) type = nb::module_::import_(module).attr(name).inc_ref().ptr();
  const int is = PyObject_IsInstance(object, type);
  if (is < 0) throw nb::python_error();
  return is == 1;
}
constexpr char kDecimal[] = "decimal", kDecimalType[] = "Decimal", kNumbers[] = "numbers", kNumber[] = "Number",
               kDatetime[] = "datetime", kDate[] = "date", kTime[] = "time", kTimedelta[] = "timedelta";
bool is_decimal(PyObject* object) { return instance_of<kDecimal, kDecimalType>(object); }

Value float_of(PyObject* object) {
  nb::object number = nb::steal(PyNumber_Float(object));
  if (!number.is_valid()) throw nb::python_error();
  return Value::real(PyFloat_AS_DOUBLE(number.ptr()));
}

Value PythonObject::numeric_element() const {
  PyObject* object = object_.ptr();
  // The reading first looks the object up among the missing-value markers,
  // which hashes a hashable one.
  if (Py_TYPE(object)->tp_hash != PyObject_HashNotImplemented && PyObject_Hash(object) == -1)
    throw nb::python_error();
  // An empty sized object is missing.
  const PySequenceMethods* sequence = Py_TYPE(object)->tp_as_sequence;
  const PyMappingMethods* mapping = Py_TYPE(object)->tp_as_mapping;
  if ((sequence != nullptr && sequence->sq_length != nullptr) || (mapping != nullptr && mapping->mp_length != nullptr)) {
    const Py_ssize_t size = PyObject_Size(object);
    if (size < 0) throw nb::python_error();
    if (size == 0) return Value::none();
  }
  if (is_decimal(object)) return float_of(object);
  // Bytes are read as the text of their bytes, a character each.
  if (PyBytes_Check(object)) {
    return callers([&] {
      const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(object));
      return Value::str(Text(bytes, bytes + PyBytes_GET_SIZE(object)));
    });
  }
  return Value::none();
}

std::optional<Text> PythonObject::item_text() const {
  PyObject* object = object_.ptr();
  // A bytearray's str() is its repr(), without the warning that python -b adds (which may run Python code).
  if (PyByteArray_CheckExact(object)) {
    nb::object text = nb::steal(PyByteArray_Type.tp_repr(object));
    if (!text.is_valid()) throw nb::python_error();
    return to_text(text);
  }
  // numpy decodes any bytes item so, whatever the subclass's own str().
  if (!PyBytes_Check(object)) return std::nullopt;
  const char* bytes = PyBytes_AS_STRING(object);
  const Py_ssize_t size = PyBytes_GET_SIZE(object);
  if (!ascii_bytes(object)) {
    // The codec's own error: its text names the byte and where it lies.
    nb::steal(PyUnicode_DecodeASCII(bytes, size, "strict"));
    throw nb::python_error();
  }
  return Text(bytes, bytes + size);
}

std::optional<Value> PythonObject::numeric_scalar() const {
  PyObject* object = object_.ptr();
  if (is_decimal(object)) return float_of(object);
  // Other numbers (a Fraction, a complex) stay as they are.
  if (instance_of<kNumbers, kNumber>(object)) return host_object(object_);
  // What the reading takes as a scalar: the host's and numpy's scalars,
  // dates, times and durations, and any object that is no sequence but a
  // number to the host's number protocol.
  const bool scalar = PyArray_IsAnyScalar(object) || instance_of<kDatetime, kDate>(object) ||
                      instance_of<kDatetime, kTime>(object) || instance_of<kDatetime, kTimedelta>(object) ||
                      (!PySequence_Check(object) && PyNumber_Check(object));
  if (!scalar) return std::nullopt;
  return numeric_element();
}

// Let go by core code that may run without the host's lock held (most
// often with it held: then at once).
void release_origin(void* object) noexcept {
  if (PyGILState_Check()) return Py_DECREF(static_cast<PyObject*>(object));
  PyGILState_STATE state = PyGILState_Ensure();
  Py_DECREF(static_cast<PyObject*>(object));
  PyGILState_Release(state);
}

// `v`, read from `object`, keeping it (value::HostOrigin).
Value kept(Value v, PyObject* object) { return v.with_origin(Py_NewRef(object), release_origin); }

// The value of `object`. A value that is not the object's own form (a
// subclass read as its base's value, a numpy scalar, a date read as the
// engine's, a NaT as None) keeps the object, so that moving it hands it
// back; an exact int, float or str is its own value, and what goes back is
// equal to it. The singletons (None, the truths, numpy's truths) and host
// objects are themselves. `item`: an object array's item, where a datetime64
// is moved as itself too.
Value read_value(nb::handle handle, bool item) {
  PyObject* object = handle.ptr();
  if (object == Py_None) return Value::none();
  if (PyBool_Check(object)) return Value::boolean(object == Py_True);
  // The common exact types first: the numpy scalar test walks the type's bases.
  if (PyLong_CheckExact(object)) return host_int(object);
  if (PyFloat_CheckExact(object)) return Value::real(PyFloat_AS_DOUBLE(object));
  if (PyUnicode_CheckExact(object)) return callers([&] { return Value::str(to_text(object)); });
  // numpy scalars before host ones: np.float64 is a float, np.str_ a str.
  if (PyArray_IsScalar(object, Generic)) {
    Value v = callers([&] { return numpy_scalar(object); });
    // A datetime64 on its own stands for its date, as a datetime64 array's
    // elements do; an object array's item is moved as itself.
    const bool own = v.is(Kind::Object) || v.is(Kind::NpBool) || (!item && PyArray_IsScalar(object, Datetime));
    return own ? v : kept(std::move(v), object);
  }
  if (PyLong_Check(object)) return kept(Value::subclass_int(host_int(object)), object);
  if (PyFloat_Check(object)) return kept(Value::real(PyFloat_AS_DOUBLE(object)), object);
  if (PyUnicode_Check(object)) return kept(callers([&] { return Value::str(to_text(object)); }), object);
  if (PyArray_Check(object))
    return callers([&] { return numpy_array(reinterpret_cast<PyArrayObject*>(object), false); });
  if (std::optional<Value> date = date_to_value(handle)) return kept(*std::move(date), object);
  // A list is read as an array where it is used, by the caller's leave.
  if (PyList_Check(object)) return callers([&] { return host_object(handle); }, PyList_GET_SIZE(object));
  if (PyTuple_Check(object)) return callers([&] { return host_object(handle); }, PyTuple_GET_SIZE(object));
  return host_object(handle);
}

}  // namespace

Value to_value(nb::handle handle) { return read_value(handle, false); }

Value item_value(nb::handle item) { return read_value(item, true); }

Value to_value_read_only(nb::handle handle) {
  if (PyArray_Check(handle.ptr()))
    return callers([&] { return numpy_array(reinterpret_cast<PyArrayObject*>(handle.ptr()), true); });
  return to_value(handle);
}

Value to_item_value(nb::handle item) {
  const ArrayDepth depth;  // arrays among the items are a level down
  return item_value(item);
}

Value to_argument(nb::handle handle) {
  PyObject* object = handle.ptr();
  if (PyList_Check(object))
    return callers([&] { return functions::make_list(sequence_items(handle, 1)); }, PyList_GET_SIZE(object));
  if (PyTuple_Check(object))
    return callers([&] { return functions::make_tuple(sequence_items(handle, 1)); }, PyTuple_GET_SIZE(object));
  if (PyArray_Check(object))
    return callers([&] { return numpy_array(reinterpret_cast<PyArrayObject*>(object), false, true); });
  return to_value(handle);
}

nb::object to_callee(const Value& v) {
  if (v.is_array() && v.as_array().buffer()->borrowed()) return from_value(Value::array(v.as_array().copy()));
  return from_value(v);
}

nb::object np_str_object(TextView text) { return np_str_object(from_text(text)); }

nb::object np_str_object(nb::handle host) {
  // numpy.str_(text), made as numpy makes its own text scalars: the type's
  // constructor over the host text, without the call's machinery.
  auto* type = &PyUnicodeArrType_Type;
  PyObject* args = PyTuple_Pack(1, host.ptr());
  if (args == nullptr) throw nb::python_error();
  PyObject* scalar = type->tp_new(type, args, nullptr);
  Py_DECREF(args);
  return numpy_scalar_of(scalar);
}

nb::object from_value(const Value& v) {
  if (void* origin = v.origin()) return nb::borrow(static_cast<PyObject*>(origin));
  switch (v.kind()) {
    case Kind::None: return nb::none();
    case Kind::Bool: return nb::bool_(v.as_bool());
    case Kind::Int:
      if (v.is_big_int()) {
        PyObject* big = PyLong_FromString(v.as_big_int().to_decimal().c_str(), nullptr, 10);
        if (big == nullptr) throw nb::python_error();
        return nb::steal(big);
      }
      return nb::int_(v.as_int64());
    case Kind::Float: return nb::float_(v.as_double());
    case Kind::Str:
      if (const value::CompactText* compact = v.compact_text()) return from_compact(*compact);
      return from_text(v.as_text());
    // numpy hands out its two bool scalars as borrowed references.
    case Kind::NpBool: return nb::borrow(PyArrayScalar_FromLong(v.as_bool() ? 1 : 0));
    case Kind::NpInt64: {
      PyObject* scalar = PyArrayScalar_New(Long);
      if (scalar != nullptr) PyArrayScalar_ASSIGN(scalar, Long, v.as_int64());
      return numpy_scalar_of(scalar);
    }
    case Kind::NpUInt64: {
      // np.uint64 is C's unsigned long here, as np.int64 is long.
      PyObject* scalar = PyArrayScalar_New(ULong);
      if (scalar != nullptr) PyArrayScalar_ASSIGN(scalar, ULong, v.as_uint64());
      return numpy_scalar_of(scalar);
    }
    case Kind::NpFloat64: {
      PyObject* scalar = PyArrayScalar_New(Double);
      if (scalar != nullptr) PyArrayScalar_ASSIGN(scalar, Double, v.as_double());
      return numpy_scalar_of(scalar);
    }
    case Kind::NpStr: return np_str_object(v.as_text());
    case Kind::Object:
      if (const auto* object = dynamic_cast<const PythonObject*>(&v.as_object())) {
        return nb::borrow(object->get());
      }
      if (const functions::HostSequence* sequence = functions::as_sequence(v)) return sequence_object(*sequence);
      break;
    case Kind::Array: {
      const Array& array = v.as_array();
      if (array.dtype() != DType::Object) return numpy_from_typed(array);
      // An array that holds itself (map(x, 1, x) writes x into its own
      // element) is refused as such an array of the caller's is.
      check_array_depth();
      const ArrayDepth depth;
      return numpy_from_objects(array);
    }
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time: return date_from_value(v);
  }
  throw nb::type_error("this value cannot be handed to Python yet");
}

}  // namespace expr::python
