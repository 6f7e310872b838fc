"""hostcaps (or python3 -m hostcaps): a report of this machine's capabilities.

    hostcaps                  the report
    hostcaps --json           the same facts as one JSON document (schema 2,
                              described by hostcaps.REPORT_SCHEMA)
    hostcaps --prometheus     the same facts as metrics in the Prometheus text
                              exposition format, which node_exporter's
                              textfile collector reads (--openmetrics is the
                              older name of the same flag)
    hostcaps --svg FILE       a picture of the machine (SVG; FILE - is standard
                              output)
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
import re
import os
import struct
import sys
import tempfile
import time
from typing import Any, Dict, Optional, Sequence, TextIO, Tuple

import hostcaps
from hostcaps import _hostcaps, _openmetrics, _process, _svg

Facts = Dict[str, Any]

# Fields the records keep in single precision: shown as the shortest
# decimal that reads back as the same single (0.1, not 0.10000000149011612).
_SINGLE_FIELDS = frozenset({"BatteryLifePercent"})
# The longest --interval (time.sleep takes no more than about 292 years).
_MAX_INTERVAL = 86400.0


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


def render(facts: Facts, prog: str = "hostcaps") -> str:
    """The text report of facts in the JSON document's form (what is missing
    is left out or said to be unavailable), as the native report writes it."""
    text: str = _hostcaps.report_text(facts, prog)
    return text


# The instance name of one process id, which no other process takes over.
_PID_INSTANCE = re.compile(r"_[1-9][0-9]*\Z")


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
        self.had_answered = False

    def look(self) -> Optional[int]:
        """The pid the name stands for now; tells of a change on stderr."""
        pid = _process.resolve(self.name)
        if (pid is not None) != self.answered:
            if pid is None and self.answered and _PID_INSTANCE.match(self.name):
                note = "the process %r has ended" % self.name  # and the watch with it
            elif pid is None:
                note = ("no process answers to %r any more; waiting for one" if self.answered
                        else "no process answers to %r; waiting for one") % self.name
            else:
                note = "%r is now %s" % (self.name, self._who(pid))
            if pid is None or self.answered is not None:
                print("hostcaps: " + note, file=self.err, flush=True)
            self.answered = pid is not None
            self.had_answered = self.had_answered or self.answered
        self.pid = pid
        return pid

    def ended(self) -> bool:
        """True when the name is a process id's ("_<pid>") whose process
        answered and has ended (look() said so): that instance can never
        come back."""
        return self.answered is False and self.had_answered and bool(_PID_INSTANCE.match(self.name))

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
            if watcher.ended():
                return 0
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
                        help="print the facts as one JSON document, schema 2 (with --watch: one JSON object a "
                             "line)")
    parser.add_argument("--prometheus", "--openmetrics", action="store_true", dest="prometheus",
                        help="print the facts as metrics in the Prometheus text exposition format (not "
                             "OpenMetrics), which node_exporter's textfile collector reads; --openmetrics is "
                             "its older name")
    parser.add_argument("--svg", metavar="FILE",
                        help="draw the machine as an SVG picture into FILE (- for standard output)")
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


class _SvgError(Exception):
    """The picture's file could not be written."""


def write_svg(path: str, picture: str) -> None:
    """Writes the picture to path whole or not at all: into a file of its own
    in the same folder, renamed over path once written (a device or a pipe
    named is written directly). Raises _SvgError with the reason."""
    data = picture.encode("utf-8")
    try:
        if os.path.exists(path) and not os.path.isdir(path) and not os.path.isfile(path):
            with open(path, "wb") as f:
                f.write(data)
            return
        if os.path.isdir(path):
            raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
        folder, name = os.path.split(path)
        descriptor, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".tmp", dir=folder or ".")
        try:
            with os.fdopen(descriptor, "wb") as f:
                f.write(data)
            mask = os.umask(0)
            os.umask(mask)
            os.chmod(temporary, 0o666 & ~mask)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    except OSError as error:
        raise _SvgError("cannot write %s: %s" % (path, error.strerror or error)) from None


def _report(argv: Optional[Sequence[str]]) -> int:
    arguments = parser()
    args = arguments.parse_args(argv)
    if args.watch is None and (args.interval is not None or args.count is not None):
        arguments.error("--interval and --count go with --watch NAME")
    if args.prometheus and (args.json or args.watch is not None):
        arguments.error("--prometheus goes alone (not with --json or --watch)")
    if args.svg is not None and (args.json or args.prometheus or args.watch is not None):
        arguments.error("--svg goes alone (not with --json, --prometheus or --watch)")
    if args.svg is not None:
        picture = _svg.render(json.loads(_hostcaps.report(None)))
        if args.svg == "-":
            sys.stdout.write(picture)
            return 0
        try:
            write_svg(args.svg, picture)
        except _SvgError as failure:
            print("hostcaps: %s" % failure, file=sys.stderr)
            return 1
        return 0
    if args.watch is not None:
        interval = 1.0 if args.interval is None else args.interval
        return watch(args.watch, interval, args.count, args.json)
    if args.prometheus:
        sys.stdout.write(_openmetrics.render())
    elif args.json:
        print(_hostcaps.report(None))
    else:
        print(_hostcaps.report(arguments.prog))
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
