"""Process usage end to end: CPUUsage over the Linux performance-data
provider, against real child processes and the kernel's own accounting in
/proc/<pid>/stat."""

import json
import os
import shutil
import subprocess
import sys
import time
import uuid

import pytest

import hostcaps
from hostcaps import _hostcaps

PYTHON = sys.executable

# A child that takes the process name it is given (the kernel keeps 15
# bytes of it), says so, then works: busy, idle, or busy half of the time.
CHILD = r"""
import os, sys, time
name, mode = sys.argv[1], sys.argv[2]
with open("/proc/self/comm", "wb") as f:
    f.write(os.fsencode(name))  # bytes that are not UTF-8 come as U+DC80..U+DCFF
print("ready", flush=True)
if mode == "busy":
    while True:
        pass
elif mode == "four":
    import threading, zlib  # zlib works without the interpreter lock
    def work():
        data = os.urandom(1 << 20)
        while True:
            zlib.compress(data)
    for _ in range(3):
        threading.Thread(target=work, daemon=True).start()
    work()
elif mode == "half":
    while True:
        end = time.monotonic() + 0.01
        while time.monotonic() < end:
            pass
        time.sleep(0.01)
else:
    while True:
        time.sleep(1)
"""

HZ = os.sysconf("SC_CLK_TCK")


def unique_name(prefix="hc"):
    return prefix + uuid.uuid4().hex[:10]


@pytest.fixture
def spawn(children):
    return lambda name, mode: children(CHILD, name, mode)


def read_usage(usage, calls, interval):
    values = []
    for _ in range(calls):
        values.append(usage.GetCPUUsage())
        time.sleep(interval)
    values.append(usage.GetCPUUsage())
    return values


def stat_ticks(pid):
    with open("/proc/%d/stat" % pid, "rb") as f:  # the name in it may not be UTF-8
        fields = f.read().rsplit(b")", 1)[1].split()
    # utime and stime are fields 14 and 15; fields[0] here is field 3.
    return int(fields[11]) + int(fields[12])


def sample_usage(usage, pid, calls, interval):
    """read_usage's readings, each with the kernel's accounting of pid
    (clock ticks of utime + stime) and the time, taken right after it."""
    samples = [(usage.GetCPUUsage(), stat_ticks(pid), time.monotonic())]
    for _ in range(calls):
        time.sleep(interval)
        samples.append((usage.GetCPUUsage(), stat_ticks(pid), time.monotonic()))
    return samples


def assert_mean_is_the_kernels(samples):
    """The last value, the mean of the readings since the first sample, is
    the mean of the kernel's shares of one processor for the process over
    the same spans: what a process gets on a loaded machine, not a fixed
    figure. The margin is the readings' whole percents and a clock tick at
    each end of a span."""
    if samples[0][0] == -1.0:
        # A reading without a value starts the ring again without itself:
        # the mean's first rate is that of the reading after the next one.
        samples = samples[1:]
    shares = [(ticks1 - ticks0) / HZ / (t1 - t0) for (_, ticks0, t0), (_, ticks1, t1) in zip(samples, samples[1:])]
    shortest = min(t1 - t0 for (_, _, t0), (_, _, t1) in zip(samples, samples[1:]))
    value, share = samples[-1][0], sum(shares) / len(shares)
    margin = 0.03 + 2.0 / HZ / shortest / len(shares)
    assert 0.0 <= value <= 1.0 and abs(value - share) <= margin, (value, shares)


def test_busy_process_reads_what_the_kernel_accounts(spawn):
    name = unique_name()
    child = spawn(name, "busy")
    with hostcaps.CPUUsage(name) as usage:
        samples = sample_usage(usage, child.pid, 5, 0.2)
    assert samples[0][0] == -1.0  # the first reading has nothing to compare with
    assert_mean_is_the_kernels(samples)


