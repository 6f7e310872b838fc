"""The picture of the machine that ``hostcaps --svg FILE`` draws: the
processor's packages, its caches with the processors that share each
instance, its cores by kind and their logical processors; the NUMA nodes
with their memory; the GPUs with theirs; and the monitors at their places
on the desktop, drawn to scale.

render() is a pure function of the report's facts (the document
``hostcaps --json`` prints): it reads the objects "processor",
"usable_cpus", "memory", "gpus" and "displays", draws what is there and
says "unknown" where a fact is missing; odd values are left out rather
than raised on. The result is plain SVG 1.1: no script, no style sheet,
no external reference.

    python3 -m hostcaps._svg FACTS.json [MORE.json...] OUT.svg

draws saved documents, the objects of later ones over those of earlier
ones (OUT ``-``: standard output)."""

import math
import sys
from typing import Any, Dict, FrozenSet, Iterable, List, Optional, Sequence, Set, Tuple

__all__ = ["render"]

# Lengths in SVG user units (pixels).
_FONT = 12.0                # the labels
_LINE = 15.0                # one label line
_PAD = 5.0                  # inside a box, around its content
_GAP = 6.0                  # between boxes
_CHAR = 0.6                 # a character's width, in font sizes (an average sans-serif letter, generous)
_ROW_WIDTH = 1300.0         # where a row of boxes wraps
_MARGIN = 16.0
_MOST_CPUS = 4096           # processors drawn, at most

# Fills: the kinds of box, each also said by its label.
_FILLS = {
    "machine": "#f4f4f4", "package": "#fdf6d8", "numa": "#dcefd9", "type-performance": "#dde8fb",
    "type-efficiency": "#dcf3ea", "cache": "#ffffff", "core-performance": "#b9cff5", "core-efficiency": "#b4e3cf",
    "core": "#c9d6e8", "pu": "#ffffff", "pu-unusable": "#dddddd", "gpu": "#eadcf5", "desktop": "#eeeeee",
    "monitor": "#2f3e4e", "monitor-primary": "#1f4f7a",
}
_STROKE = "#555555"


# ---- reading the facts defensively ----

def _object(value: Any) -> Dict[str, Any]:
    return value if isinstance(value, dict) else {}


def _list(value: Any) -> List[Any]:
    return value if isinstance(value, list) else []


def _int(value: Any) -> Optional[int]:
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def _number(value: Any) -> Optional[float]:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) else None


def _text(value: Any) -> Optional[str]:
    return value if isinstance(value, str) and value else None


def _cpu_set(value: Any) -> FrozenSet[int]:
    return frozenset(n for n in _list(value) if _int(n) is not None and n >= 0)


# ---- words ----

def _bytes(value: Any, exact: bool = False) -> Optional[str]:
    """A size: in the largest unit it reaches, to one decimal (23.5 GiB,
    32 GiB); exact, in the largest unit that divides it (1280 KiB, 2 MiB)."""
    n = _int(value)
    if n is None or n < 0:
        return None
    units = ["bytes", "KiB", "MiB", "GiB", "TiB", "PiB"]
    for power in range(len(units) - 1, 0, -1):
        if n >= 1024 ** power and (n % 1024 ** power == 0 or not exact):
            shown = "%d" % (n // 1024 ** power) if n % 1024 ** power == 0 else "%.1f" % (n / 1024 ** power)
            return "%s %s" % (shown, units[power])
    return "%d bytes" % n


def _ranges(cpus: Iterable[int]) -> str:
    """0-3,8,10-11."""
    runs: List[List[int]] = []
    for n in sorted(set(cpus)):
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in runs)


def _plural(count: int, word: str) -> str:
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def _clean(text: str) -> str:
    """The characters XML 1.0 allows (others become U+FFFD), escaped."""
    kept = []
    for char in text:
        code = ord(char)
        if not (code in (9, 10, 13) or 0x20 <= code <= 0xD7FF or 0xE000 <= code <= 0xFFFD
                or 0x10000 <= code <= 0x10FFFF):
            char = "\ufffd"
        kept.append({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}.get(char, char))
    return "".join(kept)


def _width_of(text: str, size: float = _FONT) -> float:
    return len(text) * size * _CHAR


