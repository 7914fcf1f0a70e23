"""Brazilian registry numbers."""
