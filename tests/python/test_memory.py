"""memory() and load() on this machine, against independent references:
/proc/meminfo and free -b, numactl --hardware, sysfs, /proc/stat read by the
test, and real control groups made (and removed) by the test, whose own
files and accounting are the reference."""

import copy
import json
import os
import pickle
import re
import shutil
import subprocess
import sys
import time

import pytest

import hostcaps

from support import needs_namespace

PACKAGE = os.path.dirname(os.path.abspath(hostcaps.__file__))
MiB = 1 << 20
V1_MEMORY = "/sys/fs/cgroup/memory"
V1_CPU, V1_CPUACCT = "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpuacct"


def tool(*command):
    """A system tool's output, without the sanitizer runtime a sanitized
    module's test run preloads (the tools are not built for it)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(list(command), capture_output=True, text=True, timeout=60, env=env)


def meminfo():
    out = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":", 1)
            out[key] = int(value.split()[0]) * 1024
    return out


def test_memory_agrees_with_proc_meminfo_and_free():
    before = meminfo()
    m = hostcaps.memory()
    after = meminfo()
    free = tool("free", "-b").stdout.splitlines()
    mem = dict(zip(["total", "used", "free", "shared", "cache", "available"], map(int, free[1].split()[1:])))
    swap = free[2].split()[1:]
    assert m.total_bytes == before["MemTotal"] == mem["total"]
    # What is available moves while it is read: it lies between the readings
    # taken around the call (with the slack of a busy machine).
    low = min(before["MemAvailable"], after["MemAvailable"]) - 256 * MiB
    high = max(before["MemAvailable"], after["MemAvailable"]) + 256 * MiB
    assert low <= m.available_bytes <= high
    assert abs(m.available_bytes - mem["available"]) <= 512 * MiB
    assert m.swap_total_bytes == before["SwapTotal"] == int(swap[0])
    assert abs(m.swap_free_bytes - before["SwapFree"]) <= 256 * MiB
    assert m.page_size == os.sysconf("SC_PAGE_SIZE")
    assert m.limited_by in ("physical", "cgroup", "job")
    assert m.usable_bytes is not None and m.usable_bytes <= m.available_bytes


def test_the_reports_show_memory_and_load():
    # The JSON's members are the records' fields; the text a line of each;
    # the metrics the usable bytes the JSON says (read afresh by each run:
    # the same families, not the same figures).
    import dataclasses
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
    run = lambda *args: subprocess.run([sys.executable, "-m", "hostcaps"] + list(args), env=env, check=True,
                                       capture_output=True, text=True, timeout=60).stdout
    facts = json.loads(run("--json"))
    assert list(facts["memory"]) == [f.name for f in dataclasses.fields(hostcaps.Memory)]
    assert list(facts["load"]) == [f.name for f in dataclasses.fields(hostcaps.Load)]
    assert facts["memory"]["total_bytes"] == meminfo()["MemTotal"]
    text = run()
    section = text.split("Memory and load\n", 1)[1].splitlines()
    assert section[0].startswith("  memory: ") and " usable" in section[0]
    assert section[1].startswith("  load:   ") and "busy over %d processor" % len(facts["load"]["per_cpu"]) in section[1]
    metrics = run("--openmetrics").splitlines()
    assert "hostcaps_memory_total_bytes %d" % meminfo()["MemTotal"] in metrics
    assert any(line.startswith("hostcaps_load_busy_ratio ") for line in metrics)


def test_records_are_frozen_values():
    m = hostcaps.memory()
    assert copy.deepcopy(m) == m and pickle.loads(pickle.dumps(m)) == m
    with pytest.raises(AttributeError):
        m.total_bytes = 1  # type: ignore[misc]
    assert m.as_dict()["total_bytes"] == m.total_bytes
    load = hostcaps.load()
    assert pickle.loads(pickle.dumps(load)) == load
    assert set(load.as_dict()) == {"busy", "per_cpu", "group_busy", "group_quota", "throttled_fraction", "steal",
                                   "load_average", "pressure"}
    for name in ("Memory", "HugePages", "NumaNode", "Load", "memory", "load"):
        assert name in hostcaps.__all__ and name in dir(hostcaps)


@pytest.mark.skipif(shutil.which("numactl") is None, reason="numactl is needed")
def test_numa_nodes_agree_with_numactl():
    out = tool("numactl", "--hardware")
    if out.returncode != 0:
        pytest.skip("numactl --hardware fails here: " + out.stderr.strip())
    cpus, sizes, distances = {}, {}, {}
    for line in out.stdout.splitlines():
        if re.match(r"node \d+ cpus:", line):
            node, rest = line[5:].split(" cpus:")
            cpus[int(node)] = tuple(int(c) for c in rest.split())
        elif re.match(r"node \d+ size:", line):
            node, rest = line[5:].split(" size:")
            sizes[int(node)] = int(rest.split()[0])
        elif re.match(r"\s*\d+:", line):
            node, rest = line.split(":")
            distances[int(node)] = tuple(int(d) for d in rest.split())
    nodes = hostcaps.memory().numa_nodes
    assert [n.node for n in nodes] == sorted(sizes)
    for n in nodes:
        assert n.cpus == cpus[n.node]
        assert n.distances == distances[n.node]
        assert n.total_bytes // MiB == sizes[n.node]  # numactl's MB are MiB, rounded down
        assert 0 <= n.free_bytes <= n.total_bytes


def test_huge_pages_and_transparent_huge_pages_agree_with_sysfs():
    base = "/sys/kernel/mm/hugepages"
    expected = []
    if os.path.isdir(base):
        for name in os.listdir(base):
            size = int(re.fullmatch(r"hugepages-(\d+)kB", name).group(1)) * 1024
            with open(os.path.join(base, name, "nr_hugepages")) as f:
                total = int(f.read())
            expected.append((size, total))
    m = hostcaps.memory()
    assert [(h.size, h.total) for h in m.huge_pages] == sorted(expected)
    for h in m.huge_pages:
        assert 0 <= h.free <= h.total
    thp = "/sys/kernel/mm/transparent_hugepage/enabled"
    if os.path.exists(thp):
        with open(thp) as f:
            assert m.transparent_huge_pages == re.search(r"\[(\w+)\]", f.read()).group(1)


def proc_stat():
    """The busy and total ticks of all processors and of each, iowait idle."""
    rows = []
    with open("/proc/stat") as f:
        for line in f:
            if not line.startswith("cpu"):
                break
            v = [int(x) for x in line.split()[1:9]]
            idle = v[3] + v[4]
            rows.append((sum(v) - idle, sum(v)))
    return rows


def test_busy_agrees_with_proc_stat_over_an_interval():
    # The kernel's counts around the call span the call's own interval and
    # a little more: a second of a processor's ticks is a hundred or more.
    before = proc_stat()
    load = hostcaps.load(1.0)
    after = proc_stat()
    fractions = [(a[0] - b[0]) / max(1, a[1] - b[1]) for a, b in zip(after, before)]
    assert load.busy == pytest.approx(fractions[0], abs=0.05)
    assert len(load.per_cpu) == len(fractions) - 1
    for got, want in zip(load.per_cpu, fractions[1:]):
        assert got == pytest.approx(want, abs=0.1)
    assert all(0.0 <= f <= 1.0 for f in load.per_cpu)
    with open("/proc/stat") as f:
        has_steal = len(f.readline().split()) > 8
    assert (load.steal is not None) == has_steal
    with open("/proc/loadavg") as f:
        averages = [float(x) for x in f.read().split()[:3]]
    assert load.load_average is not None
    assert load.load_average == pytest.approx(tuple(averages), abs=0.5)


def test_the_first_call_counts_since_boot_then_since_the_previous_call():
    code = ("import hostcaps, time\n"
            "first = hostcaps.load()\n"
            "stat = open('/proc/stat').readline().split()[1:9]\n"
            "time.sleep(0.3)\n"
            "second = hostcaps.load()\n"
            "print(first.busy, ' '.join(stat), second.busy)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
    fields = out.stdout.split()
    assert len(fields) == 10, out.stderr
    v = [int(x) for x in fields[1:9]]
    since_boot = (sum(v) - v[3] - v[4]) / sum(v)
    assert float(fields[0]) == pytest.approx(since_boot, abs=0.01)
    assert 0.0 <= float(fields[9]) <= 1.0


@pytest.mark.parametrize("interval, error", [(-1, ValueError), (float("nan"), ValueError), (1e9, ValueError),
                                             ("1", TypeError), (True, TypeError)])
def test_bad_intervals_are_refused(interval, error):
    with pytest.raises(error):
        hostcaps.load(interval)
    from hostcaps import _hostcaps
    with pytest.raises(error):
        _hostcaps.load(interval)


def test_an_interval_lets_other_threads_run_and_a_signal_end_it():
    import signal
    import threading
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    thread = threading.Thread(target=count)
    thread.start()
    try:
        start = time.monotonic()
        hostcaps.load(0.3)
        assert time.monotonic() - start >= 0.3
        assert len(ticks) >= 5  # the thread ran meanwhile
    finally:
        stop.set()
        thread.join()

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop()

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.monotonic()
        with pytest.raises(Stop):
            hostcaps.load(60)
        assert time.monotonic() - start < 30
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert 0.0 <= hostcaps.load().busy <= 1.0


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_int(path):
    with open(path) as f:
        return int(f.read())


def group_stat(folder, key):
    with open(os.path.join(folder, "memory.stat")) as f:
        for line in f:
            name, value = line.split()
            if name == key:
                return int(value)
    raise KeyError(key)


REPORTER = ("import sys, hostcaps\n"
            "def show():\n"
            "    m = hostcaps.memory()\n"
            "    print(m.limit_bytes, m.used_bytes, m.usable_bytes, m.available_bytes, m.limited_by, flush=True)\n"
            "show(); sys.stdin.readline(); show(); sys.stdin.readline()\n"
            "block = bytearray(b'x') * (64 << 20)\n"  # every page written: charged to the group
            "show(); sys.stdin.readline()\n")


def test_a_real_memory_group_with_a_nested_one_limits_usable_bytes():
    if os.geteuid() != 0 or not os.access(V1_MEMORY, os.W_OK):
        pytest.skip("needs root and the cgroup v1 memory hierarchy")
    outer = os.path.join(V1_MEMORY, "hostcaps-test-%d" % os.getpid())
    inner = os.path.join(outer, "inner")
    child = None
    try:
        os.mkdir(outer)
        os.mkdir(inner)
        write(os.path.join(outer, "memory.limit_in_bytes"), str(256 * MiB))
        write(os.path.join(inner, "memory.limit_in_bytes"), str(1024 * MiB))
        child = subprocess.Popen([sys.executable, "-c", REPORTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
        first = child.stdout.readline().split()
        assert first[0] != str(256 * MiB), first
        write(os.path.join(inner, "cgroup.procs"), str(child.pid))
        child.stdin.write("go\n")
        child.stdin.flush()
        moved = child.stdout.readline().split()
        used = read_int(os.path.join(outer, "memory.usage_in_bytes"))
        inactive = group_stat(outer, "total_inactive_file")
        assert moved[0] == str(256 * MiB) and moved[4] in ("cgroup", "physical")
        # The outer group's usage and headroom, as its files say (the kernel
        # charges in per-processor batches: within a MiB).
        assert abs(int(moved[1]) - used) <= MiB
        headroom = 256 * MiB - (used - min(used, inactive))
        assert abs(int(moved[2]) - min(headroom, int(moved[3]))) <= 2 * MiB
        assert moved[4] == ("cgroup" if headroom < int(moved[3]) else "physical")
        child.stdin.write("allocate\n")
        child.stdin.flush()
        grown = child.stdout.readline().split()
        assert int(moved[2]) - int(grown[2]) == pytest.approx(64 * MiB, abs=4 * MiB)
        assert int(grown[1]) - int(moved[1]) == pytest.approx(64 * MiB, abs=4 * MiB)
        child.stdin.write("done\n")
        child.stdin.flush()
        assert child.wait(timeout=60) == 0
    finally:
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        for folder in (inner, outer):
            if os.path.isdir(folder):
                os.rmdir(folder)


BUSY_REPORTER = ("import sys, time, hostcaps\n"
                 "usage = sys.argv[2] + '/cpuacct.usage'\n"
                 "stat = sys.argv[3] + '/cpu.stat'\n"
                 "def counters():\n"
                 "    c = dict(line.split() for line in open(stat))\n"
                 "    return int(open(usage).read()), int(c['nr_periods']), int(c['nr_throttled'])\n"
                 "hostcaps.load()\n"
                 "u0, p0, n0 = counters(); t0 = time.monotonic()\n"
                 "time.sleep(1.5)\n"
                 "u1, p1, n1 = counters(); t1 = time.monotonic()\n"
                 "l = hostcaps.load()\n"
                 "print(l.group_busy, (u1 - u0) / 1e9 / (t1 - t0), l.group_quota, l.throttled_fraction,\n"
                 "      (n1 - n0) / max(1, p1 - p0), flush=True)\n")


def test_group_busy_of_a_real_group_with_a_quota_agrees_with_its_accounting():
    if os.geteuid() != 0 or not all(os.access(d, os.W_OK) for d in (V1_CPU, V1_CPUACCT)):
        pytest.skip("needs root and the cgroup v1 cpu and cpuacct hierarchies")
    name = "hostcaps-test-%d" % os.getpid()
    cpu, cpuacct = os.path.join(V1_CPU, name), os.path.join(V1_CPUACCT, name)
    children = []
    try:
        os.mkdir(cpu)
        os.mkdir(cpuacct)
        write(os.path.join(cpu, "cpu.cfs_period_us"), "100000")
        write(os.path.join(cpu, "cpu.cfs_quota_us"), "50000")
        env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
        # Both children start outside and are moved in: a spinner, and the
        # reporter, which reads the group's own counters around its interval.
        spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        children.append(spinner)
        reporter = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.readline(); exec(sys.argv[1])",
                                     BUSY_REPORTER, cpuacct, cpu], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True, env=env)
        children.append(reporter)
        for child in (spinner, reporter):
            write(os.path.join(cpu, "cgroup.procs"), str(child.pid))
            write(os.path.join(cpuacct, "cgroup.procs"), str(child.pid))
        out, _ = reporter.communicate("go\n", timeout=120)
        busy, accounted, quota, throttled, accounted_throttled = out.split()
        assert float(quota) == 0.5
        assert float(busy) == pytest.approx(float(accounted), rel=0.1, abs=0.02)
        assert float(accounted) <= 0.6  # the quota holds the spinner (a period's slack)
        assert float(throttled) == pytest.approx(float(accounted_throttled), abs=0.1)
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
            child.wait()
        for folder in (cpu, cpuacct):
            if os.path.isdir(folder):
                for _ in range(50):  # the killed children leave the group as they are reaped
                    try:
                        os.rmdir(folder)
                        break
                    except OSError:
                        time.sleep(0.1)



# Run in a private mount namespace with a tmpfs over /sys/fs/cgroup: the
# mount table still names the hierarchies, whose folders are now the fake
# tree's (in memory, as the real ones are). The process's own group, as
# /proc/self/cgroup names it, gets the fake files.
FAKE_GROUPS = r"""
import json, os, sys
sys.path.insert(0, sys.argv[1])
import hostcaps
MiB = 1 << 20
v1 = v2 = None
for line in open("/proc/self/mountinfo"):
    fields = line.split()
    kind, options = fields[fields.index("-") + 1], fields[-1].split(",")
    if kind == "cgroup" and "memory" in options and fields[3] == "/":
        v1 = fields[4]
    elif kind == "cgroup2" and fields[3] == "/":
        v2 = fields[4]
