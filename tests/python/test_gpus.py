"""The display adapters: gpus() on this machine and over DRM trees of the
tests' own, bound over /sys/class/drm in a private mount namespace, and the
adapter memory of GetRenderCap over trees made to trap the reader."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import hostcaps
from test_display import XServer, needs_xvfb

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
GiB = 2 ** 30


def _can_bind_mount():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


needs_namespace = pytest.mark.skipif(not _can_bind_mount(), reason="needs root and a private mount namespace")


def write_tree(root, cards):
    """cards: {entry: {attribute: text, or "fifo" for a FIFO with no writer}}."""
    for entry, attributes in cards.items():
        device = os.path.join(root, entry, "device")
        os.makedirs(device)
        for name, value in attributes.items():
            path = os.path.join(device, name)
            if value == "fifo":
                os.mkfifo(path)
            else:
                with open(path, "w") as f:
                    f.write(value)


def run_over_tree(root, script, env=None):
    """Runs script with root bound over /sys/class/drm (on a tmpfs over
    /sys/class, so the machine's own classes are hidden); its JSON output."""
    shell = ('mount -t tmpfs none /sys/class && mkdir /sys/class/drm && mount --bind "$1" /sys/class/drm '
             '&& exec "$2" -c "$3"')
    full_env = dict(os.environ if env is None else env, PYTHONPATH=PACKAGE_ROOT)
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", str(root),
                             sys.executable, script], capture_output=True, text=True, env=full_env, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@needs_xvfb
@needs_namespace
def test_render_cap_memory_over_a_tree_of_fifos(tmp_path):
    # FIFOs with no writer held the query in open() for ever; now they are
    # no figure: card0's total and the boot flags are left out, card1's
    # total is the report.
    write_tree(str(tmp_path), {
        "card0": {"vendor": "0x1002\n", "mem_info_vram_total": "fifo", "boot_vga": "fifo",
                  "mem_info_vram_used": "fifo"},
        "card1": {"vendor": "0x1002\n", "mem_info_vram_total": "%d\n" % GiB, "mem_info_vram_used": "fifo",
                  "boot_vga": "fifo"},
        "card1-DP-1": {"mem_info_vram_total": "fifo"},
    })
    server = XServer(["1024x768x24"])
    try:
        script = textwrap.dedent("""
            import json, hostcaps
            cap = hostcaps.GetRenderCap()
            print(json.dumps([cap.screenWidth, cap.vramSize, cap.totalMemory, cap.freeMemory]))
        """)
        got = run_over_tree(tmp_path, script, env=dict(os.environ, DISPLAY=server.name))
    finally:
        server.stop()
    assert got == [1024, GiB, GiB, 0]
