"""The report's facts in the Prometheus text format (what node_exporter's
textfile collector reads, and what ``hostcaps --openmetrics`` writes).

One table of metric families: each row names a family, its type, its help
text and the function that takes the report's facts (the JSON form that
``hostcaps --json`` prints) to the family's samples, a (labels, value) pair
each. A fact that is unknown (None, or a section that is missing) gives no
sample: a scrape then shows the metric absent, not a guess.

Names carry the ``hostcaps_`` prefix and, where the value has a unit, the
base unit's suffix (``_bytes``, ``_hertz``, ``_ratio``, ``_seconds``);
``_info`` families carry their facts as labels with the value 1, as
node_exporter's own info metrics do.
"""

import math
from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Optional, Tuple

_Labels = Tuple[Tuple[str, str], ...]
_Sample = Tuple[_Labels, float]
_Facts = Mapping[str, Any]


class _Family(NamedTuple):
    name: str
    kind: str  # "gauge" (every family here is a reading of the present state)
    help: str
    samples: Callable[[_Facts], Iterable[_Sample]]


def _section(facts: _Facts, key: str) -> Dict[str, Any]:
    value = facts.get(key)
    return value if isinstance(value, dict) else {}


def _items(facts: _Facts, key: str) -> List[Dict[str, Any]]:
    value = facts.get(key)
    return [item for item in value if isinstance(item, dict)] if isinstance(value, (list, tuple)) else []


def _number(value: Any) -> Optional[float]:
    """A sample's value, or None when the fact is unknown."""
    if value is None or isinstance(value, str):
        return None
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def _text(value: Any) -> str:
    return "" if value is None else str(value)


def _one(value: Any, labels: _Labels = ()) -> Iterator[_Sample]:
    number = _number(value)
    if number is not None:
        yield labels, number


def _field(key: str, field: str, scale: float = 1.0, skip_zero: bool = False) -> Callable[[_Facts], Iterator[_Sample]]:
    def samples(facts: _Facts) -> Iterator[_Sample]:
        number = _number(_section(facts, key).get(field))
        if number is not None and not (skip_zero and number == 0):
            yield (), number * scale
    return samples


def _processor_info(facts: _Facts) -> Iterator[_Sample]:
    processor = _section(facts, "processor")
    if not processor:
        return
    level = processor.get("x86_64_level")
    yield (("name", _text(processor.get("name"))), ("vendor", _text(processor.get("vendor"))),
           ("microarchitecture", _text(processor.get("microarchitecture"))),
           ("x86_64_level", "" if level is None else "x86-64-v%d" % level if level else "none")), 1.0


def _usable_limits(facts: _Facts) -> Iterator[_Sample]:
    usable = _section(facts, "usable_cpus")
    limited_by = usable.get("limited_by")
    for limit in ("online", "affinity", "cpuset", "quota"):
        value = usable.get(limit)
        if isinstance(value, (list, tuple)):
            value = len(value)
        yield from _one(value, (("limit", limit), ("binding", "true" if limit == limited_by else "false")))


def _per_display(field: str) -> Callable[[_Facts], Iterator[_Sample]]:
    def samples(facts: _Facts) -> Iterator[_Sample]:
        for display in _items(facts, "displays"):
            yield from _one(display.get(field), (("display", _text(display.get("name"))),))
    return samples


def _gpu_labels(gpu: Dict[str, Any]) -> _Labels:
    vendor, device = gpu.get("vendor_id"), gpu.get("device_id")
    pci = "%04x:%04x" % (vendor, device) if isinstance(vendor, int) and isinstance(device, int) else ""
    return (("gpu", _text(gpu.get("name"))), ("vendor", _text(gpu.get("vendor"))), ("pci_id", pci))


def _gpu_memory(facts: _Facts) -> Iterator[_Sample]:
    for gpu in _items(facts, "gpus"):
        labels = _gpu_labels(gpu)
        yield from _one(gpu.get("vram_bytes"), labels + (("memory", "dedicated"),))
        yield from _one(gpu.get("shared_bytes"), labels + (("memory", "shared"),))


def _per_gpu(field: str, scale: float = 1.0) -> Callable[[_Facts], Iterator[_Sample]]:
    def samples(facts: _Facts) -> Iterator[_Sample]:
        for gpu in _items(facts, "gpus"):
            value = _number(gpu.get(field))
            if value is not None:
                yield _gpu_labels(gpu), value * scale
    return samples


