# Runs once when the extension module `expression` is initialised. It makes
# the engine's Python modules, which are embedded in the extension, importable
# under their names. Globals provided by the extension:
#   _SOURCES: {module name: (source text, is package)}
#   _BUILTINS: {module name: ready module object}
import importlib.abc
import importlib.util
import sys


class _EmbeddedLoader(importlib.abc.InspectLoader):
    def __init__(self, sources, builtins):
        self._sources = sources
        self._builtins = builtins

    def create_module(self, spec):
        return self._builtins.get(spec.name)

    def exec_module(self, module):
        if module.__name__ in self._builtins:
            return
        code = self.get_code(module.__name__)
        exec(code, module.__dict__)

    def is_package(self, fullname):
        return self._sources[fullname][1]

    def get_source(self, fullname):
        return self._sources[fullname][0]

    def get_code(self, fullname):
        return compile(self.get_source(fullname), self._origin(fullname), "exec", dont_inherit=True)

    def _origin(self, fullname):
        path = "<expression>/" + fullname.replace(".", "/")
        return path + ("/__init__.py" if self.is_package(fullname) else ".py")


class _EmbeddedFinder(importlib.abc.MetaPathFinder):
    """Finds the engine's own modules; every other name is left to the path."""

    is_expression_engine_finder = True

    def __init__(self, sources, builtins):
        self._loader = _EmbeddedLoader(sources, builtins)
        self._names = set(sources) | set(builtins)

    def find_spec(self, fullname, path=None, target=None):
        if fullname not in self._names:
            return None
        is_package = fullname not in self._loader._builtins and self._loader.is_package(fullname)
        spec = importlib.util.spec_from_loader(fullname, self._loader, is_package=is_package)
        if fullname not in self._loader._builtins:
            spec.has_location = False
        return spec


# A repeated start-up (after a failed import) replaces the earlier finder.
sys.meta_path[:] = [f for f in sys.meta_path
                    if not getattr(f, "is_expression_engine_finder", False)]
sys.meta_path.insert(0, _EmbeddedFinder(_SOURCES, _BUILTINS))
