"""The report command (python3 -m hostcaps, the console command hostcaps):
its arguments, its wording, and --watch against real child processes."""

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import uuid

import pytest

import hostcaps
from hostcaps import __main__ as report

PYTHON = sys.executable
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
ENV = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)

# A child that takes the process name it is given, says so, then keeps one
# processor busy.
BUSY = r"""
import sys
with open("/proc/self/comm", "w") as f:
    f.write(sys.argv[1])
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


# ---- arguments ----

@pytest.mark.parametrize("args, complaint", [
    (["--watch", "x", "--interval", "nan"], "argument --interval"),
    (["--watch", "x", "--interval", "inf"], "argument --interval"),
    (["--watch", "x", "--interval", "-inf"], "argument --interval"),
    (["--watch", "x", "--interval", "0"], "argument --interval"),
    (["--watch", "x", "--interval", "-0.5"], "argument --interval"),
    (["--watch", "x", "--interval", "soon"], "argument --interval"),
    (["--watch", "x", "--count", "-1"], "argument --count"),
    (["--watch", "x", "--count", "2.5"], "argument --count"),
    (["--count", "3"], "go with --watch"),
    (["--interval", "2"], "go with --watch"),
    (["--json", "--count", "0"], "go with --watch"),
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


def test_help_names_the_command_it_was_started_as():
    result = run("--help")
    assert result.returncode == 0 and result.stdout.startswith("usage: python3 -m hostcaps ")
    assert "--watch NAME" in result.stdout and "--version" in result.stdout


# ---- wording of the report ----

def facts(power=None, display=None, gpus=()):
    cpu = dict({field: 0 for field in hostcaps.CPUState._fields}, name="Test CPU", clock=1000, bCapability=1)
    return {"processor": cpu, "power": power, "display": display, "gpus": list(gpus)}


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
    assert set(shown) == {"processor", "power", "display", "display_error", "displays", "gpus"}
    assert shown["processor"]["name"] in text.stdout
    assert shown["gpus"] == [gpu.as_dict() for gpu in hostcaps.gpus()]
    assert "--watch NAME" in text.stdout
    if shown["power"] is not None:
        assert ("mains (AC line)" if shown["power"]["useAC"] else "source:                 battery") in text.stdout


# ---- --watch ----

def test_watch_lines_name_the_pid(busy):
    name = unique_name()
    child = busy(name)
    text = run("--watch", name, "--interval", "0.2", "--count", "3")
    as_json = run("--watch", name, "--interval", "0.2", "--count", "3", "--json")
    for result in (text, as_json):
        assert result.returncode == 0 and result.stderr == "", result.stderr
        assert len(result.stdout.splitlines()) == 3, result.stdout
    for line in text.stdout.splitlines():
        assert ("  %s [pid %d]: " % (name, child.pid)) in line and "% of one processor" in line, line
    assert float(text.stdout.splitlines()[-1].split("]:")[1].split("%")[0]) >= 85.0, text.stdout
    lines = [json.loads(line) for line in as_json.stdout.splitlines()]
    for line in lines:
        assert set(line) == {"time", "name", "pid", "this_report", "usage"}, line
        assert (line["name"], line["pid"], line["this_report"]) == (name, child.pid, False)
    assert 0.85 <= lines[-1]["usage"] <= 1.0, lines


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
        assert result.returncode == 0
        assert result.stdout == ""
        assert result.stderr == "hostcaps: no process answers to %r; waiting for one\n" % name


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
    watch = subprocess.Popen([PYTHON, "-m", "hostcaps", "--watch", name, "--interval", "0.1"], env=ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
