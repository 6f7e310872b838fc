"""GetPowerState on this machine, and over fake power-supply folders."""

import copy
import dataclasses
import json
import os
import pathlib
import pickle
import re
import subprocess
import sys
import tempfile
import textwrap

import pytest

import hostcaps
from hostcaps import _hostcaps as h
from support import CAN_UNSHARE_MOUNTS, REPORT_KEYS

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
SUPPLY_ROOT = "/sys/class/power_supply"


def test_live_power_state_matches_the_supply_folder():
    state = hostcaps.GetPowerState()
    if not os.path.isdir(SUPPLY_ROOT):
        assert state is None
        return
    assert state is not None and state.useAC in (0, 1)
    assert 0.0 <= state.BatteryLifePercent <= 1.0
    if not os.listdir(SUPPLY_ROOT):
        # No supply at all: on the AC line, no battery, no estimates.
        assert state.as_dict() == {"useAC": 1, "BatteryLifePercent": 1.0,
                                   "BatteryLifeTime": -1, "BatteryFullLifeTime": -1}


def test_snapshot_is_one_process_wide_record():
    first = hostcaps.GetPowerState()
    if first is None:
        pytest.skip("no power status on this machine")
    second = hostcaps.GetPowerState()
    assert first.this == second.this
    h.PowerState_BatteryLifeTime_set(second, 12345)
    assert first.BatteryLifeTime == 12345  # visible through the earlier object
    third = hostcaps.GetPowerState()
    assert first.BatteryLifeTime != 12345 or third.BatteryLifeTime == 12345
    assert first.BatteryLifeTime == third.BatteryLifeTime
    assert not hasattr(first, "thisown")


def _can_bind_mount():
    return CAN_UNSHARE_MOUNTS and os.path.isdir(SUPPLY_ROOT)


def _write_tree(root, supplies, uevent=False):
    """With uevent, each supply also gets the kernel's uevent file (its name
    and every attribute as POWER_SUPPLY_<NAME>=value), unless it is given."""
    for name, attributes in supplies.items():
        os.makedirs(os.path.join(root, name))
        lines = ["POWER_SUPPLY_NAME=" + name]
        for key, value in attributes.items():
            if value is None:  # there, but cannot be read (a folder), even by root
                os.mkdir(os.path.join(root, name, key))
                continue
            with open(os.path.join(root, name, key), "w") as f:
                f.write(value + "\n")
            lines.append("POWER_SUPPLY_%s=%s" % (key.upper(), value))
        if uevent and "uevent" not in attributes:
            with open(os.path.join(root, name, "uevent"), "w") as f:
                f.write("\n".join(lines) + "\n")


def _battery(**changes):
    """A battery discharging at 25 %, with the attributes changed as given."""
    attributes = {"type": "Battery", "status": "Discharging", "energy_now": "10000000",
                  "energy_full": "40000000", "power_now": "5000000"}
    attributes.update(changes)
    return attributes


CASES = [
    ("ac online", {"AC": {"type": "Mains", "online": "1"}},
     {"useAC": 1, "BatteryLifePercent": 1.0, "BatteryLifeTime": -1, "BatteryFullLifeTime": -1}),
    ("ac offline, discharging with times",
     {"AC": {"type": "Mains", "online": "0"},
      "BAT0": {"type": "Battery", "status": "Discharging", "energy_now": "28500000",
               "energy_full": "50000000", "power_now": "9500000"}},
     {"useAC": 0, "BatteryLifePercent": 0.5699999928474426, "BatteryLifeTime": 10800,
      "BatteryFullLifeTime": 18947}),
    ("no battery", {"ADP1": {"type": "Mains", "online": "1"}},
     {"useAC": 1, "BatteryLifePercent": 1.0, "BatteryLifeTime": -1, "BatteryFullLifeTime": -1}),
    ("charging", {"AC": {"type": "Mains", "online": "1"},
                  "BAT0": {"type": "Battery", "status": "Charging", "capacity": "10"}},
     {"useAC": 1, "BatteryLifePercent": 0.09999999403953552, "BatteryLifeTime": -1, "BatteryFullLifeTime": -1}),
    ("discharging at 25 percent", {"BAT0": _battery()},
     {"useAC": 0, "BatteryLifePercent": 0.25, "BatteryLifeTime": 7200, "BatteryFullLifeTime": 28800}),
    # A supply that is there but cannot be read fails the query instead of
    # reading as "no supply, so mains, 1.0".
    ("battery status unreadable", {"BAT0": _battery(status=None)}, None),
    ("battery type unreadable", {"BAT0": _battery(type=None)}, None),
    ("line online unreadable", {"AC": {"type": "Mains", "online": None}, "BAT0": _battery()}, None),
    ("energy not a number", {"BAT0": _battery(energy_now="nan")}, None),
    ("power infinite", {"BAT0": _battery(power_now="inf")}, None),
    # 3.6e9 s for a full charge does not fit the signed field: no estimate,
    # not -694967296.
    ("draw of 40 uW", {"BAT0": _battery(power_now="40")},
     {"useAC": 0, "BatteryLifePercent": 0.25, "BatteryLifeTime": 900000000, "BatteryFullLifeTime": -1}),
]


