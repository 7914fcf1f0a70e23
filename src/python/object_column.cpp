#include "object_column.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/claim.hpp"
#include "date_binding.hpp"
#include "python_text.hpp"
#include "value/format.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {

using value::Array;
using value::Buffer;
using value::Value;

ItemKind ready_str(PyObject* str) noexcept {
#if PY_VERSION_HEX < 0x030C0000
  // Old C code still makes a str of wide characters and fills it after
  // (PyUnicode_FromUnicode(NULL, n)): made ready on its first read, as the
  // host's own API does, its code points are there to read in place.
  if (PyUnicode_READY(str) < 0) {
    PyErr_Clear();
    return ItemKind::Other;
  }
#else
  (void)str;
#endif
  return ItemKind::Str;
}

namespace {
thread_local bool items_by_value = false;
}  // namespace

ItemsByValue::ItemsByValue() : TestSwitch(items_by_value) {}

namespace {

// The missing dates, numpy's NaT and pandas', which read as None.
bool missing_date(PyObject* item) {
  if (Py_TYPE(item) == &PyDatetimeArrType_Type)
    return reinterpret_cast<PyDatetimeScalarObject*>(item)->obval == NPY_DATETIME_NAT;
  return is_pandas_nat(item);
}

}  // namespace

ItemKind scalar_kind(PyObject* item) {
  if (items_by_value) [[unlikely]]
    return ItemKind::Other;
  PyTypeObject* type = Py_TYPE(item);
  if (PyUnicode_Check(item)) {
    if (type == &PyUnicodeArrType_Type)
      return PyUnicode_IS_READY(item) || ready_str(item) == ItemKind::Str ? ItemKind::NumpyStr : ItemKind::Other;
    // Any other subclass (a (str, Enum) member too) is read by its characters
    // on every road, whatever its own str() or comparisons say.
    return ready_str(item);
  }
  static PyTypeObject* const scalars[] = {
      &PyLong_Type, &PyBool_Type, &PyDoubleArrType_Type, &PyFloatArrType_Type, &PyHalfArrType_Type,
      &PyBoolArrType_Type, &PyLongLongArrType_Type, &PyLongArrType_Type, &PyIntArrType_Type, &PyShortArrType_Type,
      &PyByteArrType_Type, &PyULongLongArrType_Type, &PyULongArrType_Type, &PyUIntArrType_Type,
      &PyUShortArrType_Type, &PyUByteArrType_Type,
      // Objects that are their own value, whose str(), hash and comparisons
      // are their types' C code: numpy's complex numbers and durations, a bytearray.
      &PyCFloatArrType_Type, &PyCDoubleArrType_Type, &PyTimedeltaArrType_Type, &PyByteArray_Type};
  if (std::find(std::begin(scalars), std::end(scalars), type) != std::end(scalars)) return ItemKind::Scalar;
  if (type == &PyBytes_Type || type == &PyStringArrType_Type)
    return ascii_bytes(item) ? ItemKind::Bytes : ItemKind::Other;
  // An int subclass (an IntEnum member) is read by its digits, never through its own methods.
  if (PyLong_Check(item)) return ItemKind::Scalar;
  return missing_date(item) ? ItemKind::None : ItemKind::Other;
}

namespace {

[[noreturn]] void refuse_resized() {
  PyErr_SetString(PyExc_RuntimeError, "an object array was resized while a formula read it");
  throw nb::python_error();
}

// Whether a caller's array still holds the items where they were taken.
bool intact(const value::HostObjects& objects) {
  const auto* array = static_cast<PyArrayObject*>(const_cast<void*>(objects.array));
  return array == nullptr || (PyArray_DATA(array) == objects.items &&
                              PyArray_SIZE(array) == static_cast<npy_intp>(objects.count) &&
                              PyArray_IS_C_CONTIGUOUS(array));
}

}  // namespace

ObjectCursor::ObjectCursor(const value::HostObjects& objects)
    : items_(reinterpret_cast<PyObject* const*>(objects.items)), count_(objects.count) {
  if (!intact(objects)) refuse_resized();
}