def _fit(text: str, width: float, size: float = _FONT) -> str:
    """The text, cut with an ellipsis where it would not fit the width."""
    most = max(1, int(width / (size * _CHAR)))
    return text if len(text) <= most else text[:max(0, most - 1)] + "\u2026"


# ---- boxes ----

class _Box:
    """A labelled rectangle with boxes inside, laid out in rows."""

    def __init__(self, kind: str, lines: Sequence[str], title: str = "", fill: Optional[str] = None,
                 cpus: FrozenSet[int] = frozenset(), rank: int = 0) -> None:
        self.kind = kind
        self.lines = [line for line in lines if line]
        self.title = title
        self.fill = fill or _FILLS.get(kind, "#ffffff")
        self.cpus = cpus
        self.rank = rank
        self.children: List["_Box"] = []
        self.x = self.y = self.width = self.height = 0.0
        self._places: List[Tuple[float, float]] = []

    def measure(self) -> None:
        for child in self.children:
            child.measure()
        label_width = max([_width_of(line, _FONT + (1 if i == 0 else 0)) for i, line in enumerate(self.lines)]
                          or [0.0])
        label_height = _LINE * len(self.lines)
        limit = max([_ROW_WIDTH] + [c.width for c in self.children])
        x = y = row_height = row_width = 0.0
        self._places = []
        for child in self.children:
            if x > 0 and x + child.width > limit:
                x, y = 0.0, y + row_height + _GAP
                row_height = 0.0
            self._places.append((x, y))
            x += child.width + _GAP
            row_width = max(row_width, x - _GAP)
            row_height = max(row_height, child.height)
        content_height = y + row_height if self.children else 0.0
        self.width = max(label_width, row_width, 24.0) + 2 * _PAD
        self.height = label_height + content_height + 2 * _PAD + (_GAP / 2 if self.children and self.lines else 0)

    def place(self, x: float, y: float) -> None:
        self.x, self.y = x, y
        top = y + _PAD + _LINE * len(self.lines) + (_GAP / 2 if self.children and self.lines else 0)
        for child, (dx, dy) in zip(self.children, self._places):
            child.place(x + _PAD + dx, top + dy)

    def draw(self, out: List[str], depth: int = 0) -> None:
        indent = "  " * (depth + 1)
        out.append('%s<g class="%s">' % (indent, self.kind))
        if self.title:
            out.append("%s  <title>%s</title>" % (indent, _clean(self.title)))
        out.append('%s  <rect x="%s" y="%s" width="%s" height="%s" rx="3" fill="%s" stroke="%s"/>'
                   % (indent, _n(self.x), _n(self.y), _n(self.width), _n(self.height), self.fill, _STROKE))
        for i, line in enumerate(self.lines):
            weight = ' font-weight="bold"' if i == 0 else ""
            shown = _fit(line, self.width - 2 * _PAD)
            out.append('%s  <text x="%s" y="%s"%s>%s</text>'
                       % (indent, _n(self.x + _PAD), _n(self.y + _PAD + _LINE * i + _FONT), weight, _clean(shown)))
        for child in self.children:
            child.draw(out, depth + 1)
        out.append("%s</g>" % indent)


def _n(value: float) -> str:
    """A coordinate, to a tenth of a unit."""
    text = "%.1f" % value
    return text[:-2] if text.endswith(".0") else text


# ---- the processor ----

def _core_types(processor: Dict[str, Any]) -> List[Dict[str, Any]]:
    types = []
    for item in (_object(t) for t in _list(processor.get("core_types"))):
        kind = _text(item.get("kind")) or "unknown"
        types.append({"kind": kind, "cpus": _cpu_set(item.get("cpus")), "cores": _int(item.get("cores")),
                      "threads": _int(item.get("threads")), "design": _text(item.get("microarchitecture"))})
    return types


_KIND_LETTERS = {"data": "d", "instruction": "i", "unified": ""}


def _cache_words(cache: Dict[str, Any]) -> Tuple[str, str]:
    """The box label ("L1d 48 KiB") and the longer description."""
    level = _int(cache.get("level"))
    kind = _text(cache.get("kind")) or "unknown"
    size = _bytes(cache.get("size"), exact=True) or "size unknown"
    name = "L%s%s" % (level if level is not None else "?", _KIND_LETTERS.get(kind, " " + kind))
    ways = _int(cache.get("ways"))
    ways_text = "ways unknown" if ways is None else "fully associative" if ways == 0 else "%d-way" % ways
    line = _int(cache.get("line_size"))
    detail = "%s %s cache, %s, %s%s" % (name, kind, size, ways_text, ", %d-byte lines" % line if line else "")
    return "%s %s" % (name, size), detail


