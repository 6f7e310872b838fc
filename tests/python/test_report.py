"""The report command (python3 -m hostcaps, the console command hostcaps):
its arguments, its wording, and --watch against real child processes."""

import datetime
import json
import os
import queue
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import uuid

import pytest

import hostcaps
from hostcaps import __main__ as report
from support import REPORT_KEYS

PYTHON = sys.executable
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
ENV = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)

# A child that takes the process name it is given (bytes that are not UTF-8
# as U+DC80..U+DCFF), says so, then keeps one processor busy.
BUSY = r"""
import os, sys
with open("/proc/self/comm", "wb") as f:
    f.write(os.fsencode(sys.argv[1]))
print("ready", flush=True)
while True:
    pass
"""


def unique_name(prefix="rep"):
    return prefix + uuid.uuid4().hex[:10]


@pytest.fixture
def busy(children):
    return lambda name: children(BUSY, name)


def run(*args, executable=PYTHON):
    return subprocess.run([executable, "-m", "hostcaps"] + list(args), capture_output=True, text=True,
                          env=ENV, timeout=120)


def is_shortest_single(text):
    """True when text is the shortest decimal that reads back as the single
    it stands for (json.dumps writes a float's shortest text)."""
    bits = struct.pack("<f", float(text))
    digits = len(re.sub(r"e.*|[^0-9]", "", text).strip("0")) or 1
    return all(struct.pack("<f", float("%.*g" % (shorter, float(text)))) != bits for shorter in range(1, digits))


# ---- arguments ----

@pytest.mark.parametrize("args, complaint", [
    (["--watch", "x", "--interval", "nan"], "argument --interval"),
    (["--watch", "x", "--interval", "inf"], "argument --interval"),
    (["--watch", "x", "--interval", "-inf"], "argument --interval"),
    (["--watch", "x", "--interval", "0"], "argument --interval"),
    (["--watch", "x", "--interval", "-0.5"], "argument --interval"),
    (["--watch", "x", "--interval", "1e300"], "argument --interval"),  # more than time.sleep takes
    (["--watch", "x", "--interval", "86400.5"], "argument --interval"),
    (["--watch", ""], "argument --watch"),
    (["--watch", "x", "--interval", "soon"], "argument --interval"),
    (["--watch", "x", "--count", "-1"], "argument --count"),
    (["--watch", "x", "--count", "2.5"], "argument --count"),
    (["--count", "3"], "go with --watch"),
    (["--interval", "2"], "go with --watch"),
    (["--json", "--count", "0"], "go with --watch"),
    (["--prometheus", "--json"], "--prometheus goes alone"),
    (["--openmetrics", "--watch", "x"], "--prometheus goes alone"),
    (["--bogus"], "unrecognized arguments"),
])
def test_usage_errors(capsys, args, complaint):
    with pytest.raises(SystemExit) as info:
        report.main(args)
    out, err = capsys.readouterr()
    assert info.value.code == 2 and out == ""
    assert err.startswith("usage: ") and complaint in err, err


def test_version_is_the_package_version(capsys):
    with pytest.raises(SystemExit) as info:
        report.main(["--version"])
    assert info.value.code == 0
    assert capsys.readouterr().out == "hostcaps %s\n" % hostcaps.__version__


# A closed standard output, a full device, and a reader that went away.
SHELL_OUTPUT = {"closed": 'exec "$@" >&-', "full": 'exec "$@" >/dev/full'}


@pytest.mark.parametrize("args", [[], ["--json"], ["--version"], ["--help"]])
@pytest.mark.parametrize("where, reason", [("closed", "Bad file descriptor"), ("full", "No space left on device")])
def test_lost_output_is_a_write_error(args, where, reason):
    result = subprocess.run(["sh", "-c", SHELL_OUTPUT[where], "sh", PYTHON, "-m", "hostcaps"] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=ENV, timeout=120)
    assert (result.returncode, result.stderr) == (1, "hostcaps: write error: %s\n" % reason)


