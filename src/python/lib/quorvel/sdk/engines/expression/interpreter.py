"""Parsing and subtree listing of formulas.

Parsing is native: `parser.parse` is the uncached parse and `parse_expression`
the parse through the shared cache of recent formulas; both hand out the
grammar tool's `Tree` and `Token` objects and raise its syntax errors.
"""

from lark.visitors import Visitor_Recursive

from quorvel.sdk.engines.expression import _native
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


parse_expression = _native.parse_expression

# Lists the nodes of the cached tree root first, as a top-down visit with
# ExpressionVisitor would, but without recursion, so deep trees cannot
# exhaust the interpreter's stack.
tokenize_expression = _native.tokenize_expression
