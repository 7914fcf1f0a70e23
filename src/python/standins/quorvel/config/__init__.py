"""Settings read by the expression engine."""


class Settings:
    """Plain attributes; assign to change a value for the whole process."""

    ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
    SIMPLE_UNIQUE_ID_LENGTH = 16


settings = Settings()