def test_lost_output_of_watch_is_a_write_error(busy):
    name = unique_name()
    busy(name)
    command = [PYTHON, "-m", "hostcaps", "--watch", name, "--interval", "0.05", "--count", "3"]
    result = subprocess.run(["sh", "-c", SHELL_OUTPUT["full"], "sh"] + command, stderr=subprocess.PIPE,
                            text=True, env=ENV, timeout=120)
    assert (result.returncode, result.stderr) == (1, "hostcaps: write error: No space left on device\n")


@pytest.mark.parametrize("args", [[], ["--json"], ["--version"], ["--help"]])
def test_a_reader_that_went_away_ends_the_report_quietly(args):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = subprocess.run([PYTHON, "-m", "hostcaps"] + args, stdout=write_end, stderr=subprocess.PIPE,
                                text=True, env=ENV, timeout=120)
    finally:
        os.close(write_end)
    assert (result.returncode, result.stderr) == (141, "")  # 128 + SIGPIPE, as a shell shows such an end


def test_help_names_the_command_it_was_started_as():
    result = run("--help")
    assert result.returncode == 0 and result.stdout.startswith("usage: python3 -m hostcaps ")
    assert "--watch NAME" in result.stdout and "--version" in result.stdout


# ---- wording of the report ----

def facts(power=None, display=None, gpus=(), processor=None):
    """Facts in the JSON document's form: the classic records under
    "classic", processor() facts only when given."""
    cpu = dict({field: 0 for field in hostcaps.CPUState._fields}, name="Test CPU", clock=1000, bCapability=1)
    return {"schema": 2, "processor": processor, "power": None, "gpus": list(gpus),
            "classic": {"CPUState": cpu, "PowerState": power, "RenderCap": display}}


def test_processor_lines_of_a_hybrid_in_a_control_group():
    # The facts cpuid-replay makes of the Alder Lake dump, in a group with a
    # quota of 3.5 processors.
    dump = os.path.join(os.path.dirname(__file__), "..", "data", "cpuid", "intel-core-i5-12600k-alder-lake.json")
    with open(dump) as f:
        cpu = json.load(f)["processor"]
    cpu["caches"].append(dict(cpu["caches"][0], level=4, ways=0))
    cpu["caches"].append(dict(cpu["caches"][0], level=4, kind="unified", ways=None))  # ways not known
    usable = {"count": 4, "online": 16, "affinity": 16, "cpuset": None, "quota": 3.5, "limited_by": "quota"}
    text = report.render(dict(facts(processor=cpu), usable_cpus=usable))
    assert "  cores:         6 performance + 4 efficiency cores, 16 threads; usable now: 4 (cgroup quota 3.5)\n" in text
    assert "  design:        x86-64-v3, Golden Cove\n" in text
    # The features of the dump by group (Alder Lake's AVX-512 is fused off),
    # the classic flags on a line of their own.
    assert "  features:      usable now, x86-64-v3\n    SSE:         pni sse sse2 sse4_1 sse4_2 ssse3\n" in text
    assert "\n    AVX:         avx avx2 avx_vnni f16c fma\n" in text
    assert "AVX-512" not in text and "avx512" not in text
    assert "\n  classic flags: " in text
    assert "  L2 unified:     2 MiB, 16-way, 64-byte lines, shared by 4, 1 instance\n" in text
    assert "  L2 unified:     1280 KiB, 10-way, 64-byte lines, shared by 2, 6 instances\n" in text
    assert "  L4 data:        48 KiB, fully associative, 64-byte lines" in text
    assert "  L4 unified:     48 KiB, ways unknown, 64-byte lines" in text


def power(use_ac, percent, left, full):
    return {"useAC": use_ac, "BatteryLifePercent": percent, "BatteryLifeTime": left, "BatteryFullLifeTime": full}


