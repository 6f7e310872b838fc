"""hostcaps-report.exe under Wine with libraries planted beside it.

Usage: planted_report_check.py REPORT PLANTED_DIR NAME... -- EMULATOR...

Copies the report and its FeatProbe.dll into a folder of their own with the
tests' planted libraries (tests/platform/windows/planted/planted_dll.c) of
the given names, and runs `--json` there with WINEDLLOVERRIDES telling Wine
to prefer a library beside the program to its own. The plants are never
mapped: the report succeeds and says what it says in its own folder (the
displays, the display mode, the GPUs, the probe library's flags): the
planted shcore.dll's 960 DPI would give a scale of 10.0, the planted
ddraw.dll no display mode.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def main(argv):
    split = argv.index("--")
    report, planted, names, emulator = argv[1], argv[2], argv[3:split], argv[split + 1:]
    failures = []

    def check(what, ok, detail):
        print("%s: %s" % (what, "ok" if ok else "FAILED (%r)" % (detail,)))
        if not ok:
            failures.append(what)

    def run(program, env):
        result = subprocess.run(emulator + [program, "--json"], capture_output=True, timeout=120, env=env)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    with tempfile.TemporaryDirectory(prefix="hostcaps-planted-") as scratch:
        for path in (report, os.path.join(os.path.dirname(report), "FeatProbe.dll")):
            shutil.copy(path, scratch)
        for name in names:
            shutil.copy(os.path.join(planted, name + ".dll"), scratch)
        env = dict(os.environ, WINEDLLOVERRIDES=",".join(n.lower() for n in names) + "=n,b")
        status, out = run(os.path.join(scratch, os.path.basename(report)), env)
        check("status", status == 0, (status, out[-2000:]))
        if status != 0:
            return 1
        facts = json.loads(out)
        # The same report from its own folder, with the same overrides.
        _, own_out = run(report, env)
        own = json.loads(own_out)
        check("displays", facts["displays"] == own["displays"] and own["displays"], (facts["displays"],
                                                                                   own["displays"]))
        check("no planted scale", all(d["scale"] != 10.0 for d in facts["displays"]), facts["displays"])
        check("display mode", facts["classic"]["RenderCap"] == own["classic"]["RenderCap"],
              (facts["classic"]["RenderCap"], own["classic"]["RenderCap"]))
        check("gpus", facts["gpus"] == own["gpus"], (facts["gpus"], own["gpus"]))
        # The probe library, by its full path beside the report, answers
        # there as in the report's own folder.
        flags = {k: v for k, v in facts["classic"]["CPUState"].items() if k.startswith("b")}
        own_flags = {k: v for k, v in own["classic"]["CPUState"].items() if k.startswith("b")}
        check("the probe library's flags", flags == own_flags and flags.get("bCapability") == 1, (flags, own_flags))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
