"""Access to the engine's native date operations.

The package must not import the native module when it is imported itself:
the engine's start-up imports modules that import this package. The module is
fetched at the first call instead.
"""

_native = None


def native():
    global _native
    if _native is None:
        try:
            from quorvel.sdk.engines.expression import _native as module
        except ImportError:
            # The engine's modules become importable once the extension ran.
            import expression  # noqa: F401
            from quorvel.sdk.engines.expression import _native as module
        _native = module
    return _native
