#include "functions_binding.hpp"

#include <nanobind/stl/string_view.h>

#include <structmember.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "date_binding.hpp"
#include "errors.hpp"
#include "eval/operators.hpp"
#include "functions/casts.hpp"
#include "functions/coerce.hpp"
#include "functions/host_sequence.hpp"
#include "functions/logger.hpp"
#include "functions/registry.hpp"
#include "functions/vectorize.hpp"
#include "numpy_api.hpp"
#include "python_text.hpp"
#include "surface_binding.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

namespace fn = expr::functions;
using value::Kind;
using value::Value;


nb::object checked(PyObject* result) {
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// --- The native callable type ----------------------------------------------------
// One object per library function (an alias shares its original's object),
// made once and kept for the life of the process, like the table that holds
// it. Called through vectorcall: the arguments reach the core without a
// Python frame or a tuple.

struct LibraryFunctionObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  const fn::Function* function;
  PyObject* name;  // the definition name, "func_round"
  // Set while a name the function looks up at each call is replaced in its
  // module: the Python form of the function, which reads that name. Null
  // otherwise, and the core runs.
  PyObject* replacement;
  Handback handback;
  PyObject* dict;  // attributes set from Python, as a function's
};

PyTypeObject* library_function_type = nullptr;

// The call of a function that may hand the caller's own object back. Only
// positional arguments are written into or handed back.
nb::object call_handing_back(const LibraryFunctionObject& object, PyObject* const* args, Py_ssize_t count,
                             const std::vector<Value>& positional, const std::vector<fn::Keyword>& keywords) {
  std::optional<value::Array> before;
  if (object.handback == Handback::WritesFirst && count > 0) before = copy_before_write(args[0], positional[0]);
  Value result;
  try {
    result = keywords.empty() ? object.function->call(positional) : object.function->call(positional, keywords);
  } catch (...) {
    // What was written before the failure stays written, as numpy's writes do.
    if (before) write_back(args[0], positional[0], *before);
    throw;
  }
  if (before) {
    write_back(args[0], positional[0], *before);
  } else if (object.handback == Handback::WritesFirst && count > 0 && PyArray_Check(args[0]) &&
             !works_on_callers_memory(args[0], positional[0])) {
    return from_value(result);  // a read-only array: the written copy is the result
  }
  nb::object own = argument_of(result, std::span<PyObject* const>(args, static_cast<std::size_t>(count)), positional);
  return own.is_valid() ? own : from_value(result);
}

// The short road of one ASCII host text, mapped straight between the two
// strs' bytes; null where it does not apply. Trailing NULs are dropped, as
// the road through Text drops them; a result of one character is left to
// that road, which hands out the interpreter's shared object.
PyObject* one_ascii_text(const fn::Function& function, PyObject* text) {
  const auto map = function.one_ascii();
  if (map == nullptr || !PyUnicode_IS_ASCII(text)) return nullptr;
  const char* in = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text));
  Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  while (length > 0 && in[length - 1] == '\0') --length;
  if (length == 1) return nullptr;
  nb::object host = checked(PyUnicode_New(length, 127));
  map(in, static_cast<std::size_t>(length), reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(host.ptr())));
  return np_str_object(host).release().ptr();
}

