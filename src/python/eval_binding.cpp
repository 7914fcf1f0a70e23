#include "eval_binding.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/claim.hpp"
#include "errors.hpp"
#include "functions_binding.hpp"
#include "eval/evaluator.hpp"
#include "eval/operators.hpp"
#include "value/infer.hpp"
#include "python_text.hpp"
#include "sequence_builder.hpp"
#include "syntax_binding.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

using syntax::Rule;
using syntax::Tree;
using value::Value;

// The KeyError of the last failed lookup on this thread, to become the cause
// of the error the formula reports.
thread_local nb::object pending_lookup_error;

// Item lookup on a Python mapping; a KeyError means the name is missing.
PyObject* lookup(nb::handle mapping, TextView name) {
  nb::str key = from_text(name);
  PyObject* found = PyObject_GetItem(mapping.ptr(), key.ptr());
  if (found != nullptr) return found;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
  PyObject *type, *error, *traceback;
  PyErr_Fetch(&type, &error, &traceback);
  PyErr_NormalizeException(&type, &error, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(error, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  pending_lookup_error = nb::steal(error);
  return nullptr;
}

class PythonVariables final : public eval::Variables {
 public:
  explicit PythonVariables(nb::handle mapping) : mapping_(mapping) {}
  std::optional<Value> lookup(TextView name) override {
    PyObject* found = python::lookup(mapping_, name);
    if (found == nullptr) return std::nullopt;
    return to_value(nb::steal(found));
  }

 private:
  nb::handle mapping_;
};

class PythonCallable final : public eval::Callable {
 public:
  explicit PythonCallable(nb::object function) : function_(std::move(function)) {}
  Value call(std::span<const Value> arguments) const override {
    std::vector<nb::object> objects;
    objects.reserve(arguments.size());
    std::vector<PyObject*> pointers;
    pointers.reserve(arguments.size());
    for (const Value& argument : arguments) {
      objects.push_back(to_callee(argument));
      pointers.push_back(objects.back().ptr());
    }
    PyObject* result = PyObject_Vectorcall(function_.ptr(), pointers.data(), pointers.size(), nullptr);
    if (result == nullptr) throw nb::python_error();
    return to_value(nb::steal(result));
  }

 private:
  nb::object function_;
};

// The function table as a Python mapping of formula names to callables.
class PythonFunctions final : public eval::Functions {
 public:
  explicit PythonFunctions(nb::handle table) : table_(table) {}
  const eval::Callable* find(TextView name) const override {
    PyObject* found = python::lookup(table_, name);
    if (found == nullptr) return nullptr;
    nb::object function = nb::steal(found);
    // The library's own functions are called natively; the table keeps them alive.
    if (const eval::Callable* native = native_callable(function)) return native;
    auto [slot, _] = callables_.insert_or_assign(Text(name), PythonCallable(std::move(function)));
    return &slot->second;
  }

 private:
  nb::handle table_;
  mutable std::unordered_map<Text, PythonCallable> callables_;
};

// Raises a missing name as KeyError(message) from the lookup's own KeyError.
[[noreturn]] void raise_missing(const eval::MissingName& missing) {
  nb::object cause = std::move(pending_lookup_error);
  if (!cause.is_valid()) cause = nb::borrow(PyExc_KeyError)(from_text(missing.name()));
  nb::object error = nb::borrow(PyExc_KeyError)(from_message(missing.what()));
  PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(PyExc_KeyError, error.ptr());
  throw nb::python_error();
}

template <typename Action>
auto evaluating(Action action) -> decltype(action()) {
  try {
    const claim::Evaluation evaluation;
    return action();
  } catch (const eval::MissingName& missing) {
    raise_missing(missing);
  } catch (const Error& error) {
    raise(error);
  }
}

// The rule a node's name (its str()) stands for; names that are no rule of
// the language (any text, lone surrogates included) evaluate as lists.
Rule rule_named(nb::handle data) {
  const Text name = to_text(nb::str(data));
  std::string ascii;
  for (char32_t c : name) {
    if (c >= 0x80) return Rule::arguments;
    ascii.push_back(static_cast<char>(c));
  }
  return syntax::rule_from_name(ascii).value_or(Rule::arguments);
}

}  // namespace

// A grammar-tool tree (of any origin) as a core tree. Node names that are no
// rule of the language evaluate as lists of their children's values, and the
// first text child of a node is its token.
syntax::TreePtr tree_from_python(nb::handle root) {
  auto tree = std::make_shared<Tree>();
  nb::str data_attr("data"), children_attr("children");

  struct Pending {
    nb::object node;
    nb::object children;
    Py_ssize_t next = 0;
    std::vector<std::uint32_t> kids;
    syntax::Node built{};
  };
  std::vector<Pending> stack;

  auto open = [&](nb::handle node) {
    if (stack.size() >= kMaxTreeDepth) throw_too_deep();
    Pending pending;
    pending.node = nb::borrow(node);
    pending.built.rule = rule_named(node.attr(data_attr));
    // Any iterable of children, as the grammar tool iterates them; a tuple of
    // our own, so that code run by the iteration cannot change what is read.
    // A text's characters would pass for tokens: it is refused.
    nb::object children = node.attr(children_attr);
    if (PyUnicode_Check(children.ptr()))
      throw nb::type_error("the children of a tree are a sequence of trees and tokens, not a str");
    pending.children = nb::steal(PySequence_Tuple(children.ptr()));
    if (!pending.children.is_valid()) throw nb::python_error();
    stack.push_back(std::move(pending));
  };

  open(root);
  for (;;) {
    Pending& top = stack.back();
    const Py_ssize_t count = PyTuple_GET_SIZE(top.children.ptr());
    if (top.next < count) {
      nb::handle child = PyTuple_GET_ITEM(top.children.ptr(), top.next++);
      if (PyUnicode_Check(child.ptr())) {
        if (!top.built.has_token && top.kids.empty()) {
          const Text text = to_text(child);
          top.built.has_token = true;
          top.built.token_type = syntax::Terminal::NAME;
          top.built.token_begin = static_cast<std::uint32_t>(tree->source.size());
          tree->source += text;
          top.built.token_end = static_cast<std::uint32_t>(tree->source.size());
        }
        continue;
      }
      open(child);
      continue;
    }
    syntax::Node node = top.built;
    node.first_child = static_cast<std::uint32_t>(tree->children.size());
    node.child_count = static_cast<std::uint32_t>(top.kids.size());
    tree->children.insert(tree->children.end(), top.kids.begin(), top.kids.end());
    tree->nodes.push_back(node);
    const auto index = static_cast<std::uint32_t>(tree->nodes.size() - 1);
    stack.pop_back();
    if (stack.empty()) break;
    stack.back().kids.push_back(index);
  }
  return tree;
}

namespace {

nb::object list_of(const std::vector<Value>& values) {
  return build_list(static_cast<Py_ssize_t>(values.size()),
                    [&](Py_ssize_t i) { return from_value(values[static_cast<std::size_t>(i)]).release().ptr(); });
}

// The function table of the library, from its registry module. The table is
// built once per process and `get_functions` returns the same dictionary
// every time, so it is asked once for as long as it is the same function.
nb::object library_functions() {
  static PyObject* registry_dict = nullptr;  // the registry module's namespace
  static PyObject* asked = nullptr;          // the get_functions last asked
  static PyObject* table = nullptr;          // what it gave
  if (registry_dict == nullptr) {
    const claim::Unclaimed kept;
    nb::module_ registry = nb::module_::import_("quorvel.sdk.engines.expression.functions.base");
    registry_dict = registry.attr("__dict__").inc_ref().ptr();
  }
  static PyObject* name = PyUnicode_InternFromString("get_functions");
  // Held across the call: the function may rebind its own name.
  nb::object get_functions = nb::borrow(PyDict_GetItemWithError(registry_dict, name));
  if (!get_functions.is_valid()) {
    if (PyErr_Occurred()) throw nb::python_error();
    throw nb::attribute_error("get_functions");
  }
  if (get_functions.ptr() != asked) {
    // The table is kept for every evaluation after the one asking first.
    const claim::Unclaimed kept;
    nb::object result = get_functions();
    Py_XSETREF(table, result.release().ptr());
    Py_XSETREF(asked, get_functions.release().ptr());
  }
  return nb::borrow(table);
}

}  // namespace

std::unique_ptr<eval::Functions> function_table(nb::handle table) { return std::make_unique<PythonFunctions>(table); }

namespace {

nb::object evaluate_expression(nb::handle text, nb::handle variables) {
  const syntax::TreePtr tree = cached_core_tree(text);
  PythonVariables scope(variables);
  return from_value(evaluate_with(*tree, scope));
}

nb::object evaluate_tree(nb::handle node, nb::handle variables, nb::handle functions,
                         nb::handle alias) {
  return evaluating([&] {
    const syntax::TreePtr tree = tree_from_python(node);
    Rule rule = tree->node(tree->root()).rule;
    if (!alias.is_none()) rule = rule_named(alias);
    PythonVariables scope(variables);
    PythonFunctions table(functions);
    eval::Evaluator evaluator(scope, table);
    if (rule == Rule::arguments_list || rule == Rule::arguments) {
      return list_of(evaluator.evaluate_list(*tree, tree->root()));
    }
    return from_value(evaluator.evaluate(*tree, tree->root(), rule));
  });
}

template <Value (*Op)(const Value&, const Value&)>
nb::object binary(nb::handle left, nb::handle right) {
  return evaluating([&] { return from_value(Op(to_value(left), to_value(right))); });
}

template <Value (*Op)(const Value&)>
nb::object unary(nb::handle operand) {
  return evaluating([&] { return from_value(Op(to_value(operand))); });
}

// numpy.array of a list of element values, as array literals build it.
nb::object array_literal(nb::handle elements) {
  std::vector<Value> values;
  for (nb::handle element : elements) values.push_back(to_value(element));
  return evaluating([&] { return from_value(Value::array(value::array_from_values(values))); });
}

// Whether an evaluator may walk a tree natively: nothing its walk would call
// (an operation, an operand walk, the dispatch) differs from the evaluator
// class's own. The answer for a class is kept with its version tag: any change
// to the class or to a base gives it a new tag (or none).
struct EvaluatorClass {
  std::vector<std::pair<nb::object, nb::object>> operations;  // interned name, original
  std::vector<std::pair<PyTypeObject*, unsigned int>> checked;  // classes found unchanged
};

EvaluatorClass* evaluator_class = nullptr;

void register_evaluator(nb::handle cls, nb::handle names) {
  auto* registered = new EvaluatorClass();  // kept for the life of the process
  for (nb::handle name : names) {
    PyObject* interned = Py_NewRef(name.ptr());
    PyUnicode_InternInPlace(&interned);
    nb::object key = nb::steal(interned);
    registered->operations.emplace_back(key, nb::getattr(cls, key));
  }
  delete evaluator_class;
  evaluator_class = registered;
}

bool class_unchanged(PyTypeObject* type) {
  const unsigned int version = type->tp_version_tag;
  for (const auto& [checked, tag] : evaluator_class->checked) {
    if (checked == type) return version != 0 && tag == version;
  }
  return false;
}

bool walks_natively(nb::handle evaluator) {
  if (evaluator_class == nullptr) return false;
  // An attribute of the instance named like an operation shadows it.
  PyObject** dict = _PyObject_GetDictPtr(evaluator.ptr());
  if (dict != nullptr && *dict != nullptr && PyDict_GET_SIZE(*dict) > 2) {
    for (const auto& [name, original] : evaluator_class->operations) {
      const int found = PyDict_Contains(*dict, name.ptr());
      if (found < 0) throw nb::python_error();
      if (found == 1) return false;
    }
  }
  PyTypeObject* type = Py_TYPE(evaluator.ptr());
  if (class_unchanged(type)) return true;
  nb::handle cls(reinterpret_cast<PyObject*>(type));
  for (const auto& [name, original] : evaluator_class->operations) {
    if (!nb::getattr(cls, name, nb::none()).is(original)) return false;
  }
  // The lookups gave the class a version tag, unless it cannot have one.
  const unsigned int version = type->tp_version_tag;
  if (version != 0) {
    auto& checked = evaluator_class->checked;
    std::erase_if(checked, [&](const auto& entry) { return entry.first == type; });
    if (checked.size() >= 16) checked.erase(checked.begin());
    checked.emplace_back(type, version);
  }
  return true;
}

}  // namespace

Value evaluate_with(const syntax::Tree& tree, eval::Variables& variables) {
  nb::object functions = library_functions();
  return evaluating([&] {
    PythonFunctions table(functions);
    eval::Evaluator evaluator(variables, table);
    return evaluator.evaluate(tree, tree.root());
  });
}

nb::object library_function_table() { return library_functions(); }

std::shared_ptr<const eval::Callable> table_callable(nb::object function) {
  // The library's own functions live for the process, as the table that holds them.
  if (const eval::Callable* native = native_callable(function))
    return std::shared_ptr<const eval::Callable>(std::shared_ptr<const void>(), native);
  return std::make_shared<const PythonCallable>(std::move(function));
}

void bind_eval(nb::module_& module) {
  module.def("evaluate_expression", &evaluate_expression, nb::arg("expr_str").none(),
             nb::arg("variables").none(),
             "The value of the formula `expr_str` over `variables`.");
  module.def("evaluate_tree", &evaluate_tree, nb::arg("tree"), nb::arg("variables").none(),
             nb::arg("functions").none(), nb::arg("alias").none(),
             "The value of a tree, evaluated as the operation `alias` (its own when None).");
  module.def(
      "number_literal",
      [](nb::handle text) {
        return evaluating([&] { return from_value(eval::number_literal(to_text(nb::str(text)))); });
      },
      nb::arg("value"), "A number literal's value: int when all digits, else float.");
  // The operators on finished values.
  module.def("within_in", &binary<&eval::within_in>, nb::arg("left").none(), nb::arg("right").none());
  module.def("within_not_in", &binary<&eval::within_not_in>, nb::arg("left").none(), nb::arg("right").none());
  module.def("logical_or", &binary<&eval::logical_or>, nb::arg("left").none(), nb::arg("right").none());
  module.def("logical_and", &binary<&eval::logical_and>, nb::arg("left").none(), nb::arg("right").none());
  module.def("atom_not", &unary<&eval::logical_not>, nb::arg("value").none());
  module.def("add", &binary<&eval::add>, nb::arg("left").none(), nb::arg("right").none());
  module.def("sub", &binary<&eval::subtract>, nb::arg("left").none(), nb::arg("right").none());
  module.def("mul", &binary<&eval::multiply>, nb::arg("left").none(), nb::arg("right").none());
  module.def("div", &binary<&eval::true_divide>, nb::arg("left").none(), nb::arg("right").none());
  module.def("floor_div", &binary<&eval::floor_divide>, nb::arg("left").none(), nb::arg("right").none());
  module.def("mod", &binary<&eval::remainder>, nb::arg("left").none(), nb::arg("right").none());
  module.def("equal", &binary<&eval::equal>, nb::arg("left").none(), nb::arg("right").none());
  module.def("not_equal", &binary<&eval::not_equal>, nb::arg("left").none(), nb::arg("right").none());
  module.def("less_equal", &binary<&eval::less_equal>, nb::arg("left").none(), nb::arg("right").none());
  module.def("less_than", &binary<&eval::less_than>, nb::arg("left").none(), nb::arg("right").none());
  module.def("greater_equal", &binary<&eval::greater_equal>, nb::arg("left").none(), nb::arg("right").none());
  module.def("greater_than", &binary<&eval::greater_than>, nb::arg("left").none(), nb::arg("right").none());
  module.def("negative", &unary<&eval::negative>, nb::arg("value").none());
  module.def("positive", &unary<&eval::positive>, nb::arg("value").none());
  module.def("array_literal", &array_literal, nb::arg("elements"),
             "numpy.array of the element values of an array literal.");
  module.def("register_evaluator", &register_evaluator, nb::arg("cls"), nb::arg("names"),
             "Names the evaluator class and the attributes its native walk stands for.");
  module.def("walks_natively", &walks_natively, nb::arg("evaluator"),
             "Whether the evaluator's class and instance replace nothing the native walk stands for.");
}

}  // namespace expr::python
