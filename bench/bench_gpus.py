"""Cost of one gpus() call with three cards (AMD, NVIDIA, Intel) in a fake
DRM tree, the names looked up in the installed PCI ID database: the first
call of a process (which indexes the database) and later calls; the native
entry alone beside it. The tree is bound over /sys/class in a private mount
namespace (needs root and unshare)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchutil import BUILD, ms, per_call, us

CALLS = 200
BATCH = 50
PCI_IDS = "/usr/share/misc/pci.ids"
GiB = 2 ** 30

CARDS = [
    ("card0", "0000:00:02.0", "i915", {"vendor": "0x8086", "device": "0x3e92", "class": "0x030000"}),
    ("card1", "0000:03:00.0", "amdgpu", {"vendor": "0x1002", "device": "0x73bf", "class": "0x030000",
                                         "boot_vga": "1", "mem_info_vram_total": str(16 * GiB),
                                         "mem_info_vram_used": str(GiB), "mem_info_gtt_total": str(32 * GiB)}),
    ("card2", "0000:0a:00.0", "nvidia", {"vendor": "0x10de", "device": "0x2204", "class": "0x030000",
                                         "boot_vga": "0"}),
]


def write_tree(root):
    os.makedirs(os.path.join(root, "drm"))
    for entry, address, driver, files in CARDS:
        device = os.path.join(root, "devices", address)
        os.makedirs(device)
        os.makedirs(os.path.join(root, "drivers", driver))
        os.symlink(os.path.join("..", "..", "drivers", driver), os.path.join(device, "driver"))
        for name, text in files.items():
            with open(os.path.join(device, name), "w") as f:
                f.write(text + "\n")
        os.makedirs(os.path.join(root, "drm", entry))
        os.symlink(os.path.join("..", "..", "devices", address), os.path.join(root, "drm", entry, "device"))
        os.makedirs(os.path.join(root, "drm", entry + "-DP-1"))


def inside():
    import hostcaps
    from hostcaps import _hostcaps
    first_start = time.perf_counter()
    found = hostcaps.gpus()
    first = time.perf_counter() - first_start
    assert len(found) == 3, found
    for gpu in found:
        print("  %s" % (gpu,))
    median, low, high = per_call(hostcaps.gpus, CALLS, BATCH)
    native, _, _ = per_call(_hostcaps.gpus, CALLS, BATCH)
    print("first gpus() of a process (indexes the database): %s" % ms(first))
    print("gpus(), three cards, names included: %s per call (median; %s .. %s), goal 200 us"
          % (us(median), us(low), us(high)))
    print("the native entry alone (tuples, no dataclasses): %s per call" % us(native))


def main():
    if "--inside" in sys.argv:
        inside()
        return 0
    if not os.path.exists(PCI_IDS):
        print("skipped: %s is not installed (package pci.ids)" % PCI_IDS)
        return 0
    if os.geteuid() != 0 or not shutil.which("unshare") or \
            subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        print("skipped: a private mount namespace needs root and unshare")
        return 0
    with tempfile.TemporaryDirectory(prefix="hostcaps-bench-gpus-") as root:
        write_tree(root)
        shell = 'mount --bind "$1" /sys/class && exec "$2" "$3" --inside'
        env = dict(os.environ, HOSTCAPS_BUILD_DIR=os.path.abspath(BUILD))
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", root,
                               sys.executable, os.path.abspath(__file__)], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
