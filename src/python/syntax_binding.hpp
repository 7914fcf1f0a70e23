#pragma once

#include <memory>
#include <vector>

#include <nanobind/nanobind.h>

#include "syntax/tree.hpp"

namespace expr::python {

// Publishes the parser, the cached parse and the subtree listing in `module`.
void bind_syntax(nanobind::module_& module);

// The core tree of a formula text through the parse cache; syntax errors are
// raised as the grammar tool's exceptions.
syntax::TreePtr cached_core_tree(nanobind::handle text);

// A node that carries a name, with that name as an interned Python text
// (quotes cut for quoted names and strings), in the tree's node order.
struct NamedNode {
  syntax::Rule rule;
  TextView name;
  PyObject* key;  // kept alive by the cache entry's objects
};

// What the binding keeps with a formula's cache entry.
class FormulaObjects;

std::shared_ptr<FormulaObjects> cached_formula(nanobind::handle text);
const syntax::TreePtr& formula_tree(const FormulaObjects& formula);
const std::vector<NamedNode>& formula_names(FormulaObjects& formula);

}  // namespace expr::python
