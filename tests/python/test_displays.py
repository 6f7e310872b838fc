"""hostcaps.displays() and the display faults that a hostile peer or
environment could cause: a real X server with several monitors (Xorg with
the dummy video driver, set up with xrandr and checked against
`xrandr --verbose` of the same server), Xvfb, weston headless with a scale
and a transform, servers and compositors that cut, stall, garble or flood
a session, authority files that never end, Ctrl-C during a call, and a
resolver that never answers."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

import xproxy

import hostcaps

from support import PACKAGE_ROOT, Weston, XServer, _calls, assert_valid_report, environment, needs_weston, needs_xvfb

_ROTATIONS = {"normal": 0, "left": 90, "inverted": 180, "right": 270}


def xrandr_monitors(server):
    """What `xrandr --verbose` shows of each output with a current mode, and
    the physical sizes `xrandr --listmonitors` gives the monitors set up by
    hand."""
    shown = []
    current = None
    for line in server.xrandr("--verbose").splitlines():
        m = re.match(r"^(\S+) connected (primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+) \(\S+\) (\w+).* (\d+)mm x (\d+)mm",
                     line)
        if m:
            current = {"name": m.group(1), "primary": bool(m.group(2)), "width": int(m.group(3)),
                       "height": int(m.group(4)), "x": int(m.group(5)), "y": int(m.group(6)),
                       "rotation": _ROTATIONS[m.group(7)], "width_mm": int(m.group(8)) or None,
                       "height_mm": int(m.group(9)) or None, "refresh_hz": None, "in_current": False}
            shown.append(current)
            continue
        if not line[:1].isspace():
            current = None
        elif current is not None:
            if "*current" in line:
                current["in_current"] = True
            elif current["in_current"] and line.strip().startswith("v:"):
                current["refresh_hz"] = float(re.search(r"clock\s+([\d.]+)Hz", line).group(1))
                current["in_current"] = False
    for line in server.xrandr("--listmonitors").splitlines()[1:]:
        m = re.match(r"\s*\d+: [+*]*(\S+) \d+/(\d+)x\d+/(\d+)\S* +(\S+)$", line)
        if m and not m.group(1).startswith("DUMMY"):  # set up by hand, for one output
            for d in shown:
                if d["name"] == m.group(4) and d["width_mm"] is None:
                    d["width_mm"], d["height_mm"] = int(m.group(2)), int(m.group(3))
    for d in shown:
        del d["in_current"]
    return shown


def test_every_monitor_as_xrandr_shows_it(four_monitors):
    with environment(DISPLAY=four_monitors.name, WAYLAND_DISPLAY=None):
        found = hostcaps.displays()
    expected = xrandr_monitors(four_monitors)
    assert len(expected) == 4
    assert [d.name for d in found] == ["DUMMY1", "DUMMY0", "DUMMY3", "DUMMY2"]  # primary, then by position
    by_name = {d["name"]: d for d in expected}
    for d in found:
        want = by_name[d.name]
        assert (d.x, d.y, d.width, d.height) == (want["x"], want["y"], want["width"], want["height"]), d
        assert d.primary == want["primary"], d
        assert d.rotation == want["rotation"], d
        assert (d.width_mm, d.height_mm) == (want["width_mm"], want["height_mm"]), d
        assert abs(d.refresh_hz - want["refresh_hz"]) <= 0.0051, d  # xrandr prints two decimals
        assert d.bits_per_pixel == 32 and d.scale == 1.0
    assert by_name["DUMMY3"]["width_mm"] == 212
    assert abs(next(d for d in found if d.name == "DUMMY2").refresh_hz - 86.96) < 0.01  # interlaced: twice
    assert isinstance(found, tuple) and all(isinstance(d, hostcaps.Display) for d in found)
    with pytest.raises(Exception):
        found[0].width = 1  # frozen


def test_the_record_reports_the_primary_monitors_mode(four_monitors):
    """Not the root window's 3200 x 1624, not a CRTC's position."""
    with environment(DISPLAY=four_monitors.name, WAYLAND_DISPLAY=None):
        record = hostcaps.GetRenderCap()
        assert (record.screenWidth, record.screenHeight) == (1920, 1080)
        four_monitors.xrandr("--output", "DUMMY3", "--primary")
        try:
            record = hostcaps.GetRenderCap()
            assert (record.screenWidth, record.screenHeight) == (800, 600)  # shown at (300, 1024)
            assert hostcaps.displays()[0].name == "DUMMY3"
        finally:
            four_monitors.xrandr("--output", "DUMMY1", "--primary")


def test_the_record_keeps_the_first_connected_outputs_mode_beside_a_primary_monitor(four_monitors):
    """Without a primary output the record reads the first connected output's
    mode, not that of a RandR 1.5 monitor marked primary, which displays()
    lists first."""
    with environment(DISPLAY=four_monitors.name, WAYLAND_DISPLAY=None):
        four_monitors.xrandr("--noprimary")
        four_monitors.xrandr("--setmonitor", "*HC-WIDE", "auto", "DUMMY2")
        try:
            record = hostcaps.GetRenderCap()
            first = hostcaps.displays()[0]
            assert (first.name, first.primary, first.width, first.height) == ("DUMMY2", True, 1024, 768)
            assert (record.screenWidth, record.screenHeight) == (1280, 1024)  # DUMMY0, listed first by the server
        finally:
            four_monitors.xrandr("--delmonitor", "HC-WIDE")
            four_monitors.xrandr("--output", "DUMMY1", "--primary")
    with environment(DISPLAY=four_monitors.name, WAYLAND_DISPLAY=None):
        record = hostcaps.GetRenderCap()
        assert (record.screenWidth, record.screenHeight) == (1920, 1080)


def test_the_report_lists_each_display(four_monitors):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, DISPLAY=four_monitors.name)
    env.pop("WAYLAND_DISPLAY", None)
    text = subprocess.run([sys.executable, "-m", "hostcaps"], env=env, capture_output=True, text=True, timeout=60)
    assert text.returncode == 0, text.stderr
    assert "  DUMMY1 1920x1080 at 60.0 Hz, at (1280, 0), primary" in text.stdout
    assert "  DUMMY3 800x600 at 27.6 Hz, at (300, 1024), 212 x 159 mm" in text.stdout
    shown = json.loads(subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=env, capture_output=True,
                                      text=True, timeout=60).stdout)
    assert shown["display_error"] is None
    assert shown["displays"][0]["name"] == "DUMMY1" and shown["displays"][0]["primary"] is True
    assert_valid_report(shown)  # four monitors, one of them without a size
    report = os.path.join(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(PACKAGE_ROOT, "..")), "bin",
                          "hostcaps-report")
    if os.path.exists(report):
        native = json.loads(subprocess.run([report, "--json"], env=env, capture_output=True, text=True,
                                           timeout=60).stdout)
        assert native["displays"] == shown["displays"]
        assert native["display_error"] is None
        assert_valid_report(native)


@needs_xvfb
def test_xvfb_has_no_timings_and_without_randr_one_display_of_the_screens_size():
    server = XServer(["1024x768x24"])
    plain = XServer(["800x600x16"], extra=["-extension", "RANDR"])
    try:
        with environment(DISPLAY=server.name, WAYLAND_DISPLAY=None):
            (d,) = hostcaps.displays()
        assert (d.x, d.y, d.width, d.height, d.refresh_hz, d.bits_per_pixel) == (0, 0, 1024, 768, None, 32)
        with environment(DISPLAY=plain.name, WAYLAND_DISPLAY=None):
            (d,) = hostcaps.displays()
        assert (d.name, d.primary, d.width, d.height, d.bits_per_pixel) == ("screen 0", True, 800, 600, 16)
        with environment(DISPLAY=None, WAYLAND_DISPLAY=None):
            assert hostcaps.displays() == ()
    finally:
        server.stop()
        plain.stop()


def _weston(*options):
    try:
        return Weston(options=options, socket="hostcaps-outputs")
    except RuntimeError:
        pytest.skip("weston did not start with %r" % (options,))


@needs_weston
@pytest.mark.parametrize("scale, transform, rotation", [(1, "normal", 0), (2, "rotate-90", 90),
                                                         (3, "rotate-270", 270)])
def test_wayland_outputs_with_their_scale_and_transform(scale, transform, rotation):
    weston = _weston("--width=1024", "--height=640", "--scale=%d" % scale, "--transform=" + transform)
    try:
        with environment(DISPLAY=None, WAYLAND_DISPLAY=weston.socket, XDG_RUNTIME_DIR=weston.runtime_dir):
            (d,) = hostcaps.displays()
            record = hostcaps.GetRenderCap()
    finally:
        weston.stop()
    assert d.scale == float(scale) and d.rotation == rotation
    # The mode's pixels (the headless output's size times its scale), as placed.
    mode = (1024 * scale, 640 * scale)
    assert (d.width, d.height) == (mode[::-1] if rotation in (90, 270) else mode)
    assert (record.screenWidth, record.screenHeight) == mode
    assert d.primary is False and d.bits_per_pixel == 32
    assert d.refresh_hz is None or d.refresh_hz > 0


_DISPLAYS_EACH = """
    import json, time
    import hostcaps
    for _ in range(%d):
        start = time.perf_counter()
        found = hostcaps.displays()
        print(json.dumps([[d.width for d in found], time.perf_counter() - start]), flush=True)
