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


def test_arguments():
    if not os.path.exists(REPORT):
        pytest.skip("hostcaps-report not built")
    usage = subprocess.run([REPORT, "--bogus"], capture_output=True, text=True, timeout=60)
    assert usage.returncode == 2 and "usage: hostcaps-report" in usage.stderr and usage.stdout == ""
    assert subprocess.run([REPORT, "--help"], capture_output=True, text=True, timeout=60).returncode == 0
