"""Cost of one GetRenderCap() call and one displays() call against a running
Xvfb, beside one run of xdpyinfo and of xrandr against the same server; the first call of a process (which loads
the client library for the process), a call that finds no server, a bare
XCB connection for scale (where libxcb is installed), and the Wayland call against a headless weston."""

import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchutil import BUILD, ms, per_call, us

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import xorg_dummy  # noqa: E402  (the tests' Xorg with the dummy driver)

import hostcaps

CALLS = 500
RUNS = 50
FIRST_CALLS = 15
PACKAGE_ROOT = os.path.abspath(os.path.join(BUILD, "python"))


def start_xvfb(geometry="1024x768x24"):
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        return None, None
    read_end, write_end = os.pipe()
    process = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", geometry,
                                "-noreset", "-nolisten", "tcp"], pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 15)
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        process.terminate()
        process.wait()
        return None, None
    return process, ":" + number.strip().decode()


def start_weston(width=1024, height=768):
    weston = shutil.which("weston")
    if not weston:
        return None, None, None
    runtime_dir = tempfile.mkdtemp(prefix="hostcaps-bench-weston-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
    env["XDG_RUNTIME_DIR"] = runtime_dir
    process = subprocess.Popen([weston, "--backend=headless-backend.so", "--width=%d" % width,
                                "--height=%d" % height, "--socket=bench", "--shell=fullscreen-shell.so",
                                "--no-config", "--idle-time=0"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(1000):
        if os.path.exists(os.path.join(runtime_dir, "bench")) or process.poll() is not None:
            break
        time.sleep(0.01)
    time.sleep(0.05)
    return process, runtime_dir, "bench"


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        process.wait()


def xdpyinfo_run(xdpyinfo, name, extra=()):
    samples = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([xdpyinfo, "-display", name] + list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples), min(samples), max(samples)


def first_call(env_changes):
    """Median over fresh processes of the first call's time (libraries loaded there)."""
    script = ("import time, hostcaps\n"
              "start = time.perf_counter(); hostcaps.GetRenderCap(); print(time.perf_counter() - start)\n")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    env.update(env_changes)
    samples = []
    for _ in range(FIRST_CALLS):
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        samples.append(float(out.stdout))
    return statistics.median(samples)


def free_display_name():
    for n in range(900, 999):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    return ":999"


def four_monitors():
    """displays() and GetRenderCap() against Xorg's dummy driver with four
    monitors, beside one xrandr --listmonitors run."""
    if not xorg_dummy.installed():
        print("four monitors: Xorg with the dummy driver not installed, nothing measured")
        return
    server = xorg_dummy.DummyXorg()
    saved = os.environ.get("DISPLAY")
    try:
        xorg_dummy.four_monitors(server)
        os.environ["DISPLAY"] = server.name
        print("Xorg dummy %s with %d monitors" % (server.name, len(hostcaps.displays())))
        d_med, d_lo, d_hi = per_call(hostcaps.displays, CALLS)
        print("  displays():              median %s (min %s, max %s) (goal: at most 0.5 ms)" % (ms(d_med), ms(d_lo),
                                                                                              ms(d_hi)))
        g_med, _, _ = per_call(hostcaps.GetRenderCap, CALLS)
        print("  GetRenderCap():          median %s" % ms(g_med))
        r_med, _, _ = xdpyinfo_run(xorg_dummy.XRANDR, server.name, ["--listmonitors"])
        print("  xrandr --listmonitors:   median %s; displays() / xrandr: %.3f" % (ms(r_med), d_med / r_med))
    finally:
        if saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = saved
        server.stop()


def main():
    xdpyinfo = shutil.which("xdpyinfo")
    process, name = start_xvfb()
    if process is None or xdpyinfo is None:
        print("GetRenderCap(): Xvfb or xdpyinfo not installed, nothing measured")
        return
    weston = runtime_dir = None
    try:
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.environ["DISPLAY"] = name
        record = hostcaps.GetRenderCap()
        print("server %s: %d x %d, %d bits per pixel" % (name, record.screenWidth, record.screenHeight,
                                                         record.colorDepth))
        med, lo, hi = per_call(hostcaps.GetRenderCap, CALLS)
        print("GetRenderCap():                           median %s (min %s, max %s)" % (ms(med), ms(lo), ms(hi)))
        x_med, x_lo, x_hi = xdpyinfo_run(xdpyinfo, name)
        print("xdpyinfo run:                             median %s (min %s, max %s)" % (ms(x_med), ms(x_lo), ms(x_hi)))
        print("GetRenderCap / xdpyinfo: %.3f (goal: at most 0.1)" % (med / x_med))

        d_med, d_lo, d_hi = per_call(hostcaps.displays, CALLS)
        print("displays():                               median %s (min %s, max %s), %d display(s)"
              % (ms(d_med), ms(d_lo), ms(d_hi), len(hostcaps.displays())))
        xrandr = shutil.which("xrandr")
        if xrandr:
            r_med, _, _ = xdpyinfo_run(xrandr, name, ["--listmonitors"])
            print("xrandr --listmonitors run:                median %s; displays() / xrandr: %.3f"
                  % (ms(r_med), d_med / r_med))

        first = first_call({"DISPLAY": name})
        print("  first call of a process (loads libXau): %s" % ms(first))
        # A bare XCB connection and disconnection for scale (through ctypes,
        # which adds a few microseconds), where libxcb is installed.
        try:
            xcb = ctypes.CDLL("libxcb.so.1")
        except OSError:
            xcb = None
        if xcb is not None:
            xcb.xcb_connect.restype = ctypes.c_void_p
            xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
            xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
            encoded = name.encode()
            connect, _, _ = per_call(lambda: xcb.xcb_disconnect(xcb.xcb_connect(encoded, None)), CALLS)
            print("  a bare xcb_connect + xcb_disconnect (ctypes):         %s (%.3f x xdpyinfo)"
                  % (ms(connect), connect / x_med))

        os.environ["DISPLAY"] = free_display_name()
        failed, _, _ = per_call(hostcaps.GetRenderCap, CALLS, batch=10)
        print("GetRenderCap() with no server there (None): median %s" % us(failed))
        os.environ.pop("DISPLAY", None)
        none, _, _ = per_call(hostcaps.GetRenderCap, CALLS, batch=10)
        print("GetRenderCap() without DISPLAY (None):      median %s" % us(none))

        weston, runtime_dir, socket_name = start_weston()
        if weston is None:
            print("Wayland: weston not installed, nothing measured")
            return
        os.environ["XDG_RUNTIME_DIR"] = runtime_dir
        os.environ["WAYLAND_DISPLAY"] = socket_name
        record = hostcaps.GetRenderCap()
        if record is None:
            print("Wayland: weston did not answer")
            return
        print("weston (headless): %d x %d, %d bits per pixel" % (record.screenWidth, record.screenHeight,
                                                                 record.colorDepth))
        wayland, w_lo, w_hi = per_call(hostcaps.GetRenderCap, CALLS)
        print("GetRenderCap() against weston, no DISPLAY: median %s (min %s, max %s)" % (ms(wayland), ms(w_lo),
                                                                                           ms(w_hi)))
        monitors, _, _ = per_call(hostcaps.displays, CALLS)
        print("displays() against weston:                 median %s" % ms(monitors))
        first = first_call({"XDG_RUNTIME_DIR": runtime_dir, "WAYLAND_DISPLAY": socket_name, "DISPLAY": ""})
        print("  first call of a process (loads libwayland-client):    %s" % ms(first))
    finally:
        stop(process)
        stop(weston)
        if runtime_dir:
            shutil.rmtree(runtime_dir, ignore_errors=True)


if __name__ == "__main__":
    status = main()
    four_monitors()
    sys.exit(status)
