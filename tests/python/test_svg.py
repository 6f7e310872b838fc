"""hostcaps --svg: the picture of the machine. Checked as a reader would
check it, by parsing the drawing (xml.etree): the boxes and their labels
against the facts of the hybrid dumps (cpuid-replay's on each), the
monitors against a real X server's four monitors (Xorg's dummy driver,
xrandr's own view of it) and a recorded layout; xmllint and rsvg-convert
take every picture.

The picture in the docs is the Alder Lake dump's processor on the desktop
of tests/data/svg/desktop.json, made with

    PYTHONPATH=build/python python3 -m hostcaps._svg \\
        tests/data/cpuid/intel-core-i5-12600k-alder-lake.json tests/data/svg/desktop.json \\
        docs/_static/machine.svg

(test_the_docs_picture_is_the_fixtures_drawing fails when it is stale)."""

import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest


import hostcaps
from hostcaps import _svg

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(ROOT, "build")))
REPLAY = os.path.join(BUILD, "bin", "cpuid-replay")
DUMPS = os.path.join(ROOT, "tests", "data", "cpuid")
DESKTOP = os.path.join(ROOT, "tests", "data", "svg", "desktop.json")
DOCS_PICTURE = os.path.join(ROOT, "docs", "_static", "machine.svg")
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
ENV = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
NS = "{http://www.w3.org/2000/svg}"
XMLLINT = shutil.which("xmllint")
RSVG = shutil.which("rsvg-convert")

# The hybrid dumps, and a processor whose cores (Bulldozer's modules, as the
# facts count them) have two threads with an L1d each.
DRAWN_DUMPS = ["intel-core-i5-12600k-alder-lake", "intel-core-ultra-7-155h-meteor-lake",
               "intel-core-ultra-7-255u-arrow-lake-u", "intel-core-i5-l16g7-lakefield", "amd-opteron-6276-interlagos"]


# ---- reading a picture ----

def classes(g):
    return g.get("class", "").split()


def groups(root, kind):
    return [g for g in root.iter(NS + "g") if kind in classes(g)]


def labels(g):
    """The box's own text lines (not those of the boxes inside it)."""
    return [t.text or "" for t in g.findall(NS + "text")]


def rect(g):
    r = g.find(NS + "rect")
    return tuple(float(r.get(k)) for k in ("x", "y", "width", "height"))


def processors(g):
    """The processors drawn inside a box."""
    return {int(labels(pu)[0].split()[1]) for pu in groups(g, "pu")}


def lint(tmp_path, text, name="picture.svg"):
    """xmllint takes the picture, and rsvg-convert renders it to a PNG of its
    size."""
    if not XMLLINT or not RSVG:
        pytest.skip("xmllint (libxml2-utils) and rsvg-convert (librsvg2-bin) are needed")
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    checked = subprocess.run([XMLLINT, "--noout", str(path)], capture_output=True, text=True)
    assert checked.returncode == 0 and not checked.stderr, checked.stderr
    png = tmp_path / (name + ".png")
    drawn = subprocess.run([RSVG, "-o", str(png), str(path)], capture_output=True, text=True)
    assert drawn.returncode == 0, drawn.stderr
    head = png.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    root = ET.fromstring(text.encode("utf-8"))
    assert struct.unpack(">II", head[16:24]) == (int(root.get("width")), int(root.get("height")))
    return root


def boxes_nest(root):
    """Every box lies inside the box it is drawn in, and no two boxes side
    by side overlap."""
    def inside(inner, outer):
        return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[0] + inner[2] <= outer[0] + outer[2]
                and inner[1] + inner[3] <= outer[1] + outer[3])

    def apart(a, b):
        return a[0] + a[2] <= b[0] or b[0] + b[2] <= a[0] or a[1] + a[3] <= b[1] or b[1] + b[3] <= a[1]

    for g in root.iter(NS + "g"):
        if "desktop" in classes(g):
            continue  # monitors are where the desktop has them
        outer = rect(g) if g.find(NS + "rect") is not None else None
        inner = [rect(child) for child in g.findall(NS + "g")]
        for box in inner:
            assert outer is None or inside(box, outer), (labels(g), box, outer)
        for i, a in enumerate(inner):
            for b in inner[i + 1:]:
                assert apart(a, b), (labels(g), a, b)
        for text in g.findall(NS + "text"):
            if outer is not None:
                x, y = float(text.get("x")), float(text.get("y"))
                assert outer[0] < x < outer[0] + outer[2] and outer[1] < y < outer[1] + outer[3]


