"""Module loggers, routed to the standard `logging` package."""

import logging

# Texts logged here may carry formula values: control characters are escaped
# and long texts cut, so that a value cannot forge log lines or flood the log.
MAX_TEXT_LENGTH = 2000


def _safe(text):
    text = str(text)
    if len(text) > MAX_TEXT_LENGTH:
        text = text[:MAX_TEXT_LENGTH] + "... [cut]"
    if any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in text):
        text = "".join(c if not (ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0)
                       else c.encode("unicode_escape").decode("ascii") for c in text)
    return text


class Logger:
    """A named logger with the two levels the engine uses."""

    def __init__(self, name):
        self.name = name
        self._logger = logging.getLogger(name)

    # A quieted logger drops the record: its text is not made safe first
    # (a column with many missing dates logs once per element).
    def warning(self, text):
        if self._logger.isEnabledFor(logging.WARNING):
            self._logger.warning("%s", _safe(text))

    def deprecated(self, text):
        if self._logger.isEnabledFor(logging.WARNING):
            self._logger.warning("%s", _safe(text))