@pytest.mark.skipif(not _can_bind_mount(), reason="needs root and a private mount namespace")
def test_built_module_over_fake_supply_folders(tmp_path):
    script = textwrap.dedent("""
        import json, sys
        sys.path.insert(0, %r)
        import hostcaps
        state = hostcaps.GetPowerState()
        print(json.dumps(None if state is None else state.as_dict()))
    """ % PACKAGE_ROOT)
    for label, supplies, expected in CASES:
        root = tmp_path / label.replace(" ", "_").replace(",", "")
        root.mkdir()
        _write_tree(str(root), supplies)
        shell = 'mount --bind "$1" %s && exec "$2" -c "$3"' % SUPPLY_ROOT
        out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh",
                              str(root), sys.executable, script], capture_output=True, text=True, check=True)
        assert json.loads(out.stdout) == expected, label
    # A missing folder: the status cannot be read, the entry returns None.
    shell = 'mount -t tmpfs none /sys/class && exec "$1" -c "$2"'
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh",
                          sys.executable, script], capture_output=True, text=True, check=True)
    assert json.loads(out.stdout) is None


def test_report_prints_power_section():
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    out = subprocess.run([sys.executable, "-m", "hostcaps"], capture_output=True, text=True, env=env, check=True)
    assert "Power" in out.stdout and "Processor" in out.stdout
    js = subprocess.run([sys.executable, "-m", "hostcaps", "--json"], capture_output=True, text=True,
                        env=env, check=True)
    facts = json.loads(js.stdout)
    assert set(facts) == REPORT_KEYS
    # The power facts alone; the classic record (where it can be read) under
    # "classic" with its own fields.
    power_fields = [f.name for f in dataclasses.fields(hostcaps.Power)]
    classic_fields = ["useAC", "BatteryLifePercent", "BatteryLifeTime", "BatteryFullLifeTime"]
    assert list(facts["power"]) == power_fields
    state = facts["classic"]["PowerState"]
    assert (state is not None) == (hostcaps.GetPowerState() is not None)
    assert state is None or list(state) == classic_fields


# ---- hostcaps.power(): every battery, the profile, throttling ----

BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(PACKAGE_ROOT, "..")))
NATIVE_REPORT = os.path.join(BUILD, "bin", "hostcaps-report")
ACPI_ROOT = "/sys/firmware/acpi"
CPU_ROOT = "/sys/devices/system/cpu"

needs_mounts = pytest.mark.skipif(not _can_bind_mount(), reason="needs root and a private mount namespace")


def _write_files(root, files):
    """files: {relative path: text}; a value of None makes a FIFO."""
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if text is None:
            os.mkfifo(full)
        else:
            with open(full, "w") as f:
                f.write(text + "\n")


def _in_fake_system(tmp_path, script, supplies=None, acpi=None, cpus=None, args=(), timeout=30,
                    in_memory=False):
    """Runs a Python script with the fake trees bind-mounted over the
    power-supply folder, the ACPI folder and the processors' folder (each
    only when given) in a private mount namespace; returns its stdout. The
    mounts end with the child. With in_memory the supplies are copied onto a
    tmpfs mounted over the power-supply folder (in memory, as sysfs is), each
    with its uevent file."""
    base = pathlib.Path(tempfile.mkdtemp(dir=tmp_path))  # one call's own trees
    mounts = []
    for label, tree, target in (("supplies", supplies, SUPPLY_ROOT), ("acpi", acpi, ACPI_ROOT),
                                ("cpus", cpus, CPU_ROOT)):
        if tree is None:
            continue
        root = base / label
        root.mkdir()
        if label == "supplies":
            _write_tree(str(root), tree, uevent=in_memory)
        else:
            _write_files(str(root), tree)
        if label == "supplies" and in_memory:
            mounts.append('mount -t tmpfs none %s && cp -a "%s/." %s/' % (target, root, target))
        else:
            mounts.append('mount --bind "%s" %s' % (root, target))
    shell = " && ".join(mounts + ['exec "$@"'])
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh",
                          sys.executable, "-c", "import sys; sys.path.insert(0, %r)\n" % PACKAGE_ROOT + script]
                         + list(args), capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr
    return out.stdout


