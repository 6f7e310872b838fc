"""What help() and the documentation pages read: every name of the API has a
docstring of its own, every record's docstring lists its fields (the list
the docs' field tables are made from), and help(hostcaps) leads with the
capabilities, the classic interface after them."""

import dataclasses
import inspect
import re
import typing

import hostcaps

from support import CAPABILITIES

# An entry of a record's field list: the field's name at the start of a line
# of the docstring (as inspect.cleandoc leaves it), two spaces or more, its
# text; continuation lines are indented.
ENTRY = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*) {2,}\S", re.MULTILINE)


def api():
    return {name: getattr(hostcaps, name) for name in hostcaps.__all__ if name != "__version__"}


def own_doc(obj):
    """The docstring obj has itself (a class's, not one it inherits)."""
    if inspect.isclass(obj):
        return obj.__dict__.get("__doc__")
    return getattr(obj, "__doc__", None)


def records():
    """Every dataclass of the API and those its fields hold, found by
    walking the fields' types."""
    found, pending = [], [obj for obj in api().values() if dataclasses.is_dataclass(obj)]
    while pending:
        cls = pending.pop()
        if cls in found:
            continue
        found.append(cls)
        for hint in typing.get_type_hints(cls).values():
            stack = [hint]
            while stack:
                tp = stack.pop()
                if inspect.isclass(tp) and dataclasses.is_dataclass(tp):
                    pending.append(tp)
                stack.extend(typing.get_args(tp))
    return found


def test_every_name_of_the_api_and_its_methods_have_docstrings():
    missing = []
    for name, obj in api().items():
        if not (inspect.isclass(obj) or callable(obj)):
            continue  # a constant: its docstring would be its type's
        if not (own_doc(obj) or "").strip():
            missing.append(name)
        if inspect.isclass(obj):
            for member, value in vars(obj).items():
                if member.startswith("_"):
                    continue
                if isinstance(value, (classmethod, staticmethod)):
                    value = value.__func__
                if callable(value) or isinstance(value, property):
                    if not (getattr(value, "__doc__", None) or "").strip():
                        missing.append("%s.%s" % (name, member))
    assert not missing, missing


def test_the_walk_finds_the_records_inside_records():
    names = {cls.__name__ for cls in records()}
    assert {"Processor", "CoreType", "Cache", "UsableCpus", "Display", "Battery"} <= names, names


def test_every_record_lists_each_of_its_fields_and_no_other():
    for cls in records():
        doc = inspect.cleandoc(own_doc(cls) or "")
        listed = ENTRY.findall(doc)
        fields = [field.name for field in dataclasses.fields(cls)]
        assert sorted(listed) == sorted(fields), (cls.__name__, set(fields) ^ set(listed))
        assert listed == fields, (cls.__name__, "listed in another order than the fields", listed)


def test_help_of_the_package_leads_with_the_capabilities():
    doc = hostcaps.__doc__
    classic = doc.index("GetCPUState")
    for name in CAPABILITIES:
        assert 0 <= doc.find(name + "()") < classic, name
    assert 0 <= doc.find("CPUUsage") < classic
    # Each capability's records are named where its function is.
    for row in hostcaps._CAPABILITIES.values():
        for record in row[1:]:
            assert record in doc, record
