#include "python_text.hpp"

namespace nb = nanobind;

namespace expr::python {

Text to_text(nb::handle str) {
  PyObject* object = str.ptr();
  if (!PyUnicode_Check(object)) {
    throw nb::type_error("expected a str");
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
  const int kind = PyUnicode_KIND(object);
  const void* data = PyUnicode_DATA(object);
  Text text(static_cast<std::size_t>(length), U'\0');
  for (Py_ssize_t i = 0; i < length; ++i) {
    text[static_cast<std::size_t>(i)] = static_cast<char32_t>(PyUnicode_READ(kind, data, i));
  }
  return text;
}

nb::str from_text(TextView text) {
  PyObject* object = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(),
                                               static_cast<Py_ssize_t>(text.size()));
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

}  // namespace expr::python