POWER_SCRIPT = """
import json, hostcaps
state = hostcaps.GetPowerState()
print(json.dumps({"state": None if state is None else state.as_dict(), "power": hostcaps.power().as_dict()}))
"""

MAINS = {"type": "Mains", "online": "1"}
# 63 % of 60 Wh, 22.2 Wh to go at 18.457 W: full in 4330 s (1 h 12 min).
BAT0_CHARGING = {"type": "Battery", "status": "Charging", "present": "1", "energy_now": "37800000",
                 "energy_full": "60000000", "energy_full_design": "66000000", "power_now": "18457000",
                 "voltage_now": "12600000", "cycle_count": "412", "capacity": "63"}
# Full, in charge units only: 2500 mAh at a nominal 10 V.
BAT1_FULL_MAH = {"type": "Battery", "status": "Full", "present": "1", "charge_now": "2500000",
                 "charge_full": "2500000", "charge_full_design": "3000000", "current_now": "0",
                 "voltage_now": "11000000", "voltage_min_design": "10000000", "cycle_count": "0"}
MOUSE = {"type": "Battery", "scope": "Device", "status": "Discharging", "capacity": "40", "model_name": "Mouse"}


def _battery_dict(**fields):
    base = dict.fromkeys(f.name for f in dataclasses.fields(hostcaps.Battery))
    base.update(fields)
    return base


