"""Core services: logging and, later, dates."""
