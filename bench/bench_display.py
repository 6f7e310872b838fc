"""Cost of one GetRenderCap() call against a running Xvfb, beside one run of
xdpyinfo against the same server; with the parts of the call that can be
told apart (loading the X libraries, the connection itself)."""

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
        record = hostcaps.GetRenderCap()
        print("server %s: %d x %d, %d bits per pixel" % (name, record.screenWidth, record.screenHeight,
                                                         record.colorDepth))
        med, lo, hi = per_call(hostcaps.GetRenderCap, CALLS)
        print("GetRenderCap():                           median %s (min %s, max %s)" % (ms(med), ms(lo), ms(hi)))
        x_med, x_lo, x_hi = xdpyinfo_run(xdpyinfo, name)
        print("xdpyinfo run:                             median %s (min %s, max %s)" % (ms(x_med), ms(x_lo), ms(x_hi)))
        print("GetRenderCap / xdpyinfo: %.3f (goal: at most 0.1)" % (med / x_med))

        # Where the time goes. With the libraries held by the caller, the
        # call's own load and unload only count references.
        x11 = ctypes.CDLL("libX11.so.6")
        randr = ctypes.CDLL("libXrandr.so.2")
        held, _, _ = per_call(hostcaps.GetRenderCap, CALLS)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        encoded = name.encode()
        connect, _, _ = per_call(lambda: x11.XCloseDisplay(x11.XOpenDisplay(encoded)), CALLS)
        del randr
        print("  of it, with libX11/libXrandr kept loaded by the caller: %s" % ms(held))
        print("  of it, loading and unloading the X libraries:          %s" % ms(med - held))
        print("  a bare XOpenDisplay + XCloseDisplay (ctypes):          %s" % ms(connect))
        print("  queries and the rest:                                  %s" % ms(held - connect))
        os.environ.pop("DISPLAY", None)
        none, _, _ = per_call(hostcaps.GetRenderCap, CALLS, batch=10)
        print("GetRenderCap() without DISPLAY (None):    median %s" % us(none))
    finally:
        process.terminate()
        process.wait()


if __name__ == "__main__":
    sys.exit(main())
