"""GetRenderCap against X servers and Wayland compositors of the tests' own,
with xdpyinfo as the independent reference for the X display mode; against
servers that cut a session short, answer nothing or garble what they send
(xproxy.py, each in a process of its own), and with the process out of
descriptors at its first call."""

import contextlib
import ctypes.util
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import xproxy
from support import CAN_UNSHARE_MOUNTS, PACKAGE_ROOT, Weston, XServer, _calls, assert_valid_report, environment, needs_weston, needs_xvfb

import hostcaps
from hostcaps import _hostcaps as h

XDPYINFO = shutil.which("xdpyinfo")

needs_xdpyinfo = pytest.mark.skipif(XDPYINFO is None, reason="xdpyinfo (x11-utils) is not installed")


@pytest.fixture
def xserver():
    """Starts servers on demand: xserver(["1024x768x24"], extra=[...]); ends them all afterwards."""
    started = []

    def start(screens, extra=()):
        server = XServer(screens, extra)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@contextlib.contextmanager
def display(name):
    """DISPLAY set to name (None: unset) for the block, as it was afterwards."""
    saved = os.environ.get("DISPLAY")
    if name is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = name
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = saved


def xdpyinfo_mode(name):
    """(width, height, bits per pixel) of the default screen, as xdpyinfo reports it."""
    text = subprocess.run([XDPYINFO, "-display", name], check=True, capture_output=True, text=True,
                          env=xproxy.server_env()).stdout
    default = int(re.search(r"^default screen number:\s+(\d+)", text, re.M).group(1))
    formats = {int(d): int(b) for d, b in re.findall(r"depth (\d+), bits_per_pixel (\d+)", text)}
    screen = text.split("screen #%d:" % default, 1)[1]
    width, height = map(int, re.search(r"dimensions:\s+(\d+)x(\d+) pixels", screen).groups())
    depth = int(re.search(r"depth of root window:\s+(\d+) planes", screen).group(1))
    return width, height, formats[depth]


def mode_of(record):
    return record.screenWidth, record.screenHeight, record.colorDepth


@needs_xvfb
@needs_xdpyinfo
@pytest.mark.parametrize("geometry, expected", [
    ("1024x768x24", (1024, 768, 32)),   # depth 24 is stored in 32 bits
    ("800x600x16", (800, 600, 16)),
    ("1280x720x15", (1280, 720, 16)),
    ("640x480x8", (640, 480, 8)),
    ("320x200x30", (320, 200, 32)),
])
def test_mode_of_the_server(xserver, geometry, expected):
    server = xserver([geometry])
    with display(server.name):
        record = hostcaps.GetRenderCap()
    assert record is not None
    assert mode_of(record) == expected
    assert mode_of(record) == xdpyinfo_mode(server.name)


@needs_xvfb
@needs_xdpyinfo
def test_mode_of_the_screen_that_display_names(xserver):
    server = xserver(["1024x768x24", "800x600x16"])
    for name, expected in [(server.name, (1024, 768, 32)), (server.name + ".1", (800, 600, 16))]:
        with display(name):
            record = hostcaps.GetRenderCap()
        assert mode_of(record) == expected, name
        assert mode_of(record) == xdpyinfo_mode(name), name


@needs_xvfb
@needs_xdpyinfo
def test_mode_of_a_server_without_randr(xserver):
    server = xserver(["1152x864x24"], extra=["-extension", "RANDR"])
    with display(server.name):
        record = hostcaps.GetRenderCap()
    assert mode_of(record) == (1152, 864, 32) == xdpyinfo_mode(server.name)


@needs_xvfb
def test_without_a_display_none_and_the_earlier_snapshot_stays(xserver):
    server = xserver(["1024x768x24"])
    gone = xserver(["640x480x8"])
    gone.stop()
    with display(server.name):
        earlier = hostcaps.GetRenderCap()
    assert mode_of(earlier) == (1024, 768, 32)
    before = earlier.as_dict()
    for name in [None, "", gone.name, ":64999", "unix:64998", "not a display name"]:
        with display(name):
            assert hostcaps.GetRenderCap() is None, name
        assert earlier.as_dict() == before
    with display(server.name):
        assert hostcaps.GetRenderCap().this == earlier.this


