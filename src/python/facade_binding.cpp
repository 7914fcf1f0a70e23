#include "facade_binding.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "eval_binding.hpp"
#include "eval/evaluator.hpp"
#include "host/external.hpp"
#include "numpy_api.hpp"
#include "python_text.hpp"
#include "syntax_binding.hpp"
#include "value/array.hpp"
#include "value/infer.hpp"
#include "value/padded_text.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {

namespace {

using syntax::Rule;
using value::Array;
using value::DType;
using value::Kind;
using value::Value;

// `solve` runs natively while every part of its road is the engine's own: the
// class and its methods, and the module-level names of the facade and the
// validator that the road goes through. Any replacement made from Python
// sends the call through the same steps written in Python.
struct Watched {
  nb::handle namespace_dict;
  nb::object name;  // interned, as namespace keys are: lookups compare identities
  nb::object original;
};

nb::object interned(const char* name) {
  PyObject* text = PyUnicode_InternFromString(name);
  if (text == nullptr) throw nb::python_error();
  return nb::steal(text);
}

struct Facade {
  nb::object engine_class;
  nb::object python_solve;  // `solve` as the class defines it in Python
  nb::object base_globals;
  std::vector<Watched> methods;  // checked at every call
  std::vector<Watched> names;    // of the modules, checked when one of them changes
  bool names_intact = true;
  // The class's version tag when its methods were last found unchanged: any
  // change to the class gives it a new tag (or none), so an equal, non-zero
  // tag spares the lookups.
  unsigned int checked_version = 0;
};

Facade* facade = nullptr;

bool unchanged(const std::vector<Watched>& watched) {
  for (const Watched& w : watched) {
    if (PyDict_GetItemWithError(w.namespace_dict.ptr(), w.name.ptr()) != w.original.ptr()) {
      if (PyErr_Occurred()) throw nb::python_error();
      return false;
    }
  }
  return true;
}

bool fast_path_applies(nb::handle engine) {
  if (facade == nullptr || !nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(engine.ptr())))
                                  .is(facade->engine_class)) {
    return false;
  }
  // Only `parser` lives on the instance; anything else may shadow a method.
  PyObject** dict = _PyObject_GetDictPtr(engine.ptr());
  if (dict != nullptr && *dict != nullptr && PyDict_Size(*dict) > 1) return false;
  if (!facade->names_intact) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(facade->engine_class.ptr());
  const unsigned int version = type->tp_version_tag;
  if (version != 0 && version == facade->checked_version) return true;
  if (!unchanged(facade->methods)) return false;
  facade->checked_version = version;
  return true;
}

