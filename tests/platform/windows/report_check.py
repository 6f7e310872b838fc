"""hostcaps-report.exe --json under Wine against the Linux build's report.

Usage: report_check.py EMULATOR... -- WINDOWS_REPORT_EXE LINUX_REPORT
The processor's name must be the same and the clocks within 1 MHz (the
Windows clock is the median of three runs: under Wine a single run, the
first one above all, strays by a megahertz or two). Exits 77
(skipped) when the Linux build's report is missing.
"""
import json
import os
import subprocess
import sys


def report(command):
    out = subprocess.run(command + ["--json"], check=True, capture_output=True, timeout=120).stdout
    return json.loads(out.decode("utf-8").strip())


def main(argv):
    split = argv.index("--")
    emulator, (exe, linux) = argv[:split], argv[split + 1:]
    if not os.access(linux, os.X_OK):
        print(f"no Linux report at {linux}: skipped")
        return 77
    runs = [report(emulator + [exe])["processor"] for _ in range(3)]
    windows = runs[0]
    clock = sorted(r["clock"] for r in runs)[1]
    native = report([linux])["processor"]
    print("windows:", windows["name"], [r["clock"] for r in runs], "linux:", native["name"], native["clock"])
    ok = all(r["name"] == native["name"] for r in runs) and abs(clock - native["clock"]) <= 1
    ok = ok and windows["bCapability"] == 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
