"""The package's version: the one source for ``hostcaps.__version__``, the
wheel's metadata (pyproject.toml reads it from here) and ``hostcaps --version``."""

__version__ = "0.2.0"
