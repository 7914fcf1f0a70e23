# Names that library functions look up at each call. The functions are
# native and run in the core while those names hold what was bound at import;
# once one is replaced (`module.CNPJ = ...`), the functions that read it run
# in their Python form, which reads the current names, until every name is
# back. Checking happens when a name is set, never per call.
import sys
import types

from quorvel.sdk.engines.expression import _native

_MISSING = object()


class _WatchedModule(types.ModuleType):
    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        _changed(self, name)

    def __delattr__(self, name):
        super().__delattr__(name)
        _changed(self, name)


def _changed(module, name):
    for watched, route in module.__dict__.get("_observers", ()):
        if watched == name:
            route()


def _observe(module, name, route):
    """Calls `route` whenever `name` of `module` is set or deleted."""
    if not isinstance(module, _WatchedModule):
        module.__class__ = _WatchedModule
    module.__dict__.setdefault("_observers", []).append((name, route))


def _current(namespace, name):
    # "name" is a module-level name; "module.name" a name of an imported module.
    head, _, attribute = name.partition(".")
    value = namespace.get(head, _MISSING)
    if attribute and value is not _MISSING:
        value = getattr(value, attribute, _MISSING)
    return value


def watch(module_name, python_forms):
    """`python_forms` maps a native function of the module to (its Python
    form, the names it reads at each call: module-level names, or names of
    an imported module written "module.name")."""
    module = sys.modules[module_name]
    namespace = module.__dict__
    names = {name for _, reads in python_forms.values() for name in reads} | set(python_forms)
    originals = {name: _current(namespace, name) for name in names}

    def route():
        # A function runs in Python when a name it reads was replaced, or is a
        # function that itself runs in Python (generate_cnpj reads
        # cnpj_random, which reads CNPJ).
        routed = {name for name in names if _current(namespace, name) is not originals[name]}
        changed = True
        while changed:
            changed = False
            for function, (_, reads) in python_forms.items():
                if function not in routed and routed.intersection(reads):
                    routed.add(function)
                    changed = True
        for function, (python_form, _) in python_forms.items():
            _native._set_replacement(originals[function], python_form if function in routed else None)

    for name in names:
        head, _, attribute = name.partition(".")
        _observe(module, head, route)
        if attribute:
            _observe(namespace[head], attribute, route)
