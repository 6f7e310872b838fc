"""hostcaps-report.exe --json under Wine against the Linux build's report.

Usage: report_check.py EMULATOR... -- WINDOWS_REPORT_EXE LINUX_REPORT
The processor's name must be the same and the clocks within 0.1 % (at
least 2 MHz) of each other, each the median of three runs: a single run,
under Wine above all and on a loaded machine, strays by a megahertz or two. The processor facts
(identification, core design, level, topology, caches) and the usable
processors must be the same; the features may differ only by what the Linux
kernel disabled (Windows keeps no such list): those the Windows build has
beyond Linux's are absent from /proc/cpuinfo's flags; the usable count is
compared where no control group limits Linux's. Exits 77 (skipped)
when the Linux build's report is missing.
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
    reports = [report(emulator + [exe]) for _ in range(3)]
    runs = [r["processor"] for r in reports]
    windows = runs[0]
    clock = sorted(r["clock"] for r in runs)[1]
    linux_reports = [report([linux]) for _ in range(3)]
    linux_report = linux_reports[0]
    native = linux_report["processor"]
    native_clock = sorted(r["processor"]["clock"] for r in linux_reports)[1]
    print("windows:", windows["name"], [r["clock"] for r in runs], "linux:", native["name"],
          [r["processor"]["clock"] for r in linux_reports])
    ok = all(r["name"] == native["name"] for r in runs)
    ok = ok and abs(clock - native_clock) <= max(2, native_clock // 1000)
    ok = ok and windows["bCapability"] == 1
    for key in ("vendor", "family", "model", "stepping", "microarchitecture", "x86_64_level", "packages", "cores",
                "threads", "core_types", "caches"):
        if windows[key] != native[key]:
            print(f"{key}: windows {windows[key]!r}, linux {native[key]!r}")
            ok = False
    with open("/proc/cpuinfo") as f:
        flags = set(next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), []))
    extra, missing = set(windows["features"]) - set(native["features"]), set(native["features"]) - set(windows["features"])
    print("features only on windows:", sorted(extra), "only on linux:", sorted(missing))
    ok = ok and not missing and not (extra & flags)
    usable, native_usable = reports[0]["usable_cpus"], linux_report["usable_cpus"]
    # A control group's limits are Linux's alone (Wine sees no job object):
    # the count is compared only where Linux's is not one of them.
    keys = ["online", "affinity"] + (["count"] if native_usable["limited_by"] in ("online", "affinity") else [])
    for key in keys:
        if usable[key] != native_usable[key]:
            print(f"usable_cpus {key}: windows {usable[key]!r}, linux {native_usable[key]!r}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