def test_idle_process_reads_about_zero(spawn):
    name = unique_name()
    spawn(name, "idle")
    with hostcaps.CPUUsage(name) as usage:
        values = read_usage(usage, 4, 0.2)
    assert values[0] == -1.0
    assert 0.0 <= values[-1] <= 0.02, values


def test_missing_name_reads_minus_one_on_every_call():
    with hostcaps.CPUUsage(unique_name("nobody")) as usage:
        assert read_usage(usage, 4, 0.05) == [-1.0] * 5


def test_agrees_with_the_kernel_accounting_over_the_same_interval(spawn):
    name = unique_name()
    child = spawn(name, "half")
    with hostcaps.CPUUsage(name) as usage:
        usage.GetCPUUsage()
        ticks0, t0 = stat_ticks(child.pid), time.monotonic()
        time.sleep(2.0)
        # The second reading is the value over the interval since the first.
        value = usage.GetCPUUsage()
        ticks1, t1 = stat_ticks(child.pid), time.monotonic()
    reference = (ticks1 - ticks0) / HZ / (t1 - t0)
    assert 0.1 < reference < 0.9, reference  # the child really works part time
    assert abs(value - reference) <= 0.05, (value, reference)


def test_instances_of_one_name_are_numbered_in_pid_order(spawn):
    name = unique_name()
    first = spawn(name, "busy")
    second = spawn(name, "idle")
    if second.pid < first.pid:  # pids wrapped around
        pytest.skip("pids not in creation order")
    readers = {
        "name": hostcaps.CPUUsage(name),  # each reader's first reading starts the span below
        "name#1": hostcaps.CPUUsage(name + "#1"),
        "first": hostcaps.CPUUsage.for_pid(first.pid),
        "second": hostcaps.CPUUsage.for_pid(second.pid),
        "name#2": hostcaps.CPUUsage(name + "#2"),
    }
    values = {key: [] for key in readers}
    marks = []
    for _ in range(4):
        for key, usage in readers.items():
            values[key].append(usage.GetCPUUsage())
        marks.append((stat_ticks(first.pid), time.monotonic()))
        time.sleep(0.2)
    last = {key: v[-1] for key, v in values.items()}
    for key in ("name", "first"):
        assert_mean_is_the_kernels([(-1.0,) + mark for mark in marks[:-1]] + [(last[key],) + marks[-1]])
    assert 0.0 <= last["name#1"] <= 0.02 and 0.0 <= last["second"] <= 0.02, last
    assert values["name#2"] == [-1.0] * 4
    for usage in readers.values():
        usage.close()


def test_long_names_match_on_the_kernels_fifteen_bytes(spawn):
    name = unique_name("hclong") + "tail"  # 20 characters; the kernel keeps 15
    child = spawn(name, "busy")
    with open("/proc/%d/comm" % child.pid) as f:
        assert f.read().strip() == name[:15]
    for instance in (name, name[:15], name[:15] + "other"):
        with hostcaps.CPUUsage(instance) as usage:
            assert_mean_is_the_kernels(sample_usage(usage, child.pid, 2, 0.1))
    with hostcaps.CPUUsage(name[:14]) as usage:
        assert read_usage(usage, 2, 0.05) == [-1.0] * 3


def test_for_pid_of_an_exited_process_reads_minus_one(spawn):
    child = spawn(unique_name(), "idle")
    usage = hostcaps.CPUUsage.for_pid(child.pid)
    assert read_usage(usage, 2, 0.1)[-1] >= 0.0
    child.kill()
    child.wait()
    assert read_usage(usage, 2, 0.05) == [-1.0] * 3
    usage.close()