PyObject* call_library_function(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  const auto* object = reinterpret_cast<LibraryFunctionObject*>(self);
  if (object->replacement != nullptr) return PyObject_Vectorcall(object->replacement, args, nargsf, kwnames);
  const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
  try {
    if (count == 1 && kwnames == nullptr && object->handback == Handback::None &&
        object->function->one_text() != nullptr && PyUnicode_CheckExact(args[0])) {
      if (PyObject* result = one_ascii_text(*object->function, args[0])) return result;
      thread_local Text text;  // reused: one text's call allocates only its result
      to_text(args[0], text);
      return np_str_object(object->function->one_text()(text)).release().ptr();
    }
    const claim::Evaluation evaluation;
    std::vector<Value> positional;
    positional.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
      positional.push_back(to_argument(args[i]));
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (keyword_count == 0 && object->handback == Handback::None)
      return from_value(object->function->call(positional)).release().ptr();
    std::vector<fn::Keyword> keywords;
    keywords.reserve(static_cast<std::size_t>(keyword_count));
    for (Py_ssize_t i = 0; i < keyword_count; ++i) {
      // Any text is a keyword name here, lone surrogates included: the
      // signature refuses the ones it does not know, with the name quoted.
      keywords.push_back(fn::Keyword{message_text(PyTuple_GET_ITEM(kwnames, i)), to_argument(args[count + i])});
    }
    if (object->handback == Handback::None)
      return from_value(object->function->call(positional, keywords)).release().ptr();
    return call_handing_back(*object, args, count, positional, keywords).release().ptr();
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

void dealloc_library_function(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<LibraryFunctionObject*>(self)->name);
  Py_XDECREF(reinterpret_cast<LibraryFunctionObject*>(self)->replacement);
  Py_XDECREF(reinterpret_cast<LibraryFunctionObject*>(self)->dict);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* library_function_name(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<LibraryFunctionObject*>(self)->name);
}

PyObject* library_function_repr(PyObject* self) { return library_function_name(self, nullptr); }

// Introspection: the texts and signature come from the surface tables.
template <nb::object (*Read)(const fn::Function&)>
PyObject* library_function_read(PyObject* self, void*) {
  try {
    return Read(*reinterpret_cast<LibraryFunctionObject*>(self)->function).release().ptr();
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

PyMemberDef library_function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(LibraryFunctionObject, vectorcall)),
     READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(LibraryFunctionObject, dict)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef library_function_getset[] = {
    {"__name__", library_function_name, nullptr, nullptr, nullptr},
    {"__qualname__", library_function_name, nullptr, nullptr, nullptr},
    {"__doc__", library_function_read<function_doc>, nullptr, nullptr, nullptr},
    {"__signature__", library_function_read<function_signature>, nullptr, nullptr, nullptr},
    {"__module__", library_function_read<function_module>, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot library_function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_library_function)},
    {Py_tp_repr, reinterpret_cast<void*>(library_function_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_members, library_function_members},
    {Py_tp_getset, library_function_getset},
    {0, nullptr},
};

PyType_Spec library_function_spec = {
    "quorvel.sdk.engines.expression._native.library_function",
    sizeof(LibraryFunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    library_function_slots,
};

nb::object make_library_function(const fn::Function& function) {
  nb::str name(function.signature().name().c_str());
  auto* object = PyObject_New(LibraryFunctionObject, library_function_type);
  if (object == nullptr) throw nb::python_error();
  object->vectorcall = call_library_function;
  object->function = &function;
  object->name = name.release().ptr();
  object->replacement = nullptr;
  object->handback = handback_of(function.name());
  object->dict = nullptr;
  return nb::steal(reinterpret_cast<PyObject*>(object));
}

}  // namespace

nb::dict table_of(const fn::Registry& registry) {
  using Key = std::tuple<const fn::Registry*, const fn::Signature*, fn::Body>;
  static std::map<Key, PyObject*> objects;  // guarded by the GIL; never released
  nb::dict table;
  for (const fn::Function& function : registry.functions()) {
    Key key{&registry, &function.signature(), function.body()};
    auto it = objects.find(key);
    if (it == objects.end()) it = objects.emplace(key, make_library_function(function).release().ptr()).first;
    table[function.name().c_str()] = nb::handle(it->second);
  }
  return table;
}

namespace {

// --- The logger hook ---------------------------------------------------------------
// The core's module loggers read the Python module's `log` at each call, so a
// replacement of `log`, or of one of its methods, takes effect at once. Core
// code may run without the GIL: each call takes it.

class PythonModuleLogger final : public fn::Logger {
 public:
  explicit PythonModuleLogger(std::string module) : module_(std::move(module)) {}

  void warning(std::string_view text) const override { call(Method::Warning, text); }
  void deprecated(std::string_view text) const override { call(Method::Deprecated, text); }

 private:
  enum class Method { Warning, Deprecated };
  void call(Method method, std::string_view text) const {
    nb::gil_scoped_acquire gil;
    // The names, made once (under the host lock) and kept for the process:
    // a column with many missing dates logs once per element. All or none:
    // a failure (MemoryError) leaves them all unset, to be made next time.
    if (name_ == nullptr) {
      nb::object name = checked(PyUnicode_InternFromString(module_.c_str()));
      nb::object log_name = checked(PyUnicode_InternFromString("log"));
      nb::object warning_name = checked(PyUnicode_InternFromString("warning"));
      nb::object deprecated_name = checked(PyUnicode_InternFromString("deprecated"));
      log_name_ = log_name.release().ptr();
      warning_name_ = warning_name.release().ptr();
      deprecated_name_ = deprecated_name.release().ptr();
      name_ = name.release().ptr();
    }
    nb::object module = nb::steal(PyImport_GetModule(name_));
    if (!module.is_valid()) {
      if (PyErr_Occurred()) throw nb::python_error();
      module = nb::module_::import_(module_.c_str());
    }
    nb::object log = checked(PyObject_GetAttr(module.ptr(), log_name_));
    // A repeated text (the warning of each missing date of a column) is
    // decoded once.
    if (last_message_ == nullptr || text != last_text_) {
      // Both made before either is kept: a text never stands beside
      // another text's message. Kept for the process (log texts are cut
      // short): no evaluation's.
      const claim::Unclaimed kept;
      nb::str message = from_message(text);
      std::string copy(text);
      Py_XDECREF(last_message_);
      last_message_ = message.release().ptr();
      last_text_ = std::move(copy);
    }
    nb::object message = nb::borrow(last_message_);
    checked(PyObject_CallMethodOneArg(log.ptr(), method == Method::Warning ? warning_name_ : deprecated_name_,
                                      message.ptr()));
  }

  std::string module_;
  mutable PyObject* name_ = nullptr;
  mutable PyObject* log_name_ = nullptr;
  mutable PyObject* warning_name_ = nullptr;
  mutable PyObject* deprecated_name_ = nullptr;
  mutable std::string last_text_;
  mutable PyObject* last_message_ = nullptr;
};

class PythonLoggerSource final : public fn::LoggerSource {
 public:
  std::shared_ptr<const fn::Logger> logger(std::string_view module) const override {
    const claim::Unclaimed kept;  // the process's loggers
    std::lock_guard lock(mutex_);
    auto it = loggers_.find(std::string(module));
    if (it == loggers_.end())
      it = loggers_.emplace(std::string(module), std::make_shared<const PythonModuleLogger>(std::string(module))).first;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const fn::Logger>> loggers_;
};

// --- vectorize over Python callables ---------------------------------------------

struct InspectNames {
  nb::object signature;
  nb::object var_positional;
  nb::object var_keyword;
  nb::object empty;
};

// Never destroyed: Python is gone by the time static destructors run.
const InspectNames& inspect_names() {
  static InspectNames& names = *new InspectNames;
  if (!names.signature.is_valid()) {
    nb::module_ inspect = nb::module_::import_("inspect");
    nb::object parameter = inspect.attr("Parameter");
    names.var_positional = parameter.attr("VAR_POSITIONAL");
    names.var_keyword = parameter.attr("VAR_KEYWORD");
    names.empty = parameter.attr("empty");
    names.signature = inspect.attr("signature");
  }
  return names;
}

// The count check of a vectorized call, `func` described by inspect.signature
// at each call (nothing cached) and named by its code object's name. The
// texts are the core's, shared with the library's own functions.
void check_arguments(nb::handle func, nb::tuple args, nb::dict kwargs) {
  const InspectNames& inspect = inspect_names();
  nb::object parameters = inspect.signature(func).attr("parameters");
  std::vector<fn::Parameter> named;
  std::string variadic, variadic_keywords;
  for (nb::handle parameter : parameters.attr("values")()) {
    std::string name = message_text(parameter.attr("name"));
    nb::object kind = parameter.attr("kind");
    if (kind.is(inspect.var_positional) || kind.equal(inspect.var_positional)) {
      variadic = name.empty() ? "args" : name;
    } else if (kind.is(inspect.var_keyword) || kind.equal(inspect.var_keyword)) {
      variadic_keywords = name.empty() ? "kwargs" : name;
    } else if (!parameter.attr("default").is(inspect.empty)) {
      // Identity rather than `!=`: a default such as an array must not make
      // the check itself fail.
      named.emplace_back(name.c_str(), Value());
    } else {
      named.emplace_back(name.c_str());
    }
  }
  std::string func_name = message_text(func.attr("__code__").attr("co_name"));
  const fn::Signature signature(std::move(func_name), std::move(named), std::move(variadic),
                                std::move(variadic_keywords));
  const std::vector<fn::Keyword> keywords(kwargs.size(), fn::Keyword{"", Value()});
  fn::check_arguments(signature, args.size(), keywords);
}

nb::object numpy_array_function() {
  static nb::object& array = *new nb::object;  // never destroyed, as above
  if (!array.is_valid()) array = nb::module_::import_("numpy").attr("array");
  return array;
}

// func(first, *args, **kwargs)
nb::object call_with(nb::handle func, nb::handle first, nb::tuple args, nb::handle kwargs) {
  std::vector<PyObject*> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(first.ptr());
  for (nb::handle a : args) argv.push_back(a.ptr());
  return checked(PyObject_VectorcallDict(func.ptr(), argv.data(), argv.size(),
                                         kwargs.is_none() || nb::len(kwargs) == 0 ? nullptr : kwargs.ptr()));
}

// The wrapper's body after the check: a list refused, an array mapped along
// its first axis with numpy's own iteration and array constructor, anything
// else passed to `func` as it is.
nb::object vectorize_apply(nb::handle func, nb::handle value, nb::tuple args, nb::dict kwargs) {
  if (PyList_Check(value.ptr())) throw Error(ErrorKind::Value, std::string(fn::kNotAnArrayMessage));
  if (!PyArray_Check(value.ptr())) return call_with(func, value, args, kwargs);
  nb::object iterator = checked(PyObject_GetIter(value.ptr()));
  nb::list results;
  while (PyObject* item = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(item);
    results.append(call_with(func, element, args, kwargs));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return numpy_array_function()(results);
}

// --- Coercion wrappers over Python routines -------------------------------------
// Only the value and the default cross into the core; further positional
// arguments and the keywords reach the routine as the very objects the caller
// gave.

// A default array crosses as a direct call's argument does: a
// zero-dimensional one stays an array (numpy writes its element, and the
// cast's warning names its type).
Value default_argument(nb::handle value) { return PyArray_Check(value.ptr()) ? to_argument(value) : to_value(value); }

std::vector<Value> core_arguments(nb::tuple args) {
  if (args.size() == 0) throw Error(ErrorKind::Index, "tuple index out of range");
  std::vector<Value> values(args.size());
  values[0] = to_argument(args[0]);
  return values;
}

auto python_routine(nb::handle func, nb::tuple args, nb::dict kwargs) {
  return [func, args, kwargs](std::span<const Value> values) -> Value {
    nb::object first = to_callee(values[0]);
    nb::tuple rest = nb::steal<nb::tuple>(PyTuple_GetSlice(args.ptr(), 1, static_cast<Py_ssize_t>(args.size())));
    return to_value(call_with(func, first, rest, kwargs));
  };
}

nb::object float_vectorize(nb::handle func, bool coerce_inf, nb::handle default_value, nb::tuple args,
                           nb::dict kwargs) {
  std::vector<Value> values = core_arguments(args);
  auto routine = python_routine(func, args, kwargs);
  return from_value(fn::float_vectorize(routine, coerce_inf, default_argument(default_value), values));
}

nb::object string_vectorize(nb::handle func, nb::handle default_value, nb::tuple args, nb::dict kwargs) {
  std::vector<Value> values = core_arguments(args);
  auto routine = python_routine(func, args, kwargs);
  return from_value(fn::string_vectorize(routine, default_argument(default_value), values));
}

// --- Casts -----------------------------------------------------------------------
// What the caller gave comes back as the same object where the cast returns
// it unchanged (an array, a date value, the default).

nb::object cast_np_array(nb::handle value) {
  if (PyArray_Check(value.ptr())) return nb::borrow(value);
  // numpy unpacks a range like a tuple.
  if (PyRange_Check(value.ptr())) return from_value(fn::cast_np_array(to_argument(checked(PySequence_Tuple(value.ptr())))));
  return from_value(fn::cast_np_array(to_argument(value)));
}

bool instance_of(nb::handle value, PyObject* type) {
  const int result = PyObject_IsInstance(value.ptr(), type);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

nb::object cast_date(nb::handle value, nb::handle default_value, bool only_date) {
  PyObject* date = reinterpret_cast<PyObject*>(date_class());
  PyObject* date_time = reinterpret_cast<PyObject*>(date_time_class());
  if (instance_of(value, date) || (!only_date && instance_of(value, date_time)))
    return nb::borrow(value);
  auto logger = fn::module_logger(fn::kBaseModule);
  // Only the engine's own date classes are dates here: a plain datetime.date
  // is a value the cast cannot read.
  const bool foreign_date = date_to_value(value) && !instance_of(value, date_time);
  const Value argument = foreign_date ? opaque_value(value) : to_argument(value);
  std::optional<Value> result = fn::cast_date_or_default(argument, default_argument(default_value), only_date, *logger);
  return result ? from_value(*result) : nb::borrow(default_value);
}

nb::object cast_int(nb::handle value, nb::handle default_value) {
  std::optional<Value> result = fn::cast_int_or_default(to_argument(value));
  return result ? from_value(*result) : nb::borrow(default_value);
}

nb::object cast_string(nb::handle value, nb::handle default_value) {
  // str() of a str is the text itself.
  if (PyUnicode_CheckExact(value.ptr())) return nb::borrow(value);
  std::optional<Value> result = fn::cast_string_or_default(to_argument(value));
  return result ? from_value(*result) : nb::borrow(default_value);
}

}  // namespace

const eval::Callable* native_callable(nb::handle object) {
  if (library_function_type == nullptr || Py_TYPE(object.ptr()) != library_function_type) return nullptr;
  const auto* function = reinterpret_cast<LibraryFunctionObject*>(object.ptr());
  // A replaced form is Python's to run.
  return function->replacement == nullptr ? function->function : nullptr;
}

void bind_functions(nb::module_& module) {
  library_function_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&library_function_spec));
  if (library_function_type == nullptr) throw nb::python_error();
  module.attr("library_function") = nb::handle(reinterpret_cast<PyObject*>(library_function_type));

  fn::install_logger_source(std::make_shared<const PythonLoggerSource>());

  module.def("_function_table", [] { return table_of(fn::get_functions()); },
             "The library functions by formula name, in the registry's order.");
  module.def(
      "_module_functions",
      [](std::string_view module) {
        nb::dict all = table_of(fn::get_functions());
        nb::dict own;
        for (const fn::Function& function : fn::get_functions().functions()) {
          if (function.module() != module) continue;
          own[("func_" + function.name()).c_str()] = all[function.name().c_str()];
        }
        return own;
      },
      nb::arg("module"), "A function module's functions by definition name (\"func_...\").");
  module.def(
      "_set_replacement",
      [](nb::handle function, nb::handle replacement) {
        if (Py_TYPE(function.ptr()) != library_function_type) throw nb::type_error("not a library function");
        auto* object = reinterpret_cast<LibraryFunctionObject*>(function.ptr());
        PyObject* old = object->replacement;
        object->replacement = replacement.is_none() ? nullptr : Py_NewRef(replacement.ptr());
        Py_XDECREF(old);
      },
      nb::arg("function"), nb::arg("replacement").none(),
      "Routes calls of a native library function to `replacement` (None: back to the core).");
  module.def("_check_arguments", &check_arguments, nb::arg("func").none(), nb::arg("args"), nb::arg("kwargs"));
  module.def("_vectorize_apply", &vectorize_apply, nb::arg("func").none(), nb::arg("value").none(),
             nb::arg("args"), nb::arg("kwargs"));
  module.def("_float_vectorize", &float_vectorize, nb::arg("func").none(), nb::arg("coerce_inf"),
             nb::arg("default").none(), nb::arg("args"), nb::arg("kwargs"));
  module.def("_string_vectorize", &string_vectorize, nb::arg("func").none(), nb::arg("default").none(),
             nb::arg("args"), nb::arg("kwargs"));
  module.def("_cast_np_array", &cast_np_array, nb::arg("value").none());
  module.def("_cast_date", &cast_date, nb::arg("value").none(), nb::arg("default").none(), nb::arg("only_date"));
  module.def("_cast_int", &cast_int, nb::arg("value").none(), nb::arg("default").none());
  module.def("_cast_string", &cast_string, nb::arg("value").none(), nb::arg("default").none());
}

}  // namespace expr::python
