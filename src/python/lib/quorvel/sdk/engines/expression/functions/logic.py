"""Formula functions: existence, emptiness and membership tests."""

from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import _replaceable
from quorvel.sdk.engines.expression.functions.base import vectorize  # noqa: F401
from quorvel.sdk.engines.expression.interpreter import within_in  # noqa: F401

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("logic"))


def _python_forms():
    # is_in and contains as the calls they make, for when `within_in` or
    # `func_is_in` is replaced in this module.
    def func_is_in(source, target):
        return within_in(source, target)

    def func_contains(source, target):
        return globals()["func_is_in"](target, source)  # the module's name at the call, not the form above

    return {
        "func_is_in": (vectorize(func_is_in), ("within_in",)),
        "func_contains": (func_contains, ("func_is_in",)),
    }


_replaceable.watch(__name__, _python_forms())
