#include "syntax_binding.hpp"

#include <structmember.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "errors.hpp"
#include "python_text.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parse_cache.hpp"
#include "syntax/parser.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

using syntax::Node;
using syntax::Rule;
using syntax::Terminal;
using syntax::Tree;
using syntax::TreePtr;

// The grammar tool's classes and the interned names trees are built from.
// Created once at module start-up and kept for the life of the process.
struct LarkObjects {
  PyObject* tree_class;
  PyObject* token_class;
  PyObject* unexpected_token;
  PyObject* unexpected_characters;
  PyObject* empty_tuple;
  PyObject* arguments_rule;  // Token('RULE', 'arguments'), the data of empty lists
  std::vector<PyObject*> rule_names;
  std::vector<PyObject*> terminal_names;
  PyObject* attr_data;
  PyObject* attr_children;
  PyObject* attr_meta;
  // Byte offsets of Token's slots, in the order type, value, start_pos, line,
  // column, end_line, end_column, end_pos: tokens are filled in directly.
  Py_ssize_t token_slots[8];
};

LarkObjects* lark = nullptr;

PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw nb::python_error();
  return name;
}

PyObject* interned(std::string_view text) { return interned(std::string(text).c_str()); }

void check(int status) {
  if (status != 0) throw nb::python_error();
}

PyObject* checked(PyObject* object) {
  if (object == nullptr) throw nb::python_error();
  return object;
}

// A lark Token made without its Python constructor: the str part, then the
// slots. `value` is the token text; positions as the grammar tool's lexer
// sets them on a one-line text.
PyObject* make_token(PyObject* type, PyObject* value, PyObject* const positions[6]) {
  PyObject* args = checked(PyTuple_Pack(1, value));
  PyObject* token = PyUnicode_Type.tp_new(reinterpret_cast<PyTypeObject*>(lark->token_class),
                                          args, nullptr);
  Py_DECREF(args);
  if (token == nullptr) throw nb::python_error();
  PyObject* fields[8] = {type, value, positions[0], positions[1],
                         positions[2], positions[3], positions[4], positions[5]};
  for (int i = 0; i < 8; ++i) {
    auto** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(token) + lark->token_slots[i]);
    Py_INCREF(fields[i]);
    Py_XSETREF(*slot, fields[i]);
  }
  return token;
}

PyObject* make_token_at(Terminal type, PyObject* value, std::uint32_t begin, std::uint32_t end) {
  nb::object numbers[6] = {nb::int_(begin), nb::int_(1), nb::int_(begin + 1),
                           nb::int_(1), nb::int_(end + 1), nb::int_(end)};
  PyObject* positions[6];
  for (int i = 0; i < 6; ++i) positions[i] = numbers[i].ptr();
  return make_token(lark->terminal_names[static_cast<std::size_t>(type)], value, positions);
}

PyObject* make_tree(PyObject* data, PyObject* children) {
  PyObject* tree = checked(reinterpret_cast<PyTypeObject*>(lark->tree_class)
                               ->tp_new(reinterpret_cast<PyTypeObject*>(lark->tree_class),
                                        lark->empty_tuple, nullptr));
  if (PyObject_SetAttr(tree, lark->attr_data, data) != 0 ||
      PyObject_SetAttr(tree, lark->attr_children, children) != 0 ||
      PyObject_SetAttr(tree, lark->attr_meta, Py_None) != 0) {
    Py_DECREF(tree);
    throw nb::python_error();
  }
  return tree;
}

}  // namespace

// The Python objects of one core tree, indexed like its nodes.
class PythonTree {
 public:
  explicit PythonTree(TreePtr tree) : tree_(std::move(tree)) {
    objects_.reserve(tree_->nodes.size());
    try {
      for (const Node& node : tree_->nodes) objects_.push_back(build(*tree_, node));
    } catch (...) {
      release();
      throw;
    }
  }
  ~PythonTree() { release(); }
  PythonTree(const PythonTree&) = delete;
  PythonTree& operator=(const PythonTree&) = delete;

  PyObject* root() const { return objects_.back(); }

  // Every node object, root first, in top-down visiting order.
  nb::list listing() const {
    nb::list nodes;
    for (std::uint32_t index : syntax::preorder(*tree_)) nodes.append(nb::borrow(objects_[index]));
    return nodes;
  }

