"""Formula functions: texts: case, padding, searching, regular expressions, slicing."""

from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from quorvel.config import settings
from quorvel.core.log import Logger
from quorvel.sdk.engines import cryptography
from quorvel.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id  # noqa: F401
from quorvel.sdk.engines.expression import _native
from quorvel.sdk.engines.expression.functions import _replaceable
from quorvel.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_int,
    cast_np_array,
    cast_string,
    string_vectorize,
    vectorize,
)

log = Logger(name=__name__)

# The default length of random texts is the setting as it stands now.
_RANDOM_LENGTH = settings.SIMPLE_UNIQUE_ID_LENGTH
_native._set_random_length_default(_RANDOM_LENGTH)

# The module's functions are native; each is published under its definition
# name ("func_" and the formula name).
globals().update(_native._module_functions("string"))


def _python_forms():
    # has_substring and str_random as the calls they make, for when
    # `func_is_substring` or `generate_random_id` is replaced in this module.
    def func_has_substring(source_string, target_string):
        return func_is_substring(target_string, source_string)  # noqa: F821  (the module's name at the call)

    def func_str_random(length=_RANDOM_LENGTH, characters=ALPHANUMERIC):
        # The component's function, or the one set in this module's place.
        draw = generate_random_id if generate_random_id is not _original_draw else cryptography.generate_random_id
        return draw(length=length, characters=characters)

    _original_draw = generate_random_id
    return {
        "func_has_substring": (func_has_substring, ("func_is_substring",)),
        "func_str_random": (func_str_random, ("generate_random_id", "cryptography.generate_random_id")),
    }


_replaceable.watch(__name__, _python_forms())
