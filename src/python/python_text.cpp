#include "python_text.hpp"

#include <algorithm>
#include <cstring>

#include "common/claim.hpp"
#include "host/external.hpp"
#include "value/host_text.hpp"
#include "value/padded_text.hpp"

namespace nb = nanobind;

namespace expr::python {

void to_text(nb::handle str, Text& out) {
  PyObject* object = str.ptr();
  if (!PyUnicode_Check(object)) {
    throw nb::type_error("expected a str");
  }
#if PY_VERSION_HEX < 0x030C0000
  // A str of old C code, filled after it was made, is made ready on its first read.
  if (PyUnicode_READY(object) < 0) throw nb::python_error();
#endif
  const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
  const int kind = PyUnicode_KIND(object);
  const void* data = PyUnicode_DATA(object);
  out.resize(static_cast<std::size_t>(length));
  for (Py_ssize_t i = 0; i < length; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char32_t>(PyUnicode_READ(kind, data, i));
  }
}

Text to_text(nb::handle str) {
  Text text;
  to_text(str, text);
  return text;
}

namespace {

// The class of kind a largest code point needs: ASCII, Latin-1, BMP, past it.
// The bounds are powers of two, so the OR of the code points tells the same.
int kind_class(char32_t bits) { return bits < 0x80 ? 0 : bits < 0x100 ? 1 : bits < 0x10000 ? 2 : 3; }

// A new str for `text` at the kind `bits` (the OR of its code points, read
// before) tells, its code points written into it in one pass that also ORs
// what it reads; null with no error set where what was written needs another
// kind (the text is a caller's buffer another thread wrote meanwhile), null
// with the host's error set where the str cannot be made.
template <typename Unit>
PyObject* written(TextView text, char32_t bits) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  PyObject* object = PyUnicode_New(size, static_cast<Py_UCS4>(std::min<char32_t>(bits, 0x10FFFF)));
  if (object == nullptr) return nullptr;
  auto* out = static_cast<Unit*>(PyUnicode_DATA(object));
  char32_t read = 0, largest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    read |= c;
    if constexpr (sizeof(Unit) == 4) largest = std::max(largest, c);
    out[i] = static_cast<Unit>(c);
  }
  if (kind_class(read) == kind_class(bits) && largest <= 0x10FFFF) return object;
  Py_DECREF(object);
  return nullptr;
}

// A new str for our own text (a copy no other thread writes) at the kind
// `bits` (the OR of its code points) tells: narrowed without a check per
// code point; past the BMP, the interpreter's own constructor, once no code
// point passes U+10FFFF (which it would keep, or fail on unclearly). One
// character of Latin-1 is the interpreter's shared object, as its own
// constructors give it.
PyObject* from_own(TextView text, char32_t bits) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  check_code_points(text, bits);
  if (bits >= 0x10000 || (size == 1 && bits >= 0x100))
    return size == 1 ? PyUnicode_FromOrdinal(static_cast<int>(bits))
                     : PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), size);
  if (size <= 1) return size == 0 ? PyUnicode_New(0, 0) : PyUnicode_FromOrdinal(static_cast<int>(bits));
  PyObject* object = PyUnicode_New(size, static_cast<Py_UCS4>(bits));
  if (object == nullptr) return nullptr;
  const auto narrow = [&](auto* out) {
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::remove_pointer_t<decltype(out)>>(text[i]);
  };
  if (bits < 0x100) narrow(static_cast<Py_UCS1*>(PyUnicode_DATA(object)));
  else narrow(static_cast<Py_UCS2*>(PyUnicode_DATA(object)));
  return object;
}

// The same from a copy of a text that may be a caller's buffer: its kind
// found from the copy.
PyObject* from_copy(TextView text) {
  const Text copy(text);
  return from_own(copy, value::text_bits(copy));
}

}  // namespace

nb::str from_text(TextView text) {
  char32_t bits = 0;
  for (char32_t c : text) bits |= c;
  return from_text(text, bits);
}

nb::str from_text(TextView text, char32_t bits) {
  PyObject* object;
  // One character of Latin-1 is the interpreter's shared object, as its own
  // constructors give it; it is read once.
  if (text.size() == 1) {
    const char32_t c = text[0];
    object = c < 0x110000 ? PyUnicode_FromOrdinal(static_cast<int>(c)) : from_copy(TextView(&c, 1));
  } else if (text.empty()) {
    object = PyUnicode_New(0, 0);
  } else {
    // The text may be a caller's buffer, read twice here (for the kind, then
    // copied): a str whose written code points need another kind than the
    // first read told is made again from a copy of its own.
    object = bits < 0x100     ? written<Py_UCS1>(text, bits)
             : bits < 0x10000 ? written<Py_UCS2>(text, bits)
                              : written<Py_UCS4>(text, bits);
    if (object == nullptr && !PyErr_Occurred()) object = from_copy(text);
  }
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

nb::str from_padded(const char32_t* p, std::size_t width) {
  // Copied first: the length and the kind are then those of one reading.
  constexpr std::size_t kOnStack = 64;
  char32_t stack[kOnStack];
  Text heap;
  char32_t* copy = stack;
  if (width > kOnStack) {
    heap.resize(width);
    copy = heap.data();
  }
  std::memcpy(copy, p, width * sizeof(char32_t));
  return from_own_padded(copy, width);
}

nb::str from_own_padded(const char32_t* p, std::size_t width) {
  const value::PaddedScan scan = value::padded_scan(p, width);
  PyObject* object = from_own(TextView(p, scan.length), scan.bits);
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

nb::str from_compact(const value::CompactText& text) {
  // The empty str and one Latin-1 character are the interpreter's shared objects.
  if (text.size() <= 1) return from_text(text.wide(), text.bits());
  const claim::Charge charge(host::text_object(text.size(), text.bits()));
  PyObject* object = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), static_cast<Py_UCS4>(text.bits()));
  if (object == nullptr) throw nb::python_error();
  std::memcpy(PyUnicode_DATA(object), text.data(), text.size() << text.unit());
  return nb::steal<nb::str>(object);
}

nb::str from_message(std::string_view utf8) {
  PyObject* object = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

std::string message_text(nb::handle object) { return text_to_utf8(to_text(nb::str(object))); }

}  // namespace expr::python
