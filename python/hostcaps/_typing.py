"""typing.TYPE_CHECKING without importing typing: type checkers take any
TYPE_CHECKING to be true, and the package's import stays light."""

TYPE_CHECKING = False
