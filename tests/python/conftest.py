import os
import sys

_BUILD = os.environ.get("HOSTCAPS_BUILD_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", "build"))
_PACKAGE_ROOT = os.path.abspath(os.path.join(_BUILD, "python"))
if _PACKAGE_ROOT not in sys.path:
    sys.path.insert(0, _PACKAGE_ROOT)


import subprocess

import pytest

import xorg_dummy


@pytest.fixture
def children():
    """start(script, *args): runs `python -c script args...`, waits for the
    child's "ready" line and returns it; every child is killed afterwards."""
    started = []

    def start(script, *args):
        child = subprocess.Popen([sys.executable, "-c", script] + list(args), stdout=subprocess.PIPE, text=True)
        started.append(child)
        assert child.stdout.readline().strip() == "ready"
        return child

    yield start
    for child in started:
        child.kill()
        child.wait()


@pytest.fixture(scope="module")
def four_monitors():
    """xorg_dummy.four_monitors on a server of the module's own."""
    if not xorg_dummy.installed():
        pytest.skip("Xorg with the dummy driver and xrandr are not installed")
    server = xorg_dummy.DummyXorg()
    try:
        xorg_dummy.four_monitors(server)
        yield server
    finally:
        server.stop()
