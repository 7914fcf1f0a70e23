import logging

import numpy as np
import pytest
from quorvel.config import settings
from quorvel.core.log import Logger
from quorvel.sdk.engines.helpers.transform import to_int


def test_settings_keys():
    assert settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES == ("cpp_var", "str_var")
    assert isinstance(settings.SIMPLE_UNIQUE_ID_LENGTH, int) and settings.SIMPLE_UNIQUE_ID_LENGTH > 0


def test_logger_escapes_and_bounds_texts(caplog):
    log = Logger("quorvel.test")
    with caplog.at_level(logging.WARNING, logger="quorvel.test"):
        log.warning("value: a\nforged line\x1b[31m %s")
        log.deprecated("x" * 10_000)
    first, second = (record.getMessage() for record in caplog.records)
    assert first == "value: a\\nforged line\\x1b[31m %s"
    assert len(second) < 2100 and second.endswith("[cut]")


@pytest.mark.parametrize("value, default, expected", [
    (10.5, None, 10), (-10.5, None, -10), (1.0, None, 1), (7, None, 7), ("1", None, 1),
    ("invalid", None, None), (None, 0, 0), (np.array(["invalid"]), 5, 5), (np.array([3.9]), None, 3),
    (float("nan"), -1, -1), (float("inf"), -1, -1), ([1], 2, 2),
])
def test_to_int(value, default, expected):
    assert to_int(value, default=default) == expected