def _cpu_clock(facts: _Facts) -> Iterator[_Sample]:
    for cpu in _items(_section(facts, "clocks"), "per_cpu"):
        value = _number(cpu.get("current_mhz"))
        if value is not None:
            yield (("cpu", str(cpu.get("cpu"))),), value * 1e6


def _temperature(facts: _Facts) -> Iterator[_Sample]:
    # Sensors of one chip without labels (two acpitz zones) are told apart by
    # their place among those of the same labels.
    seen: Dict[_Labels, int] = {}
    for sensor in _items(facts, "temperatures"):
        labels = (("kind", _text(sensor.get("kind"))), ("name", _text(sensor.get("name"))),
                  ("label", _text(sensor.get("label"))))
        index = seen.get(labels, 0)
        seen[labels] = index + 1
        yield from _one(sensor.get("celsius"), labels + (("index", str(index)),))


def _per_battery(field: str, with_state: bool = False) -> Callable[[_Facts], Iterator[_Sample]]:
    def samples(facts: _Facts) -> Iterator[_Sample]:
        for battery in _items(_section(facts, "power"), "batteries"):
            labels: _Labels = (("battery", _text(battery.get("name"))),)
            if with_state:
                yield labels + (("state", _text(battery.get("state"))),), 1.0
            else:
                yield from _one(battery.get(field), labels)
    return samples


def _power_profile(facts: _Facts) -> Iterator[_Sample]:
    profile = _section(facts, "power").get("profile")
    if isinstance(profile, str):
        yield (("profile", profile),), 1.0