def _core_kind(cpus: FrozenSet[int], types: List[Dict[str, Any]], hybrid: bool) -> str:
    for t in types:
        if cpus and cpus <= t["cpus"]:
            return str(t["kind"]) if hybrid else "core"
    return "core"


_CORE_WORDS = {"performance": "P-core", "efficiency": "E-core", "core": "core"}


def _cores(universe: FrozenSet[int], caches: List[Dict[str, Any]], types: List[Dict[str, Any]]) -> List[FrozenSet[int]]:
    """The processors of each core. A kind's cores have its threads over its
    cores each: the cache instances of that many processors, lowest level
    first (a core's L1d, a Bulldozer module's L1i), and for processors none
    covers, that many of the kind's processors in order (one each when the
    kind does not say)."""
    cores: List[FrozenSet[int]] = []
    covered: Set[int] = set()
    instances: List[Tuple[int, int, FrozenSet[int]]] = []
    for cache in caches:
        order = 0 if cache.get("kind") in ("data", "unified") else 1
        for cpus in (_cpu_set(c) & universe for c in _list(cache.get("instance_cpus"))):
            instances.append((_int(cache.get("level")) or 9, order, cpus))
    instances.sort(key=lambda item: (item[0], item[1], min(item[2]) if item[2] else -1))
    for t in types + [{"cpus": universe, "cores": None, "threads": None}]:
        mine = t["cpus"] & universe - covered
        each = 1
        if t["cores"] and t["threads"] and t["threads"] % t["cores"] == 0:
            each = t["threads"] // t["cores"]
        for _, _, cpus in instances:
            if len(cpus) == each and cpus <= mine and not (cpus & covered):
                cores.append(cpus)
                covered |= cpus
        left = sorted(mine - covered)
        for start in range(0, len(left), each):
            cpus = frozenset(left[start:start + each])
            cores.append(cpus)
            covered |= cpus
    return cores


def _nest(root: _Box, boxes: List[_Box]) -> List[_Box]:
    """Puts each box inside the smallest one holding all its processors,
    biggest first; those that straddle two boxes are returned instead."""
    left_out = []
    for box in sorted(boxes, key=lambda b: (-len(b.cpus), b.rank, min(b.cpus))):
        parent = root
        straddles = False
        while True:
            inner = None
            for child in parent.children:
                if box.cpus <= child.cpus:
                    inner = child
                    break
                if box.cpus & child.cpus:
                    straddles = True
                    break
            if inner is None or straddles:
                break
            parent = inner
        if straddles:
            left_out.append(box)
        else:
            parent.children.append(box)
    _order(root)
    return left_out


def _order(box: _Box) -> None:
    box.children.sort(key=lambda b: (min(b.cpus) if b.cpus else -1, b.rank))
    for child in box.children:
        _order(child)


def _laminar(sets: List[FrozenSet[int]], others: List[FrozenSet[int]]) -> bool:
    return all(a <= b or b <= a or not (a & b) for a in sets for b in others)