ObjectCursor::ObjectCursor(PyArrayObject* array)
    : items_(static_cast<PyObject* const*>(PyArray_DATA(array))), count_(static_cast<std::size_t>(PyArray_SIZE(array))) {}

std::optional<ObjectCursor> ObjectCursor::if_intact(const value::HostObjects& objects) {
  if (!intact(objects)) return std::nullopt;
  return ObjectCursor(reinterpret_cast<PyObject* const*>(objects.items), objects.count);
}

Value plain_value(PyObject* item) {
  const claim::CallerData reading;
  return item_value(item);
}

namespace {

// The value of an item read alone, where that runs no Python code.
std::optional<Value> value_alone(PyObject* item) {
  if (item_kind(item) == ItemKind::Other) return std::nullopt;
  return plain_value(item);
}

// The bytes of the code points of the exact str among host objects, from `first`.
std::int64_t text_bytes(const value::HostObjects& objects, std::size_t first) {
  const ObjectCursor items(objects);
  std::int64_t bytes = 0;
  for (std::size_t i = first; i < items.size(); ++i) {
    items.prefetch(i);
    if (item_kind(items[i]) == ItemKind::Str) bytes += str_bytes(items[i]);
  }
  return bytes;
}

// A caller's column's texts not yet counted raise the claim by their share.
void count_rest(const value::HostObjects& caller) {
  std::size_t at = caller.counted.load(std::memory_order_relaxed);
  while (at < caller.count)
    if (caller.counted.compare_exchange_weak(at, caller.count)) return claim::CallerData().add(text_bytes(caller, at));
}

}  // namespace

std::shared_ptr<const void> held_object(nb::object object) {
  return std::shared_ptr<const void>(object.release().ptr(), [](const void* held) {
    // Released by core code that may run without the host's lock held.
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(held)));
    PyGILState_Release(state);
  });
}

std::shared_ptr<value::HostObjects> caller_objects(PyArrayObject* array) {
  auto objects = std::make_shared<value::HostObjects>();
  objects->items = static_cast<void* const*>(PyArray_DATA(array));
  objects->count = static_cast<std::size_t>(PyArray_SIZE(array));
  objects->owner = held_object(nb::borrow(reinterpret_cast<PyObject*>(array)));
  objects->array = array;
  return objects;
}

void count_callers(const value::HostObjects& objects, std::size_t first, std::size_t n, std::int64_t bytes) {
  if (objects.array == nullptr) {
    for (const auto& caller : objects.callers) count_rest(*caller);
    return;
  }
  std::size_t at = first;
  if (n > 0 && objects.counted.compare_exchange_strong(at, first + n)) return claim::CallerData().add(bytes);
  count_rest(objects);
}

namespace {

// What keeps a column's texts alive: the column of host objects they were
// read from (a caller's array held, or references of the column's own), a
// copy of each text of a caller's array that its record does not hold whole,
// and the str() of the missing values. The copies, written while each str is
// at hand, cost less than a reference to each: taking and dropping those
// were two more passes that wrote into every scattered object.
struct HeldTexts {
  std::shared_ptr<const value::HostObjects> source;
  value::UnitBlocks copies;
  std::vector<Text> made;
};

int unicode_kind(unsigned unit) {
  return unit == 0 ? PyUnicode_1BYTE_KIND : unit == 1 ? PyUnicode_2BYTE_KIND : PyUnicode_4BYTE_KIND;
}

// Host objects read whole as host texts, for the readers that keep a record
// of every element (value::HostTexts): each exact str's code points where
// they lie, or, for a caller's array, a copy of those its record does not
// hold whole, so that the array may change meanwhile. Any other item whose
// value reads alone (None, a float, another plain scalar, a numpy text) is
// kept as its value, its record its str(), for the readers that honour it.
// Null where an item is another object. Runs no Python code.
class TextsReading {
 public:
  explicit TextsReading(const std::shared_ptr<const value::HostObjects>& source)
      : source_(source), texts_(std::make_shared<value::HostTexts>()), column_(std::make_shared<HeldTexts>()),
        copied_(source->array != nullptr) {
    // Records are not moved once made: some point at their own heads.
    texts_->texts.reserve(source->count);
    value::advise_huge_pages(texts_->texts.data(), source->count * sizeof(value::HostText));
  }

