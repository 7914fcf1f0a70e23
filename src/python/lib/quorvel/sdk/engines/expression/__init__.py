"""The expression engine package."""
