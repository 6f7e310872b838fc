"""python3 -m hostcaps: a report of this machine's capabilities.

    python3 -m hostcaps            the report
    python3 -m hostcaps --json     the same facts as one JSON object
    python3 -m hostcaps --watch NAME [--interval S] [--count N]
                                   processor usage of a process, one line per interval
"""

import argparse
import json
import sys
import time

import hostcaps

# Labels for the flags whose field names say less than they could; the flag
# list itself is the record's (every b<Name>_Supported field).
_FLAG_LABELS = {
    "SSEMMXExt": "SSE MMX extensions", "3DNow": "3DNow!", "Ext3DNow": "extended 3DNow!", "HT": "HyperThreading",
}
_FLAGS = [(field, _FLAG_LABELS.get(field[1:-len("_Supported")], field[1:-len("_Supported")]))
          for field in hostcaps.CPUState._fields if field.startswith("b") and field.endswith("_Supported")]


def collect():
    power = hostcaps.GetPowerState()
    cpu = hostcaps.GetCPUState()
    display = hostcaps.GetRenderCap()
    return {
        "processor": cpu.as_dict() if cpu is not None else None,
        "power": power.as_dict() if power is not None else None,
        "display": display.as_dict() if display is not None else None,
    }


def _seconds(value):
    if value < 0:
        return "no estimate"
    return "%d s (%d:%02d)" % (value, value // 3600, value // 60 % 60)


def _bytes(value):
    if value == 0:
        return "not reported"
    return "%d bytes (%.0f MiB)" % (value, value / 1048576.0)


def render(facts):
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

    power = facts["power"]
    lines.append("Power")
    if power is None:
        lines.append("  not available (the power status cannot be read)")
    else:
        lines.append("  source:        %s" % ("AC line" if power["useAC"] else "battery"))
        lines.append("  battery:       %.0f %%" % (power["BatteryLifePercent"] * 100.0))
        lines.append("  time left:     %s" % _seconds(power["BatteryLifeTime"]))
        lines.append("  full charge:   %s" % _seconds(power["BatteryFullLifeTime"]))

    display = facts["display"]
    lines.append("Display")
    if display is None:
        lines.append("  not available (no display)")
    else:
        lines.append("  mode:          %d x %d, %d bits per pixel"
                     % (display["screenWidth"], display["screenHeight"], display["colorDepth"]))
        lines.append("  video memory:  %s" % _bytes(display["vramSize"]))
        lines.append("  local total:   %s" % _bytes(display["totalMemory"]))
        lines.append("  local free:    %s" % _bytes(display["freeMemory"]))

    lines.append("Process usage")
    lines.append("  python3 -m hostcaps --watch NAME   follows the processor time of a process")
    return "\n".join(lines)


def watch(name, interval, count):
    usage = hostcaps.CPUUsage(name)
    shown = 0
    try:
        usage.GetCPUUsage()  # the first reading has nothing to compare with
        while count is None or shown < count:
            time.sleep(interval)
            value = usage.GetCPUUsage()
            stamp = time.strftime("%H:%M:%S")
            if value < 0:
                print("%s  %s: no value" % (stamp, name), flush=True)
            else:
                print("%s  %s: %6.1f %% of one processor (mean of the last readings)"
                      % (stamp, name, value * 100.0), flush=True)
            shown += 1
    except KeyboardInterrupt:
        pass
    finally:
        usage.close()
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m hostcaps",
                                     description="Report what this machine can do.")
    parser.add_argument("--json", action="store_true", help="print the facts as one JSON object")
    parser.add_argument("--watch", metavar="NAME", help="follow the processor usage of a process instance")
    parser.add_argument("--interval", metavar="S", type=float, default=1.0, help="seconds between lines (--watch)")
    parser.add_argument("--count", metavar="N", type=int, help="stop after N lines (--watch)")
    args = parser.parse_args(argv)
    if args.watch is not None:
        if args.interval <= 0:
            parser.error("--interval must be positive")
        if args.count is not None and args.count < 0:
            parser.error("--count must not be negative")
        return watch(args.watch, args.interval, args.count)
    facts = collect()
    if args.json:
        print(json.dumps(facts, sort_keys=False))
    else:
        print(render(facts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