"""


@needs_xvfb
def test_a_displays_session_cut_stalled_garbled_or_flooded_at_any_message_ends_within_the_bound():
    server = XServer(["1024x768x24"])
    try:
        recorder = xproxy.Proxy(server.socket_path)
        try:
            result, lines = _calls(_DISPLAYS_EACH % 1, {"DISPLAY": recorder.name, "WAYLAND_DISPLAY": None})
            assert lines[0][0] == [1024], result.stderr
            session = recorder.line()
        finally:
            recorder.stop()
        plans = []
        for offset, size in session["client"]:
            for action in ("close", "stall", "garbage"):
                plans += [["client", offset + size // 2, action], None]
            if offset > 0:
                plans += [["client", offset, "flood"], None]  # events instead of the reply
        for offset, size in session["server"][1:]:
            plans += [["server", offset + size // 2, "close"], None]
        proxy = xproxy.Proxy(server.socket_path, plans)
        try:
            # A bound a clean session meets even on a loaded machine (the
            # sessions between the faulty ones must still answer).
            result, lines = _calls(_DISPLAYS_EACH % len(plans),
                                   {"DISPLAY": proxy.name, "WAYLAND_DISPLAY": None, "HOSTCAPS_DISPLAY_TIMEOUT": "1"},
                                   timeout=240)
        finally:
            proxy.stop()
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr[-2000:]
    assert len(lines) == len(plans)
    for plan, (widths, seconds) in zip(plans, lines):
        assert seconds < 3.0, plan
        if plan is None:
            assert widths == [1024]
        elif plan[2] in ("close", "stall", "flood"):
            assert widths == [], plan


@needs_xvfb
def test_a_server_that_floods_events_cannot_hold_the_call_past_its_bound():
    server = XServer(["1024x768x24"])
    try:
        session = None
        recorder = xproxy.Proxy(server.socket_path)
        try:
            _calls(_DISPLAYS_EACH % 1, {"DISPLAY": recorder.name, "WAYLAND_DISPLAY": None})
            session = recorder.line()
        finally:
            recorder.stop()
        setup_end = session["client"][0][1]
        proxy = xproxy.Proxy(server.socket_path, [["client", setup_end, "flood"]] * 4)
        script = """
            import json, time
            import hostcaps
            for call in (hostcaps.GetRenderCap, hostcaps.displays, hostcaps.GetRenderCap, hostcaps.displays):
                start = time.perf_counter()
                result = call()
                print(json.dumps([bool(result), time.perf_counter() - start]), flush=True)
        """
        try:
            result, lines = _calls(script, {"DISPLAY": proxy.name, "WAYLAND_DISPLAY": None,
                                            "HOSTCAPS_DISPLAY_TIMEOUT": "0.5"}, timeout=60)
        finally:
            proxy.stop()
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr[-2000:]
    assert [answered for answered, _ in lines] == [False] * 4
    assert all(0.45 <= seconds < 2.0 for _, seconds in lines), lines


def test_a_compositor_that_floods_globals_cannot_hold_the_call_past_its_bound():
    folder = tempfile.mkdtemp(prefix="hostcaps-wlflood-")
    compositor = xproxy.WaylandFlood(folder)
    script = """
        import json, time
        import hostcaps
        for call in (hostcaps.GetRenderCap, hostcaps.displays):
            start = time.perf_counter()
            result = call()
            print(json.dumps([bool(result), time.perf_counter() - start]), flush=True)
    """
    try:
        result, lines = _calls(script, {"DISPLAY": None, "WAYLAND_DISPLAY": compositor.socket,
                                        "XDG_RUNTIME_DIR": folder, "HOSTCAPS_DISPLAY_TIMEOUT": "0.5"}, timeout=60)
    finally:
        compositor.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if "libwayland-client" in result.stderr:
        pytest.skip("libwayland-client is not installed")
    assert result.returncode == 0, result.stderr[-2000:]
    assert [answered for answered, _ in lines] == [False, False]
    assert all(0.45 <= seconds < 2.0 for _, seconds in lines), lines


def test_a_compositors_outputs_each_once_every_one_with_figures_a_mode_can_have():
    # Before: 64 outputs at most, one announced twice listed twice, the
    # name's control characters raw, a scale of 2^31-1 and a refresh of
    # 2147483.647 Hz as given.
    outputs = [dict(name="DP-%d" % i, x=i * 100, width=640, height=480) for i in range(100)]
    outputs[0].update(name="evil\x1b[2J\x07\x7f\u009b", scale=2 ** 31 - 1, refresh=2 ** 31 - 1)
    outputs[1].update(scale=2, refresh=59940, announced=2)
    outputs[2].update(refresh=0)
    outputs[3].update(refresh=1000001)
    folder = tempfile.mkdtemp(prefix="hostcaps-wloutputs-")
    compositor = xproxy.WaylandOutputs(folder, outputs)
    script = """
        import json
        import hostcaps
        print(json.dumps([[d.name, d.x, d.scale, d.refresh_hz] for d in hostcaps.displays()]), flush=True)
    """
    try:
        result, lines = _calls(script, {"DISPLAY": None, "WAYLAND_DISPLAY": compositor.socket,
                                        "XDG_RUNTIME_DIR": folder, "HOSTCAPS_DISPLAY_TIMEOUT": "20"}, timeout=60)
    finally:
        compositor.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if "libwayland-client" in result.stderr:
        pytest.skip("libwayland-client is not installed")
    assert result.returncode == 0, result.stderr[-2000:]
    (shown,) = lines
    assert [x for _, x, _, _ in shown] == [i * 100 for i in range(100)]  # every one, each once
    assert shown[0] == ["evil\ufffd[2J\ufffd\ufffd\ufffd", 0, 1.0, None]
    assert shown[1] == ["DP-1", 100, 2.0, 59.94]
    assert shown[2][3] is None and shown[3][3] is None  # 0 Hz, 1000.001 Hz
    assert shown[4] == ["DP-4", 400, 1.0, 60.0]


@needs_xvfb
def test_an_authority_file_that_never_ends_or_blocks_is_passed_over_within_the_bound():
    server = XServer(["1024x768x24"])  # asks for no authorization
    folder = tempfile.mkdtemp(prefix="hostcaps-xauth-")
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    large = os.path.join(folder, "large")
    with open(large, "wb") as f:
        f.write(b"\0" * (2 << 20))
    script = """
        import json, os, time
        import hostcaps
        for path in %r:
            os.environ["XAUTHORITY"] = path
            start = time.perf_counter()
            record = hostcaps.GetRenderCap()
            found = hostcaps.displays()
            print(json.dumps([path, record and record.screenWidth, [d.width for d in found],
                              time.perf_counter() - start]), flush=True)
    """ % (["/dev/zero", "/dev/urandom", fifo, folder, large, "/nonexistent/hostcaps"],)
    try:
        result, lines = _calls(script, {"DISPLAY": server.name, "WAYLAND_DISPLAY": None,
                                        "HOSTCAPS_DISPLAY_TIMEOUT": "1"}, timeout=60)
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    assert result.returncode == 0, result.stderr[-2000:]
    assert len(lines) == 6
    for path, width, widths, seconds in lines:
        assert (width, widths) == (1024, [1024]), path
        assert seconds < 1.0, path


def _interrupted(call, name):
    """Starts a child (SIGINT at its default, whatever this process has)
    whose display call waits on a server that never answers, sends it
    SIGINT and returns its status, its stderr and how long it took to end."""
    script = textwrap.dedent("""
        import sys
        import hostcaps
        print("ready", flush=True)
        try:
            hostcaps.%s()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
        print("returned", flush=True)
    """ % call)
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, DISPLAY=name, HOSTCAPS_DISPLAY_TIMEOUT="60")
    env.pop("WAYLAND_DISPLAY", None)
    child = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.3)  # inside the call's wait
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        return child.returncode, out, time.monotonic() - start
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("call", ["GetRenderCap", "displays"])
def test_ctrl_c_ends_a_display_call_with_keyboard_interrupt(call):
    silent = xproxy.SilentServer("unix")
    try:
        status, out, seconds = _interrupted(call, silent.name)
    finally:
        silent.stop()
    assert (status, out.strip()) == (3, "interrupted")
    assert seconds < 10  # not the 60 s bound


def _can_fake_a_resolver():
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    return subprocess.run(["unshare", "--mount", "--net", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not _can_fake_a_resolver(), reason="needs root, unshare and ip for a private resolver")
def test_a_resolver_that_never_answers_costs_one_lookup_however_many_calls_give_up_on_it():
    """In namespaces of its own: the resolver at 127.0.0.1:53 takes every
    question and answers none; 60 calls with a 0.05 s bound each."""
    folder = tempfile.mkdtemp(prefix="hostcaps-resolver-")
    with open(os.path.join(folder, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n")
    script = textwrap.dedent("""
        import json, os, socket, time
        resolver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        resolver.bind(("127.0.0.1", 53))  # takes the questions, never answers
        import hostcaps
        os.environ["DISPLAY"] = "hostcaps-unresolvable.example:0"
        os.environ["HOSTCAPS_DISPLAY_TIMEOUT"] = "0.05"
        threads_before = len(os.listdir("/proc/self/task"))
        fds_before = len(os.listdir("/proc/self/fd"))
        start = time.perf_counter()
        results = [hostcaps.GetRenderCap() for _ in range(30)] + [hostcaps.displays() for _ in range(30)]
        seconds = time.perf_counter() - start
        print(json.dumps([len(os.listdir("/proc/self/task")) - threads_before,
                          len(os.listdir("/proc/self/fd")) - fds_before, seconds,
                          all(r is None or r == () for r in results)]), flush=True)
    """)
    shell = ('ip link set lo up && mount --bind "$0/resolv.conf" /etc/resolv.conf && '
             'mount --bind "$0/hosts" /etc/hosts && exec "$1" -c "$2"')
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        result = subprocess.run(["unshare", "--mount", "--net", "sh", "-c", shell, folder, sys.executable, script],
                                env=env, capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert result.returncode == 0, result.stderr[-2000:]
    threads, descriptors, seconds, none = json.loads(result.stdout.splitlines()[-1])
    assert none
    assert threads <= 1, "lookup threads pile up"
    assert descriptors <= 2, "lookup descriptors pile up"
    assert seconds < 60 * 0.05 + 5


@needs_xvfb
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the address sanitizer reserves its own memory")
def test_display_calls_out_of_memory_give_the_failed_result_and_the_process_goes_on():
    if os.environ.get("HOSTCAPS_EMULATOR"):
        # qemu-user does not apply RLIMIT_AS (it would limit the emulator
        # itself): the address space runs out at the host's limit instead.
        pytest.skip("under %s: RLIMIT_AS is not applied to the program" % os.environ["HOSTCAPS_EMULATOR"])
    server = XServer(["1024x768x24"])
    script = """
        import json, resource
        import hostcaps
        hostcaps.GetRenderCap(), hostcaps.displays()  # the libraries loaded
        with open("/proc/self/status") as f:
            size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.RLIM_INFINITY))
        held, chunk = [], 1 << 20
        while chunk >= 64:
            try:
                held.append(bytearray(chunk))
            except MemoryError:
                chunk //= 2
        outcomes = []
        for call in (hostcaps.GetRenderCap, hostcaps.displays):
            try:
                outcomes.append(repr(call())[:20])
            except MemoryError:
                outcomes.append("MemoryError")
        del held
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        after = hostcaps.GetRenderCap()
        print(json.dumps([outcomes, after.screenWidth, [d.width for d in hostcaps.displays()]]))
    """
    try:
        result, lines = _calls(script, {"DISPLAY": server.name, "WAYLAND_DISPLAY": None}, timeout=60)
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr[-2000:]
    outcomes, width, widths = lines[0]
    assert width == 1024 and widths == [1024]
    assert all(o == "MemoryError" or o.startswith(("None", "<hostcaps.RenderCap", "(Display")) for o in outcomes), outcomes


def _reasons(env):
    """The reason displays() gives in a child with env's display variables,
    as `hostcaps --json` and the text report show it."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, **env)
    env.pop("WAYLAND_DISPLAY", None)
    code = "import hostcaps; print(hostcaps._hostcaps.displays()['display_error'])"
    direct = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    shown = subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=env, capture_output=True, text=True,
                           timeout=60)
    text = subprocess.run([sys.executable, "-m", "hostcaps"], env=env, capture_output=True, text=True, timeout=60)
    assert direct.returncode == shown.returncode == text.returncode == 0, (direct.stderr, shown.stderr, text.stderr)
    line = text.stdout.split("\nDisplay\n", 1)[1].splitlines()[0]
    return direct.stdout.rstrip("\n"), json.loads(shown.stdout)["display_error"], line


@pytest.mark.parametrize("display, reason", [
    (None, "no X server at {}"),  # a number held so that no server takes it
    ("garbage::", "not a display name: 'garbage::'"),
    ("host:not-a-number", "not a display name: 'host:not-a-number'"),
])
def test_the_reason_names_the_display_and_the_cause(display, reason):
    held = xproxy.DisplayNumber() if display is None else None
    try:
        name = held.name if held else display
        expected = reason.format(name)
        assert _reasons({"DISPLAY": name}) == (expected, expected, "  not available (%s)" % expected)
    finally:
        if held:
            held.release()