  // Item i, the next one: false where it is another object.
  [[gnu::always_inline]] bool read(std::size_t i, PyObject* item) {
    switch (item_kind(item)) {
      case ItemKind::Str: {
        texts_->subclassed = texts_->subclassed || !own_text(item);
        value::HostText& text = texts_->texts.emplace_back(text_record(item));
        const std::size_t size = text.size() << text.unit();
        bytes_ += static_cast<std::int64_t>(size);
        if (!value::read_from_head(text) && copied_) {
          unsigned char* copy = column_->copies.allocate(size, text.unit());
          std::memcpy(copy, text.data, size);
          text.data = copy;
        }
        return true;
      }
      case ItemKind::NumpyStr:
      case ItemKind::None:
      case ItemKind::Float:
      case ItemKind::Scalar:
      case ItemKind::Bytes:
        texts_->missing.emplace_back(i, plain_value(item));
        texts_->texts.emplace_back();
        return true;
      case ItemKind::Other: return false;
    }
    throw std::logic_error("an item of no kind");
  }

  // The texts, every item read.
  std::shared_ptr<const value::HostTexts> finish() {
    // Each missing element reads as its str(), made once all are known, as
    // the made texts must not move.
    column_->made.reserve(texts_->missing.size());
    for (const auto& [position, missing] : texts_->missing) {
      const Text& made = column_->made.emplace_back(value::item_text(missing));
      texts_->texts[position] = value::make_host_text(made.data(), made.size(), 2, value::HostText::kMissing);
    }
    count_callers(*source_, 0, source_->count, bytes_);
    column_->source = source_;
    texts_->objects = source_->items;
    texts_->owner = std::move(column_);
    return std::move(texts_);
  }

 private:
  std::shared_ptr<const value::HostObjects> source_;
  std::shared_ptr<value::HostTexts> texts_;
  std::shared_ptr<HeldTexts> column_;
  bool copied_;  // a caller's str may be dropped by its array meanwhile; a column's own references keep theirs
  std::int64_t bytes_ = 0;
};

}  // namespace

std::shared_ptr<const value::HostTexts> read_host_texts(const std::shared_ptr<const value::HostObjects>& source) {
  const nb::gil_scoped_acquire gil;
  const ObjectCursor items(*source);
  if (items.size() == 0) return nullptr;
  TextsReading reading(source);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items.prefetch(i);
    if (!reading.read(i, items[i])) return nullptr;
  }
  return reading.finish();
}

namespace {

// Whether a caller's item still holds a text read from it: then it is the
// text's own object (a subclass's and numpy's text too, as numpy's moves
// hand them back).
bool holds_text(PyObject* item, const value::HostText& text) {
  return item != nullptr && PyUnicode_Check(item) && item_kind(item) != ItemKind::Other &&
         PyUnicode_KIND(item) == unicode_kind(text.unit()) &&
         static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) == text.size() &&
         (PyUnicode_DATA(item) == text.data || std::memcmp(PyUnicode_DATA(item), text.data, text.size() << text.unit()) == 0);
}

// The item that text element p of `host` was read from, while it still
// holds that text (borrowed); else null.
PyObject* text_item(const value::HostTexts& host, std::size_t p) {
  const value::HostTexts* column = &host;
  std::size_t at = p;
  if (host.moved()) {
    const std::int64_t origin = host.origin_at(p);
    if (origin < 0) return nullptr;
    column = host.sources[value::HostTexts::origin_source(origin)].get();
    at = value::HostTexts::origin_position(origin);
  }
  if (column->objects == nullptr) return nullptr;
  const value::HostObjects& source = *static_cast<const HeldTexts*>(column->owner.get())->source;
  const std::optional<ObjectCursor> items = ObjectCursor::if_intact(source);
  PyObject* item = items ? items->items()[at] : nullptr;
  return holds_text(item, host.texts[p]) ? item : nullptr;
}

