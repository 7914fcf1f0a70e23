"""The expression engine package."""

from quorvel.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: F401