@pytest.mark.parametrize("state, shown, not_shown", [
    # No battery reads mains and 1.0, the same as a full battery on mains.
    (power(1, 1.0, -1, -1),
     ["source:                 mains (AC line)", "battery:                full or none present",
      "time left on battery:   no estimate", "a full charge lasts:    no estimate"],
     ["100 %"]),
    (power(0, 0.57, 5400, 9000),
     ["source:                 battery", "battery:                57 %",
      "time left on battery:   5400 s (1:30)", "a full charge lasts:    9000 s (2:30)"],
     ["none present", "mains"]),
    (power(1, 0.5, -1, -1), ["mains (AC line)", "battery:                50 %"], ["none present"]),
    # On battery a full charge is a full battery, not a missing one.
    (power(0, 1.0, 7200, 7200), ["battery:                100 %"], ["none present"]),
])
def test_power_lines(state, shown, not_shown):
    text = report.render(facts(power=state))
    for fragment in shown:
        assert fragment in text, text
    for fragment in not_shown:
        assert fragment not in text.split("Power")[1].split("Display")[0], text
    assert "full charge:" not in text.replace("a full charge lasts:", "")


def test_display_memory_lines():
    display = {"vramSize": 0xFFFFFFFF, "totalMemory": 256 * 2 ** 20, "freeMemory": 0,
               "screenWidth": 1024, "screenHeight": 768, "colorDepth": 32}
    text = report.render(facts(display=display))
    assert "mode:                   1024 x 768, 32 bits per pixel" in text
    assert "video memory:           4 GiB or more (reported as 4294967295 bytes)" in text
    assert "dedicated memory:       268435456 bytes (256 MiB)" in text
    assert "dedicated memory free:  not reported" in text
    assert "local" not in text


def test_report_text_and_json_carry_the_same_facts():
    text, as_json = run(), run("--json")
    assert text.returncode == 0 and as_json.returncode == 0, text.stderr + as_json.stderr
    shown = json.loads(as_json.stdout)
    assert set(shown) == REPORT_KEYS
    assert (shown["schema"], shown["version"]) == (2, hostcaps.__version__)
    assert shown["processor"]["name"] in text.stdout
    assert shown["processor"]["name"] == shown["classic"]["CPUState"]["name"]
    assert shown["gpus"] == [gpu.as_dict() for gpu in hostcaps.gpus()]
    assert "--watch NAME" in text.stdout
    state = shown["classic"]["PowerState"]
    if state is not None:
        assert ("mains (AC line)" if state["useAC"] else "source:                 battery") in text.stdout


# ---- --watch ----