std::optional<Value> kept_text_value(const value::HostTexts& host, std::size_t p) {
  const nb::gil_scoped_acquire gil;
  // An exact str is its own value: an equal text goes back.
  PyObject* item = text_item(host, p);
  if (item == nullptr || own_text(item)) return std::nullopt;
  return plain_value(item);
}

}  // namespace

Value ColumnItems::value_at(std::size_t p) const {
  if (!objects_) return host_->missing_at(p);
  if (std::optional<Value> plain = value_alone((*cursor_)[p])) return *std::move(plain);
  // Any other object is converted with the whole column, which holds its
  // items first: the conversion may run Python code.
  const Value value = static_cast<const Value*>(buffer_->data())[p];
  cursor_.emplace(*objects_);
  return value;
}

ColumnItems::ColumnItems(const Array& array) {
  if (std::shared_ptr<const value::HostObjects> objects = array.buffer()->host_objects()) {
    cursor_.emplace(*objects);
    objects_ = std::move(objects);
    buffer_ = array.buffer();
    return;
  }
  std::shared_ptr<const value::HostTexts> host = array.buffer()->host_texts(Buffer::Missing::Read);
  if (!host) return;
  // The caller's columns whose objects the elements are: the column itself,
  // or those a moved column's elements came from (none for texts made here).
  auto caller = [](const value::HostTexts* column) {
    Caller c{column, nullptr};
    if (column->objects == nullptr) return c;
    const value::HostObjects& source = *static_cast<const HeldTexts*>(column->owner.get())->source;
    if (const std::optional<ObjectCursor> items = ObjectCursor::if_intact(source)) c.items = items->items();
    return c;
  };
  if (!host->moved()) callers_.push_back(caller(host.get()));
  else for (const auto& source : host->sources) callers_.push_back(caller(source.get()));
  host_ = std::move(host);
}

PyObject* ColumnItems::operator()(std::size_t p) const {
  if (objects_) {
    PyObject* item = (*cursor_)[p];
    return item_kind(item) == ItemKind::Str ? Py_NewRef(item) : nullptr;
  }
  const value::HostText& text = host_->texts[p];
  if (text.missing()) return nullptr;
  const bool own = !host_->moved();
  const std::int64_t origin = own ? static_cast<std::int64_t>(p) : host_->origin_at(p);
  const Caller* from = origin < 0 ? nullptr : &callers_[own ? 0 : value::HostTexts::origin_source(origin)];
  if (from != nullptr && from->column->objects != nullptr) {
    const std::size_t at = own ? p : value::HostTexts::origin_position(origin);
    if (PyObject* now = from->items != nullptr ? from->items[at] : nullptr; holds_text(now, text))
      return Py_NewRef(now);
  }
  value::check_code_points(text);
  PyObject* made = PyUnicode_FromKindAndData(unicode_kind(text.unit()), text.data,
                                             static_cast<Py_ssize_t>(text.size()));
  if (made == nullptr) throw nb::python_error();
  return made;
}

namespace {

// ---- The host's side of host objects (value::HostObjectsHooks) ----

std::unique_ptr<Value[]> host_values(const value::HostObjects& objects) {
  const nb::gil_scoped_acquire gil;
  const claim::CallerData reading;
  // Converting an item may run Python code (a tzinfo, an ndarray subclass)
  // that writes into, or resizes, the caller's array: the items are held
  // first, and read from there.
  count_callers(objects);
  std::vector<nb::object> held;
  {
    const ObjectCursor items(objects);
    held.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) held.push_back(nb::borrow(items[i]));
  }
  std::unique_ptr<Value[]> values(new Value[std::max<std::size_t>(objects.count, 1)]);
  for (std::size_t i = 0; i < held.size(); ++i) values[i] = to_item_value(held[i]);
  return values;
}

std::optional<Value> host_value(const value::HostObjects& objects, std::size_t p) {
  const nb::gil_scoped_acquire gil;
  return value_alone(ObjectCursor(objects)[p]);
}

void hold_objects(void* const* objects, std::size_t n) {
  const nb::gil_scoped_acquire gil;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 16 < n && objects[i + 16] != nullptr) __builtin_prefetch(objects[i + 16], 1);
    Py_XINCREF(static_cast<PyObject*>(objects[i]));
  }
}

