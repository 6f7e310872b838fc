"""hostcaps-report, the report without Python, against the package's
`python3 -m hostcaps --json` on this machine."""

import json
import os
import re
import subprocess
import sys

import pytest

BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR",
                                       os.path.join(os.path.dirname(__file__), "..", "..", "build")))
REPORT = os.path.join(BUILD, "bin", "hostcaps-report")


def _python_report():
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    out = subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=env, check=True,
                         capture_output=True, text=True, timeout=60)
    return out.stdout


@pytest.fixture(scope="module")
def reports():
    if not os.path.exists(REPORT):
        pytest.skip("hostcaps-report not built")
    native = subprocess.run([REPORT, "--json"], check=True, capture_output=True, text=True, timeout=60).stdout
    return native, _python_report()


def test_same_keys_in_the_same_order(reports):
    native, python = (json.loads(text) for text in reports)

    def shape(value):
        if isinstance(value, dict):
            return [(key, shape(item)) for key, item in value.items()]
        return type(value).__name__

    assert shape(native) == shape(python)


def test_same_values_except_the_measured_clock(reports):
    native, python = (json.loads(text) for text in reports)
    # Under a user-mode emulator the clock is the translator's speed, which
    # moves with the host's load; a processor's keeps within 2 MHz.
    tolerance = 0.2 * python["processor"]["clock"] if os.environ.get("HOSTCAPS_EMULATOR") else 2
    assert abs(native["processor"].pop("clock") - python["processor"].pop("clock")) <= tolerance
    assert native == python
    assert native["processor"]["bCapability"] == 1  # the probe library found beside the program


def test_same_text_for_the_same_records(reports):
    # json.dumps's number forms and escapes: the lines differ only in the clock.
    native, python = (re.sub(r'"clock": [0-9]+', '"clock": 0', text) for text in reports)
    assert native == python
    assert native.endswith("}\n")


def _version():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "python", "hostcaps", "_version.py")) as f:
        return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)


@pytest.mark.parametrize("tool, args, status, out, err", [
    ("hostcaps-report", ["--help"], 0, "usage: hostcaps-report", ""),
    ("hostcaps-report", ["-h"], 0, "usage: hostcaps-report", ""),
    ("hostcaps-report", ["--version"], 0, "hostcaps-report VERSION\n", ""),
    ("hostcaps-report", ["--json", "--version"], 0, "hostcaps-report VERSION\n", ""),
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


@pytest.mark.parametrize("args", [["--json"], ["--help"], ["--version"]])
@pytest.mark.parametrize("redirect, reason", [(">&-", "Bad file descriptor"), (">/dev/full", "No space left on device")])
def test_lost_output_is_a_write_error(args, redirect, reason):
    if not os.path.exists(REPORT):
        pytest.skip("hostcaps-report not built")
    result = subprocess.run(["sh", "-c", 'exec "$@" ' + redirect, "sh", REPORT] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    assert (result.returncode, result.stderr) == (1, "hostcaps-report: write error: %s\n" % reason)
