"""Cost of GetPowerState() and power() beside psutil.sensors_battery(), over
the same fake power-supply folders: two system batteries (one charging in
energy units, one full in charge units), a mouse's battery and a mains
supply, with a laptop's platform profile and thermal throttle counter; a
mains supply with no battery; and no supply at all, as on a desktop or a
virtual machine.

Both libraries read the fixed path /sys/class/power_supply, so each tree is
bind-mounted over it in a private mount namespace of a child process
(`unshare --mount`, as root); the mount goes away with the child. Without
root, the machine's own folder is measured instead."""

import os
import shutil
import subprocess
import sys
import tempfile

from benchutil import per_call, us

SUPPLY_ROOT = "/sys/class/power_supply"

_MAINS = {"type": "Mains", "online": "1", "scope": None}
TREES = {
    "two batteries": {  # with a laptop's profile and throttle counter (below)
        "AC": _MAINS,
        "BAT0": {"type": "Battery", "status": "Charging", "present": "1", "technology": "Li-ion",
                 "energy_now": "30000000", "energy_full": "50000000", "energy_full_design": "57000000",
                 "power_now": "12000000", "voltage_now": "12400000", "capacity": "60", "cycle_count": "412",
                 "manufacturer": "SMP", "model_name": "5B10W13930"},
        "BAT1": {"type": "Battery", "status": "Full", "present": "1", "technology": "Li-ion",
                 "charge_now": "2000000", "charge_full": "2000000", "charge_full_design": "2100000",
                 "current_now": "0", "voltage_now": "11500000", "capacity": "100", "cycle_count": "35"},
        "hidpp_battery_0": {"type": "Battery", "scope": "Device", "status": "Discharging", "present": "1",
                            "capacity": "40", "online": "1", "model_name": "MX Master 3"},
    },
    "mains, no battery": {"AC": _MAINS},
    "no supply at all (a desktop or virtual machine)": {},
}


def _write_tree(root, supplies):
    """One folder per supply with its attribute files and, as the kernel has
    it, a uevent file with every attribute as POWER_SUPPLY_<NAME>=value."""
    os.makedirs(root, exist_ok=True)
    for name, attributes in supplies.items():
        folder = os.path.join(root, name)
        os.makedirs(folder)
        lines = ["POWER_SUPPLY_NAME=%s" % name]
        for key, value in attributes.items():
            if value is None:
                continue
            with open(os.path.join(folder, key), "w") as f:
                f.write(value + "\n")
            lines.append("POWER_SUPPLY_%s=%s" % (key.upper(), value))
        with open(os.path.join(folder, "uevent"), "w") as f:
            f.write("\n".join(lines) + "\n")


# A laptop's platform profile and one package's thermal throttle counter,
# beside the two batteries (the throttle check reads it twice a call).
LAPTOP_ACPI = {"platform_profile": "balanced", "platform_profile_choices": "low-power balanced performance"}
LAPTOP_CPUS = {"cpu%d/topology/physical_package_id" % n: "0" for n in range(8)}
LAPTOP_CPUS.update({"cpu%d/thermal_throttle/package_throttle_count" % n: "0" for n in range(8)})


def _write_files(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text + "\n")


def measure(label):
    import hostcaps
    from hostcaps import _hostcaps as h
    try:
        import psutil
    except ImportError:
        psutil = None
    print("%s:" % label)
    med_raw, lo, hi = per_call(h.GetPowerState, 2000, batch=10)
    print("  _hostcaps.GetPowerState():   median %s (min %s, max %s)" % (us(med_raw), us(lo), us(hi)))
    med, lo, hi = per_call(hostcaps.GetPowerState, 2000, batch=10)
    print("  hostcaps.GetPowerState():    median %s (min %s, max %s)" % (us(med), us(lo), us(hi)))
    power = getattr(hostcaps, "power", None)
    if power is not None:
        med_power, lo, hi = per_call(power, 2000, batch=10)
        print("  hostcaps.power():            median %s (min %s, max %s)" % (us(med_power), us(lo), us(hi)))
    if psutil is None:
        print("  psutil.sensors_battery():    psutil not installed")
        return
    med_ps, lo, hi = per_call(psutil.sensors_battery, 2000, batch=10)
    print("  psutil.sensors_battery():    median %s (min %s, max %s)" % (us(med_ps), us(lo), us(hi)))
    print("  GetPowerState / psutil: %.2f" % (med_raw / med_ps))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--measure":
        measure(sys.argv[2])
        return
    if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.isdir(SUPPLY_ROOT):
        measure("this machine's %s (no root for the fake trees)" % SUPPLY_ROOT)
        return
    measure("this machine's %s" % SUPPLY_ROOT)
    # In memory, as sysfs is.
    memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="hostcaps-bench-power-", dir=memory) as top:
        for label, supplies in TREES.items():
            root = os.path.join(top, str(len(os.listdir(top))))
            os.mkdir(root)
            _write_tree(os.path.join(root, "supplies"), supplies)
            mounts = ['mount --bind "$1/supplies" %s' % SUPPLY_ROOT]
            if label == "two batteries":
                _write_files(os.path.join(root, "acpi"), LAPTOP_ACPI)
                _write_files(os.path.join(root, "cpus"), LAPTOP_CPUS)
                mounts += ['mount --bind "$1/acpi" /sys/firmware/acpi',
                           'mount --bind "$1/cpus" /sys/devices/system/cpu']
            shell = " && ".join(mounts + ["shift", 'exec "$@"'])
            subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", root,
                            sys.executable, os.path.abspath(__file__), "--measure", label], check=True)


if __name__ == "__main__":
    main()
