import os

import expression  # noqa: F401  (makes the engine's modules importable)
import pytest
from hypothesis import settings
from lark import Token

# No time limits on examples (a loaded machine is no failure), and in CI the
# same examples on every run, so that a landing does not hang on luck.
settings.register_profile("default", deadline=None, print_blob=True)
settings.register_profile("ci", deadline=None, print_blob=True, derandomize=True)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "default"))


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
