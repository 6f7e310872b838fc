"""Cost of CPUUsage_GetCPUUsage and new_CPUUsage; psutil's cpu_percent beside them;
and the resolution of one short interval for both."""

import os
import statistics
import time

from benchutil import per_call, us, ms

import hostcaps
from hostcaps import _hostcaps as h


def spin(seconds):
    end = time.thread_time() + seconds
    while time.thread_time() < end:
        pass


def own_name():
    with open("/proc/self/comm") as f:
        return f.read().strip()


def main():
    pid = os.getpid()
    name = own_name()
    processes = sum(1 for entry in os.listdir("/proc") if entry.isdigit())

    usage = hostcaps.CPUUsage.for_pid(pid)
    usage.GetCPUUsage()
    text = usage.this
    med_call, lo, hi = per_call(lambda: h.CPUUsage_GetCPUUsage(text), 5000, batch=20)
    print("CPUUsage_GetCPUUsage (live counter, pointer string): median %s (min %s, max %s)"
          % (us(med_call), us(lo), us(hi)))
    med, lo, hi = per_call(usage.GetCPUUsage, 5000, batch=20)
    print("CPUUsage.GetCPUUsage() (shadow method):               median %s (min %s, max %s)"
          % (us(med), us(lo), us(hi)))
    usage.close()

    # A name is looked up again at each reading: name_<pid> reads one stat
    # file, a plain name those of the processes up to the one it stands for.
    for label, instance in (("name_<pid>", "%s_%d" % (name, pid)), ("name", name)):
        with hostcaps.CPUUsage(instance) as named:
            named.GetCPUUsage()
            med, lo, hi = per_call(named.GetCPUUsage, 500, batch=5)
            print("CPUUsage.GetCPUUsage() (%s, pid %s of %d processes): median %s (min %s, max %s)"
                  % (label, named.pid, processes, us(med), us(lo), us(hi)))

    for label, instance in (("name_<pid>, no scan", "%s_%d" % (name, pid)),
                            ("name, scan of %d processes" % processes, name)):
        made = []
        med, lo, hi = per_call(lambda: made.append(h.new_CPUUsage(instance)), 200)
        for obj in made:
            obj.close()
        print("new_CPUUsage (%s): median %s (min %s, max %s)" % (label, us(med), us(lo), us(hi)))

    # A name nobody has: each reading reports the instance missing and looks
    # the name up in /proc at most twice a second.
    absent = "hostcaps-nobody-%d" % pid
    made = []
    med, lo, hi = per_call(lambda: made.append(h.new_CPUUsage(absent)), 100)
    print("lookup of an absent name (new_CPUUsage, scan of %d processes): median %s (min %s, max %s)"
          % (processes, us(med), us(lo), us(hi)))
    for obj in made:
        obj.close()
    with hostcaps.CPUUsage(absent) as nobody:
        calls, start, worst = 0, time.perf_counter(), 0.0
        while time.perf_counter() - start < 2.0:
            t0 = time.perf_counter()
            nobody.GetCPUUsage()
            worst = max(worst, time.perf_counter() - t0)
            calls += 1
            time.sleep(0.01)
        print("GetCPUUsage() of an absent name every 10 ms for 2 s: %d calls, slowest %s (the lookups)"
              % (calls, us(worst)))
        med, lo, hi = per_call(nobody.GetCPUUsage, 2000, batch=10)
        print("GetCPUUsage() of an absent name, back to back: median %s (min %s, max %s)"
              % (us(med), us(lo), us(hi)))

    try:
        import psutil
    except ImportError:
        print("psutil.Process.cpu_percent: psutil not installed")
        return
    process = psutil.Process(pid)
    process.cpu_percent(None)
    med_ps, lo, hi = per_call(lambda: process.cpu_percent(None), 5000, batch=20)
    print("psutil.Process(pid).cpu_percent(None), reused:       median %s (min %s, max %s)"
          % (us(med_ps), us(lo), us(hi)))
    print("CPUUsage_GetCPUUsage / psutil cpu_percent: %.3f (goal: at most 0.2)" % (med_call / med_ps))

    # Resolution: 20 ms intervals in which this process works 5 ms (25 %).
    ours, theirs = [], []
    for _ in range(40):
        fresh = hostcaps.CPUUsage.for_pid(pid)
        fresh.GetCPUUsage()
        process.cpu_percent(None)
        spin(0.005)
        time.sleep(0.015)
        ours.append(fresh.GetCPUUsage() * 100.0)  # one interval: the current value
        theirs.append(process.cpu_percent(None))
        fresh.close()
    print("25 %% of 20 ms, 40 intervals: CPUUsage mean %.1f %% (stdev %.1f), psutil mean %.1f %% (stdev %.1f, "
          "values %s)" % (statistics.mean(ours), statistics.pstdev(ours), statistics.mean(theirs),
                          statistics.pstdev(theirs), sorted(set(round(v) for v in theirs))))


if __name__ == "__main__":
    main()
