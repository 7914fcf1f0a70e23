// Entry point of the extension module `expression`.
#include <nanobind/nanobind.h>

#include "common/host_lock.hpp"
#include "date_binding.hpp"
#include "embedded_sources.hpp"
#include "errors.hpp"
#include "eval_binding.hpp"
#include "facade_binding.hpp"
#include "functions_binding.hpp"
#include "helpers_binding.hpp"
#include "host/hash.hpp"
#include "numpy_api.hpp"
#include "python_text.hpp"
#include "syntax_binding.hpp"
#include "object_column.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

// The engine's native module, bound through nanobind's own module macro. It is
// not importable under this name: the start-up below builds it under its
// package name and hands it to the embedded modules.
NB_MODULE(_expression_native, native) {
  using namespace expr::python;
  import_numpy();
  register_error_translator();
  // The parse cache, the facade registration and the grammar tool's classes
  // are kept for the life of the process on purpose; nanobind would report
  // them as leaks at exit.
  nb::set_leak_warnings(false);
  bind_syntax(native);
  bind_dates(native);
  bind_eval(native);
  bind_facade(native);
  // Native loops over large arrays let other Python threads run.
  expr::set_host_lock_hooks({[]() -> void* { return PyGILState_Check() ? PyEval_SaveThread() : nullptr; },
                       [](void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }});
  install_host_objects_hooks();
  // A text meets a host object by Python's own hash of the text.
  expr::host::set_text_hash_hook([](std::u32string_view text) -> std::int64_t {
    const Py_hash_t hash = PyObject_Hash(from_text(text).ptr());
    if (hash == -1) throw nb::python_error();
    return hash;
  });
  bind_functions(native);
  bind_helpers(native);
}

namespace expr::python {
namespace {

constexpr const char* kNativeModule = "quorvel.sdk.engines.expression._native";

// Makes the embedded Python modules and the native module importable under
// their names, through a finder placed first on the import path.
void install_modules(nb::handle native) {
  nb::dict sources;
  for (std::size_t i = 0; i < kEmbeddedModuleCount; ++i) {
    const EmbeddedModule& module = kEmbeddedModules[i];
    sources[module.name] = nb::make_tuple(nb::str(module.source), nb::bool_(module.is_package));
  }
  nb::dict builtins;
  builtins[kNativeModule] = native;

  nb::dict scope;
  scope["__name__"] = "expression._bootstrap";
  scope["__builtins__"] = nb::module_::import_("builtins");
  scope["_SOURCES"] = sources;
  scope["_BUILTINS"] = builtins;
  scope["__builtins__"].attr("exec")(nb::str(kBootstrapSource), scope);
}

// The native module, built once per process through the public module
// protocol (the definition nanobind's macro returns, created and executed
// under the package name): a start-up that failed later on (an import error)
// is retried by a later import, which must not bind the native types again.
// A new reference, or nullptr with the Python error set.
PyObject* native_module() {
  static PyObject* built = nullptr;
  if (built != nullptr) return Py_NewRef(built);
  auto* definition = reinterpret_cast<PyModuleDef*>(PyInit__expression_native());
  if (definition == nullptr) return nullptr;
  PyObject* machinery = PyImport_ImportModule("importlib.machinery");
  if (machinery == nullptr) return nullptr;
  PyObject* spec = PyObject_CallMethod(machinery, "ModuleSpec", "sO", kNativeModule, Py_None);
  Py_DECREF(machinery);
  if (spec == nullptr) return nullptr;
  PyObject* module = PyModule_FromDefAndSpec(definition, spec);
  Py_DECREF(spec);
  if (module == nullptr) return nullptr;
  if (PyModule_ExecDef(module, definition) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  built = module;
  return Py_NewRef(built);
}

// Start-up of `expression`, run by the import system on the module object.
// Written with the plain module protocol, not nanobind's macro, so that an
// exception of the Python imports it runs reaches the importer unchanged
// (the macro re-raises it as an ImportError).
int expression_exec(PyObject* package) {
  PyObject* native = native_module();
  if (native == nullptr) return -1;
  try {
    nb::object owned = nb::steal(native);
    install_modules(owned);
    nb::borrow<nb::module_>(package).attr("Expression") =
        nb::module_::import_("quorvel.sdk.engines.expression.base").attr("ExpressionEngine");
    return 0;
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_ImportError, error.what());
  }
  return -1;
}

PyModuleDef_Slot expression_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(expression_exec)},
    {0, nullptr},
};

PyModuleDef expression_definition = {
    PyModuleDef_HEAD_INIT, "expression", nullptr, 0, nullptr, expression_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace expr::python

extern "C" NB_EXPORT PyObject* PyInit_expression(void) {
  return PyModuleDef_Init(&expr::python::expression_definition);
}
