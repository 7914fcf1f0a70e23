"""Formula functions: dates and business days."""

from quorvel.core.log import Logger
from quorvel.sdk.engines.expression import _native

log = Logger(name=__name__)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("date"))
