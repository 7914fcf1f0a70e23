/*
 * Publishes native helpers in the engine's module and installs two sources the core consults: one
 * resolves function names through the Python function table, the other tells whether numpy's
 * reductions are still the objects seen at load. bind_helpers installs both sources before it
 * defines any helper. Each helper converts its Python arguments with to_argument and its result
 * with from_value, and takes None only where its argument is declared with none().
 */
#include "helpers_binding.hpp"

#include <nanobind/stl/string_view.h>

#include <map>
#include <memory>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "functions/date/functions.hpp"
#include "functions/math/finance.hpp"
#include "functions/miscellaneous/functions.hpp"
#include "functions/miscellaneous/formatting.hpp"
#include "functions/registry.hpp"
#include "functions/string/functions.hpp"
#include "eval_binding.hpp"
#include "functions/routine_source.hpp"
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
  // The lookup reads the core registry rather than the Python table, so a replacement made on the
  // Python side is never reached; an unknown name raises a Key error.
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
    // Takes the host lock itself, so a caller need not hold it.
    nb::gil_scoped_acquire gil;
    nb::object table = library_function_table();
    nb::object key = from_text(name);
    // GetItem goes through the table's own __getitem__. A KeyError means the name is absent and
    // gives null; any other Python error propagates.
    PyObject* found = PyObject_GetItem(table.ptr(), key.ptr());
    if (found == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
      PyErr_Clear();
      return nullptr;
    }
    // steal takes over the new reference GetItem returned, so no extra decref is needed.
    return table_callable(nb::steal(found));
  }
};

// numpy's routines as they were when the engine loaded stand for the native
// reductions; a name set to anything else since is the host's to call.
class PythonRoutineSource final : public fn::RoutineSource {
 public:
  // The nine originals are captured once, here; a routine replaced before this runs counts as the
  // original.
  PythonRoutineSource() : numpy_(nb::module_::import_("numpy")) {
    for (const char* name : {"sum", "mean", "median", "min", "max", "std", "var", "size", "prod"})
      originals_.emplace(name, numpy_.attr(name));
  }
  ~PythonRoutineSource() override {
    // Kept for the life of the process; Python may be gone at exit.
    numpy_.release();
    for (auto& [_, original] : originals_) original.release();
  }

  fn::HostRoutine numpy_routine(std::string_view name) const override {
    nb::gil_scoped_acquire gil;
    const std::string key(name);
    // Read again on each call, so an assignment to numpy.sum made after load is seen.
    nb::object current = nb::steal(PyObject_GetAttrString(numpy_.ptr(), key.c_str()));
    if (!current.is_valid()) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
      PyErr_Clear();
      return {fn::HostRoutine::State::Missing, nullptr};
    }
    auto it = originals_.find(key);
    // Identity, not equality: a name still bound to its original gives the default HostRoutine. A
    // name outside the nine, such as "cumsum", has no original, so it falls through and is
    // reported as NotCallable or Replaced.
    if (it != originals_.end() && current.is(it->second)) return {};
    // For example, numpy.sum set to 3 gives NotCallable, set to a lambda gives Replaced with that
    // lambda, and deleted gives Missing.
    if (!PyCallable_Check(current.ptr())) return {fn::HostRoutine::State::NotCallable, nullptr};
    return {fn::HostRoutine::State::Replaced, table_callable(std::move(current))};
  }

 private:
  nb::object numpy_;
  std::map<std::string, nb::object> originals_;
};

}  // namespace

void bind_helpers(nb::module_& module) {
  // From here on, apply's lookups and the numpy routine checks made by the core go through these
  // sources.
  fn::install_table_source(std::make_shared<const PythonTableSource>());
  fn::install_routine_source(std::make_shared<const PythonRoutineSource>());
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
      "_days_range_sanitize_value",
      [](nb::handle value) -> nb::object {
        std::optional<Text> text = fn::date::sanitize_value(to_argument(value));
        // An empty optional, a value with no date reading, becomes None.
        if (!text) return nb::none();
        return from_text(*text);
      },
      nb::arg("value").none(), "days_range's reading of a date: its date text, or None.");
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
  // Bound without to_argument: nanobind converts a and b from float_equals' own parameter types.
  module.def("helper_float_equals", &fn::math::float_equals, nb::arg("a"), nb::arg("b"));
  module.def(
      "helper_format_property",
      [](nb::handle value, nb::handle format) {
        return from_value(fn::miscellaneous::format_property(to_argument(value), to_argument(format)));
      },
      nb::arg("value").none(), nb::arg("format").none());
}

}  // namespace expr::python
