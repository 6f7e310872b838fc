"""The records' field tables, made from the package's docstrings.

A capability's record (a frozen dataclass) lists its fields in its own
docstring, one entry a field: the name at the start of a line, two spaces
or more, the meaning with its unit, continued on indented lines (the list
help() shows). Here each such list becomes a table of field, type (from the
class's annotations) and meaning. A classic record (CPUState, PowerState,
RenderCap) gets a table of its fields in record order from their
properties' docstrings. A field missing from its record's list, or an entry
that is no field, is a warning (an error in the docs build, which runs with
-W). Signatures show typing's names for the package's private aliases of
them (``_Optional``)."""

import dataclasses
import inspect
import re
import typing

from docutils import nodes
from sphinx import addnodes
from sphinx.util import logging

logger = logging.getLogger(__name__)

ENTRY = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*) {2,}(\S.*)$")
SPECIAL = re.compile(r"([\\*`|_\[\]])")
# The package's own names for typing's forms (its annotations are text that
# names them under private names, so that the import stays light).
PRIVATE_ALIAS = re.compile(r"\b_(Any|Callable|ClassVar|Dict|List|Optional|Set|SupportsIndex|Tuple|Type|TypeVar)\b")


def _type_text(hint):
    if inspect.isclass(hint) and not typing.get_args(hint):
        return hint.__name__
    return re.sub(r"\b(?:typing|builtins|hostcaps(?:\._\w+)?)\.", "", repr(hint))


def _escaped(text):
    return SPECIAL.sub(r"\\\1", text)


def _table(rows):
    out = [".. list-table::", "   :header-rows: 1", "   :widths: 22 22 56", "",
           "   * - Field", "     - Type", "     - Meaning"]
    for name, kind, meaning in rows:
        out += ["   * - ``%s``" % name, "     - ``%s``" % kind, "     - %s" % _escaped(meaning)]
    return out + [""]


def _dataclass_lines(name, cls, lines):
    hints = typing.get_type_hints(cls)
    fields = [field.name for field in dataclasses.fields(cls)]
    out, listed, index = [], [], 0
    while index < len(lines):
        match = ENTRY.match(lines[index])
        if not match or match.group(1) not in hints:
            out.append(lines[index])
            index += 1
            continue
        rows = []
        while index < len(lines) and ENTRY.match(lines[index]):
            match = ENTRY.match(lines[index])
            text = [match.group(2)]
            index += 1
            while index < len(lines) and lines[index][:1].isspace() and lines[index].strip():
                text.append(lines[index].strip())
                index += 1
            rows.append((match.group(1), _type_text(hints.get(match.group(1))), " ".join(text)))
            listed.append(match.group(1))
        if out and out[-1].strip():
            out.append("")
        out += _table(rows)
    for field in fields:
        if field not in listed:
            logger.warning("%s: the field %r is not in its docstring's list" % (name, field))
    for entry in listed:
        if entry not in fields:
            logger.warning("%s: %r is listed in its docstring but is no field" % (name, entry))
    return out


def _classic_lines(cls, lines):
    hints = vars(cls).get("__annotations__", {})
    rows = [(field, _type_text(hints.get(field, object)), inspect.getdoc(vars(cls)[field]) or "") for field in cls._fields]
    return lines + ["", "Its fields, in record order:", ""] + _table(rows)


def _is_classic(obj):
    return inspect.isclass(obj) and isinstance(vars(obj).get("_fields"), tuple) and bool(vars(obj)["_fields"])


def process_docstring(app, what, name, obj, options, lines):
    if what != "class":
        return
    if dataclasses.is_dataclass(obj):
        lines[:] = _dataclass_lines(name, obj, lines)
    elif _is_classic(obj):
        lines[:] = _classic_lines(obj, lines)


def process_signature(app, what, name, obj, options, signature, return_annotation):
    # The records are made by the package, never by hand: no constructor
    # signature (the table has the fields).
    if what == "class" and (dataclasses.is_dataclass(obj) or _is_classic(obj)):
        return "", None
    return None


def skip_member(app, what, name, obj, skip, options):
    # A classic record's field properties are in its table.
    if isinstance(obj, property) and any(
            _is_classic(cls) and vars(cls).get(name) is obj for cls in _classic_classes()):
        return True
    return None


def _classic_classes():
    import hostcaps
    return [getattr(hostcaps, name) for name in ("CPUState", "PowerState", "RenderCap")]


def public_names(app, doctree):
    """Signatures show typing's names, not the package's private aliases."""
    for signature in doctree.traverse(addnodes.desc_signature):
        for text in list(signature.traverse(nodes.Text)):
            public = PRIVATE_ALIAS.sub(r"\1", text.astext())
            if public != text.astext():
                text.parent.replace(text, nodes.Text(public))


def setup(app):
    app.connect("autodoc-process-docstring", process_docstring)
    app.connect("autodoc-process-signature", process_signature)
    app.connect("autodoc-skip-member", skip_member)
    app.connect("doctree-read", public_names)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
