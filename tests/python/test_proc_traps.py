"""A /proc made to trap its reader: in a private mount namespace a FIFO with
no writer, or /dev/zero, is bound over the stat or comm file of a child
process. The usage reading and the package's name lookup return at once with
the result of a process that cannot be read, and never block or read without
end. The mounts go with the namespace; the children are killed afterwards."""

import json
import os
import shutil
import subprocess
import sys
import textwrap
import uuid

import pytest

import hostcaps

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))

# A child that takes the name it is given and sleeps.
SLEEPER = r"""
import os, sys, time
with open("/proc/self/comm", "wb") as f:
    f.write(os.fsencode(sys.argv[1]))
print("ready", flush=True)
while True:
    time.sleep(1)
"""

# Run in the namespace: what the package makes of the trapped process.
PROBE = textwrap.dedent("""
    import json, os, resource, stat, sys, time
    if sys.argv[4] == "bounded":
        # A reader that reads /dev/zero without end meets MemoryError.
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
    sys.path.insert(0, %r)
    import hostcaps
    from hostcaps import _process
    pid, name, trapped = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    mode = os.stat("/proc/%%d/%%s" %% (pid, trapped)).st_mode
    out = {"trap in place": not stat.S_ISREG(mode),
           "name_of": _process.name_of(pid),
           "start_time known": _process.start_time(pid) is not None,
           "resolve": [_process.resolve(i) for i in (name, "%%s_%%d" %% (name, pid), "%%s#0" %% name)],
           "usage": {}}
    for instance in (name, "%%s_%%d" %% (name, pid), "_%%d" %% pid):
        with hostcaps.CPUUsage(instance) as usage:
            first = usage.GetCPUUsage()
            time.sleep(0.05)
            out["usage"][instance.replace(str(pid), "<pid>").replace(name, "<name>")] = [
                first, usage.GetCPUUsage() >= 0.0]
    try:
        hostcaps.CPUUsage.for_pid(pid).close()
        out["for_pid"] = "made"
    except ProcessLookupError:
        out["for_pid"] = "ProcessLookupError"
    print(json.dumps(out))
""" % PACKAGE_ROOT)

BIND = 'mount --bind "$1" "/proc/$2/$3" && exec "$4" -c "$5" "$2" "$6" "$3" "$7"'
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def _can_bind_over_proc():
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("mount"):
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            'mount --bind /dev/null "/proc/$$/comm"'], capture_output=True)
    return probe.returncode == 0


def _trap_source(tmp_path, kind):
    if kind == "/dev/zero":
        return "/dev/zero"
    fifo = str(tmp_path / "fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    return fifo


# What a process whose stat file cannot be read is: no name, no start, no
# usage. With only its comm file trapped the name lookup finds nothing, while
# the native side, which reads the stat file, still measures it.
UNREADABLE = {"trap in place": True, "name_of": None, "start_time known": False, "resolve": [None, None, None],
              "usage": {"<name>": [-1.0, False], "<name>_<pid>": [-1.0, False], "_<pid>": [-1.0, False]},
              "for_pid": "ProcessLookupError"}
NAMELESS = {"trap in place": True, "name_of": None, "start_time known": True, "resolve": [None, None, None],
            "usage": {"<name>": [-1.0, True], "<name>_<pid>": [-1.0, True], "_<pid>": [-1.0, True]},
            "for_pid": "made"}


@pytest.mark.skipif(not _can_bind_over_proc(), reason="needs root and a private mount namespace "
                    "in which files of /proc can be bound over")
@pytest.mark.parametrize("trapped, kind, expected", [
    ("stat", "fifo", UNREADABLE),
    ("stat", "/dev/zero", UNREADABLE),
    ("comm", "fifo", NAMELESS),
    ("comm", "/dev/zero", NAMELESS),
])
def test_a_trapped_proc_file_is_a_process_that_cannot_be_read(children, tmp_path, trapped, kind, expected):
    if kind == "/dev/zero" and SANITIZED:
        pytest.skip("AddressSanitizer's shadow memory is address space too: an endless read is not bounded")
    name = "hc" + uuid.uuid4().hex[:10]
    child = children(SLEEPER, name)
    # A reader that blocks is ended here and fails the test instead of
    # holding the suite.
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", BIND, "sh",
                          _trap_source(tmp_path, kind), str(child.pid), trapped, sys.executable, PROBE, name,
                          "unbounded" if SANITIZED else "bounded"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == expected
    # Outside the namespace nothing was trapped.
    assert hostcaps._process.name_of(child.pid) == name


ONLINE = "/sys/devices/system/cpu/online"

# Run in the namespace: the processor record, whose count of processors
# comes from the list of online processors.
CPU_PROBE = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, %r)
    import hostcaps
    state = hostcaps.GetCPUState().as_dict()
    del state["clock"]  # measured
    print(json.dumps(state))
""" % PACKAGE_ROOT)


@pytest.mark.skipif(not _can_bind_over_proc() or not os.path.isfile(ONLINE),
                    reason="needs root, a private mount namespace and %s" % ONLINE)
def test_a_trapped_list_of_online_processors_gives_the_same_processor_record(tmp_path):
    """The C library's count of processors would wait on the FIFO for ever;
    the processors this process may run on are counted instead."""
    outside = subprocess.run([sys.executable, "-c", CPU_PROBE], capture_output=True, text=True, timeout=60,
                             check=True)
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          'mount --bind "$1" %s && exec "$2" -c "$3"' % ONLINE, "sh", _trap_source(tmp_path, "fifo"),
                          sys.executable, CPU_PROBE], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    inside, expected = json.loads(out.stdout), json.loads(outside.stdout)
    if os.sched_getaffinity(0) != _online():
        # Hyper-threading is looked for only where this process may run on
        # every online processor, which it may in the namespace.
        del inside["bHT_Supported"], expected["bHT_Supported"]
    assert inside == expected


def _online():
    with open(ONLINE) as f:
        text = f.read().strip()
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus
