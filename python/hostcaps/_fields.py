"""The records of the capabilities, made from the native module's facts:
each entry gives a dict of its field table's keys (the dataclass's fields,
which a test matches against the tables by name)."""

from typing import Any, Dict, Type, TypeVar

_T = TypeVar("_T")


def record(cls: Type[_T], values: Dict[str, Any]) -> _T:
    """A frozen dataclass instance of cls with the given field values.
    Filling its dictionary directly is several times quicker than its
    __init__, and the values are the native table's own."""
    made = object.__new__(cls)
    made.__dict__.update(values)
    return made
