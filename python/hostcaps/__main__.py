"""hostcaps (or python3 -m hostcaps): a report of this machine's capabilities.

    hostcaps                  the report
    hostcaps --json           the same facts as one JSON object
    hostcaps --openmetrics    the same facts as metrics in the Prometheus text
                              format (for node_exporter's textfile collector)
    hostcaps --watch NAME [--interval S] [--count N] [--json]
                              processor usage of a process, one line per
                              interval (one JSON object a line with --json)
    hostcaps --version
"""

import argparse
import codecs
import datetime
import errno
import json
import math
import os
import struct
import sys
import time
from typing import Any, Dict, List, Optional, Sequence, TextIO, Tuple

import hostcaps
from hostcaps import _displays, _gpus, _openmetrics, _power, _process

# The flags as the report labels them: every b<Name>_Supported field of the
# record, with the package's label for it (the name itself when it has none).
_FLAGS = [(field, hostcaps._FEATURES.get(field[1:-len("_Supported")], (field[1:-len("_Supported")], ""))[0])
          for field in hostcaps.CPUState._fields if field.startswith("b") and field.endswith("_Supported")]

Facts = Dict[str, Any]

# Fields the records keep in single precision: shown as the shortest
# decimal that reads back as the same single (0.1, not 0.10000000149011612).
_SINGLE_FIELDS = frozenset({"BatteryLifePercent"})
# The longest --interval (time.sleep takes no more than about 292 years).
_MAX_INTERVAL = 86400.0


def collect() -> Facts:
    power = hostcaps.GetPowerState()
    cpu = hostcaps.GetCPUState()
    monitors, display_error = _displays._query()
    # A display that timed out once is not waited for a second time.
    timed_out = display_error is not None and display_error.startswith("timed out")
    display = None if timed_out else hostcaps.GetRenderCap()
    facts = hostcaps.processor()
    return {
        # The seed's record (absent where it cannot be read) with the
        # processor facts beside its fields (the display name is the same in
        # both), and likewise the power facts.
        "processor": dict(cpu.as_dict() if cpu is not None else {}, **facts.as_dict()),
        "power": dict(power.as_dict() if power is not None else {}, **hostcaps.power().as_dict()),
        "display": display.as_dict() if display is not None else None,
        "display_error": None if display is not None else display_error or "no mode",
        "displays": [m.as_dict() for m in monitors],
        "gpus": [gpu.as_dict() for gpu in hostcaps.gpus()],
        "usable_cpus": hostcaps.usable_cpus().as_dict(),
    }


def shortest_single(value: float) -> float:
    """The shortest decimal that reads back as the same single-precision
    value as ``value``, as a float (``json.dumps`` writes it in that form)."""
    if not math.isfinite(value):
        return value
    bits = struct.pack("<f", value)
    for digits in range(1, 10):  # nine significant digits tell any two singles apart
        shown = float("%.*g" % (digits, value))
        try:
            if struct.pack("<f", shown) == bits:
                return shown
        except OverflowError:  # rounded up past the largest single
            continue
    return value


def json_form(value: Any) -> Any:
    """The facts as the JSON documents show them: single-precision fields by
    their shortest text, everything else as it is."""
    if isinstance(value, dict):
        return {key: shortest_single(item) if key in _SINGLE_FIELDS and isinstance(item, float) else json_form(item)
                for key, item in value.items()}
    if isinstance(value, list):
        return [json_form(item) for item in value]
    return value


def _display_line(d: Dict[str, Any]) -> str:
    """ "DP-1 2560x1440 at 143.9 Hz, scale 1.25, primary" """
    line = "%s %dx%d" % (d["name"], d["width"], d["height"])
    if d["refresh_hz"] is not None:
        line += " at %.1f Hz" % d["refresh_hz"]
    line += ", at (%d, %d)" % (d["x"], d["y"])
    if d["scale"] != 1.0:
        line += ", scale %g" % d["scale"]
    if d["rotation"]:
        line += ", turned %d degrees" % d["rotation"]
    if d["width_mm"] is not None and d["height_mm"] is not None:
        line += ", %d x %d mm" % (d["width_mm"], d["height_mm"])
    if d["primary"]:
        line += ", primary"
    return line


