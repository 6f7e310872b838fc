"""clocks() and temperatures() over fake cpufreq, hwmon and thermal-zone
trees of the tests' own, copied onto tmpfs mounted over
/sys/devices/system/cpu and /sys/class (in memory, as sysfs is) in a private
mount namespace, against psutil's cpu_freq(percpu=True) and
sensors_temperatures() read over the same trees; and on this machine."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import hostcaps

from support import needs_namespace

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
CPU_ROOT = "/sys/devices/system/cpu"



try:
    import psutil  # noqa: F401
    HAVE_PSUTIL = True
except ImportError:
    HAVE_PSUTIL = False
needs_psutil = pytest.mark.skipif(not HAVE_PSUTIL, reason="needs psutil")


def write(root, files):
    """files: {path: text, "fifo" for a FIFO with no writer, or ("link", target)}."""
    for path, value in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if os.path.lexists(full):
            os.remove(full)
        if isinstance(value, tuple):
            os.symlink(value[1], full)
        elif value == "fifo":
            os.mkfifo(full)
        else:
            with open(full, "w") as f:
                f.write(value)


def cpu_tree(root, cpus=4, hybrid=True):
    files = {"online": "0-%d\n" % (cpus - 1), "cpufreq/boost": "1\n"}
    for n in range(cpus):
        big = not hybrid or n < cpus // 2
        policy = "cpufreq/policy%d/" % n
        files.update({
            policy + "scaling_cur_freq": "%d\n" % (1200000 + 100000 * n),
            policy + "cpuinfo_min_freq": "%d\n" % (800000 if big else 700000),
            policy + "cpuinfo_max_freq": "%d\n" % (5400000 if big else 4200000),
            policy + "scaling_min_freq": "%d\n" % (800000 if big else 700000),
            policy + "scaling_max_freq": "%d\n" % (5400000 if big else 4200000),
            policy + "base_frequency": "%d\n" % (3000000 if big else 2200000),
            policy + "scaling_governor": "powersave\n" if big else "performance\n",
            "cpu%d/cpufreq" % n: ("link", "../cpufreq/policy%d" % n),
        })
    write(root, files)


def class_tree(root, traps=False):
    """hwmon devices and thermal zones as the kernel lays them out; with traps
    also a device of FIFOs with no writer (which psutil's reads would wait
    on for ever) and one of garbage."""
    if traps:
        write(root, {"hwmon/hwmon5/name": "fifo", "hwmon/hwmon5/temp1_input": "fifo",
                     "hwmon/hwmon5/temp1_label": "fifo", "hwmon/hwmon5/temp1_crit": "fifo",
                     "thermal/thermal_zone1/type": "fifo", "thermal/thermal_zone1/temp": "fifo"})
    write(root, {
        "devices/pci/0000:00:18.3/uevent": "DRIVER=k10temp\n",
        "devices/pci/0000:00:18.3/subsystem": ("link", "../../../bus/pci"),
        "hwmon/hwmon0/name": "k10temp\n",
        "hwmon/hwmon0/device": ("link", "../../devices/pci/0000:00:18.3"),
        "hwmon/hwmon0/temp1_input": "61250\n", "hwmon/hwmon0/temp1_label": "Tctl\n",
        "hwmon/hwmon0/temp3_input": "55000\n", "hwmon/hwmon0/temp3_label": "Tccd1\n",
        "hwmon/hwmon1/name": "coretemp\n",
        "hwmon/hwmon1/temp1_input": "54000\n", "hwmon/hwmon1/temp1_label": "Package id 0\n",
        "hwmon/hwmon1/temp1_max": "84000\n", "hwmon/hwmon1/temp1_crit": "100000\n",
        "hwmon/hwmon1/temp5_input": "52000\n", "hwmon/hwmon1/temp5_label": "Core 3\n",
        "hwmon/hwmon1/temp5_max": "84000\n", "hwmon/hwmon1/temp5_crit": "100000\n",
        "hwmon/hwmon2/name": "nvme\n",
        "hwmon/hwmon2/temp1_input": "38850\n", "hwmon/hwmon2/temp1_label": "Composite\n",
        "hwmon/hwmon2/temp1_max": "81850\n", "hwmon/hwmon2/temp1_crit": "84850\n",
        "devices/BAT0/type": "Battery\n",
        "devices/BAT0/subsystem": ("link", "../../power_supply"),
        "hwmon/hwmon3/name": "BAT0\n",
        "hwmon/hwmon3/device": ("link", "../../devices/BAT0"),
        "hwmon/hwmon3/temp1_input": "29800\n",
        "devices/tz/thermal_zone0/subsystem": ("link", "../../../thermal"),
        "hwmon/hwmon4/name": "acpitz\n",
        "hwmon/hwmon4/device": ("link", "../../devices/tz/thermal_zone0"),
        "hwmon/hwmon4/temp1_input": "27800\n", "hwmon/hwmon4/temp1_crit": "119000\n",
        "thermal/thermal_zone0/type": "acpitz\n", "thermal/thermal_zone0/temp": "27800\n",
        "thermal/thermal_zone0/trip_point_0_type": "critical\n",
        "thermal/thermal_zone0/trip_point_0_temp": "119000\n",
        "hwmon/hwmon6/name": "junk\n", "hwmon/hwmon6/temp1_input": "12abc\n",
    })


# Mounts tmpfs over the cpu folder and /sys/class, copies the trees onto
# them, then runs the script.
MOUNT = ('mount -t tmpfs none %s && cp -a "$1/cpu/." %s/ && mount -t tmpfs none /sys/class && '
         'cp -a "$1/class/." /sys/class/ && ' % (CPU_ROOT, CPU_ROOT))

SCRIPT = textwrap.dedent("""
    import json, hostcaps, psutil
    c = hostcaps.clocks()
    t = hostcaps.temperatures()
    print(json.dumps({
        "clocks": c.as_dict(),
        "temperatures": [s.as_dict() for s in t],
        "psutil_freq": [list(f) for f in psutil.cpu_freq(percpu=True)],
        "psutil_temps": {k: [list(s) for s in v] for k, v in psutil.sensors_temperatures().items()},
    }))
