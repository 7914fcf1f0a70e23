// Entry point of the extension module `expression`.
#include <nanobind/nanobind.h>

#include "date_binding.hpp"
#include "embedded_sources.hpp"
#include "errors.hpp"
#include "eval_binding.hpp"
#include "functions_binding.hpp"
#include "numpy_api.hpp"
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

}  // namespace
}  // namespace expr::python

NB_MODULE(expression, m) {
  using namespace expr::python;
  (void)m;
  import_numpy();
  register_error_translator();
  nb::module_ native = nb::steal<nb::module_>(PyModule_New(kNativeModule));
  if (!native.is_valid()) throw nb::python_error();
  bind_syntax(native);
  bind_dates(native);
  bind_eval(native);
  bind_functions(native);
  native.def("_roundtrip", [](nb::handle object) { return from_value(to_value(object)); },
             nb::arg("value").none(), "A value through the core and back; for tests of the boundary.");
  install_modules(native);
}
