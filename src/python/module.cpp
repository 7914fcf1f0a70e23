// Entry point of the extension module `expression`.
#include <functional>

#include <nanobind/nanobind.h>

#include "common/host_lock.hpp"
#include "date_binding.hpp"
#include "embedded_sources.hpp"
#include "errors.hpp"
#include "eval_binding.hpp"
#include "facade_binding.hpp"
#include "functions_binding.hpp"
#include "helpers_binding.hpp"
#include "numpy_api.hpp"
#include "python_text.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value_convert.hpp"
#include "syntax_binding.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

constexpr const char* kNativeModule = "quorvel.sdk.engines.expression._native";

// Makes the embedded Python modules and the native module importable under
// their names, through a finder placed first on the import path.
void install_modules(nb::module_& native) {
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

// Entry points into the value model, for tests that hold it against numpy
// and Python.
void bind_value_probes(nb::module_& native) {
  native.def("_roundtrip", [](nb::handle object) { return from_value(to_value(object)); },
             nb::arg("value").none(), "A value through the core and back.");
  native.def(
      "_array_from_list",
      [](nb::list items) {
        // Nested lists as formulas write arrays of arrays (the tests nest a few levels).
        std::function<std::vector<value::ListItem>(nb::handle)> read = [&](nb::handle sequence) {
          std::vector<value::ListItem> out;
          for (nb::handle item : sequence) {
            if (PyList_Check(item.ptr()))
              out.push_back(value::ListItem::list(read(item)));
            else
              out.emplace_back(to_value(item));
          }
          return out;
        };
        std::vector<value::ListItem> list = read(items);
        try {
          return from_value(value::Value::array(value::array_from_list(list)));
        } catch (const Error& error) {
          raise(error);
        }
      },
      nb::arg("items"), "numpy.array(items) as the core infers it.");
  native.def("_float_repr", [](double v) { return nb::str(value::float_repr(v).c_str()); }, nb::arg("value"),
             "Python's repr of a float, as the core writes it.");
  native.def(
      "_array_str",
      [](nb::handle array) {
        value::Value v = to_value(array);
        if (!v.is_array()) throw nb::type_error("expected an array");
        return from_text(value::array_str(v.as_array()));
      },
      nb::arg("array"), "numpy's str() of an array, as the core prints it.");
}

// The native module is built once per process: a start-up that failed later
// on (an import error) is retried by a later import, which must not bind the
// native types a second time.
nb::module_ native_module() {
  static PyObject* built = nullptr;
  if (built == nullptr) {
    import_numpy();
    register_error_translator();
    nb::module_ native = nb::steal<nb::module_>(PyModule_New(kNativeModule));
    if (!native.is_valid()) throw nb::python_error();
    bind_syntax(native);
    bind_dates(native);
    bind_eval(native);
    bind_facade(native);
    // Native loops over large arrays let other Python threads run.
    set_host_lock_hooks({[]() -> void* { return PyGILState_Check() ? PyEval_SaveThread() : nullptr; },
                         [](void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }});
    bind_functions(native);
    bind_helpers(native);
    bind_value_probes(native);
    built = native.release().ptr();
  }
  return nb::borrow<nb::module_>(built);
}

}  // namespace
}  // namespace expr::python

// Start-up of `expression`, run by the import system on the module object.
// Written out instead of nanobind's NB_MODULE so that an exception of the
// Python imports it runs reaches the importer unchanged (NB_MODULE would
// re-raise it as an ImportError).
static int expression_exec(PyObject* module) {
  nb::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, module);
  if (!nb::detail::internals) return -1;
  try {
    using namespace expr::python;
    // The parse cache, the facade registration and the grammar tool's
    // classes are kept for the life of the process on purpose; nanobind
    // would report them as leaks at exit.
    nb::set_leak_warnings(false);
    nb::module_ native = native_module();
    install_modules(native);
    nb::borrow<nb::module_>(module).attr("Expression") =
        nb::module_::import_("quorvel.sdk.engines.expression.base").attr("ExpressionEngine");
    return 0;
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_ImportError, error.what());
  }
  return -1;
}

extern "C" NB_EXPORT PyObject* PyInit_expression(void) {
  static PyObject* definition = nullptr;
  nb::detail::init_singletons();
  if (!nb::detail::nb_backend_init("expression")) return nullptr;
  if (definition == nullptr) {
    definition = NB_CALL(module_new)("expression", nullptr, reinterpret_cast<void*>(expression_exec),
                                     NB_ABI_MINOR_TAG);
  }
  return definition;
}
