"""The package as users meet it: the Python API's types, documentation and
record semantics, the process lookup, and the package built, installed and
removed the way Python packages are (a wheel, pip in a venv, cmake --install).

The packaging tests share one build for the session: a wheel made with
`python3 -m build --wheel --no-isolation` from the checkout, and a venv that
`pip install --no-build-isolation <checkout>` built into."""

import ast
import copy
import dataclasses
import gc
import glob
import json
import os
import pickle
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import textwrap
import time
import uuid
import zipfile

import pytest

import hostcaps
from hostcaps import _hostcaps, _process
from support import NATIVE_ENTRIES, REPORT_KEYS, assert_valid_report

PYTHON = sys.executable
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(ROOT, "build")))
PACKAGE = os.path.dirname(os.path.abspath(hostcaps.__file__))
RECORDS = (hostcaps.CPUState, hostcaps.PowerState, hostcaps.RenderCap)
# The checkout's Python sources, the stub, py.typed and the report's JSON
# Schema, the module and the probe library.
PACKAGE_FILES = {name for name in os.listdir(os.path.join(ROOT, "python", "hostcaps"))
                 if name.endswith((".py", ".pyi", ".json")) or name == "py.typed"} | {"_hostcaps.abi3.so", "FeatProbe.so.1"}
# The wheel's scripts, which pip puts in the environment's bin/, by mode: the
# two programs, and the probe library the report loads from beside itself.
SCRIPTS = {"hostcaps-report": 0o755, "cpuid-replay": 0o755, "FeatProbe.so.1": 0o644}
MAN_PAGE = "share/man/man1/hostcaps.1"
DUMP = os.path.join(ROOT, "tests", "data", "cpuid", "intel-core-i5-12600k-alder-lake.txt")
# What the summary names, one capability each.
CAPABILITIES_NAMED = ["processor", "usable CPUs", "caches", "memory", "load", "clocks", "temperatures", "displays",
                      "GPUs", "power", "process usage"]


def _version_py():
    """The version as python/hostcaps/_version.py writes it (read as text)."""
    with open(os.path.join(ROOT, "python", "hostcaps", "_version.py"), encoding="utf-8") as f:
        return re.search(r'^__version__ = "([^"]+)"$', f.read(), re.M).group(1)


# ---- namespace ----

def test_the_namespace_shows_the_api_alone():
    assert dir(hostcaps) == sorted(hostcaps.__all__)
    # What the package uses it imports under private names: no typing names,
    # no standard modules among the public ones.
    # (The capabilities' names come from their modules at their first use.)
    assert all(getattr(hostcaps, name) is not None for name in hostcaps.__all__)
    public = {name for name in vars(hostcaps) if not name.startswith("_")}
    assert public == set(hostcaps.__all__) - {"__version__"}


# ---- types ----

def test_annotations_name_every_field_in_record_order_with_its_type():
    for cls in RECORDS:
        hints = {name: kind for name, kind in cls.__annotations__.items()}
        assert tuple(hints) == cls._fields, cls  # the module's table and the hints agree
        record = cls()
        for name, kind in hints.items():
            assert isinstance(getattr(record, name), kind), (cls, name)
    live = hostcaps.GetCPUState()
    assert all(isinstance(getattr(live, name), kind) for name, kind in hostcaps.CPUState.__annotations__.items())


def test_stub_declares_exactly_the_module_entries():
    with open(os.path.join(PACKAGE, "_hostcaps.pyi")) as f:
        tree = ast.parse(f.read())
    declared = {node.name: len(node.args.posonlyargs) for node in tree.body if isinstance(node, ast.FunctionDef)}
    entries = {name for name, value in vars(_hostcaps).items() if callable(value)}
    capabilities = set(NATIVE_ENTRIES)  # beside the classic 64
    assert len(declared) == 64 + len(capabilities) and set(declared) == entries and capabilities <= entries
    # Setters take a record and a value, getters and delete_ a record, new_
    # and the capabilities' queries nothing (processor() whether to ask for
    # AMX, report() the command's name, report_text() the facts and it,
    # report_metrics() the facts or None,
    # process_instance() the name and the tree, usage_read() the usage).
    for name, count in declared.items():
        expected = (2 if name.endswith("_set") else 0 if name.startswith(("new_", "Get")) and name != "new_CPUUsage"
                    else {"processor": 1, "report": 1, "report_text": 2, "report_metrics": 1, "load": 1, "process_instance": 2, "usage_read": 1}.get(name, 0 if name in capabilities else 1))
        assert count == expected, name


def test_the_records_fields_are_the_native_field_tables_by_name():
    tables = _hostcaps.fields()
    records = {name: getattr(hostcaps, name) for name in tables}
    assert {row[1] for row in hostcaps._CAPABILITIES.values()} <= set(records)
    # Every name of a capability's row is in the API.
    assert {name for function, row in hostcaps._CAPABILITIES.items() for name in (function,) + row[1:]} <= set(
        hostcaps.__all__)
    for name, keys in tables.items():
        assert dataclasses.is_dataclass(records[name]), name
        assert tuple(field.name for field in dataclasses.fields(records[name])) == keys, name


def test_the_package_ships_its_types():
    assert os.path.exists(os.path.join(PACKAGE, "py.typed"))
    assert hostcaps.__version__ == hostcaps._version.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", hostcaps.__version__)


