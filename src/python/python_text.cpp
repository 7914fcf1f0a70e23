#include "python_text.hpp"

#include <cstring>

#include "common/claim.hpp"
#include "host/external.hpp"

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

// The text in the narrowest kind its code points fit, written straight into
// a new str: the OR of all code points tells the kind without a branch per
// code point, and the copy narrows without one either.
template <typename Unit>
PyObject* narrowed(TextView text, char32_t max_char) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  PyObject* object = PyUnicode_New(size, static_cast<Py_UCS4>(max_char));
  if (object == nullptr) return nullptr;
  auto* out = static_cast<Unit*>(PyUnicode_DATA(object));
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<Unit>(text[i]);
  return object;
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
  // constructors give it.
  if (bits < 0x100 && text.size() > 1) object = narrowed<Py_UCS1>(text, bits);
  else if (bits >= 0x100 && bits < 0x10000) object = narrowed<Py_UCS2>(text, bits);
  else
    // Beyond the BMP, the interpreter's own checks of each code point.
    object = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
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