# ---- the processor ----

# The dumps whose kinds of core nest with their caches, drawn as boxes of
# their own (Meteor Lake's efficiency cores are in and out of the L3).
NESTED_KINDS = {"intel-core-i5-12600k-alder-lake", "intel-core-i5-l16g7-lakefield"}


def replayed(dump):
    """The facts cpuid-replay makes of a dump, as a report's document."""
    if not os.path.exists(REPLAY):
        pytest.skip("cpuid-replay not built")
    run = subprocess.run([REPLAY, os.path.join(DUMPS, dump + ".txt")], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return {"processor": json.loads(run.stdout)["processor"]}


def cache_label(cache):
    letter = {"data": "d", "instruction": "i", "unified": ""}[cache["kind"]]
    size = cache["size"]
    shown = "%d MiB" % (size >> 20) if size % (1 << 20) == 0 else "%d KiB" % (size >> 10)
    return "L%d%s %s" % (cache["level"], letter, shown)


@pytest.mark.parametrize("dump", DRAWN_DUMPS)
def test_processors_are_drawn_as_their_facts(dump, tmp_path):
    facts = replayed(dump)
    processor = facts["processor"]
    root = lint(tmp_path, _svg.render(facts))
    boxes_nest(root)
    pus = groups(root, "pu")
    assert sorted(processors(root)) == sorted(c for t in processor["core_types"] for c in t["cpus"])
    assert len(pus) == processor["threads"]
    # Each kind's cores, named by kind, with its processors in them.
    hybrid = len(processor["core_types"]) > 1
    assert len(groups(root, "type")) == (len(processor["core_types"]) if dump in NESTED_KINDS else 0)
    cores = groups(root, "core")
    assert len(cores) == processor["cores"]
    for kind in processor["core_types"]:
        name = {"performance": "P-core", "efficiency": "E-core"}[kind["kind"]] if hybrid else "core"
        mine = [c for c in cores if labels(c)[0] == name]
        assert len(mine) == kind["cores"], name
        assert set().union(*map(processors, mine)) == set(kind["cpus"])
        assert all(len(processors(c)) == kind["threads"] // kind["cores"] for c in mine)
    # Every instance of every cache: a box labelled with its level, kind and
    # size holding exactly the processors that share it.
    drawn = [(labels(g)[0], frozenset(processors(g))) for g in groups(root, "cache")]
    for cache in processor["caches"]:
        for cpus in cache["instance_cpus"]:
            assert any(cache_label(cache) in label.split(" \u00b7 ") and held == frozenset(cpus)
                       for label, held in drawn), (cache, cpus, drawn)
    assert sum(len(label.split(" \u00b7 ")) for label, _ in drawn) == sum(c["instances"] for c in processor["caches"])
    # The headline: the name and the counts.
    heading = [t.text for t in root.findall(NS + "text")]
    assert heading[0] == processor["name"].strip()
    assert "%d cores \u00b7 %d threads" % (processor["cores"], processor["threads"]) in heading[1]


def only(found):
    assert len(found) == 1, found
    return found[0]


def test_alder_lake_picture():
    # 6 performance cores of two threads, each under an L2 of its own; 4
    # efficiency cores under one L2 of 2 MiB; the L3 over all 16.
    root = ET.fromstring(_svg.render(replayed("intel-core-i5-12600k-alder-lake")).encode())
    l3 = only([g for g in groups(root, "cache") if labels(g) == ["L3 20 MiB"]])
    assert processors(l3) == set(range(16))
    performance = only([g for g in groups(root, "type") if labels(g)[0] == "6 performance cores"])
    efficiency = only([g for g in groups(root, "type") if labels(g)[0] == "4 efficiency cores"])
    assert labels(performance)[1] == "Golden Cove" and labels(efficiency)[1] == "Gracemont"
    assert performance in l3.findall(NS + "g") and efficiency in l3.findall(NS + "g")
    own_l2 = [g for g in groups(performance, "cache") if labels(g) == ["L2 1280 KiB"]]
    assert sorted(sorted(processors(g)) for g in own_l2) == [[2 * k, 2 * k + 1] for k in range(6)]
    shared_l2 = only(efficiency.findall(NS + "g"))
    assert labels(shared_l2) == ["L2 2 MiB"] and processors(shared_l2) == {12, 13, 14, 15}
    assert [labels(c)[0] for c in groups(shared_l2, "core")] == ["E-core"] * 4
    assert all(labels(g) == ["L1d 32 KiB \u00b7 L1i 64 KiB"] for g in shared_l2.findall(NS + "g"))


def test_meteor_lakes_low_power_pair_is_outside_the_l3():
    # Its two low-power cores share an L2 of the performance cores' size and
    # no L3: the kinds do not nest with the caches, so the cores say theirs.
    root = ET.fromstring(_svg.render(replayed("intel-core-ultra-7-155h-meteor-lake")).encode())
    l3 = only([g for g in groups(root, "cache") if labels(g) == ["L3 24 MiB"]])
    assert processors(l3) == set(range(20))
    pair = only([g for g in groups(root, "cache") if processors(g) == {20, 21} and labels(g) == ["L2 2 MiB"]])
    assert pair not in l3.iter(NS + "g")
    assert [labels(c)[0] for c in groups(pair, "core")] == ["E-core", "E-core"]
    assert not groups(root, "type")


# ---- the desktop ----

def check_desktop(root, monitors):
    """The monitors' rectangles: one scale for all, placed as the desktop
    has them, labelled with name, mode and refresh, the primary marked."""
    drawn = {labels(g)[0].split(" \u00b7 ")[0]: g for g in groups(root, "monitor")}
    assert sorted(drawn) == sorted(m["name"] for m in monitors)
    low_x, low_y = min(m["x"] for m in monitors), min(m["y"] for m in monitors)
    span = max(m["x"] + m["width"] for m in monitors) - low_x
    rects = [rect(g) for g in drawn.values()]
    x0, y0 = min(r[0] for r in rects), min(r[1] for r in rects)
    scale = (max(r[0] + r[2] for r in rects) - x0) / span  # drawn to a tenth of a unit
    for m in monitors:
        g = drawn[m["name"]]
        x, y, width, height = rect(g)
        assert x == pytest.approx(x0 + (m["x"] - low_x) * scale, abs=0.15), m
        assert y == pytest.approx(y0 + (m["y"] - low_y) * scale, abs=0.15), m
        assert width == pytest.approx(m["width"] * scale, abs=0.15), m
        assert height == pytest.approx(m["height"] * scale, abs=0.15), m
        # Every line is in the monitor's title; those drawn, as many as its
        # rectangle holds, are the first of them.
        lines = g.find(NS + "title").text.split(" \u00b7 ")
        if m["primary"]:
            lines[0:2] = [" \u00b7 ".join(lines[0:2])]
        drawn_lines = [line.replace("\u2026", "") for line in labels(g)]
        assert drawn_lines and all(full.startswith(line) for line, full in zip(drawn_lines, lines)), (drawn_lines, lines)
        assert len(drawn_lines) == len(lines) or height < 90
        assert lines[1] == "%d \u00d7 %d" % (m["width"], m["height"]), lines
        assert lines[2] == ("%.2f Hz" % m["refresh_hz"] if m.get("refresh_hz") else "refresh unknown"), lines
        assert lines[3] == "scale %g" % m["scale"], lines
        assert ("primary" in classes(g)) == m["primary"] == lines[0].endswith(" \u00b7 primary")
        desktop = rect(only(groups(root, "desktop")))
        assert desktop[0] <= x and x + width <= desktop[0] + desktop[2]
        assert desktop[1] <= y and y + height <= desktop[1] + desktop[3]


def test_four_monitors_of_a_real_server(four_monitors, tmp_path):
    from test_displays import xrandr_monitors  # xrandr's view of the same server

    env = dict(ENV, DISPLAY=four_monitors.name)
    env.pop("WAYLAND_DISPLAY", None)
    run = subprocess.run([sys.executable, "-m", "hostcaps", "--svg", "-"], capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0 and not run.stderr, run.stderr
    root = lint(tmp_path, run.stdout)
    expected = xrandr_monitors(four_monitors)
    assert len(expected) == 4
    for m in expected:
        m["scale"] = 1.0
    check_desktop(root, expected)
    assert labels(only(groups(root, "desktop")))[0] == "Desktop \u00b7 4 monitors \u00b7 4224 \u00d7 1624 pixels"
    small = only([g for g in groups(root, "monitor") if labels(g)[0] == "DUMMY3"])
    assert "212 \u00d7 159 mm" in labels(small)


def monitor(name, x, y, width, height, refresh=60.0, scale=1.0, primary=False, rotation=0):
    return {"name": name, "primary": primary, "x": x, "y": y, "width": width, "height": height,
            "refresh_hz": refresh, "bits_per_pixel": 32, "width_mm": None, "height_mm": None, "scale": scale,
            "rotation": rotation}


@pytest.mark.parametrize("monitors", [
    # As hostcaps reports the four monitors of xorg_dummy.four_monitors.
    json.load(open(DESKTOP))["displays"],
    # Left of and above the primary, a Wayland output's scale, no timings,
    # a monitor turned on its side.
    [monitor("eDP-1", 0, 0, 2560, 1600, 120.0, 1.5, primary=True), monitor("DP-1", -1920, -600, 1920, 1080, 143.99),
     monitor("HDMI-A-1", 2560, -400, 1080, 1920, None, 1.0, rotation=90), monitor("VIRTUAL", 700, 1600, 640, 480)],
    # One monitor far from the others: the small ones are still drawn to scale.
    [monitor("A", 0, 0, 3840, 2160, 60.0, 2.0, primary=True), monitor("B", 20000, 0, 800, 600, 59.94)],
])
def test_recorded_layouts(monitors, tmp_path):
    root = lint(tmp_path, _svg.render({"displays": monitors}))
    check_desktop(root, monitors)
    turned = [g for g in groups(root, "monitor") if labels(g)[0] == "HDMI-A-1"]
    assert all("turned 90\u00b0" in labels(g) for g in turned)


# ---- odd facts ----

@pytest.mark.parametrize("facts, shown, not_drawn", [
    (None, ["unknown processor", "GPUs: none found", "Monitors: none found"], ()),
    ({}, ["unknown processor", "memory unknown"], ()),
    ("not a document", ["unknown processor", "memory unknown"], ()),
    ({"processor": {"name": "A\x00B<&>\ud800", "threads": 2, "caches": "many", "core_types": [None, 3, {}]},
      "memory": {"numa_nodes": [None, {"node": "x", "total_bytes": -1}]}},
     ["A\ufffdB<&>\ufffd", "cpu 0", "cpu 1", "NUMA node ?", "memory unknown"], ()),
    ({"processor": {"caches": [{"level": 2, "kind": "unified", "size": 1 << 20, "shared_by": 2, "instances": 4}]}},
     ["L2 1 MiB \u00d7 4, shared by 2"], ()),
    ({"gpus": [{"name": "GPU", "vram_bytes": None}, "junk", {"vram_bytes": 2 ** 33, "vram_used_bytes": 2 ** 30}]},
     ["memory unknown", "unknown GPU", "memory 8 GiB, 1 GiB used"], ()),
    ({"displays": [monitor("X", None, 0, 100, 100), monitor("Y", 0, 0, 0, 100), {"name": 5}]},
     ["X: place or size unknown", "Y: place or size unknown", "unnamed monitor: place or size unknown"], ()),
    ({"processor": {"threads": 10 ** 9, "packages": 3}}, ["cpu 4095", "processors past 4095 not drawn"], ()),
    ({"processor": {"packages": 2, "core_types": [{"kind": "performance", "cpus": [0, 1, 2, 3]}],
                    "caches": [{"level": 3, "kind": "unified", "size": 2 ** 25, "instance_cpus": [[0, 1], [2, 3]]}]},
      "usable_cpus": {"cpuset": [0, 1, 2]}},
     ["Package 0", "Package 1", "grey processors are outside this process's cpuset (0-2)"], ()),
    # Only the kinds' processors are drawn, once each.
    ({"processor": {"core_types": [{"kind": "performance", "cpus": [0, 1, 1, -3, "2", True]}],
                    "caches": [{"level": 1, "kind": "data", "size": 8, "instance_cpus": [[0, 7], [1], "x", None]}]}},
     ["cpu 0", "cpu 1", "L1d 8 bytes"], ("cpu 7", "cpu -3", "cpu 2")),
])
def test_odd_facts_are_drawn_or_said_unknown(facts, shown, not_drawn, tmp_path):
    root = lint(tmp_path, _svg.render(facts))
    texts = [t.text or "" for t in root.iter(NS + "text")]
    for fragment in shown:
        assert any(fragment in text for text in texts), (fragment, texts)
    pus = [labels(g)[0] for g in groups(root, "pu")]
    assert len(pus) == len(set(pus)) and not set(not_drawn) & set(pus)


# ---- the command ----

def hostcaps_svg(*args, **options):
    return subprocess.run([sys.executable, "-m", "hostcaps", "--svg"] + list(args), capture_output=True, text=True,
                          env=ENV, timeout=120, **options)


def test_this_machines_picture(tmp_path):
    run = hostcaps_svg("-")
    assert run.returncode == 0 and not run.stderr, run.stderr
    root = lint(tmp_path, run.stdout)
    boxes_nest(root)
    with open("/sys/devices/system/cpu/online") as f:
        online = f.read().strip()
    from test_cpu import cpu_list

    assert sorted(processors(root)) == cpu_list(online)
    target = tmp_path / "machine.svg"
    written = hostcaps_svg(str(target))
    assert (written.returncode, written.stdout, written.stderr) == (0, "", "")
    written_root = lint(tmp_path, target.read_text(encoding="utf-8"), "again.svg")
    assert processors(written_root) == processors(root)
    assert sorted(os.listdir(tmp_path)) == ["again.svg", "again.svg.png", "machine.svg", "picture.svg",
                                            "picture.svg.png"]
    mask = os.umask(0)
    os.umask(mask)
    assert os.stat(target).st_mode & 0o777 == 0o666 & ~mask


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails (EFBIG) instead
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("case", ["no folder", "a folder", "too big", "full device"])
def test_a_failed_write_leaves_nothing_behind(case, tmp_path):
    target = tmp_path / "machine.svg"
    target.write_text("before")
    options = {}
    if case == "no folder":
        path, reason = str(tmp_path / "absent" / "machine.svg"), os.strerror(2)
    elif case == "a folder":
        path, reason = str(tmp_path), os.strerror(21)
    elif case == "too big":
        path, reason, options = str(target), os.strerror(27), {"preexec_fn": limit_file_size}
    else:
        path, reason = "/dev/full", os.strerror(28)
    run = hostcaps_svg(path, **options)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "hostcaps: cannot write %s: %s\n" % (path, reason))
    assert os.listdir(tmp_path) == ["machine.svg"] and target.read_text() == "before"


def test_svg_goes_alone():
    run = hostcaps_svg("-", "--json")
    assert run.returncode == 2 and run.stdout == ""
    assert run.stderr.splitlines()[-1].endswith("error: --svg goes alone (not with --json, --prometheus or --watch)")


def test_the_docs_picture_is_the_fixtures_drawing(tmp_path):
    out = tmp_path / "machine.svg"
    subprocess.run([sys.executable, "-m", "hostcaps._svg", os.path.join(DUMPS, "intel-core-i5-12600k-alder-lake.json"),
                    DESKTOP, str(out)], check=True, env=ENV, timeout=60)
    with open(DOCS_PICTURE, encoding="utf-8") as f:
        committed = f.read()
    assert committed == out.read_text(encoding="utf-8"), "regenerate docs/_static/machine.svg (this file's docstring)"
    root = lint(tmp_path, committed, "docs.svg")
    assert len(groups(root, "monitor")) == 4 and len(groups(root, "gpu")) == 2
    assert re.search(r"memory 8 GiB, 1\.1 GiB used", " ".join(t.text or "" for t in root.iter(NS + "text")))