def test_for_pid_of_a_full_length_name_never_takes_up_another_process(spawn):
    # The kernel keeps 15 bytes of a name, so for_pid's "name_<pid>" of such
    # a process carries its pid beyond them: it must still mean that process.
    name = unique_name("hcfull")[:15]
    assert len(name) == 15
    first = spawn(name, "busy")
    usage = hostcaps.CPUUsage.for_pid(first.pid)
    assert_mean_is_the_kernels(sample_usage(usage, first.pid, 2, 0.1))
    first.kill()
    first.wait()
    second = spawn(name, "busy")
    if second.pid == first.pid:
        pytest.skip("the pid was handed out again at once")
    assert read_usage(usage, 3, 0.1) == [-1.0] * 4
    usage.close()
    # Nor does a pid that no process of that name has, nor a number beyond
    # the processes of the name.
    for instance in ("%s_%d" % (name, first.pid), name + "#1"):
        with hostcaps.CPUUsage(instance) as other:
            assert read_usage(other, 2, 0.05) == [-1.0] * 3, instance
    with hostcaps.CPUUsage("%s_%d" % (name, second.pid)) as own:
        assert_mean_is_the_kernels(sample_usage(own, second.pid, 2, 0.1))


def test_a_restarted_process_is_followed(spawn):
    name = unique_name()
    first = spawn(name, "idle")
    with hostcaps.CPUUsage(name) as usage:
        assert read_usage(usage, 2, 0.1)[-1] >= 0.0
        first.kill()
        first.wait()
        assert usage.GetCPUUsage() == -1.0
        spawn(name, "busy")
        values = read_usage(usage, 4, 0.2)
    assert values[-1] > 0.0, values


def split_at_first_value(values):
    """The leading run of -1.0 and the readings after it."""
    k = next((i for i, v in enumerate(values) if v != -1.0), len(values))
    return values[:k], values[k:]


def test_a_process_started_after_its_usage_is_found(spawn):
    name = unique_name("late")
    with hostcaps.CPUUsage(name) as usage:
        before = read_usage(usage, 3, 0.1)
        child = spawn(name, "busy")
        samples = sample_usage(usage, child.pid, 14, 0.2)
    assert before == [-1.0] * 4
    # Missing until it is found, then a first reading, then values only:
    # their mean is over the span from the reading that found it.
    after = [value for value, _, _ in samples]
    missing, values = split_at_first_value(after)
    assert len(values) >= 3 and len(missing) >= 1, after
    assert all(v >= 0.0 for v in values), after
    assert_mean_is_the_kernels(samples[len(missing) - 1:])


def test_mean_follows_only_the_process_now_measured(spawn):
    # A busy process is replaced by an idle one of the same name: the mean
    # over the ring takes none of the busy one's readings.
    name = unique_name()
    first = spawn(name, "busy")
    with hostcaps.CPUUsage(name) as usage:
        busy = sample_usage(usage, first.pid, 6, 0.1)
        first.kill()
        first.wait()
        spawn(name, "idle")
        after = read_usage(usage, 8, 0.1)
    assert_mean_is_the_kernels(busy)
    missing, values = split_at_first_value(after)
    assert len(values) >= 4, after
    assert all(0.0 <= v <= 0.05 for v in values), after


def test_a_name_that_is_not_utf8_is_measured_by_name_and_pid(spawn):
    # The bytes ff fe, then text: instance names give such bytes as
    # U+DC80..U+DCFF, as Python's surrogateescape decodes them.
    text = unique_name()
    name = b"\xff\xfe".decode("utf-8", "surrogateescape") + text
    child = spawn(name, "busy")
    with open("/proc/%d/comm" % child.pid, "rb") as f:
        assert f.read() == b"\xff\xfe" + text.encode() + b"\n"
    for usage in (hostcaps.CPUUsage(name), hostcaps.CPUUsage.for_pid(child.pid)):
        with usage:
            assert_mean_is_the_kernels(sample_usage(usage, child.pid, 2, 0.1))
    with hostcaps.CPUUsage("\ufffd\ufffd" + text) as usage:  # replacement characters name other bytes
        assert read_usage(usage, 1, 0.05) == [-1.0] * 2


