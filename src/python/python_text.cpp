#include "python_text.hpp"

namespace nb = nanobind;

namespace expr::python {

void to_text(nb::handle str, Text& out) {
  PyObject* object = str.ptr();
  if (!PyUnicode_Check(object)) {
    throw nb::type_error("expected a str");
  }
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

nb::str from_text(TextView text) {
  PyObject* object = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(),
                                               static_cast<Py_ssize_t>(text.size()));
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

nb::str from_message(std::string_view utf8) {
  PyObject* object = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

std::string message_text(nb::handle object) { return text_to_utf8(to_text(nb::str(object))); }

}  // namespace expr::python