def _seconds(value: int) -> str:
    if value < 0:
        return "no estimate"
    return "%d s (%d:%02d)" % (value, value // 3600, value // 60 % 60)


def _bytes(value: int) -> str:
    if value == 0:
        return "not reported"
    if value == 0xFFFFFFFF:
        return "4 GiB or more (reported as %d bytes)" % value
    return "%d bytes (%.0f MiB)" % (value, value / 1048576.0)


def _charge(power: Dict[str, Any]) -> str:
    percent = "%.0f %%" % (power["BatteryLifePercent"] * 100.0)
    if power["useAC"] and power["BatteryLifePercent"] >= 1.0:
        # No battery at all reads the same: mains and a full charge.
        return "full or none present (on mains, the reading cannot tell the two apart)"
    return percent


def _size(size: int) -> str:
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return "%d %s" % (size // scale, unit)
    return "%d bytes" % size


def _processor_lines(cpu: Dict[str, Any], usable: Optional[Dict[str, Any]]) -> List[str]:
    """The processor facts' lines: cores and usable processors, level and
    design, the caches."""
    if "core_types" not in cpu:
        return []
    kinds = " + ".join("%d %s" % (t["cores"], t["kind"]) for t in cpu["core_types"])
    line = "%s cores, %d threads" % (kinds or "%d" % cpu["cores"], cpu["threads"])
    if usable is not None:
        why = {"online": "all online", "affinity": "affinity", "cpuset": "cgroup cpuset",
               "quota": "cgroup quota %g" % usable["quota"] if usable["quota"] is not None else "quota"}
        line += "; usable now: %d (%s)" % (usable["count"], why[usable["limited_by"]])
    lines = ["  cores:         " + line]
    level = "x86-64-v%d" % cpu["x86_64_level"] if cpu["x86_64_level"] else "no x86-64 level"
    lines.append("  design:        %s, %s" % (level, cpu["microarchitecture"] or "unknown design"))
    for c in cpu["caches"]:
        ways = ("ways unknown" if c["ways"] is None else "%d-way" % c["ways"] if c["ways"]
                else "fully associative")
        lines.append("  L%d %-12s %s, %s, %d-byte lines, shared by %d, %d instance%s"
                     % (c["level"], c["kind"] + ":", _size(c["size"]), ways, c["line_size"],
                        c["shared_by"], c["instances"], "" if c["instances"] == 1 else "s"))
    return lines


def render(facts: Facts, prog: str = "hostcaps") -> str:
    lines = []
    cpu = facts["processor"]
    lines.append("Processor")
    if cpu is None:
        lines.append("  not available")
    else:
        lines.append("  name:          %s" % (cpu["name"] or "(unknown)"))
        lines.append("  clock:         %s" % ("%d MHz" % cpu["clock"] if cpu["clock"] else "not measured"))
        if cpu["bCapability"]:
            present = [label for field, label in _FLAGS if cpu[field]]
            absent = [label for field, label in _FLAGS if not cpu[field]]
            lines.append("  features:      %s" % (", ".join(present) or "none"))
            lines.append("  not present:   %s" % (", ".join(absent) or "none"))
        else:
            lines.append("  features:      not available (feature probe missing)")
        lines.extend(_processor_lines(cpu, facts.get("usable_cpus")))

    power = facts["power"]
    lines.append("Power")
    if power is None or "useAC" not in power:
        lines.append("  not available (the power status cannot be read)")
    else:
        lines.append("  source:                 %s" % ("mains (AC line)" if power["useAC"] else "battery"))
        lines.append("  battery:                %s" % _charge(power))
        lines.append("  time left on battery:   %s" % _seconds(power["BatteryLifeTime"]))
        lines.append("  a full charge lasts:    %s" % _seconds(power["BatteryFullLifeTime"]))
    if power is not None and "on_mains" in power:
        lines.append("  now:                    %s" % _power.summary(power))

    display = facts["display"]
    lines.append("Display")
    if display is None:
        lines.append("  not available (%s)" % (facts.get("display_error") or "no display"))
    else:
        lines.append("  mode:                   %d x %d, %d bits per pixel"
                     % (display["screenWidth"], display["screenHeight"], display["colorDepth"]))
        lines.append("  video memory:           %s" % _bytes(display["vramSize"]))
        lines.append("  dedicated memory:       %s" % _bytes(display["totalMemory"]))
        lines.append("  dedicated memory free:  %s" % _bytes(display["freeMemory"]))
    monitors: List[Dict[str, Any]] = facts.get("displays") or []
    if monitors:
        lines.append("Displays")
        for d in monitors:
            lines.append("  " + _display_line(d))

    lines.append("GPUs")
    gpus = facts.get("gpus") or []
    lines.extend("  " + _gpus.describe(gpu) for gpu in gpus)
    if not gpus:
        lines.append("  none found")

    lines.append("Process usage")
    lines.append("  %s --watch NAME   follows the processor time of a process" % prog)
    return "\n".join(lines)


class _Watcher:
    """The lines of --watch: one per interval for the process the name
    stands for, and a note on stderr when no process answers to it (once,
    and again whenever that changes)."""

    def __init__(self, name: str, as_json: bool, out: TextIO, err: TextIO) -> None:
        self.name = name
        self.as_json = as_json
        self.out = out
        self.err = err
        self.own_pid = os.getpid()
        self.pid: Optional[int] = None
        self.answered: Optional[bool] = None  # unknown before the first look

    def look(self) -> Optional[int]:
        """The pid the name stands for now; tells of a change on stderr."""
        pid = _process.resolve(self.name)
        if (pid is not None) != self.answered:
            if pid is None:
                note = ("no process answers to %r any more; waiting for one" if self.answered
                        else "no process answers to %r; waiting for one") % self.name
            else:
                note = "%r is now %s" % (self.name, self._who(pid))
            if pid is None or self.answered is not None:
                print("hostcaps: " + note, file=self.err, flush=True)
            self.answered = pid is not None
        self.pid = pid
        return pid

    def _who(self, pid: int) -> str:
        return "pid %d%s" % (pid, ", this report" if pid == self.own_pid else "")

    def line(self, value: float) -> bool:
        """Shows one reading; True when it had a value."""
        pid = self.look()
        # A value with no process to show for it (the name changed hands
        # between the reading and the look) is not shown either.
        usage = shortest_single(value) if value >= 0 and pid is not None else None
        if pid is None and usage is None:
            return False  # stderr says that no process answers
        if self.as_json:
            # ISO 8601 with the offset as +00:00, which datetime.fromisoformat reads.
            now = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
            record = {"time": now, "name": self.name, "pid": pid, "this_report": pid == self.own_pid,
                      "usage": usage}
            print(json.dumps(record), file=self.out, flush=True)
            return usage is not None
        who = self._who(pid) if pid is not None else "no process now"
        if usage is None:
            shown = "no value yet (the first reading of this process)"
        else:
            shown = "%6.1f %% of one processor (mean of the last readings)" % (usage * 100.0)
        print("%s  %s [%s]: %s" % (time.strftime("%H:%M:%S"), self.name, who, shown), file=self.out, flush=True)
        return usage is not None


def _name_bytes(error: UnicodeError) -> Tuple[bytes, int]:
    """Encoding errors of a process name: the bytes a name from the command
    line had where they were not text (U+DC80..U+DCFF), other characters the
    stream cannot take as \\x, \\u or \\U escapes."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    shown = b""
    for char in error.object[error.start:error.end]:
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            shown += bytes([code - 0xDC00])
        else:
            shown += char.encode("ascii", "backslashreplace")
    return shown, error.end


codecs.register_error("hostcaps.name", _name_bytes)


def watch(name: str, interval: float, count: Optional[int], as_json: bool = False) -> int:
    """Follows the name; status 0 when a reading with a value was shown
    (or, with count 0, when a process answered to the name), else 1."""
    if getattr(sys.stdout, "errors", None) == "strict" and hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="hostcaps.name")
    watcher = _Watcher(name, as_json, sys.stdout, sys.stderr)
    shown = False
    with hostcaps.CPUUsage(name) as usage:
        usage.GetCPUUsage()  # the first reading has nothing to compare with
        watcher.look()
        intervals = 0
        while count is None or intervals < count:
            time.sleep(interval)
            shown = watcher.line(usage.GetCPUUsage()) or shown
            intervals += 1
    return 0 if shown or (count == 0 and watcher.answered) else 1


def _interval(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number of seconds: %r" % text) from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError("must be a positive, finite number of seconds, got %r" % text)
    if value > _MAX_INTERVAL:
        raise argparse.ArgumentTypeError("must be at most %d seconds, got %r" % (_MAX_INTERVAL, text))
    return value


def _watch_name(text: str) -> str:
    if not text:
        raise argparse.ArgumentTypeError("must name a process instance, got ''")
    return text


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %r" % text) from None
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative, got %r" % text)
    return value


def _prog() -> str:
    argv0 = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    if argv0 in ("", "__main__.py", "-c", "-m"):
        return "python3 -m hostcaps"
    return argv0


def parser(prog: Optional[str] = None) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=prog or _prog(), description="Report what this machine can do.",
                                     epilog="Ctrl-C ends --watch with status 130.")
    parser.add_argument("--version", action="version", version="hostcaps " + hostcaps.__version__)
    parser.add_argument("--json", action="store_true",
                        help="print the facts as one JSON object (with --watch: one JSON object a line)")
    parser.add_argument("--openmetrics", action="store_true",
                        help="print the facts as metrics in the Prometheus text format, for node_exporter's "
                             "textfile collector")
    parser.add_argument("--watch", metavar="NAME", type=_watch_name,
                        help="follow the processor usage of a process instance: NAME, NAME#1 (the second "
                             "of that name), NAME_<pid>, _<pid> (that pid whatever its name)")
    parser.add_argument("--interval", metavar="S", type=_interval,
                        help="seconds between lines of --watch (default 1)")
    parser.add_argument("--count", metavar="N", type=_count,
                        help="stop --watch after N intervals (default: until Ctrl-C)")
    return parser


class _WriteError(Exception):
    """Standard output could not be written (other than a reader that went away)."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error.strerror or os.strerror(error.errno or errno.EIO))


class _CheckedOutput:
    """Standard output, with a failed write or flush raised as _WriteError."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream

    def write(self, text: str) -> int:
        try:
            return self._stream.write(text)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise _WriteError(error) from None

    def flush(self) -> None:
        try:
            self._stream.flush()
        except BrokenPipeError:
            raise
        except OSError as error:
            raise _WriteError(error) from None

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)


def _drop_output(stream: TextIO) -> None:
    """Points the descriptor under a failed stdout at /dev/null, so that
    what is still buffered does not fail again at exit."""
    try:
        descriptor = stream.fileno()
    except (AttributeError, OSError, ValueError):
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, descriptor)
    os.close(devnull)


def _report(argv: Optional[Sequence[str]]) -> int:
    arguments = parser()
    args = arguments.parse_args(argv)
    if args.watch is None and (args.interval is not None or args.count is not None):
        arguments.error("--interval and --count go with --watch NAME")
    if args.openmetrics and (args.json or args.watch is not None):
        arguments.error("--openmetrics goes alone (not with --json or --watch)")
    if args.watch is not None:
        interval = 1.0 if args.interval is None else args.interval
        return watch(args.watch, interval, args.count, args.json)
    facts = collect()
    if args.openmetrics:
        sys.stdout.write(_openmetrics.render(json_form(facts)))
    elif args.json:
        print(json.dumps(json_form(facts), sort_keys=False))
    else:
        print(render(facts, arguments.prog))
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The report; the console command ``hostcaps`` and ``python3 -m hostcaps``."""
    output = sys.stdout
    if output is None:  # started with standard output closed
        print("hostcaps: write error: %s" % os.strerror(errno.EBADF), file=sys.stderr)
        return 1
    sys.stdout = _CheckedOutput(output)  # type: ignore[assignment]
    try:
        try:
            return _report(argv)
        finally:
            sys.stdout.flush()  # also after --help and --version, which end in SystemExit
    except KeyboardInterrupt:
        return 130  # 128 + SIGINT, as the shell reports an interrupted command
    except BrokenPipeError:
        # The reader went away (hostcaps --watch x | head -1): no traceback.
        _drop_output(output)
        return 141  # 128 + SIGPIPE
    except _WriteError as failure:
        print("hostcaps: write error: %s" % failure, file=sys.stderr)
        _drop_output(output)
        return 1
    finally:
        sys.stdout = output


if __name__ == "__main__":
    sys.exit(main())
