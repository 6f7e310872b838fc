"""The classic records beside their peers, in one run: a CPUUsage reading by
name per process looked at and by pid (psutil's process_iter by name and
cpu_percent beside them), GetPowerState() beside psutil.sensors_battery(),
and GetCPUState(). Each figure alternates rounds of ours and of the peer, so
that the machine's load weighs on both alike.

    bench_classic.py [PROCESSES]   # PROCESSES extra sleeping processes (default 1000)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchutil import us, ms

import hostcaps


def rounds(ours, peer, n, batch):
    """Medians of seconds per call of ours and of the peer, alternating."""
    a, b = [], []
    for _ in range(n):
        for fn, out in ((ours, a), (peer, b)):
            start = time.perf_counter()
            for _ in range(batch):
                fn()
            out.append((time.perf_counter() - start) / batch)
    return statistics.median(a), statistics.median(b)


def main():
    import psutil

    extra = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    folder = tempfile.mkdtemp()
    target = os.path.join(folder, "hcbenchtarget")
    shutil.copy("/bin/sleep", target)
    children = [subprocess.Popen(["sleep", "120"]) for _ in range(extra)]
    children.append(subprocess.Popen([target, "120"]))  # the highest pid: a name read looks at every process
    try:
        time.sleep(0.5)
        pid = children[-1].pid
        looked = sum(1 for e in os.listdir("/proc") if e.isdigit() and int(e) <= pid)
        name = "hcbenchtarget"

        with hostcaps.CPUUsage(name) as usage:
            usage.GetCPUUsage()
            assert usage.pid == pid, (usage.pid, pid)

            def peer_by_name():
                return [p.pid for p in psutil.process_iter(["name"]) if p.info["name"] == name]

            ours, peer = rounds(usage.GetCPUUsage, peer_by_name, 15, 3)
            print("CPUUsage reading by name (%d processes looked at): %s, %s a process (goal: at most 3 us); "
                  "psutil process_iter by name: %s, %.2fx ours"
                  % (looked, ms(ours), us(ours / looked), ms(peer), peer / ours))

        with hostcaps.CPUUsage.for_pid(os.getpid()) as own:
            own.GetCPUUsage()
            process = psutil.Process(os.getpid())
            process.cpu_percent(None)
            ours, peer = rounds(own.GetCPUUsage, lambda: process.cpu_percent(None), 200, 50)
            print("CPUUsage.for_pid reading: %s (goal: at most 1.5 us); psutil cpu_percent: %s"
                  % (us(ours), us(peer)))
    finally:
        for child in children:
            child.kill()
        for child in children:
            child.wait()
        shutil.rmtree(folder)

    ours, peer = rounds(hostcaps.GetPowerState, psutil.sensors_battery, 200, 20)
    print("GetPowerState(): %s; psutil.sensors_battery(): %s; %.2fx (goal: at most 0.5x)"
          % (us(ours), us(peer), ours / peer))

    hostcaps.GetCPUState()
    samples = []
    for _ in range(30):
        start = time.perf_counter()
        hostcaps.GetCPUState()
        samples.append(time.perf_counter() - start)
    print("GetCPUState(): median %s (goal: at most 0.40 ms)" % ms(statistics.median(samples)))


if __name__ == "__main__":
    main()