// The variables of one solve, read by name; the names are views of the
// formula's tree, which outlives the evaluation. The few of an everyday
// formula are kept in place: no allocation per call.
class SelectedVariables final : public eval::Variables {
 public:
  bool has(TextView name) const { return find(name) != nullptr; }
  void add(TextView name, Value value) {
    arrays_ = arrays_ || value.is_array();
    if (count_ < kInPlace) {
      names_[count_] = name;
      values_[count_] = std::move(value);
    } else {
      more_.emplace_back(name, std::move(value));
    }
    ++count_;
  }
  bool pure() const override { return true; }
  bool holds_no_arrays() const override { return !arrays_; }
  std::optional<Value> lookup(TextView name) override {
    if (const Value* value = find(name)) return *value;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kInPlace = 8;
  // Names are short: sizes, then code points in turn, beat the library's
  // equality, which computes an ordering.
  static bool same(TextView a, TextView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  const Value* find(TextView name) const {
    const std::size_t in_place = std::min(count_, kInPlace);
    for (std::size_t i = 0; i < in_place; ++i) {
      if (same(names_[i], name)) return &values_[i];
    }
    for (const auto& [key, value] : more_) {
      if (same(key, name)) return &value;
    }
    return nullptr;
  }

  std::size_t count_ = 0;
  bool arrays_ = false;
  std::array<TextView, kInPlace> names_;
  std::array<Value, kInPlace> values_;
  std::vector<std::pair<TextView, Value>> more_;
};

bool is_external_scalar(PyObject* object) {
  // An exact str first: a text column is all of them, and the float test of
  // another type walks its bases.
  return PyUnicode_CheckExact(object) || object == Py_None || PyBool_Check(object) || PyLong_Check(object) ||
         PyFloat_Check(object) || PyUnicode_Check(object) || PyArray_IsScalar(object, Generic);
}

// An argument as the formula sees it, or nullopt when it is no external
// value (the Python steps then raise the error with its exact text).
std::optional<Value> internal_argument(PyObject* object) {
  if (object == Py_None || PyLong_CheckExact(object) || PyFloat_CheckExact(object) || PyUnicode_CheckExact(object) ||
      PyBool_Check(object)) {
    return to_value(object);
  }
  if (PyList_Check(object) || PyTuple_Check(object)) {
    nb::object items = owned_items(object);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** data = PySequence_Fast_ITEMS(items.ptr());
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (!is_external_scalar(data[i])) return std::nullopt;
      values.push_back(to_value(data[i]));
    }
    return Value::array(value::array_from_values(values));
  }
  if (PyArray_Check(object)) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return std::nullopt;
    if (PyArray_DESCR(array)->type_num == NPY_OBJECT) {
      if (std::optional<value::Array> texts = host_texts(object)) return Value::array(*std::move(texts));
      const npy_intp size = PyArray_DIM(array, 0);
      for (npy_intp i = 0; i < size; ++i) {
        auto* item = *static_cast<PyObject**>(PyArray_GETPTR1(array, i));
        if (item != nullptr && !is_external_scalar(item)) return std::nullopt;
      }
    }
    Value value = to_value_read_only(object);
    if (!value.is_array()) return std::nullopt;
    return value;  // borrowed: a write copies it first, as the Python road's numpy.array copy would
  }
  if (is_external_scalar(object)) return to_value(object);
  return std::nullopt;
}

// A result scalar as a plain host value, or nullopt when only the Python
// steps can render or refuse it.
std::optional<nb::object> external_scalar(const Value& v) {
  if (v.kind() == Kind::Date) {  // its compact text, made from the bytes without a Text between
    char digits[host::kExternalDateLength];
    host::external_date(v, digits);
    PyObject* text = PyUnicode_FromStringAndSize(digits, host::kExternalDateLength);
    if (text == nullptr) throw nb::python_error();
    return nb::steal(text);
  }
  std::optional<Value> plain = host::external_scalar(v);
  if (!plain) return std::nullopt;
  return from_value(*plain);
}

// A list of one object per element, made by `convert` from the element's
// position in the buffer.
template <typename Convert>
nb::list list_by_position(const Array& array, Convert convert) {
  const std::int64_t size = array.size();
  nb::list out = nb::steal<nb::list>(PyList_New(size));
  if (array.is_contiguous()) {
    const std::int64_t first = array.offset();
    for (std::int64_t i = 0; i < size; ++i) PyList_SET_ITEM(out.ptr(), i, convert(first + i));
    return out;
  }
  for (std::int64_t i = 0; i < size; ++i) PyList_SET_ITEM(out.ptr(), i, convert(array.position(i)));
  return out;
}

PyObject* plain_bool(std::uint8_t b) { return Py_NewRef(b ? Py_True : Py_False); }
PyObject* plain_int(std::int64_t i) { return PyLong_FromLongLong(i); }
PyObject* plain_float(double d) {
  const std::optional<double> plain = host::external_float(d);
  return plain ? PyFloat_FromDouble(*plain) : Py_NewRef(Py_None);
}

// Typed elements, each through `convert`; where `none` is given, None where it is set.
template <typename T, typename Convert>
nb::list list_of(const Array& array, const T* data, Convert convert, const std::uint8_t* none = nullptr) {
  if (none == nullptr) return list_by_position(array, [&](std::int64_t p) { return convert(data[p]); });
  return list_by_position(array,
                          [&](std::int64_t p) { return none[p] != 0 ? Py_NewRef(Py_None) : convert(data[p]); });
}

