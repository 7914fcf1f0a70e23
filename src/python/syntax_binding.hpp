#pragma once

#include <nanobind/nanobind.h>

#include "syntax/tree.hpp"

namespace expr::python {

// Publishes the parser, the cached parse and the subtree listing in `module`.
void bind_syntax(nanobind::module_& module);

// The core tree of a formula text through the parse cache; syntax errors are
// raised as the grammar tool's exceptions.
syntax::TreePtr cached_core_tree(nanobind::handle text);

}  // namespace expr::python