def _long_kernel_thread_names():
    """Kernel threads whose whole name (as ps -e shows it) is longer than the
    15 bytes the kernel keeps of a process's own name, and does not change
    (a workqueue worker's name follows the work it does)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
            with open("/proc/%s/comm" % entry, "rb") as f:
                comm = f.read().rstrip(b"\n")
        except OSError:
            continue
        fields = stat.rsplit(b")", 1)[1].split()
        is_kernel_thread = fields[1] in (b"0", b"2")  # parent: none, or kthreadd
        working = comm.startswith(b"kworker/") and not comm.startswith(b"kworker/R-")
        if is_kernel_thread and len(comm) > 15 and not working:
            found[int(entry)] = comm.decode("utf-8", "surrogateescape")
    return found


def test_kernel_threads_with_long_names_are_measured():
    threads = _long_kernel_thread_names()
    if not threads:
        pytest.skip("no kernel thread with a name longer than 15 bytes is visible")
    pid, name = sorted(threads.items())[0]
    for usage in (hostcaps.CPUUsage.for_pid(pid), hostcaps.CPUUsage(name)):
        with usage:
            values = read_usage(usage, 2, 0.1)
        assert values[0] == -1.0 and values[-1] >= 0.0, (pid, name, values)


def test_probe_library_is_found_in_a_folder_whose_name_is_not_utf8(tmp_path):
    package = os.path.dirname(os.path.abspath(hostcaps.__file__))
    script = "import sys; sys.path.insert(0, sys.argv[1]); import hostcaps; print(hostcaps.GetCPUState().bCapability)"
    results = {}
    for label, folder in (("utf-8", b"plain"), ("not utf-8", b"pkg-\xff\xfe-\xc3")):
        root = os.path.join(os.fsencode(str(tmp_path)), folder)
        shutil.copytree(os.fsencode(package), os.path.join(root, b"hostcaps"))
        out = subprocess.run([PYTHON, "-c", script, root], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        results[label] = out.stdout.strip()
    if results["utf-8"] != "1":
        pytest.skip("the probe library gives no flags on this machine")
    assert results["not utf-8"] == "1", results


def test_native_entries_refuse_bad_input_safely():
    assert _hostcaps.CPUUsage_GetCPUUsage(None) == -1.0
    assert _hostcaps.delete_CPUUsage(None) is None
    # A null name makes an object that measures nothing.
    made = _hostcaps.new_CPUUsage(None)
    assert made.GetCPUUsage() == -1.0
    made.close()
    for name in ("", "x" * 1023, "x" * 1024, "y" * 5000):
        with hostcaps.CPUUsage(name) as usage:
            assert usage.GetCPUUsage() == -1.0
            assert usage.GetCPUUsage() == -1.0


def test_closed_object_is_refused():
    usage = hostcaps.CPUUsage(unique_name("nobody"))
    usage.close()
    with pytest.raises(ValueError, match="CPUUsage is closed"):
        usage.GetCPUUsage()
    usage.close()  # a second close does nothing


# A busy child that takes the names it is sent on stdin, by writing
# /proc/self/comm or with prctl(PR_SET_NAME) from its main thread, and says
# "renamed" each time.
RENAMING = r"""
import ctypes, os, sys, threading
wanted = []

def listen():
    for line in sys.stdin:
        wanted.append(line.rstrip("\n"))

with open("/proc/self/comm", "wb") as f:
    f.write(os.fsencode(sys.argv[1]))
threading.Thread(target=listen, daemon=True).start()
print("ready", flush=True)
prctl = ctypes.CDLL(None, use_errno=True).prctl
while True:
    if wanted:
        how, name = wanted.pop(0).split(":", 1)
        if how == "prctl":
            prctl(15, ctypes.c_char_p(os.fsencode(name)), 0, 0, 0)  # PR_SET_NAME
        else:
            with open("/proc/self/comm", "wb") as f:
                f.write(os.fsencode(name))
        print("renamed", flush=True)
