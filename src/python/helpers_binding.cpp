#include "helpers_binding.hpp"

#include <nanobind/stl/string_view.h>

#include <memory>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "functions/math/finance.hpp"
#include "functions/miscellaneous/functions.hpp"
#include "functions/miscellaneous/formatting.hpp"
#include "functions/registry.hpp"
#include "functions/string/functions.hpp"
#include "eval_binding.hpp"
#include "functions/table_source.hpp"
#include "python_text.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

namespace fn = expr::functions;
using value::Value;

// The core's own body of a library function, called past any replacement the
// Python side made: the helper modules publish the native work itself, so a
// replacement that delegates to them cannot come back to itself.
nb::object call_core(std::string_view name, nb::args args) {
  const fn::Function* function = fn::get_functions().function(name);
  if (function == nullptr) throw Error(ErrorKind::Key, "Function not found: '" + std::string(name) + "'");
  std::vector<Value> values;
  values.reserve(args.size());
  for (nb::handle a : args) values.push_back(to_argument(a));
  return from_value(function->call(values));
}

// apply's lookups read the same dictionary as the evaluator.
class PythonTableSource final : public fn::TableSource {
 public:
  std::shared_ptr<const eval::Callable> find(TextView name) const override {
    nb::gil_scoped_acquire gil;
    nb::object table = library_function_table();
    nb::object key = from_text(name);
    PyObject* found = PyObject_GetItem(table.ptr(), key.ptr());
    if (found == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
      PyErr_Clear();
      return nullptr;
    }
    return table_callable(nb::steal(found));
  }
};

}  // namespace

void bind_helpers(nb::module_& module) {
  fn::install_table_source(std::make_shared<const PythonTableSource>());
  module.def("_core_call", &call_core,
             "Calls the native body of the library function `name`, whatever the modules hold.");
  module.def(
      "_set_random_length_default",
      [](nb::handle length) { fn::strings::set_random_length_default(to_argument(length)); },
      nb::arg("length").none(), "The default length of str_random, from the settings as the module loads.");
  module.def(
      "_set_empty_cell", [](nb::handle cell) { fn::miscellaneous::set_empty_cell(opaque_value(cell)); },
      nb::arg("cell"), "The object conditional_display gives for a true condition without a value.");
  module.def(
      "helper_annualize",
      [](nb::handle x, double horizon, double year_base) {
        return from_value(fn::math::annualize(to_argument(x), horizon, year_base));
      },
      nb::arg("x").none(), nb::arg("horizon"), nb::arg("year_base"));
  module.def(
      "helper_vol_to_var",
      [](nb::handle x, nb::handle confidence) {
        return from_value(fn::math::vol_to_var(to_argument(x), to_argument(confidence)));
      },
      nb::arg("x").none(), nb::arg("confidence").none());
  module.def(
      "helper_vol_to_cvar",
      [](nb::handle x, nb::handle confidence) {
        return from_value(fn::math::vol_to_cvar(to_argument(x), to_argument(confidence)));
      },
      nb::arg("x").none(), nb::arg("confidence").none());
  module.def(
      "helper_var_to_vol",
      [](nb::handle x, nb::handle confidence) {
        return from_value(fn::math::var_to_vol(to_argument(x), to_argument(confidence)));
      },
      nb::arg("x").none(), nb::arg("confidence").none());
  module.def(
      "helper_scale",
      [](nb::handle x, double lower, double upper) {
        return from_value(fn::math::scale(to_argument(x), lower, upper));
      },
      nb::arg("x").none(), nb::arg("lower"), nb::arg("upper"));
  module.def("helper_float_equals", &fn::math::float_equals, nb::arg("a"), nb::arg("b"));
  module.def(
      "helper_format_property",
      [](nb::handle value, nb::handle format) {
        return from_value(fn::miscellaneous::format_property(to_argument(value), to_argument(format)));
      },
      nb::arg("value").none(), nb::arg("format").none());
}

}  // namespace expr::python