# ---- documentation ----

@pytest.mark.parametrize("owner, name, fragments", [
    (hostcaps.CPUState, "clock", ["MHz", "truncated", "0 when"]),
    (hostcaps.CPUState, "name", ["brand string", "512 bytes"]),
    (hostcaps.CPUState, "bCapability", ["feature-probe library", "0"]),
    (hostcaps.CPUState, "bSSE2_Supported", ["SSE2", "1 when"]),
    (hostcaps.PowerState, "useAC", ["mains", "without a battery reads 1"]),
    (hostcaps.PowerState, "BatteryLifePercent", ["fraction from 0.0 to 1.0", "not a percent", "without a battery"]),
    (hostcaps.PowerState, "BatteryLifeTime", ["Seconds", "-1 when there is no estimate"]),
    (hostcaps.PowerState, "BatteryFullLifeTime", ["Seconds", "-1 when there is no estimate"]),
    (hostcaps.RenderCap, "vramSize", ["Bytes", "4294967295"]),
    (hostcaps.RenderCap, "totalMemory", ["Bytes", "Dedicated"]),
    (hostcaps.RenderCap, "freeMemory", ["Bytes", "not in use"]),
    (hostcaps.RenderCap, "screenWidth", ["pixels"]),
    (hostcaps.RenderCap, "colorDepth", ["Bits per pixel"]),
    (hostcaps.CPUUsage, "GetCPUUsage", ["1.0 is one processor fully busy", "first reading", "-1.0",
                                        "mean of the last (up to) 20 readings"]),
    (hostcaps, "GetCPUState", ["Never None"]),
    (hostcaps, "GetPowerState", ["None when it cannot be read"]),
    (hostcaps, "GetRenderCap", ["None when there is no display"]),
])
def test_documentation_says_units_and_meaning(owner, name, fragments):
    doc = " ".join(getattr(owner, name).__doc__.split())
    for fragment in fragments:
        assert fragment in doc, (name, fragment, doc)


def test_every_field_has_a_docstring_of_its_own():
    for cls in RECORDS:
        for name in cls._fields:
            doc = getattr(cls, name).__doc__
            assert doc and doc != "%s.%s" % (cls.__name__, name) and len(doc) > 20, (cls, name)
    assert "JSON" in hostcaps.CPUState.as_dict.__doc__


# ---- record semantics ----

class Index:
    def __index__(self):
        return 9


@pytest.mark.parametrize("value, outcome", [
    (0, 0), (7, 7), (True, 1), (Index(), 9), (2 ** 31, 2 ** 31), (0xFFFFFFFF, 0xFFFFFFFF),
    (1.9, TypeError), ("12", TypeError), (" 7 ", TypeError), (None, TypeError), (b"7", TypeError),
    (-1, OverflowError), (2 ** 32, OverflowError),
])
def test_memory_sizes_take_what_the_other_integer_fields_take(value, outcome):
    record = hostcaps.RenderCap()
    for field in ("vramSize", "totalMemory", "freeMemory"):
        setattr(record, field, 5)
        if isinstance(outcome, int):
            setattr(record, field, value)
            assert getattr(record, field) == outcome
            continue
        with pytest.raises(outcome):
            setattr(record, field, value)
        assert getattr(record, field) == 5, (field, value)  # nothing stored
        if outcome is TypeError:  # the mode fields refuse the same values
            with pytest.raises(TypeError):
                record.screenWidth = value


def _records():
    """An owned record of each type with values that are not all zero, and
    the process-wide ones there are."""
    cpu, power, display = hostcaps.CPUState(), hostcaps.PowerState(), hostcaps.RenderCap()
    cpu.name, cpu.clock, cpu.bSSE2_Supported = "Test \u00e9 CPU", 2445, 1
    power.useAC, power.BatteryLifePercent, power.BatteryLifeTime = 0, 0.25, 900
    display.vramSize, display.screenWidth, display.colorDepth = 3 * 2 ** 30, 1024, 32
    return [cpu, power, display] + [r for r in (hostcaps.GetCPUState(), hostcaps.GetPowerState()) if r is not None]


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_are_independent_owned_records(duplicate):
    for original in _records():
        values = original.as_dict()
        twin = duplicate(original)
        assert type(twin) is type(original) and twin.thisown == 1 and twin.this != original.this
        assert twin == original and twin.as_dict() == values
        field = "clock" if "clock" in values else "BatteryLifeTime" if "BatteryLifeTime" in values else "screenWidth"
        setattr(twin, field, 77)
        assert getattr(original, field) == values[field]
        if getattr(original, "thisown", 0):
            text = twin.this
            del original
            gc.collect()
            assert twin.as_dict() == dict(values, **{field: 77})
            assert twin.this == text


def test_records_compare_by_value():
    assert hostcaps.GetCPUState() == hostcaps.GetCPUState()
    assert hostcaps.CPUState() == hostcaps.CPUState()
    one, other = hostcaps.RenderCap(), hostcaps.RenderCap()
    other.freeMemory = 1
    assert one != other
    assert hostcaps.PowerState() != hostcaps.RenderCap()
    assert hostcaps.CPUState() != hostcaps.CPUState().as_dict()
    with pytest.raises(TypeError):
        hash(hostcaps.CPUState())  # mutable: no hash


