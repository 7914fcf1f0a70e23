# What introspection shows of the native library functions: documentation
# texts and inspect signatures, with the declared parameter and result types.
# The parameters themselves (names, defaults, variadic tails) are the core's.
import inspect

from quorvel.sdk.engines.expression.functions._docs import DOCS
from quorvel.sdk.engines.expression.functions._types import RESULTS, TYPES

_EMPTY = inspect.Parameter.empty


def doc_of(name):
    """The documentation text of `func_<name>`, or None where it has none."""
    return DOCS.get(name)


def signature_of(name, parameters, variadic, variadic_keywords):
    """The inspect.Signature of `name` (a definition name, "func_round") from
    the core's (parameter, has_default, default) rows."""
    declared = TYPES.get(name, {})
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    built = [
        inspect.Parameter(p, kind, default=default if has_default else _EMPTY,
                          annotation=declared.get(p, _EMPTY))
        for p, has_default, default in parameters
    ]
    if variadic:
        built.append(inspect.Parameter(variadic, inspect.Parameter.VAR_POSITIONAL,
                                       annotation=declared.get(variadic, _EMPTY)))
    if variadic_keywords:
        built.append(inspect.Parameter(variadic_keywords, inspect.Parameter.VAR_KEYWORD,
                                       annotation=declared.get(variadic_keywords, _EMPTY)))
    return inspect.Signature(built, return_annotation=RESULTS.get(name, _EMPTY))