@needs_xvfb
def test_one_process_wide_record_shows_the_latest_snapshot(xserver):
    first_server = xserver(["1024x768x24"])
    second_server = xserver(["800x600x16"])
    with display(first_server.name):
        first = hostcaps.GetRenderCap()
    h.RenderCap_screenWidth_set(first, 12345)
    with display(second_server.name):
        second = hostcaps.GetRenderCap()
    assert first.this == second.this
    assert mode_of(first) == (800, 600, 16)  # the setter's value is overwritten too
    assert not hasattr(first, "thisown")
    # A plain pointer object reads the same record.
    assert h.RenderCap_screenHeight_get(second.this) == 600


def _single_drm_report():
    """The local video memory of the one DRM card that reports it, or None."""
    totals = glob.glob("/sys/class/drm/card*/device/mem_info_vram_total")
    totals = [path for path in totals if re.search(r"/card\d+/device/", path)]
    if len(totals) != 1:
        return None
    with open(totals[0]) as f:
        return int(f.read())


@needs_xvfb
def test_memory_fields_follow_the_adapters_report(xserver):
    server = xserver(["1024x768x24"])
    with display(server.name):
        record = hostcaps.GetRenderCap()
    drm = _single_drm_report()
    others = glob.glob("/sys/class/drm/card*/device/mem_info_vram_total")
    if not others and ctypes.util.find_library("nvidia-ml") is None:
        # Nothing on this machine reports video memory.
        assert (record.vramSize, record.totalMemory, record.freeMemory) == (0, 0, 0)
    elif drm is not None:
        assert record.vramSize == record.totalMemory == min(drm, 0xFFFFFFFF)
        assert 0 <= record.freeMemory <= record.totalMemory
    else:
        assert 0 <= record.freeMemory <= record.totalMemory <= 0xFFFFFFFF


def test_shadow_shows_memory_as_unsigned_and_getters_stay_signed():
    record = hostcaps.RenderCap()
    cases = [("vramSize", -1, 0xFFFFFFFF), ("totalMemory", -2 ** 31, 2 ** 31), ("freeMemory", 12345, 12345)]
    for field, stored, shown in cases:
        getattr(h, "RenderCap_%s_set" % field)(record, stored)
        assert getattr(record, field) == shown
        assert getattr(h, "RenderCap_%s_get" % field)(record) == stored
    record.freeMemory = 3 * 2 ** 30  # an unsigned size goes back in as the same 32 bits
    assert h.RenderCap_freeMemory_get(record) == 3 * 2 ** 30 - 2 ** 32
    assert record.freeMemory == 3 * 2 ** 30
    h.RenderCap_screenWidth_set(record, -5)  # the mode fields are not converted
    assert record.screenWidth == -5


def _open_files():
    return len(os.listdir("/proc/self/fd"))


def _mapped(fragment):
    with open("/proc/self/maps") as f:
        return fragment in f.read()


def _mapped_files():
    """Paths of the files mapped into the process (libraries among them)."""
    with open("/proc/self/maps") as f:
        return {line[line.index("/"):].strip() for line in f if "/" in line}


@needs_xvfb
def test_calls_leave_no_connection_and_add_nothing_after_the_first(xserver):
    server = xserver(["1024x768x24"])
    with display(server.name):
        files_before = _open_files()
        assert hostcaps.GetRenderCap() is not None
        # The first call may load the X libraries (they are then kept); no
        # later call adds a file, a connection or a mapping.
        files = _open_files()
        mapped = _mapped_files()
        assert files == files_before
        for _ in range(50):
            assert hostcaps.GetRenderCap() is not None
        assert _open_files() == files
        assert _mapped_files() == mapped
    assert _mapped("libXau.so.6")
    assert not _mapped("libxcb.so")
    assert not _mapped("libX11.so")


