#include "eval_binding.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "functions_binding.hpp"
#include "eval/evaluator.hpp"
#include "eval/operators.hpp"
#include "python_text.hpp"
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
      objects.push_back(from_value(argument));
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
  nb::object error = nb::borrow(PyExc_KeyError)(nb::str(missing.what()));
  PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(PyExc_KeyError, error.ptr());
  throw nb::python_error();
}

template <typename Action>
auto evaluating(Action action) -> decltype(action()) {
  try {
    return action();
  } catch (const eval::MissingName& missing) {
    raise_missing(missing);
  } catch (const Error& error) {
    raise(error);
  }
}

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
    nb::object data = node.attr(data_attr);
    const std::string name = nb::str(data).c_str();
    pending.built.rule = syntax::rule_from_name(name).value_or(Rule::arguments);
    pending.children = nb::list(node.attr(children_attr));
    stack.push_back(std::move(pending));
  };

  open(root);
  for (;;) {
    Pending& top = stack.back();
    const Py_ssize_t count = PyList_GET_SIZE(top.children.ptr());
    if (top.next < count) {
      nb::handle child = PyList_GET_ITEM(top.children.ptr(), top.next++);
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

nb::object list_of(const std::vector<Value>& values) {
  nb::list out;
  for (const Value& v : values) out.append(from_value(v));
  return out;
}

// The function table of the library, from its registry module. The table is
// built once per process and `get_functions` returns the same dictionary
// every time, so it is asked once for as long as it is the same function.
}  // namespace

nb::object library_functions() {
  static PyObject* registry_dict = nullptr;  // the registry module's namespace
  static PyObject* asked = nullptr;          // the get_functions last asked
  static PyObject* table = nullptr;          // what it gave
  if (registry_dict == nullptr) {
    nb::module_ registry = nb::module_::import_("quorvel.sdk.engines.expression.functions.base");
    registry_dict = registry.attr("__dict__").inc_ref().ptr();
  }
  static PyObject* name = PyUnicode_InternFromString("get_functions");
  PyObject* get_functions = PyDict_GetItemWithError(registry_dict, name);
  if (get_functions == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    throw nb::attribute_error("get_functions");
  }
  if (get_functions != asked) {
    nb::object result = nb::borrow(get_functions)();
    Py_XDECREF(table);
    Py_XDECREF(asked);
    table = result.inc_ref().ptr();
    asked = Py_NewRef(get_functions);
  }
  return nb::borrow(table);
}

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
    if (!alias.is_none()) rule = syntax::rule_from_name(nb::str(alias).c_str()).value_or(Rule::arguments);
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

}  // namespace

Value evaluate_with(const syntax::Tree& tree, eval::Variables& variables) {
  nb::object functions = library_functions();
  return evaluating([&] {
    PythonFunctions table(functions);
    eval::Evaluator evaluator(variables, table);
    return evaluator.evaluate(tree, tree.root());
  });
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
  module.def("within_in", &binary<&eval::within_in>, nb::arg("a").none(), nb::arg("b").none());
  module.def("within_not_in", &binary<&eval::within_not_in>, nb::arg("a").none(), nb::arg("b").none());
  module.def("logical_or", &binary<&eval::logical_or>, nb::arg("a").none(), nb::arg("b").none());
  module.def("logical_and", &binary<&eval::logical_and>, nb::arg("a").none(), nb::arg("b").none());
  module.def("atom_not", &unary<&eval::logical_not>, nb::arg("a").none());
}

}  // namespace expr::python
