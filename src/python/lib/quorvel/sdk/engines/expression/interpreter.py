"""Parsing, subtree listing and evaluation of formulas.

Parsing and evaluation are native: `parser.parse` is the uncached parse and
`parse_expression` the parse through the shared cache of recent formulas;
both hand out the grammar tool's `Tree` and `Token` objects and raise its
syntax errors. `evaluate_expression` evaluates the cached tree natively;
`Eval` evaluates any tree, hand-built ones included.
"""

import functools

import numpy as np
from lark.visitors import Interpreter, Visitor_Recursive

from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import get_functions
from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR  # noqa: F401  (published)

DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})

class _Parser:
    """The formula parser; `parse` never uses the cache. There is one per
    process, `parser`, and a pickled one loads as that one."""

    __slots__ = ()

    def parse(self, text):
        """Parses `text` into a new tree."""
        return _native.parse(text)

    def __reduce__(self):
        return _shared_parser, ()


def _shared_parser():
    return parser


parser = _Parser()


class ExpressionVisitor(Visitor_Recursive):
    """Collects every node of a tree in top-down visiting order."""

    nodes = None

    def __init__(self):
        self.nodes = []

    def __default__(self, tree):
        self.nodes.append(tree)


def within_in(left, right):
    """Membership of `left` in `right`: element by element when `left` is an
    array, among the items of `right` when that is an array."""
    return _native.within_in(left, right)


def within_not_in(left, right):
    """The negation of `within_in`, element by element when `left` is an array."""
    return _native.within_not_in(left, right)


def logical_or(left, right):
    """numpy's element-wise `or` when either operand is an array, else `left or right`."""
    return _native.logical_or(left, right)


def logical_and(left, right):
    """numpy's element-wise `and` when either operand is an array, else `left and right`."""
    return _native.logical_and(left, right)


def atom_not(value):
    """numpy's element-wise `not` when `value` is an array, else `not value`."""
    return _native.atom_not(value)


# The native forms of the divisions `_fix_div_by_zero` is given.
_NATIVE_DIVISIONS = {np.true_divide: _native.div, np.floor_divide: _native.floor_div, np.mod: _native.mod}


class Eval(Interpreter):
    """Evaluates parse trees over a variables mapping and the function table.

    Each node operation takes one node and returns its value; `visit` runs the
    operation named by the node's rule. While neither the class nor the
    instance replaces anything of the walk, `visit` evaluates the whole tree
    natively.
    """

    functions = None
    variables = None

    def __init__(self, variables):
        super().__init__()
        self.functions = get_functions()
        self.variables = variables

    def visit(self, tree):
        if _native.walks_natively(self):
            return _native.evaluate_tree(tree, self.variables, self.functions, None)
        return self._visit_tree(tree)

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
        native = _NATIVE_DIVISIONS.get(div_func)
        if native is not None:
            return native(left, right)
        with np.errstate(divide="ignore"):
            result = div_func(left, right)
        if isinstance(result, np.ndarray):
            result[np.isfinite(result.astype(float)) == False] = 0.0  # noqa: E712
            return result
        return float(result) if np.isfinite(result) else 0.0

    def conditional(self, tree):
        true_node, cond_node, false_node = tree.children
        return self.visit(true_node) if self.visit(cond_node) else self.visit(false_node)

    def add(self, tree):
        return _native.add(*self._binary_op_visit(tree))

    def sub(self, tree):
        return _native.sub(*self._binary_op_visit(tree))

    def mul(self, tree):
        return _native.mul(*self._binary_op_visit(tree))

    def div(self, tree):
        return self._fix_div_by_zero(np.true_divide, *self._binary_op_visit(tree))

    def floor_div(self, tree):
        return self._fix_div_by_zero(np.floor_divide, *self._binary_op_visit(tree))

    def mod(self, tree):
        return self._fix_div_by_zero(np.mod, *self._binary_op_visit(tree))

    def logical_or(self, tree):
        return logical_or(*self._binary_op_visit(tree))

    def logical_and(self, tree):
        return logical_and(*self._binary_op_visit(tree))

    def comparison_equal(self, tree):
        """Evaluates an equality comparison."""
        return _native.equal(*self._binary_op_visit(tree))

    def comparison_not_equal(self, tree):
        """Evaluates a not equal comparison."""
        return _native.not_equal(*self._binary_op_visit(tree))

    def comparison_less_equal(self, tree):
        """Evaluates a less than or equal to comparison."""
        return _native.less_equal(*self._binary_op_visit(tree))

    def comparison_less_than(self, tree):
        """Evaluates a less than comparison."""
        return _native.less_than(*self._binary_op_visit(tree))

    def comparison_greater_equal(self, tree):
        """Evaluates a greater than or equal to comparison."""
        return _native.greater_equal(*self._binary_op_visit(tree))

    def comparison_greater_than(self, tree):
        """Evaluates a greater than comparison."""
        return _native.greater_than(*self._binary_op_visit(tree))

    def within_not_in(self, tree):
        return within_not_in(*self._binary_op_visit(tree))

    def within_in(self, tree):
        return within_in(*self._binary_op_visit(tree))

    def atom_not(self, tree):
        return atom_not(self._unary_op_visit(tree))

    def atom_neg(self, tree):
        return _native.negative(self._unary_op_visit(tree))

    def atom_pos(self, tree):
        return _native.positive(self._unary_op_visit(tree))

    def function(self, tree):
        name = tree.children[0].value
        try:
            function = self.functions[name]
        except KeyError as error:
            raise KeyError(f"Function not found: '{name}'") from error
        return function(*self.visit(tree.children[1]))

    def array(self, tree):
        return _native.array_literal(self.visit(tree.children[0]))

    def arguments_list(self, tree):
        return [self.visit(child) for child in tree.children]

    def number(self, tree):
        return self._number(tree.children[0].value)

    def cpp_var(self, tree):
        return self._cpp_var(tree.children[0].value)

    def str_var(self, tree):
        return self._cpp_var(self._str(tree.children[0].value))

    def string(self, tree):
        return self._str(tree.children[0].value)

    def null(self, tree):
        return None

    def true(self, tree):
        return True

    def false(self, tree):
        return False


# What the native walk stands for: every operation and operand walk, and the
# grammar tool's dispatch.
_native.register_evaluator(Eval, [
    name for name in dict.fromkeys([*vars(Eval), *vars(Interpreter)])
    if callable(getattr(Eval, name)) and name not in ("__init__", "__class_getitem__", "__init_subclass__")
    and not (name.startswith("__") and name not in ("__getattr__", "__default__"))])


def _parse_expression(expr_str):
    return parser.parse(expr_str)


def parse_expression(expr_str):
    """The tree of `expr_str`, through the cache of the 32 most recently used
    formula texts: the same text gives the same tree object while cached."""
    return _cached_parse(expr_str)


# The cache's surface, as a least-recently-used cache of 32 entries shows it.
_cached_parse = _native.parse_expression
_parse_expression.__name__ = _parse_expression.__qualname__ = "parse_expression"
parse_expression.__wrapped__ = _parse_expression
parse_expression.cache_info = lambda: functools._CacheInfo(*_native.parse_cache_info())
parse_expression.cache_clear = _native.parse_cache_clear
parse_expression.cache_parameters = lambda: {"maxsize": 32, "typed": False}
evaluate_expression = _native.evaluate_expression

# Lists the nodes of the cached tree root first, as a top-down visit with
# ExpressionVisitor would, but without recursion, so deep trees cannot
# exhaust the interpreter's stack.
tokenize_expression = _native.tokenize_expression