@needs_xvfb
def test_the_x_libraries_are_loaded_at_the_first_call_that_needs_them(xserver):
    server = xserver(["1024x768x24"])
    script = textwrap.dedent("""
        import os
        import hostcaps

        def mapped(fragment):
            with open("/proc/self/maps") as f:
                return fragment in f.read()

        assert not mapped("libXau.so"), "libXau already mapped at import"
        name = os.environ.pop("DISPLAY")
        assert hostcaps.GetRenderCap() is None
        assert not mapped("libXau.so"), "loaded by a call without a display"
        os.environ["DISPLAY"] = name
        assert hostcaps.GetRenderCap().screenWidth == 1024
        assert mapped("libXau.so.6")
        assert not mapped("libxcb.so"), "the X protocol is the module's own"
        assert not mapped("libwayland-client.so"), "Wayland loaded though X answered"
        os.environ["DISPLAY"] = ":64999"
        assert hostcaps.GetRenderCap() is None
        assert mapped("libXau.so.6"), "the libraries are kept"
        print("ok")
    """)
    env = dict(os.environ, DISPLAY=server.name, PYTHONPATH=PACKAGE_ROOT)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def _library_path(name):
    for folder in ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"]:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return os.path.realpath(path)
    return None


def _can_hide_libraries():
    return CAN_UNSHARE_MOUNTS and _library_path("libXau.so.6") is not None


