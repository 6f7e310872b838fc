"""hostcaps-report.exe under Wine: its arguments, and output that is lost.

Usage: report_output_check.py REPORT VERSION -- EMULATOR...

msvcrt's stdout is not buffered under Wine, so a write fails in fputs and
the final fflush succeeds: the report must still end with status 1 and one
line on stderr when its output is lost to a full device, a pipe whose reader
went away or a closed stdout. --help, /? and --version are status 0, an
unknown argument status 2. The JSON document carries schema 2 and VERSION;
--prometheus and its older name --openmetrics print the metrics.
"""
import json
import os
import subprocess
import sys


def run(command, stdout):
    result = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, timeout=120)
    return result.returncode, result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")


def main(argv):
    report, version, emulator = argv[1], argv[2], argv[4:]
    command = emulator + [report]
    failures = []

    def check(what, ok, detail):
        print("%s: %s" % (what, "ok" if ok else "FAILED (%r)" % (detail,)))
        if not ok:
            failures.append(what)

    error = "hostcaps-report: write error: "
    with open("/dev/full", "wb") as full:
        status, err = run(command + ["--json"], full)
    check("full device", (status, err) == (1, error + "No space left on device\n"), (status, err))
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        status, err = run(command + ["--json"], write_end)
    finally:
        os.close(write_end)
    # The reason is the C runtime's text for the pipe's error.
    check("reader gone", status == 1 and err.startswith(error) and err.count("\n") == 1, (status, err))
    status, err = run(["sh", "-c", 'exec "$@" >&-', "sh"] + command + ["--json"], None)
    check("closed stdout", (status, err) == (1, error + "Bad file descriptor\n"), (status, err))

    for args, code, shown in ((["--version"], 0, "hostcaps-report %s\n" % version),
                              (["/?"], 0, "usage: hostcaps-report"), (["--help"], 0, "usage: hostcaps-report")):
        result = subprocess.run(command + args, capture_output=True, timeout=120)
        out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        check(" ".join(args), result.returncode == code and out.startswith(shown), (result.returncode, out))
    result = subprocess.run(command + ["--json"], capture_output=True, timeout=120)
    document = json.loads(result.stdout.decode("utf-8")) if result.returncode == 0 else {}
    check("--json", (document.get("schema"), document.get("version")) == (2, version), result)
    sse2 = 'hostcaps_cpu_feature_info{feature="sse2",group="SSE"} 1\n'
    for flag in ("--prometheus", "--openmetrics"):
        result = subprocess.run(command + [flag], capture_output=True, timeout=120)
        out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        check(flag, result.returncode == 0 and out.startswith("# HELP hostcaps_processor_info ") and sse2 in out,
              (result.returncode, out[:500]))
    result = subprocess.run(command + ["--bogus"], capture_output=True, timeout=120)
    check("--bogus", result.returncode == 2 and result.stdout == b"", result)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