def _approx(value):
    if isinstance(value, dict):
        return {k: _approx(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_approx(v) for v in value]
    return pytest.approx(value) if isinstance(value, float) else value


@needs_mounts
def test_power_two_batteries_one_charging_one_full_and_a_mouse(tmp_path):
    facts = json.loads(_in_fake_system(tmp_path, POWER_SCRIPT, supplies={
        "AC": MAINS, "BAT0": BAT0_CHARGING, "BAT1": BAT1_FULL_MAH, "hidpp_battery_0": MOUSE}))
    power = facts["power"]
    assert power["on_mains"] is True
    assert [b["name"] for b in power["batteries"]] == ["BAT0", "BAT1"]  # the mouse is not the system's
    assert power["batteries"][0] == _approx(_battery_dict(
        name="BAT0", state="charging", charge=0.63, energy_wh=37.8, full_wh=60.0, design_wh=66.0,
        power_w=18.457, voltage_v=12.6, seconds_left=4330, health=60.0 / 66.0, cycle_count=412))
    assert power["batteries"][1] == _approx(_battery_dict(
        name="BAT1", state="full", charge=1.0, charge_mah=2500.0, full_mah=2500.0, design_mah=3000.0,
        power_w=0.0, voltage_v=11.0, health=2500.0 / 3000.0))
    # The classic record: the two as one by energy, (37.8 + 25) / (60 + 25) = 73.9 %.
    assert facts["state"] == {"useAC": 1, "BatteryLifePercent": pytest.approx(0.74, abs=1e-6),
                              "BatteryLifeTime": -1, "BatteryFullLifeTime": -1}


@needs_mounts
def test_get_power_state_leaves_a_peripheral_battery_out_and_combines_by_energy(tmp_path):
    # BAT0 at 60 % of 55 Wh, BAT1 full at 25 Wh (2.5 Ah at 10 V), a mouse at
    # 40 %: the mean of all three was 0.67; the system's two by energy 0.725.
    supplies = {"AC": MAINS,
                "BAT0": {"type": "Battery", "status": "Charging", "energy_now": "33000000",
                         "energy_full": "55000000"},
                "BAT1": {"type": "Battery", "status": "Full", "charge_now": "2500000", "charge_full": "2500000",
                         "voltage_min_design": "10000000"},
                "hidpp_battery_0": MOUSE}
    facts = json.loads(_in_fake_system(tmp_path, POWER_SCRIPT, supplies=supplies))
    assert facts["state"]["BatteryLifePercent"] == pytest.approx(0.73, abs=1e-6)  # 72.5 % in whole percent


# A battery's figures that are missing or garbage read None; a status a later
# kernel may add reads "unknown"; nothing raises.
ODD_BATTERIES = [
    ("missing figures", {"type": "Battery", "status": "Discharging"},
     _battery_dict(name="BAT0", state="discharging")),
    ("garbage figures", {"type": "Battery", "status": "Discharging", "energy_now": "lots", "energy_full": "",
                         "power_now": "12 W", "capacity": "57", "cycle_count": "-1"},
     _battery_dict(name="BAT0", state="discharging", charge=0.57)),
    ("a status a later kernel may add", {"type": "Battery", "status": "Bypass", "capacity": "80"},
     _battery_dict(name="BAT0", state="unknown", charge=0.8)),
    ("not charging at a threshold", {"type": "Battery", "status": "Not charging", "charge_now": "1600000",
                                     "charge_full": "2000000"},
     _battery_dict(name="BAT0", state="not charging", charge=0.8, charge_mah=1600.0, full_mah=2000.0)),
    ("discharging in charge units", {"type": "Battery", "status": "Discharging", "charge_now": "1000000",
                                     "charge_full": "2000000", "current_now": "500000", "voltage_now": "12000000"},
     _battery_dict(name="BAT0", state="discharging", charge=0.5, charge_mah=1000.0, full_mah=2000.0,
                   power_w=6.0, voltage_v=12.0, seconds_left=7200)),
    ("a FIFO among the attributes", {"type": "Battery", "status": "Discharging", "capacity": "50",
                                     "energy_now": None},
     _battery_dict(name="BAT0", state="discharging", charge=0.5)),
]


@needs_mounts
@pytest.mark.parametrize("label,battery,expected", ODD_BATTERIES, ids=[c[0] for c in ODD_BATTERIES])
def test_power_odd_batteries(tmp_path, label, battery, expected):
    fifo = [k for k, v in battery.items() if v is None]
    supplies = {"BAT0": {k: v for k, v in battery.items() if v is not None}}
    script = POWER_SCRIPT
    if fifo:  # made after the tree, as a FIFO
        script = "import os; os.mkfifo(%r)\n" % os.path.join(SUPPLY_ROOT, "BAT0", fifo[0]) + script
    facts = json.loads(_in_fake_system(tmp_path, script, supplies=supplies, timeout=20))
    assert facts["power"]["batteries"] == [_approx(expected)]
    if fifo:
        assert facts["state"] is None  # a supply that cannot be read: no status, and no hang


@needs_mounts
def test_fifo_as_a_battery_status_neither_hangs_nor_reads(tmp_path):
    script = "import os; os.mkfifo(%r)\n" % os.path.join(SUPPLY_ROOT, "BAT0", "status") + POWER_SCRIPT
    facts = json.loads(_in_fake_system(tmp_path, script, supplies={
        "AC": {"type": "Mains", "online": "0"},
        "BAT0": {"type": "Battery", "energy_now": "10000000", "energy_full": "40000000"}}, timeout=20))
    assert facts["state"] is None
    assert facts["power"]["batteries"][0]["state"] == "unknown"
    assert facts["power"]["batteries"][0]["charge"] == pytest.approx(0.25)


# Each supply on a tmpfs with its uevent file, as sysfs has them. The folder
# names the supply: a uevent naming another one is not its figures, nor is
# one cut at the reader's bound (the attribute files are read instead); an
# amount below zero is no reading.
_CHARGING_FIGURES = ("POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Charging\n"
                     "POWER_SUPPLY_ENERGY_NOW=30000000\nPOWER_SUPPLY_ENERGY_FULL=40000000\n")
_ON_BATTERY_25 = {"useAC": 0, "BatteryLifePercent": 0.25, "BatteryLifeTime": 7200, "BatteryFullLifeTime": 28800}
_BAT0_25 = _battery_dict(name="BAT0", state="discharging", charge=0.25, energy_wh=10.0, full_wh=40.0, power_w=5.0,
                         seconds_left=7200)
UEVENT_CASES = [
    ("a uevent naming another supply", _battery(uevent="POWER_SUPPLY_NAME=BAT9\n" + _CHARGING_FIGURES),
     _ON_BATTERY_25, _BAT0_25),
    ("a uevent past 8 KiB", _battery(uevent="POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_MODEL_NAME=%s\n%s"
                                     % ("x" * 9000, _CHARGING_FIGURES)),
     _ON_BATTERY_25, _BAT0_25),
    ("a negative energy", _battery(energy_now="-10000000", capacity="25"),
     {"useAC": 0, "BatteryLifePercent": 0.25, "BatteryLifeTime": -1, "BatteryFullLifeTime": -1},
     _battery_dict(name="BAT0", state="discharging", charge=0.25, full_wh=40.0, power_w=5.0)),
]


@needs_mounts
@pytest.mark.parametrize("label,battery,state,expected", UEVENT_CASES, ids=[c[0] for c in UEVENT_CASES])
def test_power_over_supplies_in_memory_with_their_uevents(tmp_path, label, battery, state, expected):
    facts = json.loads(_in_fake_system(tmp_path, POWER_SCRIPT, in_memory=True,
                                       supplies={"AC": {"type": "Mains", "online": "0"}, "BAT0": battery}))
    assert facts["state"] == _approx(state)
    assert facts["power"]["batteries"] == [_approx(expected)]


PROFILES = ["low-power", "cool", "quiet", "balanced", "balanced-performance", "performance", "custom"]


@needs_mounts
def test_power_every_platform_profile(tmp_path):
    script = """
import json, sys, hostcaps
for profile in sys.argv[1:]:
    with open("/sys/firmware/acpi/platform_profile", "w") as f:
        f.write(profile + "\\n")
    p = hostcaps.power()
    print(json.dumps([p.profile, p.saver, list(p.profiles)]))
"""
    choices = " ".join(PROFILES)
    out = _in_fake_system(tmp_path, script, supplies={}, acpi={
        "platform_profile": "balanced", "platform_profile_choices": choices}, args=PROFILES)
    seen = [json.loads(line) for line in out.splitlines()]
    assert seen == [[p, p in ("low-power", "quiet"), PROFILES] for p in PROFILES]


@needs_mounts
def test_power_without_a_profile_and_with_one_that_cannot_be_read(tmp_path):
    script = "import hostcaps; p = hostcaps.power(); print(p.profile, p.saver, p.profiles)"
    assert _in_fake_system(tmp_path, script, supplies={}, acpi={}).split() == ["None", "None", "()"]
    fifo = _in_fake_system(tmp_path, script, supplies={},
                           acpi={"platform_profile": None, "platform_profile_choices": None}, timeout=20)
    assert fifo.split() == ["None", "None", "()"]


@needs_mounts
def test_power_throttle_counters_that_rise_and_that_stay(tmp_path):
    # Two packages; the counter of the second one rises between calls.
    cpus = {}
    for cpu, package in ((0, 0), (1, 0), (2, 1), (3, 1)):
        cpus["cpu%d/topology/physical_package_id" % cpu] = str(package)
        cpus["cpu%d/thermal_throttle/package_throttle_count" % cpu] = "7"
    script = """
import hostcaps
counter = "/sys/devices/system/cpu/cpu2/thermal_throttle/package_throttle_count"
seen = [hostcaps.power().throttled, hostcaps.power().throttled]
with open(counter, "w") as f:
    f.write("8\\n")
seen += [hostcaps.power().throttled, hostcaps.power().throttled]
print(seen)
"""
    assert _in_fake_system(tmp_path, script, supplies={}, cpus=cpus).strip() == "[False, False, True, False]"
    # No counters (as on AMD processors and in virtual machines): unknown.
    script = "import hostcaps; print(hostcaps.power().throttled)"
    assert _in_fake_system(tmp_path, script, supplies={},
                           cpus={"cpu0/topology/physical_package_id": "0"}).strip() == "None"


@needs_mounts
def test_report_shows_the_batteries_profile_and_throttling(tmp_path):
    cpus = {"cpu0/topology/physical_package_id": "0", "cpu0/thermal_throttle/package_throttle_count": "3"}
    script = """
import json, os, subprocess, sys
env = dict(os.environ, PYTHONPATH=%r)
text = subprocess.run([sys.executable, "-m", "hostcaps"], env=env, capture_output=True, text=True, check=True).stdout
js = subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=env, capture_output=True, text=True,
                    check=True).stdout
native = subprocess.run([%r, "--json"], capture_output=True, text=True).stdout if os.path.exists(%r) else None
metrics = subprocess.run([sys.executable, "-m", "hostcaps", "--openmetrics"], env=env, capture_output=True,
                         text=True, check=True).stdout
print(json.dumps([text, js, native, metrics]))
""" % (PACKAGE_ROOT, NATIVE_REPORT, NATIVE_REPORT)
    text, js, native, metrics = json.loads(_in_fake_system(tmp_path, script, supplies={"AC": MAINS, "BAT0": BAT0_CHARGING},
                                                  acpi={"platform_profile": "balanced"}, cpus=cpus))
    assert "battery BAT0 charging, 63 %, full in 1 h 12 min; profile balanced; not throttled" in text
    details = json.loads(js)["power"]
    assert details["batteries"][0]["name"] == "BAT0" and details["profile"] == "balanced"
    assert 'hostcaps_battery_charge_ratio{battery="BAT0"} 0.63' in metrics.splitlines()
    assert "hostcaps_processor_throttled 0" in metrics.splitlines()
    if native is not None:
        # The native report writes the same JSON, byte for byte, but for the
        # processor's clock, measured by each, and the memory and load, read
        # afresh by each (the same members, other figures).
        clock = re.compile(r'"clock": \d+')
        native_facts, js_facts = json.loads(clock.sub('"clock": 0', native)), json.loads(clock.sub('"clock": 0', js))
        for live in ("memory", "load"):
            assert list(native_facts.pop(live)) == list(js_facts.pop(live))
        assert native_facts == js_facts
        assert list(json.loads(native)) == list(json.loads(js))


def test_power_on_this_machine_against_the_supply_folder():
    p = hostcaps.power()
    assert isinstance(p, hostcaps.Power)
    names = sorted(n for n in (os.listdir(SUPPLY_ROOT) if os.path.isdir(SUPPLY_ROOT) else ())
                   if _read(os.path.join(SUPPLY_ROOT, n, "type")) == "Battery"
                   and _read(os.path.join(SUPPLY_ROOT, n, "scope")) != "Device"
                   and _read(os.path.join(SUPPLY_ROOT, n, "present")) != "0")
    assert [b.name for b in p.batteries] == names
    for b in p.batteries:
        assert b.state in ("charging", "discharging", "full", "not charging", "unknown")
        assert b.charge is None or 0.0 <= b.charge <= 1.0
    if os.path.isdir(SUPPLY_ROOT) and not os.listdir(SUPPLY_ROOT):
        assert p.on_mains is True
    profile = _read(os.path.join(ACPI_ROOT, "platform_profile"))
    assert p.profile == profile


def test_power_records_are_frozen_and_compare_by_value():
    p = hostcaps.power()
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.on_mains = False  # type: ignore[misc]
    assert p == hostcaps.power() or p.throttled is not None  # throttling may change between calls
    assert pickle.loads(pickle.dumps(p)) == p
    assert copy.deepcopy(p) == p
    assert json.loads(json.dumps(p.as_dict())) == p.as_dict()
    assert {"Battery", "Power", "power"} <= set(hostcaps.__all__)


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


@pytest.mark.parametrize("facts, line", [
    ({"batteries": [], "profile": None, "throttled": None},
     "no battery; no power profile reported; throttling not reported"),
    ({"batteries": [_battery_dict(name="BAT0", state="charging", charge=0.63, seconds_left=4330)],
      "profile": "balanced", "throttled": False},
     "battery BAT0 charging, 63 %, full in 1 h 12 min; profile balanced; not throttled"),
    ({"batteries": [_battery_dict(name="BAT0", state="discharging", charge=0.2, seconds_left=1500),
                    _battery_dict(name="BAT1", state="unknown")],
      "profile": "low-power", "throttled": True},
     "battery BAT0 discharging, 20 %, empty in 25 min; battery BAT1 unknown; profile low-power; throttled"),
])
def test_report_line_of_the_power_facts(facts, line):
    from hostcaps import __main__ as report
    text = report.render({"processor": None, "power": dict(facts, on_mains=None), "display": None})
    assert "\n  now:                    %s\n" % line in text


def test_report_of_power_facts_without_the_classic_record():
    # The status cannot be read (a supply there that cannot be), the facts
    # can: the classic lines say so and the facts' line follows.
    from hostcaps import __main__ as report
    cpu = dict({field: 0 for field in hostcaps.CPUState._fields}, name="Test CPU", clock=1000, bCapability=1)
    facts = {"on_mains": None, "batteries": [_battery_dict(name="BAT0", state="unknown", charge=0.25)],
             "saver": None, "profile": None, "profiles": [], "throttled": None}
    text = report.render({"processor": cpu, "power": facts, "display": None})
    power = text.split("Power")[1].split("Display")[0]
    assert "not available (the power status cannot be read)" in power
    assert ("now:                    battery BAT0 unknown, 25 %; no power profile reported; throttling not reported"
            in power)