# name, type, help, samples
FAMILIES: Tuple[_Family, ...] = (
    _Family("hostcaps_processor_info", "gauge",
            "The processor: its name, CPUID vendor, microarchitecture and x86-64 level (value 1).", _processor_info),
    _Family("hostcaps_processor_clock_hertz", "gauge", "The processor's measured clock rate.",
            _field("processor", "clock", 1e6, skip_zero=True)),
    _Family("hostcaps_processor_packages", "gauge", "Processor packages (sockets) online.",
            _field("processor", "packages")),
    _Family("hostcaps_processor_cores", "gauge", "Physical cores online.", _field("processor", "cores")),
    _Family("hostcaps_processor_threads", "gauge", "Logical processors online.", _field("processor", "threads")),
    _Family("hostcaps_usable_cpus", "gauge",
            "How many CPU-bound workers to start: the least of the limits (online, affinity, cgroup cpuset, "
            "cgroup quota rounded up).", _field("usable_cpus", "count")),
    _Family("hostcaps_usable_cpus_limit", "gauge",
            "Each limit on the usable processors (the quota in processors); binding=\"true\" marks the one that "
            "sets hostcaps_usable_cpus.", _usable_limits),
    _Family("hostcaps_display_width_pixels", "gauge", "Each monitor's width in pixels of its current mode.",
            _per_display("width")),
    _Family("hostcaps_display_height_pixels", "gauge", "Each monitor's height in pixels of its current mode.",
            _per_display("height")),
    _Family("hostcaps_display_refresh_hertz", "gauge", "Each monitor's refresh rate.", _per_display("refresh_hz")),
    _Family("hostcaps_display_primary", "gauge", "1 for the primary monitor, 0 for the others.",
            _per_display("primary")),
    _Family("hostcaps_gpu_memory_bytes", "gauge",
            "Each display adapter's memory: dedicated video memory and the system memory it may use (shared).",
            _gpu_memory),
    _Family("hostcaps_gpu_vram_used_bytes", "gauge", "Each display adapter's video memory in use now.",
            _per_gpu("vram_used_bytes")),
    _Family("hostcaps_gpu_vram_free_bytes", "gauge",
            "Each display adapter's video memory free now (the driver's budget less its use where it gives one).",
            _per_gpu("vram_free_bytes")),
    _Family("hostcaps_gpu_busy_ratio", "gauge",
            "The share of the driver's last sampling period each display adapter was busy.", _per_gpu("busy")),
    _Family("hostcaps_gpu_temperature_celsius", "gauge", "Each display adapter's temperature.",
            _per_gpu("temperature_c")),
    _Family("hostcaps_gpu_clock_hertz", "gauge", "Each display adapter's shader (graphics) clock now.",
            _per_gpu("clock_mhz", 1e6)),
    _Family("hostcaps_gpu_max_clock_hertz", "gauge", "Each display adapter's highest shader (graphics) clock.",
            _per_gpu("max_clock_mhz", 1e6)),
    _Family("hostcaps_cpu_clock_hertz", "gauge", "Each online processor's clock now.", _cpu_clock),
    _Family("hostcaps_cpu_base_clock_hertz", "gauge", "The processor's base (rated) clock.",
            _field("clocks", "base_mhz", 1e6)),
    _Family("hostcaps_cpu_max_clock_hertz", "gauge", "The highest clock of any processor.",
            _field("clocks", "max_mhz", 1e6)),
    _Family("hostcaps_cpu_boost", "gauge", "1 while boost (turbo) is enabled, 0 while it is not.",
            _field("clocks", "boost")),
    _Family("hostcaps_temperature_celsius", "gauge",
            "Each temperature sensor's reading, by kind (cpu, gpu, nvme, battery, board, other), chip and label "
            "(index: the place among sensors of the same three).",
            _temperature),
    _Family("hostcaps_power_on_mains", "gauge", "1 on mains (AC line), 0 on battery.",
            _field("power", "on_mains")),
    _Family("hostcaps_power_saver", "gauge", "1 while a power-saver / low-power mode is on.",
            _field("power", "saver")),
    _Family("hostcaps_power_profile_info", "gauge", "The power profile the system names (value 1).", _power_profile),
    _Family("hostcaps_processor_throttled", "gauge",
            "1 while the processor is held back for heat or power, else 0.", _field("power", "throttled")),
    _Family("hostcaps_battery_charge_ratio", "gauge", "Each battery's charge, of its present full capacity.",
            _per_battery("charge")),
    _Family("hostcaps_battery_state_info", "gauge",
            "Each battery's state: charging, discharging, full, not charging or unknown (value 1).",
            _per_battery("state", with_state=True)),
    _Family("hostcaps_battery_time_left_seconds", "gauge",
            "Each battery's time to empty while discharging, or to full while charging.",
            _per_battery("seconds_left")),
    _Family("hostcaps_memory_total_bytes", "gauge", "Physical memory.", _field("memory", "total_bytes")),
    _Family("hostcaps_memory_available_bytes", "gauge", "Memory the system could give without swapping.",
            _field("memory", "available_bytes")),
    _Family("hostcaps_memory_limit_bytes", "gauge",
            "The tightest memory limit on the process (control group or job object), when there is one.",
            _field("memory", "limit_bytes")),
    _Family("hostcaps_memory_usable_bytes", "gauge",
            "Memory the process can still use before reclaim fails: the least of available and the limit's headroom.",
            _field("memory", "usable_bytes")),
    _Family("hostcaps_memory_pressure_ratio", "gauge",
            "Memory pressure: the share of the last 10 s some task waited for memory (PSI some avg10).",
            _field("memory", "pressure")),
    _Family("hostcaps_load_busy_ratio", "gauge",
            "The share of the online processors' time that was busy since the previous reading.",
            _field("load", "busy")),
    _Family("hostcaps_load_group_busy_cpus", "gauge",
            "Processor time the process's control group used since the previous reading, in processors.",
            _field("load", "group_busy")),
    _Family("hostcaps_load_group_quota_cpus", "gauge", "The control group's CPU quota in processors, when set.",
            _field("load", "group_quota")),
    _Family("hostcaps_load_throttled_ratio", "gauge",
            "The share of the quota's periods in which the group was throttled.",
            _field("load", "throttled_fraction")),
    _Family("hostcaps_load_pressure_ratio", "gauge",
            "CPU pressure: the share of the last 10 s some task waited for a processor (PSI some avg10).",
            _field("load", "pressure")),
)


def escape_label(value: str) -> str:
    """A label value as the text format writes it between double quotes."""
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace('"', '\\"')


def _escape_help(value: str) -> str:
    return value.replace("\\", "\\\\").replace("\n", "\\n")


def _value(number: float) -> str:
    return str(int(number)) if number.is_integer() and abs(number) < 2 ** 53 else repr(number)


def render(facts: _Facts, families: Iterable[_Family] = FAMILIES) -> str:
    """The facts as metric families: # HELP and # TYPE lines and one line
    per sample; a family without samples is left out."""
    lines: List[str] = []
    for family in families:
        samples = list(family.samples(facts))
        if not samples:
            continue
        lines.append("# HELP %s %s" % (family.name, _escape_help(family.help)))
        lines.append("# TYPE %s %s" % (family.name, family.kind))
        for labels, number in samples:
            shown = ",".join('%s="%s"' % (key, escape_label(text)) for key, text in labels)
            lines.append("%s%s %s" % (family.name, "{%s}" % shown if shown else "", _value(number)))
    return "".join(line + "\n" for line in lines)