"""


class Renaming(object):
    def __init__(self, name):
        self.process = subprocess.Popen([PYTHON, "-c", RENAMING, name], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.pid = self.process.pid
        assert self.process.stdout.readline().strip() == "ready"

    def rename(self, name, how="comm"):
        self.process.stdin.write("%s:%s\n" % (how, name))
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "renamed"
        with open("/proc/%d/comm" % self.pid) as f:
            assert f.read().rstrip("\n") == name[:15]

    def end(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def renaming():
    started = []

    def start(name):
        child = Renaming(name)
        started.append(child)
        return child

    yield start
    for child in started:
        child.end()


@pytest.mark.parametrize("how", ["comm", "prctl"])
def test_a_process_that_takes_another_name_is_measured_under_that_name_only(renaming, how):
    old, new = unique_name(), unique_name()
    child = renaming(old)
    by_old = hostcaps.CPUUsage(old)
    by_pid = hostcaps.CPUUsage.for_pid(child.pid)
    by_old_pid = hostcaps.CPUUsage("%s_%d" % (old, child.pid))
    for usage in (by_old, by_pid, by_old_pid):
        assert read_usage(usage, 1, 0.1)[-1] >= 0.0
    child.rename(new, how)
    by_new = hostcaps.CPUUsage(new)
    # The old name stands for no process now, by itself or with the pid.
    assert read_usage(by_old, 2, 0.1) == [-1.0] * 3
    assert read_usage(by_old_pid, 1, 0.05) == [-1.0] * 2
    assert by_old.pid is None and by_old_pid.pid is None
    # The new name does; for_pid follows the process whatever its name.
    assert read_usage(by_new, 1, 0.1)[-1] >= 0.0
    assert by_new.pid == child.pid == by_pid.pid
    assert read_usage(by_pid, 1, 0.1)[-1] >= 0.0
    # Back under the old name, it is measured there again (after the first
    # reading of the process under it).
    child.rename(old, how)
    assert read_usage(by_old, 2, 0.1)[-1] >= 0.0
    assert by_old.pid == child.pid
    for usage in (by_old, by_pid, by_old_pid, by_new):
        usage.close()


def test_a_number_means_the_processes_of_the_name_at_each_reading(spawn):
    name = unique_name()
    first = spawn(name, "idle")
    second = spawn(name, "busy")
    if second.pid < first.pid:
        pytest.skip("pids not in creation order")
    with hostcaps.CPUUsage(name + "#1") as usage:
        assert read_usage(usage, 1, 0.1)[-1] >= 0.0
        assert usage.pid == second.pid
        first.kill()
        first.wait()
        # The second is the first of the name now: "#1" is nobody.
        assert read_usage(usage, 2, 0.1) == [-1.0] * 3
        assert usage.pid is None
        third = spawn(name, "idle")
        if third.pid < second.pid:
            pytest.skip("pids wrapped around")
        values = read_usage(usage, 14, 0.1)
        assert usage.pid == third.pid
    missing, found = split_at_first_value(values)
    assert len(found) >= 3, values


def test_watch_never_shows_a_value_without_its_process(renaming):
    old, new = unique_name(), unique_name()
    child = renaming(old)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__))))
    watch = subprocess.Popen([PYTHON, "-m", "hostcaps", "--watch", old, "--json", "--interval", "0.1",
                              "--count", "12"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = watch.stdout.readline()
        assert json.loads(first)["pid"] == child.pid, first
        child.rename(new)
        out, err = watch.communicate(timeout=60)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    lines = [json.loads(line) for line in out.splitlines()]
    assert all(line["pid"] == child.pid for line in lines), lines
    assert len(lines) < 11, lines  # the lines stop once the process has another name
    assert "no process answers to %r any more" % old in err, err


def test_for_pid_right_after_the_process_starts_follows_it():
    # At once after the fork the child still has the parent's name; then it
    # takes the program's name. for_pid measures the pid all along.
    for _ in range(20):
        child = subprocess.Popen(["sleep", "30"])
        try:
            usage = hostcaps.CPUUsage.for_pid(child.pid)
            values = read_usage(usage, 2, 0.05)
            assert values[-1] >= 0.0, values
            assert usage.pid == child.pid
            usage.close()
        finally:
            child.kill()
            child.wait()


def test_a_usage_says_what_it_follows_and_reads_none_without_a_value(spawn):
    name = unique_name()
    child = spawn(name, "busy")
    with hostcaps.CPUUsage(name) as usage:
        assert usage.name == name
        assert usage.pid == child.pid
        assert repr(usage) == "<hostcaps.CPUUsage name=%r pid=%d>" % (name, child.pid)
        assert usage.read() is None  # the first reading
        time.sleep(0.1)
        value = usage.read()
        assert isinstance(value, float) and value >= 0.0, value
        child.kill()
        child.wait()
        assert usage.read() is None
        assert usage.pid is None
        assert repr(usage) == "<hostcaps.CPUUsage name=%r pid=None>" % name
    assert repr(usage) == "<hostcaps.CPUUsage name=%r closed>" % name
    assert usage.pid is None
    with pytest.raises(ValueError, match="CPUUsage is closed"):
        usage.read()
    # A name no process has ever answered to reads None, never a number.
    with hostcaps.CPUUsage(unique_name("nobody")) as nobody:
        assert [nobody.read() for _ in range(3)] == [None] * 3
        assert nobody.pid is None
    with hostcaps.CPUUsage.for_pid(os.getpid()) as own:
        assert own.name == "_%d" % os.getpid()
        assert own.pid == os.getpid()


def test_read_is_the_processors_used_since_the_previous_read(spawn):
    # Four threads that need no interpreter lock: read() is in processors,
    # not capped at one, over the span since the previous read().
    name = unique_name()
    child = spawn(name, "four")
    with hostcaps.CPUUsage.for_pid(child.pid) as usage:
        for _ in range(2):
            usage.read()
            ticks0, t0 = stat_ticks(child.pid), time.monotonic()
            time.sleep(1.0)
            value = usage.read()
            ticks1, t1 = stat_ticks(child.pid), time.monotonic()
            reference = (ticks1 - ticks0) / HZ / (t1 - t0)
            assert isinstance(value, float)
            assert abs(value - reference) <= 0.03 * reference + 3.0 / HZ / (t1 - t0), (value, reference)
    if len(os.sched_getaffinity(0)) < 4:
        pytest.skip("fewer than four processors: the child cannot use more than one at a time here")
    if reference <= 1.1:
        pytest.skip("the machine gave the child no more than one processor (%.2f)" % reference)


def test_read_leaves_the_mean_of_get_cpu_usage_alone(spawn):
    # read() calls right before and after each GetCPUUsage() reading: the
    # ring's mean stays the kernel's share over the GetCPUUsage() spans.
    name = unique_name()
    child = spawn(name, "busy")
    with hostcaps.CPUUsage(name) as usage:
        usage.read()
        samples = [(usage.GetCPUUsage(), stat_ticks(child.pid), time.monotonic())]
        usage.read()
        for _ in range(5):
            time.sleep(0.2)
            usage.read()
            samples.append((usage.GetCPUUsage(), stat_ticks(child.pid), time.monotonic()))
            usage.read()
    assert samples[0][0] == -1.0
    assert_mean_is_the_kernels(samples)


def test_watch_of_a_pid_ends_when_its_process_has_ended():
    # A "_<pid>" instance never comes back: the watch says so once and ends
    # with status 0, where a name's watch waits for the next process.
    child = subprocess.Popen(["sleep", "30"])
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__))))
    watch = subprocess.Popen([PYTHON, "-m", "hostcaps", "--watch", "_%d" % child.pid, "--interval", "0.1"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert "[pid %d]" % child.pid in watch.stdout.readline()
        child.kill()
        child.wait()
        out, err = watch.communicate(timeout=30)
    finally:
        for process in (watch, child):
            if process.poll() is None:
                process.kill()
                process.wait()
    assert watch.returncode == 0, (out, err)
    assert err == "hostcaps: the process '_%d' has ended\n" % child.pid, err
