"""Formula functions: existence, emptiness and membership tests."""

from quorvel.sdk.engines.expression import _native

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("logic"))
