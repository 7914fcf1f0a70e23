"""Random identifiers of the cryptography stand-in."""

import pytest
from quorvel.sdk.engines import cryptography
from quorvel.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id


def test_alphabet():
    assert len(ALPHANUMERIC) == 62 and len(set(ALPHANUMERIC)) == 62 and ALPHANUMERIC.isalnum()


@pytest.mark.parametrize("length, characters", [(0, ALPHANUMERIC), (1, "x"), (16, ALPHANUMERIC), (500, "01")])
def test_length_and_characters(length, characters):
    result = generate_random_id(length, characters)
    assert len(result) == length and set(result) <= set(characters)


def test_every_character_can_be_drawn():
    # 20 000 draws over 62 characters: a missing one would take a broken source.
    assert set(generate_random_id(20_000, ALPHANUMERIC)) == set(ALPHANUMERIC)


@pytest.mark.parametrize("length, characters, error", [
    (-1, ALPHANUMERIC, ValueError),
    (cryptography.MAX_ID_LENGTH + 1, ALPHANUMERIC, ValueError),
    (10 ** 18, ALPHANUMERIC, ValueError),
    (3, "", ValueError),
    (2.5, ALPHANUMERIC, TypeError),
    ("3", ALPHANUMERIC, TypeError),
])
def test_refused_requests(length, characters, error):
    with pytest.raises(error):
        generate_random_id(length, characters)