 private:
  // Nodes come in post-order, so every child object already exists.
  PyObject* build(const Tree& tree, const Node& node) {
    const Py_ssize_t size = static_cast<Py_ssize_t>(node.child_count + (node.has_token ? 1 : 0));
    nb::object children = nb::steal(checked(PyList_New(size)));
    Py_ssize_t slot = 0;
    if (node.has_token) {
      nb::str text = from_text(tree.token_text(node));
      PyList_SET_ITEM(children.ptr(), slot++,
                      make_token_at(node.token_type, text.ptr(), node.token_begin, node.token_end));
    }
    for (auto it = tree.child_begin(node); it != tree.child_end(node); ++it) {
      PyObject* child = objects_[*it];
      Py_INCREF(child);
      PyList_SET_ITEM(children.ptr(), slot++, child);
    }
    PyObject* data = node.rule == Rule::arguments
                         ? lark->arguments_rule
                         : lark->rule_names[static_cast<std::size_t>(node.rule)];
    return make_tree(data, children.ptr());
  }

  void release() {
    for (PyObject* object : objects_) Py_XDECREF(object);
    objects_.clear();
  }

  TreePtr tree_;
  std::vector<PyObject*> objects_;
};

// What the binding keeps with a cache entry, each part built on first use
// (under the GIL, which every caller holds).
class FormulaObjects {
 public:
  explicit FormulaObjects(TreePtr tree) : tree_(std::move(tree)) {}

  const TreePtr& tree() const { return tree_; }

  // Building may run Python code (a garbage collection) that lets another
  // thread in: the first finished part is kept and never replaced, so that
  // what a caller holds stays valid.
  PythonTree& python_tree() {
    if (!python_tree_) {
      auto built = std::make_unique<PythonTree>(tree_);
      if (!python_tree_) python_tree_ = std::move(built);
    }
    return *python_tree_;
  }

  const std::vector<NamedNode>& named_nodes() {
    if (!named_) {
      std::vector<NamedNode> named;
      std::vector<std::pair<TextView, nb::object>> keys;
      for (const Node& node : tree_->nodes) {
        if (!node.has_token) continue;
        TextView name = tree_->token_text(node);
        if (node.rule == Rule::str_var || node.rule == Rule::string) {
          name = name.size() < 2 ? TextView() : name.substr(1, name.size() - 2);
        }
        auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == name; });
        if (found == keys.end()) {
          PyObject* key = from_text(name).release().ptr();
          PyUnicode_InternInPlace(&key);
          keys.emplace_back(name, nb::steal(key));
          found = keys.end() - 1;
        }
        named.push_back({node.rule, name, found->second.ptr()});
      }
      if (!named_) {
        named_ = std::move(named);
        keys_ = std::move(keys);
      }
    }
    return *named_;
  }

 private:
  TreePtr tree_;
  std::unique_ptr<PythonTree> python_tree_;
  std::optional<std::vector<NamedNode>> named_;
  std::vector<std::pair<TextView, nb::object>> keys_;  // keeps the name objects alive
};

