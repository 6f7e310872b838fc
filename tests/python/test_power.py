"""GetPowerState on this machine, and over fake power-supply folders."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import hostcaps
from hostcaps import _hostcaps as h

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
    if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.isdir(SUPPLY_ROOT):
        return False
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
    return probe.returncode == 0


def _write_tree(root, supplies):
    for name, attributes in supplies.items():
        os.makedirs(os.path.join(root, name))
        for key, value in attributes.items():
            if value is None:  # there, but cannot be read (a folder), even by root
                os.mkdir(os.path.join(root, name, key))
                continue
            with open(os.path.join(root, name, key), "w") as f:
                f.write(value + "\n")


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
    assert set(facts) == {"processor", "power", "display", "gpus"}
    if facts["power"] is not None:
        assert set(facts["power"]) == {"useAC", "BatteryLifePercent", "BatteryLifeTime", "BatteryFullLifeTime"}