@needs_xvfb
@pytest.mark.skipif(not _can_hide_libraries(), reason="needs root and a private mount namespace")
def test_without_libxau_or_libxcb_a_server_that_asks_no_authorization_answers(xserver):
    server = xserver(["1024x768x24"])
    script = textwrap.dedent("""
        import hostcaps
        assert hostcaps.GetRenderCap().screenWidth == 1024
        assert hostcaps.RenderCap().screenWidth == 0
        assert [d.width for d in hostcaps.displays()] == [1024]
        hostcaps.GetPowerState()
        print("ok")
    """)
    hidden = [p for p in (_library_path("libXau.so.6"), _library_path("libxcb.so.1")) if p]
    shell = 'for f in "$@"; do mount --bind /dev/null "$f" || exit 1; done && exec "$0" -c "$SCRIPT"'
    env = dict(os.environ, DISPLAY=server.name, PYTHONPATH=PACKAGE_ROOT, SCRIPT=script)
    result = subprocess.run(["unshare", "--mount", "sh", "-c", shell, sys.executable] + hidden,
                            env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def _report(args, display_name):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    env.pop("DISPLAY", None)
    if display_name is not None:
        env["DISPLAY"] = display_name
    result = subprocess.run([sys.executable, "-m", "hostcaps"] + args, env=env, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


@needs_xvfb
def test_report_has_the_display_section(xserver):
    server = xserver(["1024x768x24"])
    facts = json.loads(_report(["--json"], server.name))
    assert_valid_report(facts)  # with a display mode and a monitor
    shown = facts["classic"]["RenderCap"]
    assert (shown["screenWidth"], shown["screenHeight"], shown["colorDepth"]) == (1024, 768, 32)
    assert all(shown[field] >= 0 for field in ("vramSize", "totalMemory", "freeMemory"))
    assert "1024 x 768, 32 bits per pixel" in _report([], server.name)
    without = json.loads(_report(["--json"], None))
    assert without["classic"]["RenderCap"] is None and without["display_error"]
    assert_valid_report(without)
    assert "Display\n  not available" in _report([], None)


_CALL_EACH = """
    import json, sys, time
    import hostcaps
    for _ in range(%d):
        start = time.perf_counter()
        record = hostcaps.GetRenderCap()
        mode = None if record is None else [record.screenWidth, record.screenHeight, record.colorDepth]
        print(json.dumps([mode, time.perf_counter() - start]), flush=True)
"""


@needs_xvfb
@needs_xdpyinfo
def test_display_names_are_read_as_x_reads_them_and_a_negative_screen_gives_none(xserver):
    server = xserver(["1024x768x24", "800x600x16"])
    n = server.number
    forms = [":%d", ":%d.0", ":%d.1", ":%d.2", "unix:%d", "unix:%d.1", "unix/anyhost:%d", "foo/unix:%d",
             "host/unix:%d", "tcp/:%d", "/:%d", ":%d.", ":%d.1x", ": %d", ":+%d", ":%d.+1", ":%d.0.0"]
    for form in forms:
        name = form % n
        theirs = subprocess.run([XDPYINFO, "-display", name], capture_output=True,
                                env=xproxy.server_env()).returncode == 0
        with display(name):
            record = hostcaps.GetRenderCap()
        assert (record is not None) == theirs, name
        if theirs:
            assert mode_of(record) == xdpyinfo_mode(name), name
    # X reads these as screen -1 (and worse) and indexes its screen array with
    # them; each gives None here, in a process that goes on.
    result, lines = _calls(_CALL_EACH % 1, {"DISPLAY": ":%d.-1" % n})
    assert result.returncode == 0, result.stderr
    assert lines[0][0] is None
    for name in [":%d.-1" % n, ":%d.-2147483648" % n, ":%d.4294967295" % n]:
        with display(name):
            assert hostcaps.GetRenderCap() is None, name


def _record_session(server):
    """The messages of one call's session through a proxy in front of the server."""
    recorder = xproxy.Proxy(server.socket_path)
    try:
        result, lines = _calls(_CALL_EACH % 1, {"DISPLAY": recorder.name})
        assert result.returncode == 0, result.stderr
        assert lines[0][0] == [1024, 768, 32]
        return recorder.line()
    finally:
        recorder.stop()


@needs_xvfb
def test_a_session_cut_at_any_message_fails_that_call_alone(xserver):
    """Closed at the start and half way through the set-up, each request and
    each reply, and stalled in the middle of replies: the call gives None
    within the bound, the process goes on, and the next call answers."""
    server = xserver(["1024x768x24"])
    session = _record_session(server)
    cuts = []
    for side in ("server", "client"):
        for offset, size in session[side]:
            cuts += [[side, offset, "close"], [side, offset + size // 2, "close"]]
    cuts += [["client", offset + size // 2, "stall"] for offset, size in session["client"][:4]]
    cuts += [["client", offset, "garbage"] for offset, _ in session["client"][:3]]
    plans = []
    for cut in cuts:
        plans += [cut, None]
    proxy = xproxy.Proxy(server.socket_path, plans)
    try:
        result, lines = _calls(_CALL_EACH % len(plans), {"DISPLAY": proxy.name, "HOSTCAPS_DISPLAY_TIMEOUT": "1"})
    finally:
        proxy.stop()
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    assert len(lines) == len(plans)
    for plan, (mode, seconds) in zip(plans, lines):
        if plan is None:
            assert mode == [1024, 768, 32]
        elif plan[2] == "close":
            assert mode is None, plan
            assert seconds < 0.5, plan  # seen at once, not at the bound
        elif plan[2] == "stall":
            assert mode is None, plan
            assert 0.95 <= seconds < 2.5, plan
        else:
            assert seconds < 2.5, plan


def _x_server_answers_at(number):
    """Whether anything accepts connections at display number's abstract
    socket or TCP port on this machine."""
    import socket
    for family, address in [(socket.AF_UNIX, "\0/tmp/.X11-unix/X%d" % number),
                            (socket.AF_INET, ("127.0.0.1", 6000 + number))]:
        probe = socket.socket(family, socket.SOCK_STREAM)
        try:
            probe.settimeout(1)
            probe.connect(address)
            return True
        except OSError:
            pass
        finally:
            probe.close()
    return False


@needs_xvfb
def test_a_server_killed_between_calls_gives_none_then_a_new_one_answers(xserver):
    server = xserver(["1024x768x24"])
    with display(server.name):
        assert mode_of(hostcaps.GetRenderCap()) == (1024, 768, 32)
        server.stop()
        # The number is held at once, so that no X server of another test
        # run on this machine takes it meanwhile.
        lock = "/tmp/.X%d-lock" % server.number
        try:
            held = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            pytest.skip("another X server took display %s at once" % server.name)
        try:
            if _x_server_answers_at(server.number):
                # One in another mount namespace (its lock file not seen
                # here) on the same number: abstract sockets and ports are
                # shared with it.
                pytest.skip("another X server answers at display %s" % server.name)
            assert hostcaps.GetRenderCap() is None
        finally:
            os.close(held)
            os.unlink(lock)
    again = xserver(["640x480x16"])
    with display(again.name):
        assert mode_of(hostcaps.GetRenderCap()) == (640, 480, 16)


@pytest.mark.parametrize("kind", ["unix", "tcp"])
def test_a_server_that_never_answers_costs_the_bound_and_no_more(kind):
    """The call gives None once the bound has passed (HOSTCAPS_DISPLAY_TIMEOUT
    seconds; 2 s when unset or not a positive number), in a process that
    goes on."""
    silent = xproxy.SilentServer(kind)
    settings = [("0.5", 0.45, 1.5), ("0.25", 0.2, 1.2)]
    if kind == "unix":
        settings += [(None, 1.95, 3.5), ("not a number", 1.95, 3.5)]
    try:
        for value, low, high in settings:
            calls = 2 if value and value[0].isdigit() else 1
            result, lines = _calls(_CALL_EACH % calls, {"DISPLAY": silent.name, "HOSTCAPS_DISPLAY_TIMEOUT": value},
                                   timeout=30)
            assert result.returncode == 0, result.stderr
            for mode, seconds in lines:
                assert mode is None
                assert low <= seconds < high, value
    finally:
        silent.stop()


@needs_xvfb
def test_a_first_call_out_of_descriptors_does_not_stop_later_calls(xserver):
    server = xserver(["1024x768x24"])
    script = """
        import json, os, resource
        import hostcaps
        # The module's calls made once before, without loading the display
        # libraries (UndefinedBehaviorSanitizer's check of a first virtual
        # call needs a descriptor of its own in the sanitizer build).
        display = os.environ.pop("DISPLAY")
        hostcaps.GetRenderCap()
        hostcaps.GetCPUState()
        os.environ["DISPLAY"] = display
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + 8, hard))
        held = []
        try:
            while True:
                held.append(os.open("/dev/null", os.O_RDONLY))
        except OSError:
            pass
        first = hostcaps.GetRenderCap()
        for fd in held:
            os.close(fd)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        later = [hostcaps.GetRenderCap() for _ in range(3)]
        print(json.dumps([first is None] + [r is not None and r.screenWidth for r in later]))
    """
    result, lines = _calls(script, {"DISPLAY": server.name})
    assert result.returncode == 0, result.stderr
    assert lines[0] == [True, 1024, 1024, 1024]


@needs_weston
@pytest.mark.parametrize("size", [(1024, 768), (1366, 700)])
def test_wayland_mode_of_the_first_output_where_no_x_server_answers(size):
    weston = Weston(*size)
    nobody = xproxy.DisplayNumber()  # a display number that no X server has
    try:
        for x_display in [None, nobody.name]:
            with environment(DISPLAY=x_display, WAYLAND_DISPLAY=weston.socket, XDG_RUNTIME_DIR=weston.runtime_dir):
                record = hostcaps.GetRenderCap()
            assert record is not None, x_display
            assert mode_of(record) == size + (32,)
        with environment(DISPLAY=None, WAYLAND_DISPLAY=None, XDG_RUNTIME_DIR=weston.runtime_dir):
            assert hostcaps.GetRenderCap() is None  # no WAYLAND_DISPLAY: no compositor is looked for
    finally:
        nobody.release()
        weston.stop()


@needs_weston
@needs_xvfb
def test_an_x_server_that_answers_comes_before_wayland(xserver):
    server = xserver(["800x600x16"])
    weston = Weston(1024, 768)
    try:
        with environment(DISPLAY=server.name, WAYLAND_DISPLAY=weston.socket, XDG_RUNTIME_DIR=weston.runtime_dir):
            assert mode_of(hostcaps.GetRenderCap()) == (800, 600, 16)
    finally:
        weston.stop()
