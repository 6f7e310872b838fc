"""DirectDraw under Wine against Xvfb: the display mode Wine's X11 driver
reports, through the Windows test program and hostcaps-report.exe --json.

Usage: xvfb_display_check.py PREFIX TEST_PROGRAM REPORT_PROGRAM -- EMULATOR...

For each screen below: starts Xvfb on a display number it picks itself
(-displayfd), ends the prefix's wineserver (the display driver is chosen
once for the life of a wineserver), runs the display tests of TEST_PROGRAM
with DISPLAY set and the mode they must read, and hostcaps-report.exe --json,
whose display must be that mode. Ends the wineserver again, so that the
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


def check_screen(emulator, prefix, test_program, report, screen, mode):
    server, number = start_xvfb(screen)
    try:
        stop_wineserver(prefix)
        env = dict(os.environ, DISPLAY=f":{number}", HOSTCAPS_EXPECT_DISPLAY_MODE="%dx%dx%d" % mode)
        env.pop("XAUTHORITY", None)
        tests = subprocess.run(emulator + [test_program, f"--gtest_filter={TEST_FILTER}"], env=env,
                               capture_output=True, text=True, timeout=60)
        passed = tests.returncode == 0 and "[  PASSED  ] 4 tests" in tests.stdout
        if not passed:
            print(tests.stdout, tests.stderr, sep="\n")
        out = subprocess.run(emulator + [report, "--json"], env=env, capture_output=True, timeout=60, check=True)
        facts = json.loads(out.stdout.decode("utf-8"))
        display = facts["display"]
        read = (display["screenWidth"], display["screenHeight"], display["colorDepth"])
        monitors = [(d["width"], d["height"], d["bits_per_pixel"], d["primary"]) for d in facts["displays"]]
        print(f"Xvfb :{number} {screen}: tests {'passed' if passed else 'FAILED'}, report {read}, displays {monitors}")
        return passed and read == mode and monitors == [mode + (True,)]
    finally:
        stop_wineserver(prefix)
        stop_xvfb(server)


def main(argv):
    split = argv.index("--")
    (prefix, test_program, report), emulator = argv[:split], argv[split + 1:]
    if not shutil.which("Xvfb"):
        print("no Xvfb: skipped")
        return 77
    ok = True
    for screen, mode in SCREENS:
        ok = check_screen(emulator, prefix, test_program, report, screen, mode) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