// Object elements held packed as numbers with None between them.
nb::list packed_list(const Array& array, const value::Buffer::Packed& packed) {
  const void* numbers = packed.numbers->data();
  const std::uint8_t* none = packed.none.data();
  switch (packed.numbers->type().dtype) {
    case DType::Bool: return list_of(array, static_cast<const std::uint8_t*>(numbers), plain_bool, none);
    case DType::Int64: return list_of(array, static_cast<const std::int64_t*>(numbers), plain_int, none);
    default: return list_of(array, static_cast<const double*>(numbers), plain_float, none);
  }
}

std::optional<nb::object> external_result(const Value& result) {
  if (!result.is_array()) return external_scalar(result);
  const Array& array = result.as_array();
  if (array.ndim() != 1) return std::nullopt;
  switch (array.dtype()) {
    case DType::Bool:
      return list_of(array, array.data<std::uint8_t>(), plain_bool);
    case DType::Int64:
      return list_of(array, array.data<std::int64_t>(), plain_int);
    case DType::Float64:
      return list_of(array, array.data<double>(), plain_float);
    case DType::Str: {
      // Each element straight from the buffer, its trailing NULs dropped.
      const auto width = static_cast<std::size_t>(array.type().width);
      const char32_t* data = array.data<char32_t>();
      return list_by_position(array, [&](std::int64_t at) {
        const char32_t* p = data + static_cast<std::size_t>(at) * width;
        const value::PaddedScan scan = value::padded_scan(p, width);
        return from_text(TextView(p, scan.length), scan.bits).release().ptr();
      });
    }
    case DType::Object: {
      if (std::shared_ptr<const value::Buffer::Packed> packed = array.buffer()->packed())
        return packed_list(array, *packed);
      const std::int64_t size = array.size();
      nb::list out = nb::steal<nb::list>(PyList_New(size));
      const Value* data = array.data<Value>();
      const bool contiguous = array.is_contiguous();
      for (std::int64_t i = 0; i < size; ++i) {
        std::optional<nb::object> item = external_scalar(data[contiguous ? array.offset() + i : array.position(i)]);
        if (!item) return std::nullopt;
        PyList_SET_ITEM(out.ptr(), i, item->release().ptr());
      }
      return out;
    }
  }
  return std::nullopt;
}

// Which rule aliases the setting selects, asked once per rule and kept while
// the setting is the same tuple (immutable, so the answers cannot change).
class SelectedRules {
 public:
  // nullopt when the setting selects a node of `tree` that carries no name
  // (the steps written in Python raise there).
  std::optional<std::array<bool, syntax::kRuleCount>> of(const syntax::Tree& tree, nb::handle data_types) {
    if (!data_types.is(setting_) || !PyTuple_CheckExact(data_types.ptr())) {
      setting_ = nb::borrow(data_types);
      known_.fill(0);
    }
    std::array<bool, syntax::kRuleCount> selected{};
    for (const syntax::Node& node : tree.nodes) {
      const auto r = static_cast<std::size_t>(node.rule);
      if (known_[r] == 0) {
        const int contains = PySequence_Contains(data_types.ptr(), alias(node.rule));
        if (contains < 0) throw nb::python_error();
        known_[r] = contains ? 1 : 2;
      }
      if (known_[r] == 1) {
        if (!node.has_token) return std::nullopt;
        selected[r] = true;
      }
    }
    return selected;
  }

 private:
  static PyObject* alias(Rule rule) {
    static std::array<PyObject*, syntax::kRuleCount> names{};
    PyObject*& name = names[static_cast<std::size_t>(rule)];
    if (name == nullptr) {
      const std::string_view text = syntax::rule_name(rule);
      name = PyUnicode_InternFromString(std::string(text).c_str());
      if (name == nullptr) throw nb::python_error();
    }
    return name;
  }