def test_as_dict_is_the_json_form():
    for record in _records():
        shown = record.as_dict()
        assert list(shown) == list(record._fields)
        assert json.loads(json.dumps(shown)) == shown


def test_a_closed_usage_says_so():
    usage = hostcaps.CPUUsage("nobody" + uuid.uuid4().hex[:8])
    assert not usage.closed
    usage.close()
    assert usage.closed and "_p_" not in repr(usage)
    for use in (usage.GetCPUUsage, usage.__enter__):
        with pytest.raises(ValueError, match=r"\ACPUUsage is closed\Z"):
            use()
    usage.close()  # a second close does nothing
    with pytest.raises(TypeError):
        copy.copy(hostcaps.CPUUsage("x"))


def _unused_pid():
    with open("/proc/sys/kernel/pid_max") as f:
        return int(f.read())  # pids stay below pid_max


@pytest.mark.parametrize("pid, error", [
    (-1, ProcessLookupError), (0, ProcessLookupError), (-2 ** 40, ProcessLookupError),
    (_unused_pid(), ProcessLookupError), ("12", TypeError), (1.0, TypeError), (None, TypeError),
])
def test_for_pid_refuses_what_is_not_a_process(pid, error):
    with pytest.raises(error):
        hostcaps.CPUUsage.for_pid(pid)


# ---- the process lookup ----

CHILD = r"""
import sys, time
with open("/proc/self/comm", "wb") as f:
    f.write(sys.argv[1].encode("utf-8", "surrogateescape"))
print("ready", flush=True)
time.sleep(600)
"""


@pytest.fixture
def named(children):
    return lambda name: children(CHILD, name)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="a /proc tree")
def test_instance_names_resolve_as_the_table_of_cases_says(tmp_path, monkeypatch):
    # The table the native tests read too (tests/data/instance_names.json),
    # over a /proc tree of its processes.
    with open(os.path.join(ROOT, "tests", "data", "instance_names.json")) as f:
        table = json.load(f)
    for pid, name, *state in table["processes"]:
        folder = tmp_path / str(pid)
        folder.mkdir()
        raw = name.encode("utf-8", "surrogateescape")
        (folder / "comm").write_bytes(raw + b"\n")
        (folder / "stat").write_bytes(b"%d (%s) %s 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1000 0 0\n"
                                      % (pid, raw, (state or ["S"])[0].encode()))
    monkeypatch.setattr(_process, "_PROC", str(tmp_path))
    assert len(table["cases"]) >= 50
    for instance, pid in table["cases"]:
        assert _process.resolve(instance) == pid, instance


def test_instance_names_resolve_as_the_module_measures_them(named):
    name = "pl" + uuid.uuid4().hex[:8]
    first, second = sorted((named(name), named(name)), key=lambda c: c.pid)
    odd = name[:4] + b"\xff\xfe".decode("utf-8", "surrogateescape") + name[4:]
    odd_child = named(odd)
    full = ("pf" + uuid.uuid4().hex)[:15]
    full_child = named(full)
    assert _process.name_of(first.pid) == name and _process.name_of(odd_child.pid) == odd
    cases = [
        (name, first.pid), (name + "#0", first.pid), (name + "#1", second.pid), (name + "#2", None),
        ("%s_%d" % (name, second.pid), second.pid), ("%s_%d" % (name, full_child.pid), None),
        (odd, odd_child.pid), ("%s_%d" % (odd, odd_child.pid), odd_child.pid),
        (full, full_child.pid), (full + "longer", full_child.pid), (full + "#1", None),
        ("%s_%d" % (full, first.pid), None), (name[:-1], None), ("", None),
    ]
    # The package's lookup and the module's measurement agree on every name:
    # a reading where the name resolves, -1.0 where it does not.
    meters = [(instance, pid, hostcaps.CPUUsage(instance)) for instance, pid in cases]
    for instance, pid, meter in meters:
        assert _process.resolve(instance) == pid, instance
        meter.GetCPUUsage()
    time.sleep(0.2)
    for instance, pid, meter in meters:
        with meter:
            assert (meter.GetCPUUsage() >= 0.0) == (pid is not None), instance
    for child in (first, odd_child):
        usage = hostcaps.CPUUsage.for_pid(child.pid)
        usage.close()


