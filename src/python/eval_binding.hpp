#pragma once

#include <memory>

#include <nanobind/nanobind.h>

#include <memory>

#include "eval/environment.hpp"
#include "syntax/tree.hpp"

namespace expr::python {

// Publishes evaluation in `module`: of a formula text through the parse
// cache, of a grammar-tool tree (hand-built ones too), and the operators.
void bind_eval(nanobind::module_& module);

// A grammar-tool tree (of any origin, hand-built ones too) as a core tree.
syntax::TreePtr tree_from_python(nanobind::handle root);

// Evaluates `tree` over `variables` with the library's function table; core
// errors are raised as their Python exceptions.
value::Value evaluate_with(const syntax::Tree& tree, eval::Variables& variables);

// The function table the evaluator reads: the dictionary that the registry
// module's get_functions returns.
nanobind::object library_function_table();

// A table entry as the core calls it: the library's own functions natively,
// any other callable through Python.
std::shared_ptr<const eval::Callable> table_callable(nanobind::object function);

// A Python table of functions as the evaluator reads it; the library's native
// callables are called directly. `table` outlives the result.
std::unique_ptr<eval::Functions> function_table(nanobind::handle table);

}  // namespace expr::python
