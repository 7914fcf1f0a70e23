#include "errors.hpp"

#include <cstring>

#include "common/claim.hpp"
#include "python_text.hpp"

namespace nb = nanobind;

namespace expr::python {

PyObject* exception_class(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Type: return PyExc_TypeError;
    case ErrorKind::Value: return PyExc_ValueError;
    case ErrorKind::Key: return PyExc_KeyError;
    case ErrorKind::Index: return PyExc_IndexError;
    case ErrorKind::Overflow: return PyExc_OverflowError;
    case ErrorKind::ZeroDivision: return PyExc_ZeroDivisionError;
    case ErrorKind::Recursion: return PyExc_RecursionError;
    case ErrorKind::Attribute: return PyExc_AttributeError;
    case ErrorKind::Memory: return PyExc_MemoryError;
    case ErrorKind::Regex: {
      // Python's own re.error, looked up once and kept; a plain pointer, not
      // a guarded static, as the import may give the GIL up (see instance_of).
      static PyObject* regex_error = nullptr;
      if (regex_error == nullptr) regex_error = nb::module_::import_("re").attr("error").inc_ref().ptr();
      return regex_error;
    }
    // Syntax errors have the grammar tool's classes, raised where the context
    // to build them is known; this is the fallback.
    case ErrorKind::UnexpectedToken:
    case ErrorKind::UnexpectedCharacters: return PyExc_ValueError;
  }
  return PyExc_RuntimeError;
}

void set_error(const Error& error) {
  PyObject* message = PyUnicode_DecodeUTF8(error.what(), static_cast<Py_ssize_t>(std::strlen(error.what())),
                                           "surrogatepass");
  if (message == nullptr) return;  // the decoding error is the one raised
  PyErr_SetObject(exception_class(error.kind()), message);
  Py_DECREF(message);
}

void raise(const Error& error) {
  set_error(error);
  throw nb::python_error();
}

namespace {

PyObject* builtin_class(nb::exception_type type) {
  switch (type) {
    case nb::exception_type::stop_iteration: return PyExc_StopIteration;
    case nb::exception_type::index_error: return PyExc_IndexError;
    case nb::exception_type::key_error: return PyExc_KeyError;
    case nb::exception_type::value_error: return PyExc_ValueError;
    case nb::exception_type::type_error: return PyExc_TypeError;
    case nb::exception_type::buffer_error: return PyExc_BufferError;
    case nb::exception_type::import_error: return PyExc_ImportError;
    case nb::exception_type::attribute_error: return PyExc_AttributeError;
    default: return PyExc_RuntimeError;
  }
}

}  // namespace

void set_python_error() {
  try {
    throw;
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const Error& error) {
    set_error(error);
  } catch (const nb::builtin_exception& error) {
    // The binding's own argument errors (nb::type_error, ...).
    PyErr_SetString(builtin_class(error.type()), error.what());
  } catch (const claim::Refused& refused) {
    PyErr_SetString(PyExc_MemoryError, refused.what());
  } catch (const std::bad_alloc&) {
    // The system had no memory where the claim still had room.
    PyErr_SetString(PyExc_MemoryError, "out of memory: the system refused an allocation of the expression engine");
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_SystemError, "internal error of the expression engine: %s", error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error of the expression engine: an unknown C++ exception");
  }
}

void register_error_translator() {
  nb::register_exception_translator([](const std::exception_ptr& pointer, void*) {
    try {
      std::rethrow_exception(pointer);
    } catch (const nb::builtin_exception& error) {
      // nanobind's signal to try the next overload is not an error.
      if (error.type() == nb::exception_type::next_overload) throw;
      set_python_error();
    } catch (...) {
      set_python_error();
    }
  });
}

}  // namespace expr::python
