"""Parent package of the expression engine."""
import importlib.abc
import importlib.machinery
import sys


class _ExpressionPackageFinder(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """The engine's own package, `quorvel.sdk.engines.expression`, is embedded
    in the extension module `expression`, whose start-up makes it and its
    modules importable. Imported before `expression` (a spawned worker
    unpickling an engine does so), the package loads the extension first."""

    package = __name__ + ".expression"

    def find_spec(self, fullname, path=None, target=None):
        if fullname != self.package:
            return None
        return importlib.machinery.ModuleSpec(fullname, self, is_package=True)

    def create_module(self, spec):
        import expression  # noqa: F401  (its start-up imports the package)
        module = sys.modules[self.package]
        self._spec = module.__spec__
        return module

    def exec_module(self, module):
        # The import system gave the package this finder's spec; it keeps its own.
        module.__spec__ = self._spec


if not any(isinstance(finder, _ExpressionPackageFinder) for finder in sys.meta_path):
    sys.meta_path.append(_ExpressionPackageFinder())
