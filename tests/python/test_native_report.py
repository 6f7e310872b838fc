"""hostcaps-report, the report without Python: its arguments and output.
(The package's report is written by the same native code.)"""

import json
import os
import platform
import re
import subprocess

import pytest

BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR",
                                       os.path.join(os.path.dirname(__file__), "..", "..", "build")))
REPORT = os.path.join(BUILD, "bin", "hostcaps-report")


@pytest.fixture(scope="module")
def reports():
    """The program's JSON and text reports."""
    if not os.path.exists(REPORT):
        pytest.skip("hostcaps-report not built")
    return [subprocess.run([REPORT] + args, check=True, capture_output=True, text=True, timeout=60).stdout
            for args in (["--json"], ["--text"])]


def test_the_program_finds_the_probe_library_beside_it(reports):
    as_json, text = reports
    assert json.loads(as_json)["classic"]["CPUState"]["bCapability"] == 1
    assert as_json.endswith("}\n")
    assert "classic flags: not available" not in text and text.startswith("Processor\n  name:")


def _version():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "python", "hostcaps", "_version.py")) as f:
        return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)


@pytest.mark.parametrize("tool, args, status, out, err", [
    ("hostcaps-report", ["--help"], 0, "usage: hostcaps-report", ""),
    ("hostcaps-report", ["-h"], 0, "usage: hostcaps-report", ""),
    ("hostcaps-report", ["--version"], 0, "hostcaps-report VERSION\n", ""),
    ("hostcaps-report", ["--json", "--version"], 0, "hostcaps-report VERSION\n", ""),
    ("hostcaps-report", ["--text"], 0, "Processor\n", ""),
    ("hostcaps-report", ["--prometheus"], 0, "# HELP hostcaps_processor_info ", ""),
    ("hostcaps-report", ["--openmetrics"], 0, "# HELP hostcaps_processor_info ", ""),
    ("hostcaps-report", ["--prometheus", "--json"], 0, '{"schema": 2, "version": "VERSION", ', ""),  # the last
    ("hostcaps-report", ["--json", "--text"], 0, "Processor\n", ""),
    ("hostcaps-report", ["--bogus"], 2, "", "usage: hostcaps-report"),
    ("hostcaps-report", ["/?"], 2, "", "usage: hostcaps-report"),  # a Windows spelling, on Windows only
    ("cpuid-replay", ["--help"], 0, "usage: cpuid-replay", ""),
    ("cpuid-replay", ["--version"], 0, "cpuid-replay VERSION\n", ""),
    ("cpuid-replay", [], 2, "", "usage: cpuid-replay"),
    ("cpuid-replay", ["a", "b"], 2, "", "usage: cpuid-replay"),
    ("cpuid-replay", ["--bogus"], 2, "", "usage: cpuid-replay"),
])
def test_arguments(tool, args, status, out, err):
    program = os.path.join(BUILD, "bin", tool)
    if not os.path.exists(program):
        pytest.skip(tool + " not built")
    result = subprocess.run([program] + args, capture_output=True, text=True, timeout=60)
    assert result.returncode == status, result
    for expected, shown in ((out, result.stdout), (err, result.stderr)):
        expected = expected.replace("VERSION", _version())
        assert shown.startswith(expected) if expected else shown == "", result


DUMP = os.path.join(os.path.dirname(__file__), "..", "data", "cpuid", "intel-core-i5-12600k-alder-lake.txt")


@pytest.mark.parametrize("tool, args", [("hostcaps-report", ["--json"]), ("hostcaps-report", ["--help"]),
                                        ("hostcaps-report", ["--prometheus"]),
                                        ("hostcaps-report", ["--version"]), ("cpuid-replay", [DUMP]),
                                        ("cpuid-replay", ["--record"]), ("cpuid-replay", ["--help"]),
                                        ("cpuid-replay", ["--version"])])
@pytest.mark.parametrize("redirect, reason", [(">&-", "Bad file descriptor"), (">/dev/full", "No space left on device")])
def test_lost_output_is_a_write_error(tool, args, redirect, reason):
    program = os.path.join(BUILD, "bin", tool)
    if not os.path.exists(program):
        pytest.skip(tool + " not built")
    if args == ["--record"] and platform.machine() not in ("x86_64", "AMD64", "i386", "i686"):
        pytest.skip("--record executes CPUID, which %s does not have" % platform.machine())
    result = subprocess.run(["sh", "-c", 'exec "$@" ' + redirect, "sh", program] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    assert (result.returncode, result.stderr) == (1, "%s: write error: %s\n" % (tool, reason))
