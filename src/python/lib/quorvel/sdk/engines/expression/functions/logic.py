"""Formula functions: existence, emptiness and membership tests."""

from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions.base import vectorize  # noqa: F401
from quorvel.sdk.engines.expression.interpreter import within_in  # noqa: F401

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("logic"))
