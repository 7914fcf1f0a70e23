"""Random identifiers from the operating system's cryptographic source."""

import secrets
import string

ALPHANUMERIC = string.ascii_letters + string.digits

# A length beyond this is refused at once: the identifier is built in memory,
# and a length taken from a formula must not exhaust the process.
MAX_ID_LENGTH = 1_000_000


def generate_random_id(length, characters=ALPHANUMERIC):
    """A text of `length` characters, each drawn uniformly from `characters`.

    `secrets.choice` draws an index below the alphabet's size without modulo
    bias. Raises ValueError for a negative or too large length and for an
    empty alphabet, TypeError for a length that is no integer.
    """
    if isinstance(length, bool) or not hasattr(type(length), "__index__"):
        raise TypeError(f"length must be an integer, not {type(length).__name__}")
    length = length.__index__()
    if length < 0:
        raise ValueError(f"length must not be negative, got {length}")
    if length > MAX_ID_LENGTH:
        raise ValueError(f"length must be at most {MAX_ID_LENGTH}, got {length}")
    alphabet = str(characters) if not isinstance(characters, str) else characters
    if not alphabet:
        raise ValueError("characters must not be empty")
    return "".join(secrets.choice(alphabet) for _ in range(length))