def kernel_share(pid, run_report):
    """run_report()'s result, and the kernel's share of one processor for
    pid (utime + stime in /proc/<pid>/stat) over the report's run."""
    def ticks():
        with open("/proc/%d/stat" % pid, "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return int(fields[11]) + int(fields[12]), time.monotonic()
    ticks0, t0 = ticks()
    result = run_report()
    ticks1, t1 = ticks()
    return result, (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)


def test_watch_lines_name_the_pid(busy):
    name = unique_name()
    child = busy(name)
    text, text_share = kernel_share(child.pid, lambda: run("--watch", name, "--interval", "0.2", "--count", "3"))
    as_json, json_share = kernel_share(child.pid, lambda: run("--watch", name, "--interval", "0.2", "--count", "3",
                                                              "--json"))
    for result in (text, as_json):
        assert result.returncode == 0 and result.stderr == "", result.stderr
        assert len(result.stdout.splitlines()) == 3, result.stdout
    for line in text.stdout.splitlines():
        assert ("  %s [pid %d]: " % (name, child.pid)) in line and "% of one processor" in line, line
    # What the child got on this machine, as the kernel accounts it over the
    # report's run (which starts a little before its readings do).
    shown = float(text.stdout.splitlines()[-1].split("]:")[1].split("%")[0]) / 100.0
    assert abs(shown - text_share) <= 0.15, (text.stdout, text_share)
    lines = [json.loads(line) for line in as_json.stdout.splitlines()]
    for line in lines:
        assert set(line) == {"time", "name", "pid", "this_report", "usage"}, line
        assert (line["name"], line["pid"], line["this_report"]) == (name, child.pid, False)
        # ISO 8601 with a +HH:MM offset, which datetime.fromisoformat reads on every Python 3.
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", line["time"]), line
        assert datetime.datetime.fromisoformat(line["time"]).utcoffset() is not None
    for text in re.findall(r'"usage": ([^,}]+)', as_json.stdout):
        assert is_shortest_single(text), as_json.stdout
    assert 0.0 <= lines[-1]["usage"] <= 1.0 and abs(lines[-1]["usage"] - json_share) <= 0.15, (lines, json_share)


def test_watch_says_when_it_watches_itself(tmp_path):
    # The report runs as a process of a name of its own (the interpreter
    # started through a link of that name) and watches that name.
    name = unique_name("self")
    link = tmp_path / name
    link.symlink_to(PYTHON)
    result = run("--watch", name, "--interval", "0.1", "--count", "2", executable=str(link))
    assert result.returncode == 0 and result.stderr == "", result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2 and all(", this report]: " in line for line in lines), lines


def test_watch_of_a_name_nothing_answers_to_says_so_once():
    name = unique_name("nobody")
    for extra in ([], ["--json"]):
        result = run("--watch", name, "--interval", "0.05", "--count", "3", *extra)
        assert result.returncode == 1  # no reading was ever shown
        assert result.stdout == ""
        assert result.stderr == "hostcaps: no process answers to %r; waiting for one\n" % name


def test_watch_shows_a_name_that_is_not_utf8_as_its_bytes(busy):
    # The name comes from the command line as bytes; a UTF-8 stdout that is
    # strict about text (PYTHONIOENCODING=utf-8) gets those bytes back.
    name = b"\xff\xfe" + unique_name().encode()
    child = busy(os.fsdecode(name))
    result = subprocess.run([PYTHON, "-m", "hostcaps", "--watch", name, "--interval", "0.05", "--count", "2"],
                            capture_output=True, env=dict(ENV, PYTHONIOENCODING="utf-8"), timeout=120)
    assert result.returncode == 0 and result.stderr == b"", result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2 and all((b"  %s [pid %d]: " % (name, child.pid)) in line for line in lines), lines


@pytest.mark.parametrize("value, shown", [
    (0.10000000149011612, "0.1"),   # the single nearest 0.1
    (0.9999999776482582, "1.0"),    # a usage of 100: 100 x 0.01f formed in double
    (0.5699999872595072, "0.57"),   # 57 x 0.01f
    (0.5699999928474426, "0.57"),   # the single nearest 0.57
    (1.0, "1.0"),
    (0.0, "0.0"),
    (1.401298464324817e-45, "1e-45"),   # the smallest single
    (3.4028234663852886e+38, "3.4028235e+38"),   # the largest
])
def test_singles_are_written_as_their_shortest_text(value, shown):
    assert json.dumps(report.shortest_single(value)) == shown
    facts = {"classic": {"PowerState": {"useAC": 0, "BatteryLifePercent": value, "BatteryLifeTime": 7200},
                         "RenderCap": None}}
    assert json.dumps(report.json_form(facts)) == ('{"classic": {"PowerState": {"useAC": 0, "BatteryLifePercent": %s, '
                                                   '"BatteryLifeTime": 7200}, "RenderCap": null}}' % shown)


class Lines:
    """The lines of a pipe as they come, read by a thread."""

    def __init__(self, pipe):
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        for line in pipe:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def next(self):
        line = self._queue.get(timeout=60)  # a guard against a hung report, not a measurement
        assert line is not None, "the report ended"
        return line

    def rest(self):
        lines = []
        while True:
            line = self._queue.get(timeout=60)
            if line is None:
                return lines
            lines.append(line)

    def until(self, predicate, limit=300):
        seen = []
        while len(seen) < limit:
            seen.append(self.next())
            if predicate(seen[-1]):
                return seen
        raise AssertionError("none of %d lines is the one looked for: %r" % (limit, seen[-5:]))


def test_watch_follows_a_process_that_comes_and_goes_and_ctrl_c_ends_it(busy):
    name = unique_name("late")
    # SIGINT at its default in the report, whatever this process inherited
    # (a suite started by nohup or as a background job has it ignored).
    watch = subprocess.Popen([PYTHON, "-m", "hostcaps", "--watch", name, "--interval", "0.1"], env=ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        out, err = Lines(watch.stdout), Lines(watch.stderr)
        assert err.next() == "hostcaps: no process answers to %r; waiting for one" % name
        child = busy(name)
        assert err.next() == "hostcaps: %r is now pid %d" % (name, child.pid)
        shown = out.until(lambda line: "% of one processor" in line)
        assert all(("%s [pid %d]: " % (name, child.pid)) in line for line in shown), shown
        child.kill()
        child.wait()
        assert err.next() == "hostcaps: no process answers to %r any more; waiting for one" % name
        watch.send_signal(signal.SIGINT)
        assert watch.wait(timeout=60) == 130
        assert err.rest() == []  # no traceback
    finally:
        watch.kill()
        watch.wait()
    assert watch.returncode == 130


def _gpu(name, vendor, vram, driver, **more):
    fields = dict(name=name, vendor=vendor, vendor_id=None, device_id=None, driver=driver, integrated=None,
                  vram_bytes=vram, shared_bytes=None, boot=False)
    fields.update(more)
    return fields


@pytest.mark.parametrize("facts", [
    {},
    {"processor": [1, 2], "power": "mains", "display": 3, "displays": {"x": 1}, "gpus": None},
    {"processor": {"core_types": "x", "caches": [None, 3, {"level": "one"}], "x86_64_level": 2.5}},
    {"power": {"useAC": "yes", "BatteryLifeTime": -7, "on_mains": 1, "batteries": [{}, {"seconds_left": -1}]}},
    {"displays": [{"name": None, "refresh_hz": "fast"}], "gpus": [{"vendor": 1, "vram_bytes": 2 ** 64 - 1}]},
])
def test_the_text_of_facts_of_any_shape_is_a_report(facts):
    text = report.render(facts)
    assert text.startswith("Processor\n") and text.endswith("--watch NAME   follows the processor time of a process")


@pytest.mark.parametrize("facts, error", [
    ({1: 2}, TypeError),
    ({"processor": object()}, TypeError),
    ({"gpus": [{"vram_bytes": 2 ** 64}]}, OverflowError),
    ({"gpus": -2 ** 63 - 1}, OverflowError),
])
def test_facts_the_report_cannot_hold_are_refused(facts, error):
    with pytest.raises(error):
        report.render(facts)
    nested = {}
    for _ in range(100):
        nested = {"x": nested}
    with pytest.raises(ValueError):
        report.render(nested)


def test_gpu_lines():
    gpus = [_gpu("Navi 21 [Radeon RX 6800]", "AMD", 16 * 2 ** 30, "amdgpu", boot=True),
            _gpu("NVIDIA GeForce RTX 3090", "NVIDIA", 24 * 2 ** 30 + 2 ** 29, None),  # DXGI's name has the vendor
            _gpu("CoffeeLake-S GT2 [UHD Graphics 630]", "Intel", None, "i915"),
            _gpu("1d17:3a04", None, 512 * 2 ** 20, None)]
    text = report.render(facts(gpus=gpus))
    section = text.split("GPUs\n")[1].split("Process usage")[0].splitlines()
    assert section == ["  AMD Navi 21 [Radeon RX 6800], 16.0 GiB (amdgpu)",
                       "  NVIDIA GeForce RTX 3090, 24.5 GiB",
                       "  Intel CoffeeLake-S GT2 [UHD Graphics 630] (i915)",
                       "  1d17:3a04, 512 MiB"]
    assert "GPUs\n  none found\n" in report.render(facts())