  nb::object setting_;
  std::array<int, syntax::kRuleCount> known_{};  // 0 not asked, 1 selected, 2 not selected
};

SelectedRules* selected_rules = new SelectedRules();  // process lifetime

// The formulas of the last few texts solve was given, found by the identity of
// the Python text (immutable, and held here so that its identity stays its
// own): a repeated text skips its encoding and the shared cache's lookup.
class RecentFormulas {
 public:
  std::shared_ptr<FormulaObjects> get(nb::handle text) {
    for (const Entry& entry : entries_) {
      if (entry.text.is(text)) return entry.objects;
    }
    std::shared_ptr<FormulaObjects> objects = cached_formula(text);
    if (PyUnicode_CheckExact(text.ptr())) {
      entries_[next_] = Entry{nb::borrow(text), objects, {}, std::nullopt};
      next_ = (next_ + 1) % entries_.size();
    }
    return objects;
  }

  // The rules the setting selects in the formula's tree, kept with a recent
  // formula while the setting is the same (immutable) tuple.
  std::optional<std::array<bool, syntax::kRuleCount>> selected(const FormulaObjects& formula, const syntax::Tree& tree,
                                               nb::handle data_types) {
    for (Entry& entry : entries_) {
      if (entry.objects.get() != &formula) continue;
      if (!entry.setting.is(data_types) || !PyTuple_CheckExact(data_types.ptr())) {
        entry.selected = selected_rules->of(tree, data_types);
        entry.setting = nb::borrow(data_types);
      }
      return entry.selected;
    }
    return selected_rules->of(tree, data_types);
  }

 private:
  struct Entry {
    nb::object text;
    std::shared_ptr<FormulaObjects> objects;
    nb::object setting;
    std::optional<std::array<bool, syntax::kRuleCount>> selected;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

RecentFormulas* recent_formulas = new RecentFormulas();  // process lifetime, used under the GIL

nb::object solve(nb::handle engine, nb::handle expression, nb::handle args) {
  if (!fast_path_applies(engine) || !PyDict_CheckExact(args.ptr())) {
    return engine.attr("_solve")(expression, args);
  }
  const std::shared_ptr<FormulaObjects> formula = recent_formulas->get(expression);
  const syntax::Tree& tree = *formula_tree(*formula);
  static const nb::object settings_name = interned("settings");
  static const nb::object key_name = interned("ENGINES_EXPRESSION_DEFAULT_DATA_TYPES");
  // Dictionary entries are held while Python code may run and rebind them.
  nb::object settings = nb::borrow(PyDict_GetItemWithError(facade->base_globals.ptr(), settings_name.ptr()));
  if (!settings.is_valid()) {
    if (PyErr_Occurred()) throw nb::python_error();
    throw nb::attribute_error("settings");
  }
  nb::object data_types = nb::steal(PyObject_GetAttr(settings.ptr(), key_name.ptr()));
  if (!data_types.is_valid()) throw nb::python_error();
  const std::optional<std::array<bool, syntax::kRuleCount>> selected = recent_formulas->selected(*formula, tree, data_types);
  if (!selected) return engine.attr("_solve")(expression, args);

  const std::vector<NamedNode>& names = formula_names(*formula);
  SelectedVariables variables;
  for (const NamedNode& named : names) {
    if (!(*selected)[static_cast<std::size_t>(named.rule)] || variables.has(named.name)) continue;
    nb::object argument = nb::borrow(PyDict_GetItemWithError(args.ptr(), named.key));
    if (!argument.is_valid()) {
      if (PyErr_Occurred()) throw nb::python_error();
      continue;
    }
    std::optional<Value> internal = internal_argument(argument.ptr());
    if (!internal) return engine.attr("_solve")(expression, args);
    variables.add(named.name, *std::move(internal));
  }

  const Value out = evaluate_with(tree, variables);
  if (std::optional<nb::object> external = external_result(out)) return *std::move(external);
  return engine.attr("_sanitize_output")(from_value(out));
}

// The class's `solve` made native: `engine.solve(expression, args)` reaches
// `solve` without a Python frame. Any other shape of call goes to the method
// as written in Python, which raises Python's own argument errors.
PyObject* solve_method(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* kwnames) {
  try {
    if (count == 2 && kwnames == nullptr) return solve(self, args[0], args[1]).release().ptr();
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    std::vector<PyObject*> stack{self};
    stack.insert(stack.end(), args, args + count + keywords);
    return PyObject_Vectorcall(facade->python_solve.ptr(), stack.data(), static_cast<std::size_t>(count + 1), kwnames);
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

void install_native_solve(Facade& registered, const nb::dict& methods) {
  registered.python_solve = methods["solve"];
  std::string doc = "solve($self, /, expression, args)\n--\n\n";
  if (nb::object text = nb::getattr(registered.python_solve, "__doc__", nb::none()); PyUnicode_Check(text.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) throw nb::python_error();
    doc.append(utf8, static_cast<std::size_t>(size));
  }
  // Both live as long as the class.
  static PyMethodDef definition{"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_method)),
                                METH_FASTCALL | METH_KEYWORDS, (new std::string(std::move(doc)))->c_str()};
  nb::object method = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(registered.engine_class.ptr()),
                                                  &definition));
  if (!method.is_valid()) throw nb::python_error();
  nb::setattr(registered.engine_class, "solve", method);
}

}  // namespace

void bind_facade(nb::module_& module) {
  module.def(
      "external_scalar",
      [](nb::handle value) {
        std::optional<nb::object> plain = external_scalar(to_value(value));
        return plain ? *std::move(plain) : nb::borrow(Py_NotImplemented);
      },
      nb::arg("value").none(),
      "A result scalar as the plain host value the caller receives; NotImplemented where the engine leaves "
      "it to the caller.");
  module.def(
      "register_facade",
      [](nb::handle engine_class, nb::dict base_globals, nb::dict validator_globals) {
        auto* registered = new Facade{nb::borrow(engine_class), {}, nb::borrow(base_globals), {}, {}};
        auto* type = reinterpret_cast<PyTypeObject*>(engine_class.ptr());
#if PY_VERSION_HEX >= 0x030C0000
        nb::dict methods = nb::steal<nb::dict>(PyType_GetDict(type));
#else
        nb::dict methods = nb::borrow<nb::dict>(type->tp_dict);
#endif
        for (const char* name : {"tokenize", "_get_data", "_sanitize_input", "_sanitize_output", "_solve"}) {
          registered->methods.push_back({methods, interned(name), methods[name]});
        }
        for (const char* name : {"settings", "validator", "evaluate_expression", "tokenize_expression",
                                 "REMOVE_QUOTE_TYPES"}) {
          registered->names.push_back({base_globals, interned(name), base_globals[name]});
        }
        for (const char* name : {"validate_external_values", "validate_internal_values", "_validate_value",
                                 "convert_to_internal_value", "convert_to_external_value", "sanitize",
                                 "EXTERNAL_SCALAR_TYPES", "INTERNAL_SCALAR_TYPES",
                                 "EXTERNAL_VECTORIAL_TYPES", "INTERNAL_VECTORIAL_TYPES"}) {
          registered->names.push_back({validator_globals, interned(name), validator_globals[name]});
        }
        install_native_solve(*registered, methods);
        facade = registered;  // kept for the life of the process
      },
      nb::arg("engine_class"), nb::arg("base_globals"), nb::arg("validator_globals"),
      "Records the facade's parts as they are now; `solve` stays native while they are.");
  module.def(
      "facade_changed", [] { if (facade != nullptr) facade->names_intact = unchanged(facade->names); },
      "Tells `solve` that a name of the facade's or the validator's module was set or deleted.");
  module.def("solve", &solve, nb::arg("engine"), nb::arg("expression").none(), nb::arg("args").none(),
             "Solves `expression` over `args` for `engine`.");
}

}  // namespace expr::python