def test_a_process_that_exited_has_no_name():
    child = subprocess.Popen([PYTHON, "-c", "pass"])
    while True:  # exited but not reaped: a zombie is no running process
        with open("/proc/%d/stat" % child.pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
        time.sleep(0.01)
    assert _process.name_of(child.pid) is None
    with pytest.raises(ProcessLookupError):
        hostcaps.CPUUsage.for_pid(child.pid)
    child.wait()
    assert _process.name_of(os.getpid()) == open("/proc/self/comm").read().rstrip("\n")


# ---- README ----

def test_the_readme_usage_example_runs():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    example = re.search(r"<!-- test: recipe-usage -->\n```python\n(.*?)```", text, re.S).group(1)
    assert "time.sleep" in example and "for_pid(os.getpid())" in example  # this process, readings apart
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
    result = subprocess.run([PYTHON, "-c", example], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(" processors\n"), result.stdout


# ---- the package's folder ----

def test_help_and_import_offer_only_the_python_modules():
    import importlib.util
    import pkgutil
    import pydoc
    listed = {module.name for module in pkgutil.iter_modules(hostcaps.__path__)}
    assert "FeatProbe" not in listed and "_hostcaps" in listed, listed
    for name in listed:  # every module help() lists imports
        __import__("hostcaps." + name)
    assert importlib.util.find_spec("hostcaps.FeatProbe") is None
    contents = pydoc.render_doc(hostcaps, renderer=pydoc.plaintext).split("PACKAGE CONTENTS")[1].split("CLASSES")[0]
    assert "FeatProbe" not in contents and "_process" in contents, contents


def test_stubtest_passes_on_the_whole_package():
    _needs("mypy.stubtest")
    result = subprocess.run([PYTHON, "-m", "mypy.stubtest", "--mypy-config-file", os.path.join(ROOT, "pyproject.toml"),
                             "hostcaps"], capture_output=True, text=True, timeout=300,
                            env=_clean_env(PYTHONPATH=os.path.dirname(PACKAGE)))
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_source_folder_says_the_native_module_is_not_built():
    missing = "the native module is not built: run ./scripts/run.sh or pip install ."
    command = subprocess.run([PYTHON, "-m", "hostcaps"], cwd=os.path.join(ROOT, "python"), capture_output=True,
                             text=True, env=_clean_env(), timeout=60)
    assert (command.returncode, command.stdout, command.stderr) == (1, "", "hostcaps: %s\n" % missing)
    imported = subprocess.run([PYTHON, "-c", "import hostcaps"], cwd=os.path.join(ROOT, "python"),
                              capture_output=True, text=True, env=_clean_env(), timeout=60)
    assert imported.returncode == 1 and imported.stderr.splitlines()[-1] == "ImportError: " + missing


# ---- built and installed ----

def _clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", PIP_NO_INDEX="1", **extra)
    return env


def _run(command, **kwargs):
    kwargs.setdefault("env", _clean_env())
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    assert result.returncode == 0, "%s\n%s\n%s" % (command, result.stdout[-3000:], result.stderr[-3000:])
    return result


def _needs(module):
    if subprocess.run([PYTHON, "-c", "import " + module], capture_output=True).returncode != 0:
        pytest.skip("%s is not installed for %s (scripts/test.sh installs it)" % (module, PYTHON))


class Venv:
    def __init__(self, path, system_site_packages=True):
        self.path = str(path)
        _run([PYTHON, "-m", "venv"] + (["--system-site-packages"] if system_site_packages else []) + [self.path])
        self.python = os.path.join(self.path, "bin", "python")
        self.command = os.path.join(self.path, "bin", "hostcaps")
        out = _run([self.python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).stdout
        self.site = out.strip()

    def pip(self, *args):
        return _run([self.python, "-m", "pip"] + list(args))


@pytest.fixture(scope="session")
def built(tmp_path_factory):
    """The wheel built from the checkout, and a venv with the checkout
    pip-installed, both outside the checkout."""
    _needs("build")
    _needs("venv")
    work = tmp_path_factory.mktemp("package")
    dist = work / "dist"
    _run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(dist), ROOT], cwd=str(work))
    wheels = sorted(dist.glob("*.whl"))
    assert len(wheels) == 1, wheels
    from_checkout = Venv(work / "venv-checkout")
    from_checkout.pip("install", "--no-build-isolation", ROOT)
    outside = work / "outside"
    outside.mkdir()
    return {"work": work, "wheel": str(wheels[0]), "venv": from_checkout, "outside": str(outside)}


def test_wheel_is_tagged_for_the_stable_abi_and_holds_the_package(built):
    wheel = built["wheel"]
    assert os.path.basename(wheel) == "hostcaps-%s-cp310-abi3-linux_x86_64.whl" % hostcaps.__version__
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = "hostcaps-%s.dist-info/" % hostcaps.__version__
        data = "hostcaps-%s.data/" % hostcaps.__version__
        assert {n[len("hostcaps/"):] for n in names if n.startswith("hostcaps/")} == PACKAGE_FILES
        # The programs with their executable bit (pip keeps a member's mode),
        # the probe library without; the man page as data.
        scripts = {n[len(data + "scripts/"):]: archive.getinfo(n).external_attr >> 16 & 0o777
                   for n in names if n.startswith(data + "scripts/")}
        assert scripts == SCRIPTS
        assert [n for n in names if n.startswith(data + "data/")] == [data + "data/" + MAN_PAGE]
        assert all(n.startswith(("hostcaps/", info, data)) for n in names), names
        meta = archive.read(info + "WHEEL").decode()
        assert "Tag: cp310-abi3-linux_x86_64" in meta.splitlines() and "Root-Is-Purelib: false" in meta
        assert "\nVersion: %s\n" % hostcaps.__version__ in archive.read(info + "METADATA").decode()
        assert "hostcaps = hostcaps.__main__:main" in archive.read(info + "entry_points.txt").decode()
        # No path of the checkout or of the build tree in any file.
        for name in names:
            content = archive.read(name)
            for path in (ROOT.encode(), BUILD.encode(), b"hostcaps-build-", b"/cmake-"):
                assert path not in content, (name, path)
        # The programs stripped: no symbol table, no debug information.
        for name in SCRIPTS:
            extracted = archive.extract(data + "scripts/" + name, str(built["work"] / "unpacked"))
            shown = subprocess.run(["readelf", "-SW", extracted], capture_output=True, text=True, check=True).stdout
            assert not re.search(r"\] \.(symtab|debug_\w+) ", shown), (name, shown)


def test_pip_install_of_the_checkout_works_outside_it(built):
    venv, outside = built["venv"], built["outside"]
    env = _clean_env()
    shown = _run([venv.command, "--json"], cwd=outside, env=env)
    assert set(json.loads(shown.stdout)) == REPORT_KEYS
    # The installed package's JSON Schema, and the document valid under it.
    schema = _run([venv.python, "-c", "import hostcaps; print(hostcaps.REPORT_SCHEMA)"], cwd=outside, env=env)
    assert schema.stdout == os.path.join(venv.site, "hostcaps", "report.schema.json") + "\n"
    assert_valid_report(json.loads(shown.stdout), schema.stdout.strip())
    probe = _run([venv.python, "-c", "import hostcaps; print(hostcaps.__version__, "
                  "hostcaps.GetCPUState().bCapability); print(hostcaps.__file__)"], cwd=outside, env=env)
    first, where = probe.stdout.splitlines()
    assert first == "%s 1" % hostcaps.__version__  # 1: the probe was found inside the installed package
    assert where == os.path.join(venv.site, "hostcaps", "__init__.py")
    assert _run([venv.command, "--version"], cwd=outside).stdout == "hostcaps %s\n" % hostcaps.__version__
    refused = subprocess.run([venv.command, "--watch", "x", "--interval", "inf"], cwd=outside, env=env,
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and refused.stderr.startswith("usage: hostcaps ")


def _metadata_head(wheel):
    """The METADATA's header lines (before the long description)."""
    with zipfile.ZipFile(wheel) as archive:
        meta = archive.read("hostcaps-%s.dist-info/METADATA" % hostcaps.__version__).decode()
    return meta, meta.split("\n\n", 1)[0].splitlines()


def test_the_metadata_names_the_license_the_author_and_no_address(built):
    shown = _run([built["venv"].python, "-m", "pip", "show", "hostcaps"]).stdout
    fields = dict(line.split(":", 1) for line in shown.splitlines() if ":" in line)
    assert fields["License"].strip() == "MIT" and fields["Author"].strip() == "The hostcaps developers", shown
    assert fields.get("Home-page", "").strip() == "", shown  # no address until the project has one
    meta, head = _metadata_head(built["wheel"])
    assert not [line for line in head if line.startswith(("Home-page:", "Project-URL:", "Download-URL:"))], head
    assert not re.search(r"(?i)\bexample\.(com|org|net)\b|\w\.example\b|https?://[^\s)]*example", meta)
    assert "Requires-Python: >=3.10" in head
    with zipfile.ZipFile(built["wheel"]) as archive:
        assert archive.read("hostcaps-%s.dist-info/LICENSE" % hostcaps.__version__).decode().startswith("MIT License")


def test_the_summary_names_every_capability(built):
    _, head = _metadata_head(built["wheel"])
    (summary,) = [line[len("Summary: "):] for line in head if line.startswith("Summary: ")]
    missing = [name for name in CAPABILITIES_NAMED if name.lower() not in summary.lower()]
    assert not missing, (missing, summary)


def _trove_classifiers():
    """The trove classifiers of the trove-classifiers package (Debian's
    python3-trove-classifiers), or None when it is not installed."""
    found = subprocess.run([PYTHON, "-c", "import trove_classifiers; print('\\n'.join(trove_classifiers.classifiers))"],
                           capture_output=True, text=True)
    return set(found.stdout.splitlines()) if found.returncode == 0 else None


def test_the_classifiers_are_trove_classifiers_for_the_platforms_and_pythons(built):
    _, head = _metadata_head(built["wheel"])
    classifiers = [line[len("Classifier: "):] for line in head if line.startswith("Classifier: ")]
    assert len(classifiers) == len(set(classifiers)), classifiers
    for classifier in classifiers:
        assert re.fullmatch(r"[A-Z][A-Za-z ]*( :: [^:]+)+", classifier), classifier
    known = _trove_classifiers()
    if known is not None:
        # A list older than the newest Python lacks its version: accepted
        # where the list knows the one before it.
        def valid(classifier):
            newer = re.fullmatch(r"(Programming Language :: Python :: 3)\.(\d+)", classifier)
            return classifier in known or bool(newer and "%s.%d" % (newer.group(1), int(newer.group(2)) - 1) in known)
        assert [c for c in classifiers if not valid(c)] == []
    wanted = ["Programming Language :: Python :: 3.%d" % minor for minor in (10, 11, 12, 13)] + [
        "Operating System :: POSIX :: Linux", "Operating System :: Microsoft :: Windows",
        "License :: OSI Approved :: MIT License"]
    assert [c for c in wanted if c not in classifiers] == []
    assert len([c for c in classifiers if c.startswith("Development Status :: ")]) == 1, classifiers


def test_a_build_without_the_wheel_package_says_so_in_one_line(tmp_path):
    # A venv of its own, with pip and setuptools but not wheel, as a Python
    # that is not Debian's has them.
    venv = Venv(tmp_path / "venv-no-wheel", system_site_packages=False)
    if subprocess.run([venv.python, "-c", "import setuptools"], capture_output=True).returncode != 0:
        venv.pip("install", *glob.glob("/usr/share/python-wheels/setuptools-*.whl"))
    assert subprocess.run([venv.python, "-c", "import wheel"], capture_output=True).returncode != 0
    result = subprocess.run([venv.python, "-m", "pip", "install", "--no-build-isolation", ROOT], capture_output=True,
                            text=True, env=_clean_env(), timeout=300)
    assert result.returncode != 0
    # What this interpreter lacks and how to go on, not an apt-get line for
    # a package the system may well have.
    said = result.stdout + result.stderr
    assert ("hostcaps: %s cannot import the wheel package: it is a venv made without the system's packages. "
            "Build the wheel with the system's interpreter and install the file" % venv.python) in said, said
    assert "--system-site-packages" in said and "apt-get" not in said, said
    assert "invalid command" not in said


def _setup_function(name):
    """A function of setup.py alone (running setup.py would build)."""
    with open(os.path.join(ROOT, "setup.py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found = [node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == name]
    names = {}
    exec(compile(ast.Module(body=found + [node for node in tree.body if isinstance(node, ast.Assign)
                                          and getattr(node.targets[0], "id", "") == "_IMPLEMENTATIONS"],
                            type_ignores=[]), "setup.py", "exec"), names)
    return names[name]


@pytest.mark.parametrize("implementation, version, isolated, lacking, expected", [
    ("pypy", (3, 10, 14), False, [], "hostcaps needs CPython 3.10 or later; /x/python is PyPy 3.10.14"),
    ("pypy", (3, 9, 18), True, ["wheel"], "hostcaps needs CPython 3.10 or later; /x/python is PyPy 3.9.18"),
    ("cpython", (3, 9, 2), False, [], "hostcaps needs CPython 3.10 or later; /x/python is CPython 3.9.2"),
    ("graalpy", (3, 11, 7), False, [], "hostcaps needs CPython 3.10 or later; /x/python is GraalPy 3.11.7"),
    ("newpy", (3, 12, 0), False, [], "hostcaps needs CPython 3.10 or later; /x/python is newpy 3.12.0"),
    ("cpython", (3, 10, 0), False, [], None),
    ("cpython", (3, 13, 1), True, [], None),
    ("cpython", (3, 12, 3), True, ["setuptools", "wheel"],
     "hostcaps: /x/python cannot import the setuptools package and the wheel package: it is a venv made "
     "without the system's packages. Build the wheel with the system's interpreter and install the file "
     "(python3 -m build --wheel --no-isolation, then pip install dist/hostcaps-*.whl), or make the venv "
     "with --system-site-packages"),
    ("cpython", (3, 11, 2), False, ["wheel"],
     "hostcaps: the wheel package is missing for /x/python: apt-get install python3-wheel, or pip install wheel"),
])
def test_setup_says_what_the_interpreter_lacks(implementation, version, isolated, lacking, expected):
    problem = _setup_function("_interpreter_problem")
    assert problem(implementation, version, "/x/python", isolated, lacking) == expected


def test_setup_under_pypy_says_it_needs_cpython(tmp_path):
    pypy = shutil.which("pypy3")
    if pypy is None:
        pytest.skip("pypy3 is not installed (test_setup_says_what_the_interpreter_lacks covers the check)")
    result = subprocess.run([pypy, os.path.join(ROOT, "setup.py"), "bdist_wheel"], capture_output=True, text=True,
                            cwd=str(tmp_path), env=_clean_env(), timeout=120)
    assert result.returncode != 0
    assert "hostcaps needs CPython 3.10 or later" in result.stderr and "PyPy" in result.stderr, result.stderr


@pytest.mark.parametrize("args, wanted", [
    ([], True), (["-DHOSTCAPS_MAN_PAGE=OFF"], False), (["-DHOSTCAPS_MAN_PAGE:BOOL=no"], False),
    (["-DHOSTCAPS_MAN_PAGE=OFF", "-DHOSTCAPS_MAN_PAGE=ON"], True), (["-DHOSTCAPS_MAN_PAGE=0"], False),
    (["-DHOSTCAPS_MAN_PAGE_X=OFF", "-DOTHER=OFF"], True),
])
def test_setup_reads_whether_the_man_page_is_wanted(args, wanted):
    assert _setup_function("_man_page_wanted")(args) is wanted


FIX = ("apt-get install python3-sphinx python3-myst-parser (or pip install sphinx myst-parser), or build without "
       "the man page: HOSTCAPS_CMAKE_ARGS=-DHOSTCAPS_MAN_PAGE=OFF")


@pytest.mark.parametrize("shebang, said", [
    (None, "hostcaps: the man page is made by Sphinx with MyST, and there is no sphinx-build on the PATH: " + FIX),
    # An interpreter without its site packages cannot import myst_parser.
    ("#!/usr/bin/python3 -S", "hostcaps: the man page is made by Sphinx with MyST, and SPHINX cannot import "
                              "myst_parser: " + FIX),
])
def test_a_build_without_sphinx_and_myst_says_so_in_one_line(tmp_path, shebang, said):
    # Before anything is built: the check comes ahead of CMake.
    path = tmp_path / "bin"
    path.mkdir()
    sphinx = path / "sphinx-build"
    if shebang:
        sphinx.write_text(shebang + "\nraise SystemExit(3)\n")
        sphinx.chmod(0o755)
    result = subprocess.run([PYTHON, os.path.join(ROOT, "setup.py"), "-q", "bdist_wheel", "--dist-dir",
                             str(tmp_path / "dist")], capture_output=True, text=True, cwd=ROOT, timeout=300,
                            env=_clean_env(PATH=str(path)))
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == said.replace("SPHINX", str(sphinx)), result.stderr
    assert "Traceback" not in result.stderr and "cmake" not in result.stdout, result.stdout + result.stderr
    assert not (tmp_path / "dist").exists()


def test_mypy_strict_passes_on_an_example_and_catches_misuse(built):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed (scripts/test.sh installs it)")
    venv, work = built["venv"], built["work"]
    good = textwrap.dedent("""
        import time
        from typing import Optional

        import hostcaps
        from hostcaps import _hostcaps


        def describe() -> str:
            cpu: hostcaps.CPUState = hostcaps.GetCPUState()
            clock: int = cpu.clock
            power: Optional[hostcaps.PowerState] = hostcaps.GetPowerState()
            charge: float = power.BatteryLifePercent if power is not None else 1.0
            display = hostcaps.GetRenderCap()
            width = display.screenWidth if display is not None else 0
            with hostcaps.CPUUsage("python3") as usage:
                usage.GetCPUUsage()
                time.sleep(0.01)
                share: float = usage.GetCPUUsage()
            raw: Optional[int] = _hostcaps.CPUState_clock_get(cpu)
            return "%s %d %s %.2f %d %.2f %s %s" % (cpu.name, clock, hostcaps.__version__, charge, width,
                                                   share, cpu.as_dict(), raw)
        """)
    bad = textwrap.dedent("""
        import hostcaps

        name: int = hostcaps.GetCPUState().name
        left = hostcaps.GetPowerState().BatteryLifeTime
        hostcaps.CPUUsage(5)
        """)
    folder = work / "typed"
    folder.mkdir()
    (folder / "good.py").write_text(good)
    (folder / "bad.py").write_text(bad)
    command = [mypy, "--strict", "--python-executable", venv.python, "--cache-dir", str(work / "mypy-cache")]
    passed = subprocess.run(command + ["good.py"], cwd=str(folder), capture_output=True, text=True,
                            env=_clean_env(), timeout=300)
    assert passed.returncode == 0, passed.stdout + passed.stderr
    failed = subprocess.run(command + ["bad.py"], cwd=str(folder), capture_output=True, text=True,
                            env=_clean_env(), timeout=300)
    assert failed.returncode == 1
    lines = {int(m.group(1)) for m in re.finditer(r"^bad\.py:(\d+): error", failed.stdout, re.M)}
    assert lines == {4, 5, 6}, failed.stdout


def test_the_wheel_installs_runs_and_uninstalls_whole(built, tmp_path):
    venv = Venv(tmp_path / "venv-wheel")
    before = set(os.listdir(venv.site)), set(os.listdir(os.path.dirname(venv.command)))
    venv.pip("install", built["wheel"])
    probe = _run([venv.python, "-c", "import hostcaps; print(hostcaps.GetCPUState().bCapability)"],
                 cwd=built["outside"])
    assert probe.stdout == "1\n"
    assert _run([venv.command, "--version"], cwd=built["outside"]).stdout == "hostcaps %s\n" % hostcaps.__version__
    assert set(os.listdir(os.path.join(venv.site, "hostcaps"))) - {"__pycache__"} == PACKAGE_FILES
    _installed_programs_work(venv, built["outside"])
    venv.pip("uninstall", "--yes", "hostcaps")
    after = set(os.listdir(venv.site)), set(os.listdir(os.path.dirname(venv.command)))
    assert after == before
    assert not os.path.exists(os.path.join(venv.path, MAN_PAGE))


def _installed_programs_work(venv, outside):
    """The wheel's programs, found on the PATH of the venv, run; and the man
    page is where man looks below the venv."""
    bin_dir = os.path.dirname(venv.command)
    assert {name: os.stat(os.path.join(bin_dir, name)).st_mode & 0o777 for name in SCRIPTS} == SCRIPTS
    env = _clean_env(PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    assert shutil.which("hostcaps-report", path=env["PATH"]) == os.path.join(bin_dir, "hostcaps-report")
    report = json.loads(_run(["hostcaps-report", "--json"], cwd=outside, env=env).stdout)
    cpu = report.get("classic", {}).get("CPUState") or report["processor"]  # the classic record
    assert cpu["bCapability"] == 1  # the probe library beside the program answered
    assert _run(["hostcaps-report", "--text"], cwd=outside, env=env).stdout.startswith("Processor")
    replayed = _run(["cpuid-replay", DUMP], cwd=outside, env=env).stdout
    assert "i5-12600K" in replayed, replayed
    man_page = os.path.join(venv.path, MAN_PAGE)
    with open(man_page, encoding="utf-8") as f:
        header = [line for line in f if line.startswith(".TH ")]
    assert len(header) == 1 and header[0].startswith('.TH "HOSTCAPS" "1" '), header
    man = shutil.which("man")
    if man is None:  # the header is checked, not the rendering (scripts/test.sh installs man-db)
        return header[0]
    shown = _run([man, "-M", os.path.join(venv.path, "share", "man"), "-P", "cat", "1", "hostcaps"], cwd=outside,
                 env=_clean_env(MANWIDTH="80", LC_ALL="C", MAN_DISABLE_SECCOMP="1")).stdout
    lines = shown.splitlines()
    assert lines[0].split() == ["HOSTCAPS(1)", "hostcaps", "HOSTCAPS(1)"], lines[:3]
    assert lines[lines.index("NAME") + 1].strip().startswith("hostcaps - "), lines[:6]
    return header[0]


def test_the_installed_programs_are_on_the_path_and_the_man_page_reads(built):
    # The venv that pip built from the checkout (the wheel's own install is
    # checked by test_the_wheel_installs_runs_and_uninstalls_whole).
    _installed_programs_work(built["venv"], built["outside"])


def test_every_tool_says_the_version_of_version_py(built):
    version = _version_py()
    assert hostcaps.__version__ == version
    venv, outside = built["venv"], built["outside"]
    bin_dir = os.path.dirname(venv.command)
    for program in ("hostcaps", "hostcaps-report", "cpuid-replay"):
        assert _run([os.path.join(bin_dir, program), "--version"], cwd=outside).stdout == "%s %s\n" % (program, version)
    assert _run([venv.python, "-c", "import hostcaps; print(hostcaps.__version__)"], cwd=outside).stdout == version + "\n"
    meta, head = _metadata_head(built["wheel"])
    assert "Version: " + version in head
    assert os.path.basename(built["wheel"]).startswith("hostcaps-%s-" % version)
    with open(os.path.join(venv.path, MAN_PAGE), encoding="utf-8") as f:
        header = [line for line in f if line.startswith(".TH ")]
    assert shlex.split(header[0])[4] == version, header  # .TH NAME SECTION DATE VERSION ...
    for program in ("hostcaps", "hostcaps-report"):
        document = json.loads(_run([os.path.join(bin_dir, program), "--json"], cwd=outside).stdout)
        assert (document["schema"], document["version"]) == (2, version), program


def test_the_changelog_leads_with_this_version_and_its_date():
    # A release is the version in _version.py and its section in the
    # CHANGELOG, dated; nothing unreleased is left above it.
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        headings = [line.rstrip("\n") for line in f if line.startswith("## ")]
    assert re.fullmatch(r"## %s - \d{4}-\d{2}-\d{2}" % re.escape(_version_py()), headings[0]), headings[:2]


def test_an_isolated_build_gives_the_same_package(built, tmp_path):
    # A plain `pip install <checkout>` (build isolation: pip fetches the
    # build requirements), with Debian's wheels of setuptools and wheel
    # standing in for a package index.
    wheels = "/usr/share/python-wheels"
    if not (glob.glob(wheels + "/setuptools-*.whl") and glob.glob(wheels + "/wheel-*.whl")):
        pytest.skip("no wheels of setuptools and wheel in %s (python3-wheel-whl)" % wheels)
    venv = Venv(tmp_path / "venv-isolated", system_site_packages=False)
    venv.pip("install", "--find-links", wheels, ROOT)
    installed = os.path.join(venv.site, "hostcaps")
    assert set(os.listdir(installed)) - {"__pycache__"} == PACKAGE_FILES
    with open(os.path.join(venv.site, "hostcaps-%s.dist-info" % hostcaps.__version__, "WHEEL")) as f:
        assert "Tag: cp310-abi3-linux_x86_64" in f.read().splitlines()
    probe = _run([venv.python, "-c", "import hostcaps; print(hostcaps.GetCPUState().bCapability)"],
                 cwd=built["outside"])
    assert probe.stdout == "1\n"


def test_cmake_install_puts_the_package_below_the_prefix(tmp_path):
    cache = os.path.join(BUILD, "CMakeCache.txt")
    with open(cache) as f:
        folder = re.search(r"^HOSTCAPS_INSTALL_PYTHONDIR:\w+=(.*)$", f.read(), re.M).group(1)
    prefix = tmp_path / "prefix"
    _run(["cmake", "--install", BUILD, "--prefix", str(prefix), "--component", "python"])
    package = os.path.join(str(prefix), folder, "hostcaps")
    assert set(os.listdir(package)) == PACKAGE_FILES
    probe = _run([PYTHON, "-c", "import hostcaps; print(hostcaps.GetCPUState().bCapability, hostcaps.__file__)"],
                 cwd=str(tmp_path), env=_clean_env(PYTHONPATH=os.path.dirname(package)))
    assert probe.stdout == "1 %s\n" % os.path.join(package, "__init__.py")


def test_the_source_distribution_holds_what_the_build_reads(tmp_path):
    _needs("build")
    _run([PYTHON, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(tmp_path), ROOT], cwd=str(tmp_path))
    (archive,) = tmp_path.glob("hostcaps-*.tar.gz")
    with tarfile.open(str(archive)) as sdist:
        sdist.extractall(str(tmp_path / "unpacked"))
    source = tmp_path / "unpacked" / ("hostcaps-" + hostcaps.__version__)
    assert not list(source.rglob("*.so")) and not list(source.rglob("__pycache__"))
    assert (source / "LICENSE").is_file() and (source / "CHANGELOG.md").is_file()
    # What the man page is made of.
    assert (source / "docs" / "conf.py").is_file() and (source / "docs" / "man" / "hostcaps.md").is_file()
    # It configures as the wheel's build does (the compile is the wheel test's).
    _run(["cmake", "-S", str(source), "-B", str(tmp_path / "tree"), "-DBUILD_TESTING=OFF",
          "-DPython3_EXECUTABLE=" + PYTHON])
