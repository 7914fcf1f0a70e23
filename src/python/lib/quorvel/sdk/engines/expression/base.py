"""The engine's public face: solve a formula over named inputs, and inspect
formulas without evaluating them."""

import sys
import types
from typing import Any

from lark.tree import Tree

from quorvel.config import settings
from quorvel.core.log import Logger
from quorvel.sdk.engines.expression import _native, validator
from quorvel.sdk.engines.expression.interpreter import (
    REMOVE_QUOTE_TYPES,
    evaluate_expression,
    parser,
    tokenize_expression,
)

log = Logger(name=__name__)


class ExpressionEngine:
    """Solves formulas: `Expression().solve("x + 1", {"x": 2})` gives 3."""

    def __init__(self):
        self.parser = parser.parse

    def _get_data(self, x: Tree) -> str:
        value = x.children[0].value
        if x.data in REMOVE_QUOTE_TYPES:
            value = value[1:-1]
        return value

    def _sanitize_input(self, args: dict[str, Any]) -> dict[str, Any]:
        validator.validate_external_values(args)
        return {key: validator.convert_to_internal_value(value) for key, value in args.items()}

    def _sanitize_output(self, result: Any) -> Any:
        validator.validate_internal_values(result)
        return validator.convert_to_external_value(result)

    def get_tokens(self, expression: str,
                   data_types=settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES) -> frozenset[str]:
        return frozenset(self._get_data(x) for x in self.tokenize(expression) if x.data in data_types)

    def tokenize(self, expression: str) -> list[Tree]:
        return tokenize_expression(expression)

    def is_valid_expression(self, expression: str) -> bool:
        try:
            self.tokenize(expression)
        except Exception:
            return False
        return True

    def solve(self, expression: str, args: dict[str, Any]) -> Any:
        """The formula's value over the named inputs, as a plain value (an array as a list)."""
        # Native while nothing the road passes through has been replaced; the
        # same steps in Python (`_solve`) otherwise. Registering the class
        # puts a native method in its place for calls by position; this one
        # serves calls by keyword.
        return _native.solve(self, expression, args)

    def _solve(self, expression: str, args: dict[str, Any]) -> Any:
        tokens = self.tokenize(expression)
        data_types = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
        data_tokens = frozenset(self._get_data(x) for x in tokens if x.data in data_types)
        args = {key: value for key, value in args.items() if key in data_tokens}
        variables = self._sanitize_input(args)
        out = evaluate_expression(expression, variables)
        _native.check_returned(out, variables)
        return self._sanitize_output(out)


class _WatchedModule(types.ModuleType):
    """A module whose replaced names `solve` notices at once."""

    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        _native.facade_changed()

    def __delattr__(self, name):
        super().__delattr__(name)
        _native.facade_changed()


_native.register_facade(ExpressionEngine, globals(), vars(validator))
sys.modules[__name__].__class__ = _WatchedModule
validator.__class__ = _WatchedModule
