"""Parent package of the expression engine."""