def _processor_boxes(facts: Dict[str, Any]) -> Tuple[List[_Box], List[str]]:
    """The packages' boxes, and the lines said above them."""
    processor = _object(facts.get("processor"))
    usable = _object(facts.get("usable_cpus"))
    caches = [_object(c) for c in _list(processor.get("caches"))]
    types = _core_types(processor)
    hybrid = len(types) > 1
    universe: Set[int] = set()
    for t in types:
        universe |= t["cpus"]
    if not universe:
        for cache in caches:
            for cpus in _list(cache.get("instance_cpus")):
                universe |= _cpu_set(cpus)
    threads = _int(processor.get("threads"))
    if not universe and threads is not None and 0 < threads:
        universe = set(range(min(threads, _MOST_CPUS + 1)))
    notes: List[str] = []
    if len(universe) > _MOST_CPUS:
        drawn = sorted(universe)[:_MOST_CPUS]
        notes.append("processors past %d not drawn" % drawn[-1])
        universe = set(drawn)
    everything = frozenset(universe)
    cpuset = usable.get("cpuset")
    allowed = _cpu_set(cpuset) if isinstance(cpuset, list) else None

    boxes: List[_Box] = []
    # Caches of one level whose instances hold the same processors share a
    # box (a core's L1d and L1i).
    shared: Dict[Tuple[int, FrozenSet[int]], List[Tuple[str, str]]] = {}
    unplaced: List[str] = []
    for cache in caches:
        label, detail = _cache_words(cache)
        level = _int(cache.get("level")) or 0
        instances = [_cpu_set(c) & everything for c in _list(cache.get("instance_cpus"))]
        instances = [cpus for cpus in instances if cpus]
        if not instances:
            count = _int(cache.get("instances"))
            sharing = _int(cache.get("shared_by"))
            unplaced.append("%s%s%s" % (label, " \u00d7 %d" % count if count is not None else "",
                                         ", shared by %d" % sharing if sharing is not None else ""))
            continue
        for cpus in instances:
            shared.setdefault((level, cpus), []).append((label, detail))
    for (level, cpus), words in shared.items():
        title = "; ".join(detail for _, detail in words) + "; shared by processors " + _ranges(cpus)
        boxes.append(_Box("cache", [" \u00b7 ".join(label for label, _ in words)], title, cpus=cpus,
                          rank=10 - level))
    type_sets = [t["cpus"] & everything for t in types]
    if hybrid and _laminar(type_sets, [b.cpus for b in boxes]):
        for t, cpus in zip(types, type_sets):
            if not cpus:
                continue
            many = "%d " % t["cores"] if t["cores"] is not None else ""
            lines = ["%s%s cores" % (many, t["kind"]), t["design"] or "design unknown"]
            boxes.append(_Box("type", lines, "%s cores: processors %s" % (t["kind"], _ranges(cpus)),
                              _FILLS.get("type-" + t["kind"], "#eeeeee"), cpus, rank=0))
    for cpus in _cores(everything, caches, types):
        kind = _core_kind(cpus, types, hybrid)
        boxes.append(_Box("core", [_CORE_WORDS.get(kind, kind + " core")], "%s: processors %s" % (
            _CORE_WORDS.get(kind, kind + " core"), _ranges(cpus)), _FILLS.get("core-" + kind, _FILLS["core"]), cpus,
            rank=20))
    for cpu in sorted(everything):
        outside = allowed is not None and cpu not in allowed
        boxes.append(_Box("pu", ["cpu %d" % cpu], "processor %d%s" % (cpu, ", outside the cpuset" if outside else ""),
                          _FILLS["pu-unusable" if outside else "pu"], frozenset([cpu]), rank=30))

    packages = _int(processor.get("packages"))
    machine = _Box("package", [], cpus=everything)
    straddling = _nest(machine, boxes)
    for box in straddling:
        notes.append("%s: processors %s (across the boxes drawn)" % (box.lines[0] if box.lines else box.kind,
                                                                     _ranges(box.cpus)))
    if unplaced:
        notes.append("caches (which processors share them is not known): " + "; ".join(unplaced))
    if allowed is not None and not everything <= allowed:
        notes.append("grey processors are outside this process's cpuset (%s)" % (_ranges(allowed) or "empty"))
    tops = machine.children
    if packages is not None and packages > 1 and len(tops) >= packages and len(tops) % packages == 0:
        each = len(tops) // packages
        groups = [tops[i:i + each] for i in range(0, len(tops), each)]
        names = ["package %d" % i for i in range(packages)]
    else:
        groups = [tops]
        names = ["package" if packages is None or packages <= 1 else
                 "%s (the facts do not say which processors are in which)" % _plural(packages, "package")]
    result = []
    for name, group in zip(names, groups):
        cpus = frozenset().union(*[b.cpus for b in group]) if group else frozenset()
        lines = [name[0].upper() + name[1:]]
        if not hybrid and types:
            design = types[0]["design"]
            lines.append("%s%s" % (_plural(len([b for b in _walk(group) if b.kind == "core"]), "core"),
                                   ", " + design if design else ""))
        package = _Box("package", lines, "%s: processors %s" % (name, _ranges(cpus)), cpus=cpus)
        package.children = group
        result.append(package)
    return result, notes


