# Names that library functions look up at each call. The functions are
# native and run in the core while those names hold what the module bound at
# import; once one is replaced (`module.CNPJ = ...`), the functions that read
# it run in their Python form, which reads the module's current names, until
# every name is back. Checking happens when a name is set, never per call.
import sys
import types

from quorvel.sdk.engines.expression import _native


class _WatchedModule(types.ModuleType):
    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        if name in self.__dict__["_watched_names"]:
            _route(self)

    def __delattr__(self, name):
        super().__delattr__(name)
        if name in self.__dict__["_watched_names"]:
            _route(self)


def _route(module):
    namespace = module.__dict__
    originals = namespace["_watched_names"]
    forms = namespace["_python_forms"]
    # A function runs in Python when a name it reads was replaced, or is a
    # function that itself runs in Python (generate_cnpj reads cnpj_random,
    # which reads CNPJ).
    routed = {name for name in originals if namespace.get(name, originals) is not originals[name]}
    changed = True
    while changed:
        changed = False
        for function, (_, reads) in forms.items():
            if function not in routed and routed.intersection(reads):
                routed.add(function)
                changed = True
    for function, (python_form, _) in forms.items():
        _native._set_replacement(originals[function], python_form if function in routed else None)


def watch(module_name, python_forms):
    """`python_forms` maps a native function of the module to (its Python
    form, the module names it reads at each call)."""
    module = sys.modules[module_name]
    namespace = module.__dict__
    names = {name for _, reads in python_forms.values() for name in reads}
    namespace["_watched_names"] = {name: namespace[name] for name in names | set(python_forms)}
    namespace["_python_forms"] = python_forms
    module.__class__ = _WatchedModule