void release_objects(void* const* objects, std::size_t n) {
  const nb::gil_scoped_acquire gil;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 16 < n && objects[i + 16] != nullptr) __builtin_prefetch(objects[i + 16], 1);
    Py_XDECREF(static_cast<PyObject*>(objects[i]));
  }
}

// The record of each of n items (read_block, read_at): a text (a numpy text
// too: it orders and equals as its str) where it lies, an item whose value
// reads alone marked missing; false where one is another object. `bytes`
// adds up the exact str's.
template <class At>
bool read_records(const ObjectCursor& items, std::size_t n, At at, value::HostText* out, std::int64_t& bytes) {
  PyObject* const* raw = items.items();
  for (std::size_t k = 0; k < n; ++k) {
    // The items may lie apart (read_at): their pointers asked for further ahead.
    if (k + 32 < n) __builtin_prefetch(raw + at(k + 32));
    if (k + 16 < n && raw[at(k + 16)] != nullptr) __builtin_prefetch(raw[at(k + 16)]);
    PyObject* item = items[at(k)];
    switch (item_kind(item)) {
      case ItemKind::Str:
        bytes += str_bytes(item);
        out[k] = text_record(item);
        break;
      case ItemKind::NumpyStr: out[k] = text_record(item); break;
      case ItemKind::None:
      case ItemKind::Float:
      case ItemKind::Scalar:
      case ItemKind::Bytes: out[k] = value::HostText{nullptr, value::HostText::kMissing | 2, 0}; break;
      case ItemKind::Other: return false;
    }
  }
  return true;
}

bool read_block(const value::HostObjects& objects, std::size_t first, std::size_t n, value::HostText* out) {
  const nb::gil_scoped_acquire gil;
  const ObjectCursor items(objects);
  std::int64_t bytes = 0;
  if (!read_records(items, n, [first](std::size_t k) { return first + k; }, out, bytes)) return false;
  count_callers(objects, first, n, bytes);
  return true;
}

bool read_at(const value::HostObjects& objects, const std::uint32_t* positions, std::size_t n, value::HostText* out) {
  const nb::gil_scoped_acquire gil;
  const ObjectCursor items(objects);
  std::int64_t bytes = 0;
  if (!read_records(items, n, [positions](std::size_t k) { return std::size_t{positions[k]}; }, out, bytes))
    return false;
  count_callers(objects);
  return true;
}

bool read_lengths(const value::HostObjects& objects, const std::size_t* positions, std::size_t n, std::uint64_t* out,
                  std::size_t& widest) {
  const nb::gil_scoped_acquire gil;
  const ObjectCursor items(objects);
  PyObject* const* raw = items.items();
  std::int64_t bytes = 0;
  bool run = true;  // positions first, first + 1, ...
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 16 < n && raw[positions[k + 16]] != nullptr) __builtin_prefetch(raw[positions[k + 16]]);
    run = run && (k == 0 || positions[k] == positions[k - 1] + 1);
    PyObject* item = items[positions[k]];
    switch (item_kind(item)) {
      case ItemKind::Str:
        bytes += str_bytes(item);
        out[k] = static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(item));
        break;
      case ItemKind::NumpyStr: out[k] = static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(item)); break;
      case ItemKind::None: out[k] = value::kNoneLength; break;
      case ItemKind::Float:
      case ItemKind::Scalar: {
        const Value v = plain_value(item);
        out[k] = value::item_text(v).size();
        widest = std::max(widest, value::item_text_width(v));
        break;
      }
      // Its text is its bytes, a character each (value::item_text).
      case ItemKind::Bytes: out[k] = static_cast<std::uint64_t>(PyBytes_GET_SIZE(item)); break;
      case ItemKind::Other: return false;
    }
  }
  if (run && n > 0) count_callers(objects, positions[0], n, bytes);
  else count_callers(objects);
  return true;
}

