"""The display adapters: gpus() on this machine and over DRM trees of the
tests' own, bound over /sys/class/drm in a private mount namespace, and the
adapter memory of GetRenderCap over trees made to trap the reader."""

import dataclasses
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import hostcaps
from support import XServer, needs_namespace, needs_xvfb

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
GiB = 2 ** 30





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


# Binds a folder over /sys/class (its drm/ is the DRM class folder, the
# machine's own classes are hidden), then runs the rest.
BIND_CLASSES = 'mount --bind "$1" /sys/class && shift && '


def run_over_tree(root, script, env=None, extra=""):
    """Runs script with root bound over /sys/class; its JSON output."""
    shell = BIND_CLASSES + extra + 'exec "$1" -c "$2"'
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
    write_tree(str(tmp_path / "drm"), {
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
            gpus = [(gpu.vendor, gpu.vram_bytes, gpu.boot) for gpu in hostcaps.gpus()]
            print(json.dumps([cap.screenWidth, cap.vramSize, cap.totalMemory, cap.freeMemory, gpus]))
        """)
        got = run_over_tree(tmp_path, script, env=dict(os.environ, DISPLAY=server.name))
    finally:
        server.stop()
    assert got == [1024, GiB, GiB, 0, [["AMD", None, False], ["AMD", GiB, False]]]


# ---- this machine ----

def _drm_cards():
    """The cards of /sys/class/drm as the kernel lists them: cardN entries
    with a device, connectors left out."""
    root = "/sys/class/drm"
    if not os.path.isdir(root):
        return []
    return sorted(name for name in os.listdir(root) if re.fullmatch(r"card\d+", name)
                  and os.path.isdir(os.path.join(root, name, "device")))


def test_gpus_on_this_machine_say_nothing_false():
    found = hostcaps.gpus()
    assert isinstance(found, tuple)
    assert len(found) == len(_drm_cards())
    if not _drm_cards():
        assert found == ()  # no display adapter here: nothing made up
    for gpu in found:
        assert isinstance(gpu, hostcaps.GPU) and gpu.name
        assert gpu.vram_bytes is None or gpu.vram_bytes > 0
    assert [gpu.boot for gpu in found] == sorted((gpu.boot for gpu in found), reverse=True)


def test_gpu_records_are_frozen_values():
    gpu = hostcaps.GPU(name="Navi 21", vendor="AMD", vendor_id=0x1002, device_id=0x73BF, driver="amdgpu",
                       integrated=None, vram_bytes=64 * GiB, shared_bytes=None, boot=True)
    with pytest.raises(dataclasses.FrozenInstanceError):
        gpu.vram_bytes = 1  # type: ignore[misc]
    assert gpu == hostcaps.GPU(**gpu.as_dict())
    assert list(gpu.as_dict()) == [f.name for f in dataclasses.fields(hostcaps.GPU)]
    assert hash(gpu) == hash(hostcaps.GPU(**gpu.as_dict()))
    assert "bytes" in hostcaps.GPU.__doc__ and "gpus()" in hostcaps.RenderCap.__doc__


# ---- fake trees with the real database ----

PCI_IDS = "/usr/share/misc/pci.ids"
needs_pci_ids = pytest.mark.skipif(not os.path.exists(PCI_IDS), reason="the pci.ids package is not installed")


def reference_names(vendor, device):
    """Vendor and device names as a plain reading of the database gives them."""
    vendor_name = device_name = None
    in_vendor = False
    with open(PCI_IDS, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            match = re.match(r"([0-9a-f]{4})  (.*)", line)
            if match:
                if in_vendor:
                    break
                in_vendor = int(match.group(1), 16) == vendor
                if in_vendor:
                    vendor_name = match.group(2)
            elif in_vendor and re.match(r"\t[0-9a-f]{4}  ", line) and int(line[1:5], 16) == device:
                device_name = line[7:]
    return vendor_name, device_name


def pci_card(vendor, device, driver, address, **files):
    return dict(vendor="0x%04x\n" % vendor, device="0x%04x\n" % device, driver=driver, address=address, **files)


def write_pci_tree(root, cards):
    """cards: {entry: pci_card(...)}: drm/<entry>/device linked to devices/<address>, as the
    class folder's links lead to the device folders."""
    drm = os.path.join(root, "drm")
    os.makedirs(drm)
    for entry, card in cards.items():
        card = dict(card)
        address, driver = card.pop("address"), card.pop("driver")
        device = os.path.join(root, "devices", address)
        os.makedirs(device)
        os.makedirs(os.path.join(root, "drivers", driver), exist_ok=True)
        os.symlink(os.path.join("..", "..", "drivers", driver), os.path.join(device, "driver"))
        os.makedirs(os.path.join(drm, entry))
        os.symlink(os.path.join("..", "..", "devices", address), os.path.join(drm, entry, "device"))
        for name, text in card.items():
            with open(os.path.join(device, name), "w") as f:
                f.write(text)
    return drm


THREE_CARDS = {
    "card0": pci_card(0x8086, 0x3E92, "i915", "0000:00:02.0"),
    "card1": pci_card(0x1002, 0x73BF, "amdgpu", "0000:03:00.0", boot_vga="1\n",
                      mem_info_vram_total="%d\n" % (64 * GiB), mem_info_gtt_total="%d\n" % (32 * GiB)),
    "card2": pci_card(0x1D17, 0xFFF0, "zx", "0000:04:00.0"),  # ids the database does not name
}

GPUS_SCRIPT = textwrap.dedent("""
    import json, hostcaps
    print(json.dumps([gpu.as_dict() for gpu in hostcaps.gpus()]))
""")


@needs_pci_ids
@needs_namespace
def test_gpus_over_a_tree_of_three_cards(tmp_path):
    drm = write_pci_tree(str(tmp_path), THREE_CARDS)
    os.makedirs(os.path.join(drm, "card1-DP-1"))  # a connector
    got = run_over_tree(tmp_path, GPUS_SCRIPT)
    intel_vendor, intel_name = reference_names(0x8086, 0x3E92)
    amd_vendor, amd_name = reference_names(0x1002, 0x73BF)
    assert intel_vendor.startswith("Intel") and amd_vendor.startswith("Advanced Micro Devices")
    assert [gpu["name"] for gpu in got] == [amd_name, intel_name, "1d17:fff0"]  # the boot adapter first
    amd, intel, unknown = got
    no_live = {"vram_used_bytes": None, "vram_free_bytes": None, "busy": None, "temperature_c": None,
               "clock_mhz": None, "max_clock_mhz": None}
    assert amd == {"name": amd_name, "vendor": "AMD", "vendor_id": 0x1002, "device_id": 0x73BF, "driver": "amdgpu",
                   "integrated": None, "vram_bytes": 64 * GiB, "shared_bytes": 32 * GiB, "boot": True, **no_live}
    assert intel == {"name": intel_name, "vendor": "Intel", "vendor_id": 0x8086, "device_id": 0x3E92,
                     "driver": "i915", "integrated": True, "vram_bytes": None, "shared_bytes": None, "boot": False,
                     **no_live}
    expected_vendor, _ = reference_names(0x1D17, 0xFFF0)
    assert unknown["vendor"] == (re.search(r"\[(.*)\]$", expected_vendor).group(1)
                                 if expected_vendor and expected_vendor.endswith("]") else expected_vendor)
    assert unknown["driver"] == "zx" and unknown["vram_bytes"] is None


LIVE_CARDS = {
    "card0": pci_card(0x1002, 0x73BF, "amdgpu", "0000:03:00.0", boot_vga="1\n",
                      mem_info_vram_total="%d\n" % (16 * GiB), mem_info_vram_used="%d\n" % (3 * GiB),
                      gpu_busy_percent="37\n", pp_dpm_sclk="0: 500Mhz \n1: 1845Mhz *\n2: 2575Mhz \n"),
    "card1": pci_card(0x8086, 0xE20B, "xe", "0000:04:00.0"),
    "card2": pci_card(0x8086, 0x4680, "i915", "0000:00:02.0"),
    "card3": pci_card(0x1002, 0x744C, "amdgpu", "0000:05:00.0", mem_info_vram_total="%d\n" % GiB,
                      mem_info_vram_used="garbage\n", gpu_busy_percent="fifo", pp_dpm_sclk="fifo"),
}


def write_live_files(root):
    """The files of LIVE_CARDS that are not plain attributes of the device folder: amdgpu's hwmon, xe's two
    tiles, i915's frequencies in the card's own folder, FIFOs with no writer."""
    files = {
        "devices/0000:03:00.0/hwmon/hwmon3/temp1_input": "45000\n",
        "devices/0000:03:00.0/hwmon/hwmon3/temp2_input": "52000\n",
        "devices/0000:04:00.0/tile0/physical_vram_size_bytes": "0x300000000\n",
        "devices/0000:04:00.0/tile0/vram_used": "%d\n" % GiB,
        "devices/0000:04:00.0/tile0/gt0/freq0/cur_freq": "2400\n",
        "devices/0000:04:00.0/tile0/gt0/freq0/max_freq": "2850\n",
        "devices/0000:04:00.0/tile1/physical_vram_size_bytes": "0x300000000\n",
        "devices/0000:04:00.0/tile1/vram_used": "%d\n" % (GiB // 2),
        "devices/0000:04:00.0/hwmon/hwmon5/temp2_input": "60000\n",
        "drm/card2/gt_cur_freq_mhz": "350\n",
        "drm/card2/gt_max_freq_mhz": "1450\n",
    }
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    for name in ("gpu_busy_percent", "pp_dpm_sclk"):
        path = os.path.join(root, "devices", "0000:05:00.0", name)
        os.remove(path)
        os.mkfifo(path)


@needs_namespace
def test_gpus_live_fields_over_amdgpu_xe_and_i915(tmp_path):
    write_pci_tree(str(tmp_path), LIVE_CARDS)
    write_live_files(str(tmp_path))
    amd, xe, intel, fifo = run_over_tree(tmp_path, GPUS_SCRIPT)  # the boot adapter first, then by number
    assert (amd["vram_bytes"], amd["vram_used_bytes"], amd["vram_free_bytes"]) == (16 * GiB, 3 * GiB, 13 * GiB)
    assert (amd["busy"], amd["temperature_c"], amd["clock_mhz"], amd["max_clock_mhz"]) == (0.37, 45.0, 1845.0, 2575.0)
    assert (xe["vram_bytes"], xe["vram_used_bytes"]) == (2 * 0x300000000, GiB + GiB // 2)
    assert xe["vram_free_bytes"] == 2 * 0x300000000 - GiB - GiB // 2
    assert (xe["busy"], xe["temperature_c"], xe["clock_mhz"], xe["max_clock_mhz"]) == (None, 60.0, 2400.0, 2850.0)
    assert (intel["clock_mhz"], intel["max_clock_mhz"], intel["vram_used_bytes"]) == (350.0, 1450.0, None)
    # Garbage and FIFOs (never waited on): no figures.
    assert [fifo[key] for key in ("vram_used_bytes", "vram_free_bytes", "busy", "clock_mhz")] == [None] * 4


@needs_pci_ids
@needs_namespace
def test_reports_show_the_gpus_the_same_way(tmp_path):
    write_pci_tree(str(tmp_path), THREE_CARDS)
    script = textwrap.dedent("""
        import json, subprocess, sys
        from hostcaps import __main__ as report
        shown = json.loads(subprocess.run([sys.executable, "-m", "hostcaps", "--json"], capture_output=True,
                                          check=True).stdout)
        native = json.loads(subprocess.run([%r], capture_output=True, check=True).stdout)
        text = subprocess.run([sys.executable, "-m", "hostcaps"], capture_output=True, text=True, check=True).stdout
        print(json.dumps([shown["gpus"], native["gpus"], text]))
    """ % os.path.join(os.path.dirname(PACKAGE_ROOT), "bin", "hostcaps-report"))
    shown, native, text = run_over_tree(tmp_path, script)
    assert native == shown and len(shown) == 3
    _, amd_name = reference_names(0x1002, 0x73BF)
    lines = text.split("GPUs\n")[1].split("Process usage")[0].splitlines()
    assert lines[0] == "  AMD %s, 64.0 GiB (amdgpu)" % amd_name
    vendor = shown[2]["vendor"]
    assert lines[2] == ("  %s 1d17:fff0 (zx)" % vendor if vendor else "  1d17:fff0 (zx)")


@needs_namespace
def test_gpus_without_a_drm_folder_or_database(tmp_path):
    write_pci_tree(str(tmp_path), {"card0": THREE_CARDS["card1"]})
    # The database hidden: names are the ids in hex.
    (gpu,) = run_over_tree(tmp_path, GPUS_SCRIPT, extra="mount -t tmpfs none /usr/share/misc && ")
    assert gpu["name"] == "1002:73bf" and gpu["vendor"] == "AMD" and gpu["vram_bytes"] == 64 * GiB
    # No DRM folder at all: no adapters.
    empty = tmp_path / "empty"
    empty.mkdir()
    assert run_over_tree(empty, GPUS_SCRIPT) == []


def test_gpus_takes_no_arguments():
    from hostcaps import _hostcaps
    with pytest.raises(TypeError):
        _hostcaps.gpus(1)
    with pytest.raises(TypeError):
        hostcaps.gpus(None)  # type: ignore[call-arg]


@needs_pci_ids
@needs_namespace
def test_gpus_from_many_threads_at_once(tmp_path):
    # The listing runs without the interpreter lock: threads share the
    # database's index and each gets the whole list.
    write_pci_tree(str(tmp_path), THREE_CARDS)
    script = textwrap.dedent("""
        import json, threading, hostcaps
        start = threading.Barrier(8)
        results = []
        def work():
            start.wait()  # the first calls of the process at once, the index made by one of them
            results.append([hostcaps.gpus() for _ in range(200)])
        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        first = results[0][0]
        print(json.dumps([[gpu.name for gpu in first], all(got == first for run in results for got in run)]))
    """)
    names, same = run_over_tree(tmp_path, script)
    assert len(names) == 3 and names[2] == "1d17:fff0" and same


# ---- NVIDIA's management library, a stand-in that hangs or miscounts ----

FAKE_NVML = os.path.join(os.path.dirname(PACKAGE_ROOT), "tests", "libhostcaps_fake_nvml.so")
needs_fake_nvml = pytest.mark.skipif(not os.path.exists(FAKE_NVML), reason="the tests' stand-in NVML is not built")

# NVIDIA's driver, as far as the reader looks for it.
NVIDIA_DRIVER = "mount -t tmpfs none /proc/driver && mkdir /proc/driver/nvidia && "

NVML_SCRIPT = textwrap.dedent("""
    import ctypes, json, os, sys, threading, time, hostcaps
    nvml = ctypes.CDLL("libnvidia-ml.so.1")  # held, so that its count of calls outlives the reader's unload
    if sys.argv[1] == "gpus":
        def call():
            return [gpu.vram_bytes for gpu in hostcaps.gpus()]
    else:
        def call():
            cap = hostcaps.GetRenderCap()
            return cap.totalMemory if cap is not None else "no display"
    ticks = [0]
    stop = threading.Event()
    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.002)
    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    before = ticks[0]
    first = call()
    during = ticks[0] - before
    calls = nvml.fake_nvml_calls()
    second = call()
    later_calls = nvml.fake_nvml_calls() - calls
    stop.set()
    ticker.join()
    # A child forked now (with a worker parked in the library, after a
    # hang) asks as its parent does: the library's calls it makes.
    child = os.fork()
    if child == 0:
        before = nvml.fake_nvml_calls()
        call()
        os._exit(min(nvml.fake_nvml_calls() - before, 100))
    _, status = os.waitpid(child, 0)
    print(json.dumps([first, during, calls, second, later_calls, os.waitstatus_to_exitcode(status)]))
""")


@needs_fake_nvml
@needs_xvfb
@needs_namespace
@pytest.mark.parametrize("entry", ["gpus", "GetRenderCap"])
@pytest.mark.parametrize("fault", ["hang-init", "hang-memory", "huge-count", "memory-fails"])
def test_a_management_library_that_hangs_or_miscounts_costs_the_bound_once(tmp_path, entry, fault):
    # Before: a hang held GetRenderCap (and the interpreter lock) and gpus()
    # for ever, and 0xFFFFFFFF devices were asked one by one.
    write_pci_tree(str(tmp_path / "sys"), {"card0": pci_card(0x10DE, 0x2684, "nvidia", "0000:01:00.0")})
    library = tmp_path / "lib"
    library.mkdir()
    shutil.copy(FAKE_NVML, str(library / "libnvidia-ml.so.1"))
    server = XServer(["1024x768x24"])
    try:
        # A short bound where a call hangs, an ample one where every call must answer.
        bound = "0.5" if fault.startswith("hang") else "20"
        env = dict(os.environ, DISPLAY=server.name, LD_LIBRARY_PATH=str(library), HOSTCAPS_DISPLAY_TIMEOUT=bound,
                   HOSTCAPS_FAKE_NVML=fault + " 0000:01:00.0")
        env.pop("WAYLAND_DISPLAY", None)
        shell = BIND_CLASSES + NVIDIA_DRIVER + 'exec "$1" -c "$2" "$3"'
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh",
                                 str(tmp_path / "sys"), sys.executable, NVML_SCRIPT, entry],
                                capture_output=True, text=True, env=dict(env, PYTHONPATH=PACKAGE_ROOT), timeout=60)
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    first, during, calls, second, later_calls, child_calls = json.loads(result.stdout)
    pci_devices = len(os.listdir("/sys/bus/pci/devices")) if os.path.isdir("/sys/bus/pci/devices") else 64
    reported = 8 * GiB if entry == "gpus" else 2 ** 32 - 1  # the classic record's field holds 32 bits
    if fault.startswith("hang"):
        # Nothing in time: no figure, the other thread ran meanwhile, the
        # library is not called again.
        assert first == second == ([None] if entry == "gpus" else 0)
        assert during > 0
        assert later_calls == child_calls == 0
    elif fault == "huge-count":
        # Asked no further than the machine's PCI devices.
        assert first == second == ([reported] if entry == "gpus" else reported)
        assert 0 < calls <= 2 * pci_devices + 4
        assert later_calls == child_calls == calls
    else:
        assert first == second == ([None] if entry == "gpus" else 0)
        assert later_calls == child_calls == calls  # an error is no hang: asked again


LIVE_NVML_SCRIPT = textwrap.dedent("""
    import ctypes, json, time, hostcaps
    nvml = ctypes.CDLL("libnvidia-ml.so.1")  # held, so that its count of calls outlives the reader's unload
    keys = ("vram_bytes", "vram_used_bytes", "vram_free_bytes", "busy", "temperature_c", "clock_mhz",
            "max_clock_mhz")
    start = time.monotonic()
    (first,) = hostcaps.gpus()
    took = time.monotonic() - start
    calls = nvml.fake_nvml_calls()
    (second,) = hostcaps.gpus()
    print(json.dumps([[getattr(first, k) for k in keys], [getattr(second, k) for k in keys], took,
                      nvml.fake_nvml_calls() - calls]))
""")


@needs_fake_nvml
@needs_namespace
@pytest.mark.parametrize("fault", ["none", "live-fails", "huge-live", "hang-live"])
def test_nvidia_live_fields_through_the_management_library(tmp_path, fault):
    # The stand-in's device: 8 GiB, 6 GiB free, 42 % busy at 61 degrees,
    # its clock 1815 MHz of 2520.
    write_pci_tree(str(tmp_path / "sys"), {"card0": pci_card(0x10DE, 0x2684, "nvidia", "0000:01:00.0")})
    library = tmp_path / "lib"
    library.mkdir()
    shutil.copy(FAKE_NVML, str(library / "libnvidia-ml.so.1"))
    bound = 0.5 if fault.startswith("hang") else 20
    env = dict(os.environ, LD_LIBRARY_PATH=str(library), HOSTCAPS_DISPLAY_TIMEOUT=str(bound),
               HOSTCAPS_FAKE_NVML=fault + " 0000:01:00.0", PYTHONPATH=PACKAGE_ROOT)
    shell = BIND_CLASSES + NVIDIA_DRIVER + 'exec "$1" -c "$2"'
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh",
                             str(tmp_path / "sys"), sys.executable, LIVE_NVML_SCRIPT],
                            capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    first, second, took, later_calls = json.loads(result.stdout)
    memory = [8 * GiB, 2 * GiB, 6 * GiB]
    if fault == "none":
        assert first == second == memory + [0.42, 61.0, 1815.0, 2520.0]
    elif fault == "hang-live":
        # The memory was read before the query that never returned; the call
        # ended within its bound, and the library is not asked again.
        assert first == memory + [None] * 4
        assert took < bound * 3 + 1
        assert second == [None] * 7 and later_calls == 0
    else:
        # Errors and figures past their range (0xFFFFFFFF) are no figures.
        assert first == second == memory + [None] * 4
