"""DirectDraw under Wine against Xvfb: the display mode Wine's X11 driver
reports, through the Windows test program and hostcaps-report.exe --json.

Usage: xvfb_display_check.py PREFIX TEST_PROGRAM REPORT_PROGRAM POINTER_BYTES -- EMULATOR...

For each screen below: starts Xvfb on a display number it picks itself
(-displayfd), ends the prefix's wineserver (the display driver is chosen
once for the life of a wineserver), runs the display tests of TEST_PROGRAM
with DISPLAY set and the mode they must read, and hostcaps-report.exe --json,
whose display must be that mode and whose gpus the adapter Wine's DXGI lists
(none for a program whose width the machine has no OpenGL for: Wine's 3-D
runs on the host's OpenGL of the program's width). Ends the wineserver again, so that the
programs run after this one get Wine's null driver as before, and Xvfb.
Exits 77 (skipped) without Xvfb.
"""
import json
import os
import shutil
import signal
import subprocess
import sys

# Xvfb's screen, and the mode DirectDraw reads (depth 24 is 32 bits a pixel).
SCREENS = [
    ("1024x768x24", (1024, 768, 32)),
    ("800x600x16", (800, 600, 16)),
]
TEST_FILTER = "WindowsDisplay.*:WindowsLayout.DirectDraw*"


# The host's OpenGL (libGL and Mesa's software renderer) per program width.
HOST_GL = {
    4: ["/usr/lib/i386-linux-gnu/libGL.so.1", "/usr/lib/i386-linux-gnu/dri/swrast_dri.so"],
    8: ["/usr/lib/x86_64-linux-gnu/libGL.so.1", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"],
}
# The adapter Wine's DXGI lists for a renderer it does not know.
WINE_ADAPTER = ("NVIDIA", "NVIDIA GeForce GTX 470", True)


def stop_wineserver(prefix):
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def start_xvfb(screen):
    """Xvfb on a free display: (process, display number)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        stop_xvfb(server)
        raise RuntimeError(f"Xvfb -screen 0 {screen} did not start")
    return server, int(number)


def stop_xvfb(server):
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def check_screen(emulator, prefix, test_program, report, screen, mode, host_gl):
    server, number = start_xvfb(screen)
    try:
        stop_wineserver(prefix)
        env = dict(os.environ, DISPLAY=f":{number}", HOSTCAPS_EXPECT_DISPLAY_MODE="%dx%dx%d" % mode,
                   HOSTCAPS_EXPECT_GPUS="1" if host_gl else "0")
        env.pop("XAUTHORITY", None)
        tests = subprocess.run(emulator + [test_program, f"--gtest_filter={TEST_FILTER}"], env=env,
                               capture_output=True, text=True, timeout=60)
        passed = tests.returncode == 0 and "[  PASSED  ] 5 tests" in tests.stdout
        if not passed:
            print(tests.stdout, tests.stderr, sep="\n")
        out = subprocess.run(emulator + [report, "--json"], env=env, capture_output=True, timeout=60, check=True)
        facts = json.loads(out.stdout.decode("utf-8"))
        display = facts["classic"]["RenderCap"]
        read = (display["screenWidth"], display["screenHeight"], display["colorDepth"])
        monitors = [(d["width"], d["height"], d["bits_per_pixel"], d["primary"]) for d in facts["displays"]]
        # Wine's DXGI lists the one adapter of its OpenGL renderer.
        gpus = [(gpu["vendor"], gpu["name"], gpu["boot"]) for gpu in facts["gpus"]]
        print(f"Xvfb :{number} {screen}: tests {'passed' if passed else 'FAILED'}, report {read}, displays {monitors}, "
              f"gpus {gpus}")
        return (passed and read == mode and monitors == [mode + (True,)]
                and gpus == ([WINE_ADAPTER] if host_gl else []))
    finally:
        stop_wineserver(prefix)
        stop_xvfb(server)


def main(argv):
    split = argv.index("--")
    (prefix, test_program, report, pointer_bytes), emulator = argv[:split], argv[split + 1:]
    host_gl = all(os.path.exists(path) for path in HOST_GL[int(pointer_bytes)])
    if not shutil.which("Xvfb"):
        print("no Xvfb: skipped")
        return 77
    ok = True
    for screen, mode in SCREENS:
        ok = check_screen(emulator, prefix, test_program, report, screen, mode, host_gl) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
