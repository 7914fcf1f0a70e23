"""The Brazilian company registry number (CNPJ): form and check-digit tests,
cleaning, normalising, formatting and random numbers; the engine's native
rules, alphanumeric numbers included."""

from quorvel.core.datetime._engine import native


class CNPJ:
    """A value read as a CNPJ; each operation answers for that value."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value

    def is_valid(self, check_dv=False):
        """The CNPJ form (12 letters or digits, 2 digits); with `check_dv` also the check digits."""
        return native()._core_call("is_valid_cnpj", self.value, check_dv)

    def sanitize(self, zfill=True):
        """The 14 bare characters, or None."""
        return native()._core_call("sanitize_cnpj", self.value, zfill)

    def normalize(self, zfill=False, errors="raise"):
        """The 14 bare characters; a value that is no CNPJ raises, or with "coerce" gives None."""
        return native()._core_call("normalize_cnpj", self.value, zfill, errors)

    def format(self, errors="raise"):  # noqa: A003  (the component's own name)
        """The punctuated form "12.345.678/0001-95"."""
        return native()._core_call("format_cnpj", self.value, errors)

    @classmethod
    def generate_random(cls, valid_dv=False):
        """A random CNPJ; with `valid_dv` its check digits are right."""
        return cls(native()._core_call("cnpj_random", valid_dv))

    def __str__(self):
        return str(self.value)

    def __repr__(self):
        return f"CNPJ({self.value!r})"