""")


def run_over_trees(root, script=SCRIPT):
    shell = MOUNT + 'exec "$2" -c "$3"'
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", str(root),
                             sys.executable, script], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@needs_namespace
@needs_psutil
def test_clocks_and_temperatures_against_psutil_on_the_same_trees(tmp_path):
    cpu_tree(str(tmp_path / "cpu"))
    class_tree(str(tmp_path / "class"))
    out = run_over_trees(tmp_path)
    c = out["clocks"]
    assert (c["base_mhz"], c["max_mhz"], c["min_mhz"], c["boost"]) == (3000.0, 5400.0, 700.0, True)
    assert [p["cpu"] for p in c["per_cpu"]] == [0, 1, 2, 3]
    assert [p["governor"] for p in c["per_cpu"]] == ["powersave", "powersave", "performance", "performance"]
    # psutil per CPU: current, min, max (its min and max are the scaling
    # limits, the same as the hardware's in these trees).
    assert [[p["current_mhz"], p["min_mhz"], p["max_mhz"]] for p in c["per_cpu"]] == out["psutil_freq"]

    sensors = out["temperatures"]
    kinds = {(s["name"], s["label"]): s["kind"] for s in sensors}
    assert kinds[("k10temp", "Tctl")] == "cpu"
    assert kinds[("coretemp", "Core 3")] == "cpu"
    assert kinds[("nvme", "Composite")] == "nvme"
    assert kinds[("BAT0", None)] == "battery"
    assert kinds[("acpitz", None)] == "board"
    assert [s["name"] for s in sensors].count("acpitz") == 1  # the zone and its hwmon device: once
    # The same values as psutil's wherever it gives a reading (psutil gives
    # a sensor with one mark that mark as the other too).
    ours = sorted((s["name"], s["label"] or "", s["celsius"], s["high_c"] or s["critical_c"],
                   s["critical_c"] or s["high_c"]) for s in sensors if s["celsius"] is not None)
    theirs = sorted((name, *entry) for name, entries in out["psutil_temps"].items() for entry in entries)
    assert ours == theirs
    assert [(s["name"], s["celsius"]) for s in sensors if s["name"] == "junk"] == [("junk", None)]


@needs_namespace
def test_hardware_limits_no_turbo_and_fifos_never_waited_on(tmp_path):
    cpu_tree(str(tmp_path / "cpu"), cpus=2, hybrid=False)
    write(str(tmp_path / "cpu"), {"cpufreq/policy0/scaling_max_freq": "2000000\n",
                                  "intel_pstate/no_turbo": "1\n", "cpufreq/policy1/scaling_cur_freq": "fifo"})
    os.remove(str(tmp_path / "cpu" / "cpufreq" / "boost"))
    class_tree(str(tmp_path / "class"), traps=True)
    out = run_over_trees(tmp_path, textwrap.dedent("""
        import json, hostcaps
        print(json.dumps([hostcaps.clocks().as_dict(), [s.as_dict() for s in hostcaps.temperatures()]]))
    """))
    clocks, sensors = out
    assert clocks["boost"] is False  # the inverse of no_turbo
    assert clocks["per_cpu"][0]["max_mhz"] == 5400.0  # the hardware's, not the governor's 2000
    assert clocks["per_cpu"][1]["current_mhz"] is None  # a FIFO: no reading, never waited on
    trapped = [s for s in sensors if s["name"] in ("hwmon5", "thermal_zone1")]
    assert [(s["name"], s["label"], s["celsius"], s["critical_c"]) for s in trapped] == [
        ("hwmon5", None, None, None), ("thermal_zone1", None, None, None)]


def test_clocks_on_this_machine():
    c = hostcaps.clocks()
    assert isinstance(c, hostcaps.Clocks)
    with open(os.path.join(CPU_ROOT, "online")) as f:
        text = f.read().strip()
    online = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        online.extend(range(int(low), int(high or low) + 1))
    assert [p.cpu for p in c.per_cpu] == online
    for p in c.per_cpu:
        assert isinstance(p, hostcaps.CpuClock)
        assert p.current_mhz is None or 0 < p.current_mhz <= 100000
    if HAVE_PSUTIL:
        import psutil
        theirs = psutil.cpu_freq(percpu=True)
        ours = [p.current_mhz for p in c.per_cpu]
        # Read a moment apart: both are there, or neither.
        assert all((o is not None) == (t.current > 0) for o, t in zip(ours, theirs))
    assert isinstance(hostcaps.temperatures(), tuple)