for line in open("/proc/self/cgroup"):
    number, controllers, path = line.rstrip("\n").split(":", 2)
    if (v1 and "memory" in controllers.split(",")) or (not v1 and v2 and number == "0"):
        break
else:
    print(json.dumps("no group")); sys.exit()
mount = v1 or v2
own = os.path.normpath(mount + path)
parent = os.path.dirname(own) if own != mount else own
names = ({"limit": "memory.limit_in_bytes", "usage": "memory.usage_in_bytes", "inactive": "total_inactive_file"}
         if v1 else {"limit": "memory.max", "usage": "memory.current", "inactive": "inactive_file"})
def put(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        os.unlink(path)
    if text is None:
        os.mkfifo(path)
    else:
        with open(path, "w") as f:
            f.write(text)
def show(label):
    m = hostcaps.memory()
    print(json.dumps([label, m.limit_bytes, m.used_bytes, m.usable_bytes, m.available_bytes, m.limited_by]),
          flush=True)
put(mount, names["limit"], "9223372036854771712\n" if v1 else "max\n")
put(own, names["limit"], str(1024 * MiB) + "\n")
put(own, names["usage"], str(10 * MiB) + "\n")
put(own, "memory.stat", "%s 0\n" % names["inactive"])
put(parent, names["limit"], str(256 * MiB) + "\n")
put(parent, names["usage"], str(100 * MiB) + "\n")
put(parent, "memory.stat", "cache 1\n%s %d\n" % (names["inactive"], 30 * MiB))
show("nested")
put(parent, names["limit"], "a lot\n")
show("garbage")
put(own, names["limit"], None)
put(parent, names["limit"], None)
put(own, "memory.stat", None)
show("fifos")
"""


@needs_namespace
def test_fake_groups_in_a_private_mount_namespace():
    shell = 'mount -t tmpfs none /sys/fs/cgroup && exec "$1" -c "$2" "$3"'
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", sys.executable,
                          FAKE_GROUPS, os.path.dirname(PACKAGE)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    rows = [__import__("json").loads(line) for line in out.stdout.splitlines()]
    if rows == ["no group"]:
        pytest.skip("no memory hierarchy here")
    nested, garbage, fifos = rows
    own_is_top = nested[1] == 1024 * MiB  # the process's group is the hierarchy's root: one level only
    if not own_is_top:
        # The parent's 256 MiB hold; it uses 100 MiB of which 30 MiB are cache.
        assert nested[1:4] == [256 * MiB, 100 * MiB, min(186 * MiB, nested[4])]
        assert nested[5] == ("cgroup" if 186 * MiB < nested[4] else "physical")
        # Garbage in the parent's limit file is no limit: the own group's holds.
        assert garbage[1:4] == [1024 * MiB, 10 * MiB, min(1014 * MiB, garbage[4])]
    # FIFOs in place of the files: no limit, and the call did not block.
    assert fifos[1:3] == [None, None] and fifos[3] == fifos[4] and fifos[5] == "physical"