namespace {

// Python objects kept in the core's cache are released with the GIL held; at
// interpreter shutdown they are left alone.
std::shared_ptr<void> share(std::unique_ptr<FormulaObjects> objects) {
  return std::shared_ptr<FormulaObjects>(objects.release(), [](FormulaObjects* pointer) {
    if (!Py_IsInitialized()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    delete pointer;
    PyGILState_Release(state);
  });
}

PyObject* expected_set(const std::vector<Terminal>& expected) {
  PyObject* names = checked(PySet_New(nullptr));
  for (Terminal terminal : expected) {
    check(PySet_Add(names, lark->terminal_names[static_cast<std::size_t>(terminal)]));
  }
  return names;
}

// Raises the grammar tool's own exception for a syntax error in `text`.
[[noreturn]] void raise_syntax_error(const syntax::SyntaxError& error, nb::handle text) {
  const syntax::Token& at = error.token();
  nb::object expected = nb::steal(expected_set(error.expected()));
  nb::object exception;
  if (error.kind() == ErrorKind::UnexpectedCharacters) {
    exception = nb::borrow(lark->unexpected_characters)(
        text, at.begin, 1, at.begin + 1, nb::arg("allowed") = expected);
  } else {
    nb::object token;
    if (at.type == Terminal::END && at.end == 0) {
      // No token was read: the end marker sits at the start of the text.
      nb::object none = nb::none();
      nb::object zero = nb::int_(0), one = nb::int_(1);
      PyObject* positions[6] = {zero.ptr(), one.ptr(), one.ptr(), none.ptr(), none.ptr(), none.ptr()};
      token = nb::steal(make_token(lark->terminal_names.back(), nb::str("").ptr(), positions));
    } else {
      nb::object value = at.type == Terminal::END
                             ? nb::str("")
                             : nb::object(text.attr("__getitem__")(nb::slice(at.begin, at.end)));
      token = nb::steal(make_token_at(at.type, value.ptr(), at.begin, at.end));
    }
    exception = nb::borrow(lark->unexpected_token)(token, expected);
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw nb::python_error();
}

template <typename Action>
auto with_syntax_errors(nb::handle text, Action action) {
  try {
    return action();
  } catch (const syntax::SyntaxError& error) {
    raise_syntax_error(error, text);
  } catch (const Error& error) {
    raise(error);
  }
}

}  // namespace

// The cache entry of a formula text with the binding's objects for it; one
// text gives one tree object while it stays cached.
std::shared_ptr<FormulaObjects> cached_formula(nb::handle text) {
  // The cache is keyed by the text itself: an unhashable key fails as a
  // mapping lookup would, before anything else.
  if (PyObject_Hash(text.ptr()) == -1) throw nb::python_error();
  return with_syntax_errors(text, [&] {
    thread_local Text key;  // reused: a lookup allocates nothing
    to_text(text, key);
    syntax::ParseCache& cache = syntax::shared_parse_cache();
    syntax::ParseCache::Entry entry = cache.get(key);
    if (!entry.host) {
      entry.host = cache.attach(entry.tree, share(std::make_unique<FormulaObjects>(entry.tree)));
    }
    return std::static_pointer_cast<FormulaObjects>(entry.host);
  });
}

namespace {

nb::object parse_uncached(nb::handle text) {
  return with_syntax_errors(text, [&] {
    PythonTree objects(syntax::parse(to_text(text)));
    return nb::borrow(objects.root());
  });
}

nb::object parse_expression(nb::handle text) {
  return nb::borrow(cached_formula(text)->python_tree().root());
}

nb::list tokenize_expression(nb::handle text) { return cached_formula(text)->python_tree().listing(); }

void load_lark() {
  if (lark != nullptr) return;
  auto* objects = new LarkObjects();
  nb::module_ tree_module = nb::module_::import_("lark.tree");
  nb::module_ lexer_module = nb::module_::import_("lark.lexer");
  nb::module_ exceptions = nb::module_::import_("lark.exceptions");
  objects->tree_class = tree_module.attr("Tree").inc_ref().ptr();
  objects->token_class = lexer_module.attr("Token").inc_ref().ptr();
  objects->unexpected_token = exceptions.attr("UnexpectedToken").inc_ref().ptr();
  objects->unexpected_characters = exceptions.attr("UnexpectedCharacters").inc_ref().ptr();
  objects->empty_tuple = checked(PyTuple_New(0));
  for (int i = 0; i <= static_cast<int>(Rule::arguments); ++i) {
    objects->rule_names.push_back(interned(syntax::rule_name(static_cast<Rule>(i))));
  }
  for (int i = 0; i < syntax::kTerminalCount; ++i) {
    objects->terminal_names.push_back(interned(syntax::terminal_name(static_cast<Terminal>(i))));
  }
  objects->attr_data = interned("data");
  objects->attr_children = interned("children");
  objects->attr_meta = interned("_meta");
  const char* slots[8] = {"type", "value", "start_pos", "line", "column", "end_line", "end_column", "end_pos"};
  for (int i = 0; i < 8; ++i) {
    nb::object descriptor = nb::borrow(objects->token_class).attr("__dict__")[slots[i]];
    if (!PyObject_TypeCheck(descriptor.ptr(), &PyMemberDescr_Type)) {
      throw std::runtime_error("lark's Token no longer keeps its fields in slots");
    }
    objects->token_slots[i] = reinterpret_cast<PyMemberDescrObject*>(descriptor.ptr())->d_member->offset;
  }
  lark = objects;
  nb::object rule = nb::borrow(objects->token_class)("RULE", "arguments");
  objects->arguments_rule = rule.inc_ref().ptr();
}

}  // namespace

syntax::TreePtr cached_core_tree(nb::handle text) { return cached_formula(text)->tree(); }

const syntax::TreePtr& formula_tree(const FormulaObjects& formula) { return formula.tree(); }

const std::vector<NamedNode>& formula_names(FormulaObjects& formula) { return formula.named_nodes(); }

void bind_syntax(nb::module_& module) {
  load_lark();

  module.def("parse", &parse_uncached, nb::arg("text").none(), "Parses `text` into a new tree, never cached.");

  module.def("parse_expression", &parse_expression, nb::arg("expr_str").none(),
             "The tree of `expr_str`, through the cache of the 32 most recently used formulas.");
  module.def(
      "parse_cache_info",
      [] {
        const syntax::ParseCache& cache = syntax::shared_parse_cache();
        const syntax::ParseCache::Statistics counts = cache.statistics();
        return nb::make_tuple(counts.hits, counts.misses, cache.capacity(), counts.size);
      },
      "Hits, misses, capacity and size of the parse cache.");
  module.def("parse_cache_clear", [] { syntax::shared_parse_cache().clear(); },
             "Empties the parse cache and resets its counts.");
  module.def("tokenize_expression", &tokenize_expression, nb::arg("expr_str").none(),
             "Every node of the tree of `expr_str`, root first, in top-down visiting order.");
}

}  // namespace expr::python
