"""The engine's entry points for tests and benchmarks (value probes, example
registries, timings). Installed only by a build with EXPR_TEST_MODULE=ON: the
module lives in the extension's own shared object, so that it shares the
engine's native state."""

import importlib.machinery as _machinery
import importlib.util as _util

import expression as _expression

_loader = _machinery.ExtensionFileLoader("_testing", _expression.__file__)
_module = _util.module_from_spec(_util.spec_from_loader("_testing", _loader, origin=_expression.__file__))
_loader.exec_module(_module)

globals().update({name: getattr(_module, name) for name in dir(_module) if not name.startswith("__")})
del _loader, _module
