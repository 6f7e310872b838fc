"""hostcaps-report.exe --json under Wine against the report's JSON Schema
and the Linux build's report.

Usage: report_check.py SCHEMA EMULATOR... -- WINDOWS_REPORT_EXE LINUX_REPORT
Each document must be valid under SCHEMA (python/hostcaps/report.schema.json,
checked with the host's python3-jsonschema). The processor's name must be the same and the clocks within 0.1 % (at
least 2 MHz) of each other, each the median of three runs: a single run,
under Wine above all and on a loaded machine, strays by a megahertz or two. The processor facts
(identification, core design, level, topology, caches) and the usable
processors must be the same; the features may differ only by what the Linux
kernel disabled (Windows keeps no such list): those the Windows build has
beyond Linux's are absent from /proc/cpuinfo's flags; the usable count is
compared where no control group limits Linux's. Exits 77 (skipped)
when the Linux build's report is missing (after checking the Windows
documents against the schema).
"""
import json
import os
import subprocess
import sys

import jsonschema


def report(command):
    out = subprocess.run(command + ["--json"], check=True, capture_output=True, timeout=120).stdout
    return json.loads(out.decode("utf-8").strip())


def schema_errors(validator, document, who):
    """The schema's complaints about a document, printed; True when none."""
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        best = jsonschema.exceptions.best_match([error])
        print(f"{who}: {'/'.join(map(str, best.absolute_path)) or '(document)'}: {best.message[:300]}")
    return not errors


def main(argv):
    schema_file, argv = argv[0], argv[1:]
    split = argv.index("--")
    emulator, (exe, linux) = argv[:split], argv[split + 1:]
    with open(schema_file) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    reports = [report(emulator + [exe]) for _ in range(3)]
    valid = all([schema_errors(validator, r, "windows") for r in reports])
    if not os.access(linux, os.X_OK):
        print(f"no Linux report at {linux}: the comparison skipped")
        return 77 if valid else 1
    states = [r["classic"]["CPUState"] for r in reports]
    windows = reports[0]["processor"]
    clock = sorted(s["clock"] for s in states)[1]
    linux_reports = [report([linux]) for _ in range(3)]
    valid = all([schema_errors(validator, r, "linux") for r in linux_reports]) and valid
    linux_report = linux_reports[0]
    native = linux_report["processor"]
    native_states = [r["classic"]["CPUState"] for r in linux_reports]
    native_clock = sorted(s["clock"] for s in native_states)[1]
    print("windows:", windows["name"], [s["clock"] for s in states], "linux:", native["name"],
          [s["clock"] for s in native_states])
    ok = valid and all(s["name"] == native_states[0]["name"] == native["name"] == r["processor"]["name"]
                       for s, r in zip(states, reports))
    ok = ok and abs(clock - native_clock) <= max(2, native_clock // 1000)
    ok = ok and states[0]["bCapability"] == 1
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
