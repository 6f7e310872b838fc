"""Cost of GetCPUState() and the clocks it returns, beside py-cpuinfo's
get_cpu_info(), and where the time of one call goes (bin/cpu-timing);
processor() and usable_cpus(), the latter beside joblib's loky.cpu_count()."""

import os
import re
import statistics
import subprocess
import time

from benchutil import BUILD, ms

import hostcaps

CALLS = 300
CPUINFO_CALLS = 3


def kernel_mhz():
    try:
        with open("/proc/cpuinfo") as f:
            found = re.findall(r"^cpu MHz\s*:\s*([0-9.]+)", f.read(), re.M)
    except OSError:
        return None
    return float(found[0]) if found else None


def processor_figures():
    """processor(): the first call (a fresh read) and the kept record; then
    usable_cpus()."""
    firsts = []
    for _ in range(20):
        start = time.perf_counter()
        hostcaps.processor(refresh=True)
        firsts.append(time.perf_counter() - start)
    print("processor() reading afresh over 20 calls: median %s (min %s, max %s)"
          % (ms(statistics.median(firsts)), ms(min(firsts)), ms(max(firsts))))
    calls = 100000
    start = time.perf_counter()
    for _ in range(calls):
        hostcaps.processor()
    kept = (time.perf_counter() - start) / calls
    print("processor() kept: %.3f us a call" % (kept * 1e6))
    usable_figures()


def usable_figures():
    """usable_cpus() beside joblib's loky.cpu_count() (which also reads the
    control groups' quota) and len(os.sched_getaffinity(0)), interleaved:
    rounds of a batch of each, so that a load on the machine falls on all
    three alike; the ratio is the median of the rounds' ratios."""
    try:
        from joblib.externals import loky
    except ImportError:
        loky = None
        print("loky.cpu_count(): python3-joblib not installed")
    peers = [("usable_cpus()", hostcaps.usable_cpus), ("len(os.sched_getaffinity(0))",
                                                       lambda: len(os.sched_getaffinity(0)))]
    if loky is not None:
        peers.append(("loky.cpu_count()", loky.cpu_count))
        print("loky.cpu_count() says %d; usable_cpus() %r" % (loky.cpu_count(), hostcaps.usable_cpus()))
    rounds, batch = 40, 500
    times = {name: [] for name, _ in peers}
    for _ in range(rounds):
        for name, fn in peers:
            start = time.perf_counter()
            for _ in range(batch):
                fn()
            times[name].append((time.perf_counter() - start) / batch)
    for name, _ in peers:
        print("%s: median %.2f us a call (min %.2f, max %.2f) over %d rounds of %d"
              % (name, statistics.median(times[name]) * 1e6, min(times[name]) * 1e6, max(times[name]) * 1e6,
                 rounds, batch))
    mine = times["usable_cpus()"]
    if loky is not None:
        ratio = statistics.median(a / b for a, b in zip(mine, times["loky.cpu_count()"]))
        print("usable_cpus() / loky.cpu_count(): %.3f (goal: at most 0.2)" % ratio)
    ratio = statistics.median(a / b for a, b in zip(mine, times["len(os.sched_getaffinity(0))"]))
    print("usable_cpus() / len(os.sched_getaffinity(0)): %.1f" % ratio)


def main():
    hostcaps.GetCPUState()  # first call: page faults, the probe library's first load
    samples, clocks = [], []
    for _ in range(CALLS):
        start = time.perf_counter()
        cpu = hostcaps.GetCPUState()
        samples.append(time.perf_counter() - start)
        clocks.append(cpu.clock)
    samples.sort()
    med = statistics.median(samples)
    p10, p90 = samples[len(samples) // 10], samples[len(samples) * 9 // 10]
    print("GetCPUState() over %d calls: median %s (min %s, p10 %s, p90 %s, max %s)"
          % (CALLS, ms(med), ms(samples[0]), ms(p10), ms(p90), ms(samples[-1])))
    print("  name %r, flags %s" % (cpu.name, "from the probe library" if cpu.bCapability else "missing"))
    print("clock returned: min %d, median %d, max %d MHz" % (min(clocks), statistics.median(clocks), max(clocks)))
    reference = kernel_mhz()
    if reference is not None:
        worst = max(abs(c - reference) for c in clocks)
        near = sum(1 for c in clocks if abs(c - reference) <= 1.0)
        print("  kernel's cpu MHz %.3f: %d of %d clocks within 1 MHz of it, the farthest %.3f MHz off"
              % (reference, near, len(clocks), worst))

    try:
        import cpuinfo
    except ImportError:
        print("cpuinfo.get_cpu_info(): python3-cpuinfo not installed")
    else:
        times = []
        for _ in range(CPUINFO_CALLS):
            start = time.perf_counter()
            info = cpuinfo.get_cpu_info()
            times.append(time.perf_counter() - start)
        other = statistics.median(times)
        print("cpuinfo.get_cpu_info() over %d calls: median %s (min %s, max %s); brand %r"
              % (CPUINFO_CALLS, ms(other), ms(min(times)), ms(max(times)),
                 info.get("brand_raw", info.get("brand"))))
        print("get_cpu_info / GetCPUState: %.0f times" % (other / med))

    processor_figures()

    timing = os.path.join(BUILD, "bin", "cpu-timing")
    if os.path.exists(timing):
        package = os.path.dirname(os.path.abspath(hostcaps.__file__))
        print("steps (bin/cpu-timing):")
        out = subprocess.run([timing, package], capture_output=True, text=True, timeout=300)
        for line in out.stdout.splitlines():
            print("  " + line)


if __name__ == "__main__":
    main()
