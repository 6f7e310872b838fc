"""Cost of one GetRenderCap() call against a running Xvfb, beside one run of
xdpyinfo against the same server; with the parts of the call that can be
told apart (the first call, which loads the X libraries for the process, and
the bare connection that every call opens and closes)."""

import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

from benchutil import ms, per_call, us

import hostcaps

CALLS = 500
RUNS = 50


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


def xdpyinfo_run(xdpyinfo, name):
    samples = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([xdpyinfo, "-display", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples), min(samples), max(samples)


def main():
    xdpyinfo = shutil.which("xdpyinfo")
    process, name = start_xvfb()
    if process is None or xdpyinfo is None:
        print("GetRenderCap(): Xvfb or xdpyinfo not installed, nothing measured")
        return
    try:
        os.environ["DISPLAY"] = name
        start = time.perf_counter()
        record = hostcaps.GetRenderCap()
        first = time.perf_counter() - start
        print("server %s: %d x %d, %d bits per pixel" % (name, record.screenWidth, record.screenHeight,
                                                         record.colorDepth))
        med, lo, hi = per_call(hostcaps.GetRenderCap, CALLS)
        print("GetRenderCap():                           median %s (min %s, max %s)" % (ms(med), ms(lo), ms(hi)))
        x_med, x_lo, x_hi = xdpyinfo_run(xdpyinfo, name)
        print("xdpyinfo run:                             median %s (min %s, max %s)" % (ms(x_med), ms(x_lo), ms(x_hi)))
        print("GetRenderCap / xdpyinfo: %.3f (goal: at most 0.1)" % (med / x_med))

        # Where the time goes. The first call also loads libX11 and libXrandr,
        # which then stay for the process; every call opens and closes its
        # own connection, whose cost alone is measured here through ctypes.
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        encoded = name.encode()
        connect, _, _ = per_call(lambda: x11.XCloseDisplay(x11.XOpenDisplay(encoded)), CALLS)
        print("  first call of the process (loads the X libraries):    %s" % ms(first))
        print("  a bare XOpenDisplay + XCloseDisplay (ctypes):          %s (%.3f x xdpyinfo)" % (ms(connect),
                                                                                            connect / x_med))
        print("  RandR queries, adapter memory and the rest:            %s" % ms(med - connect))
        os.environ.pop("DISPLAY", None)
        none, _, _ = per_call(hostcaps.GetRenderCap, CALLS, batch=10)
        print("GetRenderCap() without DISPLAY (None):    median %s" % us(none))
    finally:
        process.terminate()
        process.wait()


if __name__ == "__main__":
    sys.exit(main())