// Writes the text's code points into a str's data of `kind` from index `at`.
void write_units(int kind, void* to, std::size_t at, const value::HostText& t) {
  auto copy = [&](auto* out) {
    using To = std::remove_pointer_t<decltype(out)>;
    out += at;
    const std::size_t n = t.size();
    if (sizeof(To) == std::size_t{1} << t.unit()) {
      std::memcpy(out, t.data, n * sizeof(To));
      return;
    }
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<To>(value::detail::unit_at(t.data, t.unit(), k));
  };
  switch (kind) {
    case PyUnicode_1BYTE_KIND: return copy(static_cast<Py_UCS1*>(to));
    case PyUnicode_2BYTE_KIND: return copy(static_cast<Py_UCS2*>(to));
    case PyUnicode_4BYTE_KIND: return copy(static_cast<Py_UCS4*>(to));
  }
  throw std::logic_error("a str of no known kind");
}

// The references of out[0, k) dropped, then the host's error raised.
[[noreturn]] void drop_made(void** out, std::size_t k) {
  for (std::size_t j = 0; j < k; ++j) Py_DECREF(static_cast<PyObject*>(out[j]));
  throw nb::python_error();
}

void join_texts(const value::HostText* a, const value::HostText* b, const char32_t* bits, std::size_t n, void** out) {
  const nb::gil_scoped_acquire gil;
  for (std::size_t k = 0; k < n; ++k) {
    // The widest code point picks the narrowest form, as Python's own + does.
    PyObject* joined = PyUnicode_New(static_cast<Py_ssize_t>(a[k].size() + b[k].size()), std::min<Py_UCS4>(bits[k], 0x10FFFF));
    if (joined == nullptr) drop_made(out, k);
    write_units(PyUnicode_KIND(joined), PyUnicode_DATA(joined), 0, a[k]);
    write_units(PyUnicode_KIND(joined), PyUnicode_DATA(joined), a[k].size(), b[k]);
    out[k] = joined;
  }
}

void text_objects(void* const* items, const TextView* texts, const char32_t* bits, const std::uint8_t* marks,
                  std::size_t n, void** out) {
  const nb::gil_scoped_acquire gil;
  std::size_t k = 0;
  try {
    for (; k < n; ++k) {
      auto* item = static_cast<PyObject*>(items[k]);
      switch (marks[k]) {
        case value::kNoneItem:
          out[k] = Py_NewRef(Py_None);
          continue;
        case value::kOwnItem:
          // A numpy text (or a float's str()) is no str of its own to give
          // back, and a str subclass's text is given back as an exact str.
          if (own_text(item) && item_kind(item) == ItemKind::Str) {
            out[k] = Py_NewRef(item);
            continue;
          }
          break;
        case value::kNewText: break;
        default: throw std::logic_error("a made text of no known mark");
      }
      if (k > 0 && marks[k - 1] != value::kNoneItem && texts[k] == texts[k - 1])
        out[k] = Py_NewRef(static_cast<PyObject*>(out[k - 1]));  // a text as the one before: the same object
      else
        out[k] = (marks[k] == value::kNewText ? from_text(texts[k], bits[k]) : from_text(texts[k])).release().ptr();
    }
  } catch (...) {
    for (std::size_t j = 0; j < k; ++j) Py_DECREF(static_cast<PyObject*>(out[j]));
    throw;
  }
}

void check_items(const value::HostObjects& objects) {
  const nb::gil_scoped_acquire gil;
  const ObjectCursor items(objects);
}

void* make_object(const Value& v) {
  const nb::gil_scoped_acquire gil;
  return from_value(v).release().ptr();
}

// Python's `a < b` of two objects the caller holds, as a truth.
bool less_objects(void* a, void* b) {
  const int answer = PyObject_RichCompareBool(static_cast<PyObject*>(a), static_cast<PyObject*>(b), Py_LT);
  if (answer < 0) throw nb::python_error();
  return answer == 1;
}

}  // namespace

void install_host_objects_hooks() {
  value::set_host_objects_hooks({read_host_texts, host_values, host_value, hold_objects, release_objects, make_object,
                                 read_block, read_at, join_texts, text_objects, read_lengths, check_items,
                                 less_objects, kept_text_value});
}

}  // namespace expr::python