def _walk(boxes: List[_Box]) -> Iterable[_Box]:
    for box in boxes:
        yield box
        yield from _walk(box.children)


def _headline(facts: Dict[str, Any]) -> List[str]:
    processor = _object(facts.get("processor"))
    usable = _object(facts.get("usable_cpus"))
    name = (_text(processor.get("name")) or "unknown processor").strip()
    parts = []
    level = _int(processor.get("x86_64_level"))
    if level:
        parts.append("x86-64-v%d" % level)
    design = _text(processor.get("microarchitecture"))
    parts.append(design or "design unknown")
    for key, word in (("packages", "package"), ("cores", "core"), ("threads", "thread")):
        count = _int(processor.get(key))
        parts.append(_plural(count, word) if count is not None else "%ss unknown" % word)
    types = _core_types(processor)
    if len(types) > 1:
        parts.append(" + ".join("%s %s" % (t["cores"] if t["cores"] is not None else "?", t["kind"]) for t in types))
    count = _int(usable.get("count"))
    if count is not None:
        why = _text(usable.get("limited_by"))
        parts.append("usable now: %d%s" % (count, " (%s)" % why if why else ""))
    return [name, " \u00b7 ".join(parts)]


def _memory_boxes(facts: Dict[str, Any]) -> Tuple[str, List[_Box]]:
    memory = _object(facts.get("memory"))
    total = _bytes(memory.get("total_bytes"))
    available = _bytes(memory.get("available_bytes"))
    line = "Machine \u00b7 memory %s" % (total or "unknown")
    if available:
        line += " (%s available)" % available
    limit = _bytes(memory.get("limit_bytes"))
    if limit:
        line += " \u00b7 limit %s" % limit
    nodes = []
    for node in (_object(n) for n in _list(memory.get("numa_nodes"))):
        number = _int(node.get("node"))
        cpus = _cpu_set(node.get("cpus"))
        size = _bytes(node.get("total_bytes"))
        free = _bytes(node.get("free_bytes"))
        lines = ["NUMA node %s" % (number if number is not None else "?"),
                 "memory %s%s" % (size or "unknown", " (%s free)" % free if free else ""),
                 "processors %s" % _ranges(cpus) if cpus else "no processors"]
        nodes.append(_Box("numa", lines, " \u00b7 ".join(lines), cpus=cpus))
    return line, nodes


def _gpu_boxes(facts: Dict[str, Any]) -> List[_Box]:
    boxes = []
    for gpu in (_object(g) for g in _list(facts.get("gpus"))):
        name = _text(gpu.get("name")) or "unknown GPU"
        integrated = gpu.get("integrated")
        what = [_text(gpu.get("vendor")) or "vendor unknown",
                "integrated" if integrated is True else "discrete" if integrated is False else "",
                "driver " + gpu["driver"] if _text(gpu.get("driver")) else ""]
        total, used = _bytes(gpu.get("vram_bytes")), _bytes(gpu.get("vram_used_bytes"))
        memory = "memory %s" % (total or "unknown")
        if used:
            memory += ", %s used" % used
        lines = [name, ", ".join(w for w in what if w), memory]
        shared = _bytes(gpu.get("shared_bytes"))
        if shared:
            lines.append("shared system memory %s" % shared)
        live = []
        busy = _number(gpu.get("busy"))
        if busy is not None:
            live.append("%.0f %% busy" % (busy * 100.0))
        temperature = _number(gpu.get("temperature_c"))
        if temperature is not None:
            live.append("%.0f \u00b0C" % temperature)
        clock = _number(gpu.get("clock_mhz"))
        if clock is not None:
            live.append("%.0f MHz" % clock)
        if live:
            lines.append(", ".join(live))
        boxes.append(_Box("gpu", lines, " \u00b7 ".join(lines)))
    return boxes


# ---- the desktop ----

def _monitors(facts: Dict[str, Any]) -> Tuple[List[Dict[str, Any]], List[str]]:
    """The monitors that can be placed, and lines for those that cannot."""
    placed, unplaced = [], []
    for item in (_object(d) for d in _list(facts.get("displays"))):
        name = _text(item.get("name")) or "unnamed monitor"
        x, y = _int(item.get("x")), _int(item.get("y"))
        width, height = _int(item.get("width")), _int(item.get("height"))
        if None in (x, y, width, height) or width <= 0 or height <= 0:  # type: ignore[operator]
            unplaced.append("%s: place or size unknown" % name)
            continue
        placed.append(dict(item, name=name, x=x, y=y, width=width, height=height))
    return placed, unplaced


