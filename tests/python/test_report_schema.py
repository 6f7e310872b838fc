"""The report's JSON document against its JSON Schema
(python/hostcaps/report.schema.json, shipped as hostcaps.REPORT_SCHEMA):
the schema names every field of the field tables and of the classic
records, the documents of this machine (the package's and the native
report's) are valid under it, and a renamed, mistyped or misplaced field is
not."""

import copy
import json
import os
import subprocess
import sys

import pytest

import hostcaps
from hostcaps import _hostcaps
from support import CAPABILITIES, assert_valid_report

BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR",
                                       os.path.join(os.path.dirname(__file__), "..", "..", "build")))
NATIVE_REPORT = os.path.join(BUILD, "bin", "hostcaps-report")
ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__))))

with open(hostcaps.REPORT_SCHEMA) as _f:
    SCHEMA = json.load(_f)


@pytest.fixture(scope="module")
def jsonschema():
    """python3-jsonschema, imported by the tests that use it (not while the
    suite is collected)."""
    import jsonschema
    return jsonschema


def test_the_schema_is_a_draft_2020_12_schema_shipped_beside_the_package(jsonschema):
    assert os.path.dirname(hostcaps.REPORT_SCHEMA) == os.path.dirname(os.path.abspath(hostcaps.__file__))
    assert SCHEMA["$schema"] == "https://json-schema.org/draft/2020-12/schema"
    jsonschema.Draft202012Validator.check_schema(SCHEMA)


def test_every_object_lists_its_tables_fields_in_order_and_no_other():
    tables = dict(_hostcaps.fields())
    tables.update({record.__name__: record._fields
                   for record in (hostcaps.CPUState, hostcaps.PowerState, hostcaps.RenderCap)})
    assert set(SCHEMA["$defs"]) == set(tables)
    for name, fields in tables.items():
        definition = SCHEMA["$defs"][name]
        assert list(definition["properties"]) == list(fields), name
        assert definition["required"] == list(fields) and definition["additionalProperties"] is False, name
    top = SCHEMA["properties"]
    assert set(top) == {"schema", "version", "display_error", "classic"} | set(CAPABILITIES)
    assert SCHEMA["required"] == list(top) and SCHEMA["additionalProperties"] is False
    assert top["schema"] == {"description": top["schema"]["description"], "const": 2}


@pytest.fixture(scope="module")
def documents():
    """This machine's documents: the package's command's and the native report's."""
    shown = {"hostcaps --json": subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=ENV,
                                               capture_output=True, text=True, check=True, timeout=120).stdout}
    if os.path.exists(NATIVE_REPORT):
        shown["hostcaps-report"] = subprocess.run([NATIVE_REPORT], capture_output=True, text=True, check=True,
                                                  timeout=120).stdout
    return {who: json.loads(text) for who, text in shown.items()}


def test_this_machines_documents_are_valid(documents):
    for who, document in documents.items():
        assert_valid_report(document)
        assert (document["schema"], document["version"]) == (2, hostcaps.__version__), who
        assert document["processor"] == hostcaps.processor().as_dict() or who == "hostcaps-report", who
    if len(documents) == 2:
        package, native = documents.values()
        assert package["processor"]["features"] == native["processor"]["features"]


def _renamed(document, path, new):
    *parents, key = path
    target = document
    for part in parents:
        target = target[part]
    target[new] = target.pop(key)


def _set(document, path, value):
    *parents, key = path
    target = document
    for part in parents:
        target = target[part]
    target[key] = value


# Each change a consumer of the document would trip over; the schema must
# refuse every one.
BROKEN = [
    ("the schema as text", lambda d: _set(d, ["schema"], "2")),
    ("schema 1", lambda d: _set(d, ["schema"], 1)),
    ("no version", lambda d: d.pop("version")),
    ("a number for the version", lambda d: _set(d, ["version"], 0.2)),
    ("a renamed field", lambda d: _renamed(d, ["processor", "x86_64_level"], "x86_64Level")),
    ("a classic field among the new", lambda d: _set(d, ["processor", "bMMX_Supported"], 1)),
    ("a classic record's field renamed", lambda d: _renamed(d, ["classic", "PowerState", "useAC"], "use_ac")),
    ("a classic field as a bool", lambda d: _set(d, ["classic", "PowerState", "useAC"], True)),
    ("the classic records at the top", lambda d: _set(d, ["CPUState"], d["classic"]["CPUState"])),
    ("a classic record missing", lambda d: d["classic"].pop("RenderCap")),
    ("the features as one text", lambda d: _set(d, ["processor", "features"], "sse2 avx2")),
    ("a feature twice", lambda d: _set(d, ["processor", "features"], ["sse2", "sse2"])),
    ("a count as text", lambda d: _set(d, ["usable_cpus", "count"], "4")),
    ("an unknown limit", lambda d: _set(d, ["usable_cpus", "limited_by"], "rlimit")),
    ("an extra field in a list's object", lambda d: _set(d, ["processor", "caches", 0, "assoc"], 8)),
    ("a negative size", lambda d: _set(d, ["processor", "caches", 0, "size"], -1)),
    ("a monitor without its name", lambda d: d["displays"].append({"primary": True})),
    ("a display reason as a number", lambda d: _set(d, ["display_error"], 3)),
]


@pytest.mark.parametrize("what, change", BROKEN, ids=[what for what, _ in BROKEN])
def test_a_broken_document_is_refused(what, change, documents, jsonschema):
    document = copy.deepcopy(next(iter(documents.values())))
    if document["processor"] is None or not document["processor"]["caches"] or document["usable_cpus"] is None:
        pytest.skip("this machine's document lacks the object changed")
    if document["classic"]["PowerState"] is None:
        document["classic"]["PowerState"] = {"useAC": 1, "BatteryLifePercent": 1.0, "BatteryLifeTime": -1,
                                             "BatteryFullLifeTime": -1}
    assert_valid_report(document)
    change(document)
    assert not jsonschema.Draft202012Validator(SCHEMA).is_valid(document), what
