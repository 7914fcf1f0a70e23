"""Parsing, subtree listing and evaluation of formulas.

Parsing and evaluation are native: `parser.parse` is the uncached parse and
`parse_expression` the parse through the shared cache of recent formulas;
both hand out the grammar tool's `Tree` and `Token` objects and raise its
syntax errors. `evaluate_expression` evaluates the cached tree natively;
`Eval` evaluates any tree, hand-built ones included.
"""

import numpy as np
from lark.visitors import Interpreter, Visitor_Recursive

from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR  # noqa: F401  (published)

DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})

parser = _native.Parser()


class ExpressionVisitor(Visitor_Recursive):
    """Collects every node of a tree in top-down visiting order."""

    nodes = None

    def __init__(self):
        self.nodes = []

    def __default__(self, tree):
        self.nodes.append(tree)


within_in = _native.within_in
within_not_in = _native.within_not_in
logical_or = _native.logical_or
logical_and = _native.logical_and
atom_not = _native.atom_not


def _operation(alias):
    def operation(self, tree):
        return _native.evaluate_tree(tree, self.variables, self.functions, alias)

    operation.__name__ = operation.__qualname__ = alias
    operation.__doc__ = f"The value of a `{alias}` node."
    return operation


class Eval(Interpreter):
    """Evaluates parse trees over a variables mapping and the function table.

    Each node operation takes one node and returns its value; `visit`
    dispatches on the node's rule. The work is done natively.
    """

    functions = None
    variables = None

    def __init__(self, variables):
        super().__init__()
        self.functions = get_functions()
        self.variables = variables

    def visit(self, tree):
        return _native.evaluate_tree(tree, self.variables, self.functions, None)

    def _unary_op_visit(self, tree):
        return self.visit(tree.children[0])

    def _binary_op_visit(self, tree):
        left, right = tree.children
        return self.visit(left), self.visit(right)

    def _cpp_var(self, var_name):
        try:
            return self.variables[var_name]
        except KeyError as error:
            raise KeyError(f"'Variable not found: '{var_name}'") from error

    def _str(self, name):
        return str(name)[1:-1]

    def _number(self, value):
        return _native.number_literal(value)

    def _fix_div_by_zero(self, div_func, left, right):
        with np.errstate(divide="ignore"):
            result = div_func(left, right)
        if isinstance(result, np.ndarray):
            result[np.isfinite(result.astype(float)) == False] = 0.0  # noqa: E712
            return result
        return float(result) if np.isfinite(result) else 0.0

    conditional = _operation("conditional")
    add = _operation("add")
    sub = _operation("sub")
    mul = _operation("mul")
    div = _operation("div")
    floor_div = _operation("floor_div")
    mod = _operation("mod")
    logical_or = _operation("logical_or")
    logical_and = _operation("logical_and")
    comparison_equal = _operation("comparison_equal")
    comparison_not_equal = _operation("comparison_not_equal")
    comparison_less_equal = _operation("comparison_less_equal")
    comparison_less_than = _operation("comparison_less_than")
    comparison_greater_equal = _operation("comparison_greater_equal")
    comparison_greater_than = _operation("comparison_greater_than")
    within_not_in = _operation("within_not_in")
    within_in = _operation("within_in")
    atom_not = _operation("atom_not")
    atom_neg = _operation("atom_neg")
    atom_pos = _operation("atom_pos")
    function = _operation("function")
    array = _operation("array")
    arguments_list = _operation("arguments_list")
    number = _operation("number")
    cpp_var = _operation("cpp_var")
    str_var = _operation("str_var")
    string = _operation("string")
    null = _operation("null")
    true = _operation("true")
    false = _operation("false")


parse_expression = _native.parse_expression
evaluate_expression = _native.evaluate_expression

# Lists the nodes of the cached tree root first, as a top-down visit with
# ExpressionVisitor would, but without recursion, so deep trees cannot
# exhaust the interpreter's stack.
tokenize_expression = _native.tokenize_expression