def _monitor_lines(monitor: Dict[str, Any]) -> List[str]:
    refresh = _number(monitor.get("refresh_hz"))
    scale = _number(monitor.get("scale"))
    lines = [monitor["name"] + (" \u00b7 primary" if monitor.get("primary") is True else ""),
             "%d \u00d7 %d" % (monitor["width"], monitor["height"]),
             "%.2f Hz" % refresh if refresh is not None and refresh > 0 else "refresh unknown",
             "scale %g" % scale if scale is not None else "scale unknown"]
    rotation = _int(monitor.get("rotation"))
    if rotation:
        lines.append("turned %d\u00b0" % rotation)
    width_mm, height_mm = _int(monitor.get("width_mm")), _int(monitor.get("height_mm"))
    if width_mm and height_mm:
        lines.append("%d \u00d7 %d mm" % (width_mm, height_mm))
    return lines


def _desktop(monitors: List[Dict[str, Any]], left: float, top: float, out: List[str]) -> Tuple[float, float]:
    """Draws the monitors to one scale; the width and height drawn."""
    low_x = min(m["x"] for m in monitors)
    low_y = min(m["y"] for m in monitors)
    span_x = max(m["x"] + m["width"] for m in monitors) - low_x
    span_y = max(m["y"] + m["height"] for m in monitors) - low_y
    scale = min(900.0 / span_x, 420.0 / span_y)
    narrowest = min(min(m["width"], m["height"]) for m in monitors)
    if narrowest * scale < 110.0:  # room for the labels, as long as the whole stays in reason
        scale = min(110.0 / narrowest, 2400.0 / span_x, 1600.0 / span_y)
    label = "Desktop \u00b7 %s \u00b7 %d \u00d7 %d pixels" % (_plural(len(monitors), "monitor"), span_x, span_y)
    inner_top = top + _PAD + _LINE + _GAP / 2
    width = max(span_x * scale, _width_of(label)) + 2 * _PAD
    height = span_y * scale + (inner_top - top) + _PAD
    out.append('  <g class="desktop">')
    out.append("    <title>%s</title>" % _clean(label))
    out.append('    <rect x="%s" y="%s" width="%s" height="%s" rx="3" fill="%s" stroke="%s"/>'
               % (_n(left), _n(top), _n(width), _n(height), _FILLS["desktop"], _STROKE))
    out.append('    <text x="%s" y="%s" font-weight="bold">%s</text>' % (_n(left + _PAD), _n(top + _PAD + _FONT),
                                                                          _clean(label)))
    # The primary last, so that it is drawn over any monitor it overlaps.
    for monitor in sorted(monitors, key=lambda m: m.get("primary") is True):
        mx = left + _PAD + (monitor["x"] - low_x) * scale
        my = inner_top + (monitor["y"] - low_y) * scale
        mw, mh = monitor["width"] * scale, monitor["height"] * scale
        primary = monitor.get("primary") is True
        lines = _monitor_lines(monitor)
        size = max(7.0, min(_FONT, (mh - 2 * _PAD) / (len(lines) * _LINE / _FONT)))
        step = size * _LINE / _FONT
        out.append('    <g class="monitor%s">' % (" primary" if primary else ""))
        out.append("      <title>%s</title>" % _clean(" \u00b7 ".join(lines)))
        out.append('      <rect x="%s" y="%s" width="%s" height="%s" fill="%s" stroke="%s" stroke-width="%s"/>'
                   % (_n(mx), _n(my), _n(mw), _n(mh), _FILLS["monitor-primary" if primary else "monitor"],
                      "#f0b000" if primary else "#111111", "4" if primary else "1.5"))
        for i, line in enumerate(lines):
            if (i + 1) * step + 2 * _PAD > mh:
                break
            weight = ' font-weight="bold"' if i == 0 else ""
            out.append('      <text x="%s" y="%s" font-size="%s" fill="#ffffff"%s>%s</text>'
                       % (_n(mx + _PAD + 2), _n(my + _PAD + 2 + step * i + size), _n(size), weight,
                          _clean(_fit(line, mw - 2 * _PAD - 4, size))))
        out.append("    </g>")
    out.append("  </g>")
    return width, height


