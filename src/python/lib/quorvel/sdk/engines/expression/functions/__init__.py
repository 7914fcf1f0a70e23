"""The library functions of formulas, one module per topic."""
