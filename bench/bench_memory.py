"""Cost of memory() beside psutil.virtual_memory(), and of load() beside
psutil.cpu_percent(percpu=True) plus psutil.cpu_percent() (what a program
asks of psutil for the same answers), measured in alternating rounds in one
run so that both see the same machine. memory() reads the control groups on
the way from this process's group up and every NUMA node; psutil reads
/proc/meminfo only."""

import statistics
import time

from benchutil import us

ROUNDS = 200
BATCH = 20


def interleaved(pairs):
    """Median seconds per call of each function, their rounds alternating."""
    samples = {name: [] for name, _ in pairs}
    for _ in range(ROUNDS):
        for name, fn in pairs:
            start = time.perf_counter()
            for _ in range(BATCH):
                fn()
            samples[name].append((time.perf_counter() - start) / BATCH)
    return {name: statistics.median(values) for name, values in samples.items()}


def main():
    import hostcaps
    try:
        import psutil
    except ImportError:
        psutil = None
    m = hostcaps.memory()
    print("memory(): limited by %s, %d group limit(s) on the way up, %d NUMA node(s)" %
          (m.limited_by, m.limit_bytes is not None, len(m.numa_nodes)))
    if psutil is None:
        print("  psutil not installed")
        return
    times = interleaved([("hostcaps.memory()", hostcaps.memory), ("psutil.virtual_memory()", psutil.virtual_memory)])
    for name, seconds in times.items():
        print("  %-40s median %s" % (name, us(seconds)))
    print("  memory() / psutil: %.2f (goal: at most 0.5)" %
          (times["hostcaps.memory()"] / times["psutil.virtual_memory()"]))

    def psutil_load():
        psutil.cpu_percent(percpu=True)
        psutil.cpu_percent()

    times = interleaved([("hostcaps.load()", hostcaps.load), ("psutil.cpu_percent(percpu) + cpu_percent()",
                                                             psutil_load)])
    for name, seconds in times.items():
        print("  %-40s median %s" % (name, us(seconds)))
    print("  load() / psutil: %.2f (goal: at most 0.5)" %
          (times["hostcaps.load()"] / times["psutil.cpu_percent(percpu) + cpu_percent()"]))


if __name__ == "__main__":
    main()