# ---- the whole ----

def _heading(text: str, x: float, y: float, out: List[str], size: float = _FONT + 2) -> None:
    out.append('  <text x="%s" y="%s" font-size="%s" font-weight="bold">%s</text>' % (_n(x), _n(y), _n(size),
                                                                                     _clean(text)))


def _note(text: str, x: float, y: float, out: List[str]) -> None:
    out.append('  <text x="%s" y="%s" fill="#333333">%s</text>' % (_n(x), _n(y), _clean(text)))


def render(facts: Any) -> str:
    """The SVG picture of the report's facts (a dict as ``hostcaps --json``
    prints it); never raises on what it finds in them."""
    facts = _object(facts)
    body: List[str] = []
    x = y = _MARGIN
    widest = 0.0

    headline = _headline(facts)
    _heading(headline[0], x, y + _FONT + 4, body, _FONT + 4)
    _note(headline[1], x, y + _FONT + 4 + _LINE + 3, body)
    widest = max(_width_of(headline[0], _FONT + 4), _width_of(headline[1]))
    y += 2 * _LINE + 3 + 12

    packages, notes = _processor_boxes(facts)
    machine_line, nodes = _memory_boxes(facts)
    machine = _Box("machine", [machine_line], machine_line)
    if nodes:
        memory_row = _Box("memory", ["Memory"], "NUMA nodes", fill="#eef7ec")
        memory_row.children = nodes
        machine.children.append(memory_row)
    machine.children.extend(packages)
    machine.measure()
    machine.place(x, y)
    machine.draw(body)
    widest = max(widest, machine.width)
    y += machine.height + 6
    for line in notes:
        y += _LINE
        _note(line, x, y, body)
        widest = max(widest, _width_of(line))
    y += 18

    gpus = _gpu_boxes(facts)
    _heading("GPUs" if gpus else "GPUs: none found", x, y + _FONT, body)
    y += _LINE + 8
    if gpus:
        # One row, wrapping as the boxes inside a box do; the holder itself is not drawn.
        holder = _Box("gpus", [])
        holder.children = gpus
        holder.measure()
        holder.place(x - _PAD, y - _PAD)
        for gpu in gpus:
            gpu.draw(body)
        widest = max(widest, holder.width - 2 * _PAD)
        y += holder.height - 2 * _PAD + 18
    else:
        y += 4

    monitors, unplaced = _monitors(facts)
    if not monitors:
        _heading("Monitors: none found" if not unplaced else "Monitors", x, y + _FONT, body)
        y += _LINE + 8
    else:
        width, height = _desktop(monitors, x, y, body)
        widest = max(widest, width)
        y += height + 8
    for line in unplaced:
        y += _LINE
        _note(line, x, y, body)
        widest = max(widest, _width_of(line))

    total_width = math.ceil(widest + 2 * _MARGIN)
    total_height = math.ceil(y + _MARGIN)
    head = ['<?xml version="1.0" encoding="UTF-8"?>',
            '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="%d" height="%d" viewBox="0 0 %d %d" '
            'font-family="DejaVu Sans, Verdana, Arial, sans-serif" font-size="%s" fill="#000000">'
            % (total_width, total_height, total_width, total_height, _n(_FONT)),
            "  <title>%s</title>" % _clean("hostcaps: " + headline[0]),
            '  <rect x="0" y="0" width="%d" height="%d" fill="#ffffff"/>' % (total_width, total_height)]
    return "\n".join(head + body + ["</svg>", ""])


def _main(argv: Sequence[str]) -> int:
    import json

    if len(argv) < 2:
        print("usage: python3 -m hostcaps._svg FACTS.json [MORE.json...] OUT.svg", file=sys.stderr)
        return 2
    facts: Dict[str, Any] = {}
    for path in argv[:-1]:  # the objects of each, later files' over earlier ones'
        with open(path, encoding="utf-8") as f:
            facts.update(_object(json.load(f)))
    picture = render(facts)
    if argv[-1] == "-":
        sys.stdout.write(picture)
    else:
        with open(argv[-1], "w", encoding="utf-8", newline="\n") as f:
            f.write(picture)
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
