import expression  # noqa: F401  (makes the engine's modules importable)
import pytest
from lark import Token


def compact(node):
    """A tree as alias(children), tokens as their text."""
    if isinstance(node, Token):
        return node.value
    return f"{node.data}({', '.join(compact(child) for child in node.children)})"


@pytest.fixture(scope="session")
def lark_parser():
    from lark import Lark
    from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

    return Lark(EXPRESSION_GRAMMAR, parser="lalr")
