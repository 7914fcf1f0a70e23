"""Helpers of the engines."""
