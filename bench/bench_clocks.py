"""clocks() against psutil.cpu_freq(percpu=True) and temperatures() against
psutil.sensors_temperatures(), interleaved in one run over the same fake
trees: a cpufreq folder of 16 processors (one policy each) and a hwmon
folder of 19 sensors, copied onto tmpfs mounted over /sys/devices/system/cpu
and /sys/class in a private mount namespace (needs root, unshare and
psutil). Goal: each at most 0.5x its peer."""

import os
import shutil
import subprocess
import sys
import tempfile

from benchutil import BUILD, per_call, us

CPUS = 16
CALLS = 200
BATCH = 10
CPU_ROOT = "/sys/devices/system/cpu"


def write_trees(root):
    cpu = os.path.join(root, "cpu")
    os.makedirs(cpu)
    with open(os.path.join(cpu, "online"), "w") as f:
        f.write("0-%d\n" % (CPUS - 1))
    for n in range(CPUS):
        policy = os.path.join(cpu, "cpufreq", "policy%d" % n)
        os.makedirs(policy)
        for name, text in [("scaling_cur_freq", "3100000"), ("cpuinfo_min_freq", "800000"),
                           ("cpuinfo_max_freq", "5400000"), ("base_frequency", "3000000"),
                           ("scaling_governor", "powersave"), ("scaling_min_freq", "800000"),
                           ("scaling_max_freq", "5400000")]:
            with open(os.path.join(policy, name), "w") as f:
                f.write(text + "\n")
        os.makedirs(os.path.join(cpu, "cpu%d" % n))
        os.symlink("../cpufreq/policy%d" % n, os.path.join(cpu, "cpu%d" % n, "cpufreq"))
    with open(os.path.join(cpu, "cpufreq", "boost"), "w") as f:
        f.write("1\n")
    hwmon = os.path.join(root, "class", "hwmon")
    for n, (name, channels) in enumerate([("k10temp", 3), ("nvme", 3), ("amdgpu", 3), ("acpitz", 1),
                                          ("coretemp", 9)]):
        folder = os.path.join(hwmon, "hwmon%d" % n)
        os.makedirs(folder)
        with open(os.path.join(folder, "name"), "w") as f:
            f.write(name + "\n")
        for c in range(1, channels + 1):
            for suffix, text in [("input", "45000"), ("label", "Core %d" % c), ("max", "80000"),
                                 ("crit", "100000")]:
                with open(os.path.join(folder, "temp%d_%s" % (c, suffix)), "w") as f:
                    f.write(text + "\n")
    os.makedirs(os.path.join(root, "class", "thermal"))


def inside():
    import psutil

    import hostcaps
    assert len(hostcaps.clocks().per_cpu) == CPUS == len(psutil.cpu_freq(percpu=True))
    assert len(hostcaps.temperatures()) == sum(len(v) for v in psutil.sensors_temperatures().values())
    pairs = [("clocks()", hostcaps.clocks, "psutil.cpu_freq(percpu=True)", lambda: psutil.cpu_freq(percpu=True)),
             ("temperatures()", hostcaps.temperatures, "psutil.sensors_temperatures()",
              psutil.sensors_temperatures)]
    for name, ours, peer_name, peer in pairs:
        # Interleaved: a batch of each in turn, so that both see the same load.
        mine, theirs = [], []
        for _ in range(CALLS):
            mine.append(per_call(ours, 1, BATCH)[0])
            theirs.append(per_call(peer, 1, BATCH)[0])
        mine.sort()
        theirs.sort()
        m, t = mine[len(mine) // 2], theirs[len(theirs) // 2]
        print("%s: %s per call (median), %s: %s; ratio %.2fx (goal at most 0.5x)"
              % (name, us(m), peer_name, us(t), m / t))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside()
        return
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("bench_clocks: needs root and unshare; skipped")
        return
    with tempfile.TemporaryDirectory(prefix="hostcaps-bench-clocks-", dir="/dev/shm") as root:
        write_trees(root)
        shell = ('mount -t tmpfs none %s && cp -a "$1/cpu/." %s/ && mount -t tmpfs none /sys/class && '
                 'cp -a "$1/class/." /sys/class/ && exec "$2" "$3" --inside' % (CPU_ROOT, CPU_ROOT))
        env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(BUILD, "python")))
        subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", root,
                        sys.executable, os.path.abspath(__file__)], env=env, check=True)


if __name__ == "__main__":
    main()
