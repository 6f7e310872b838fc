"""hostcaps --prometheus (and its older name --openmetrics): the facts in
the Prometheus text exposition format, checked by the tools a fleet uses on
it: promtool's linter, and a real node_exporter serving them through its
textfile collector; hostcaps-report --prometheus prints the same."""

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import node_exporter
from hostcaps import _openmetrics

PROMTOOL = shutil.which("promtool")
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")

# A name that needs every escape of the format: quotes, backslashes, a newline.
AWKWARD = 'GPU "X" \\ rev\nB'

# Facts with every family present, as a machine with two monitors, a GPU
# and two batteries would report them.
FULL = {
    "schema": 2,
    "processor": {"name": "AMD Ryzen 9 7950X", "vendor": "AuthenticAMD", "microarchitecture": "Zen 4",
                  "x86_64_level": 4, "features": ["aes", "avx2", "avx512f", "sse2"], "packages": 1, "cores": 16,
                  "threads": 32},
    "classic": {"CPUState": {"name": "AMD Ryzen 9 7950X", "clock": 4500, "bCapability": 1}},
    "usable_cpus": {"count": 4, "online": 32, "affinity": 32, "cpuset": None, "quota": 3.5, "limited_by": "quota"},
    "displays": [{"name": "DP-1", "primary": True, "width": 2560, "height": 1440, "refresh_hz": 143.912},
                 {"name": "HDMI-A-1", "primary": False, "width": 1920, "height": 1080, "refresh_hz": None}],
    "gpus": [{"name": AWKWARD, "vendor": "AMD", "vendor_id": 0x1002, "device_id": 0x73bf,
              "vram_bytes": 16 * 2 ** 30, "shared_bytes": None, "vram_used_bytes": 2 ** 30,
              "vram_free_bytes": 15 * 2 ** 30, "busy": 0.37, "temperature_c": 45.0, "clock_mhz": 1845.0,
              "max_clock_mhz": 2575.0}],
    "power": {"on_mains": False, "saver": True, "profile": "low-power", "throttled": False,
              "batteries": [{"name": "BAT0", "state": "discharging", "charge": 0.63, "seconds_left": 4320},
                            {"name": "BAT1", "state": "full", "charge": 1.0, "seconds_left": None}]},
    "memory": {"total_bytes": 128 * 2 ** 30, "available_bytes": 100 * 2 ** 30, "limit_bytes": 4 * 2 ** 30,
               "limited_by": "cgroup", "usable_bytes": 3 * 2 ** 30, "pressure": 0.02},
    "load": {"busy": 0.25, "group_busy": 0.5, "group_quota": 1.0, "throttled_fraction": 0.1, "pressure": 0.0},
    "clocks": {"base_mhz": 4500.0, "max_mhz": 5881.0, "min_mhz": 545.0, "boost": True,
               "per_cpu": [{"cpu": 0, "current_mhz": 3100.5, "min_mhz": 545.0, "max_mhz": 5881.0, "governor": None},
                           {"cpu": 1, "current_mhz": None, "min_mhz": None, "max_mhz": None, "governor": None}]},
    "temperatures": [{"name": "k10temp", "label": "Tctl", "celsius": 61.25, "high_c": None, "critical_c": None,
                      "kind": "cpu"},
                     {"name": "acpitz", "label": None, "celsius": 27.8, "high_c": None, "critical_c": 119.0,
                      "kind": "board"},
                     {"name": "acpitz", "label": None, "celsius": 29.8, "high_c": None, "critical_c": 119.0,
                      "kind": "board"},
                     {"name": "nvme", "label": "Composite", "celsius": None, "high_c": None, "critical_c": None,
                      "kind": "nvme"}],
}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "\\": "\\", '"': '"'}.get(text[i + 1], "\\" + text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def parse(exposition, prefix="hostcaps_"):
    """{(name, frozenset(labels)): value} of the samples whose names start
    with prefix (a reader of the text format, labels unescaped)."""
    samples = {}
    for line in exposition.splitlines():
        if not line.startswith(prefix):
            continue
        labels = {}
        if "{" in line:
            name, rest = line.split("{", 1)
            while not rest.startswith("}"):
                key, rest = rest.split('="', 1)
                i = 0
                while rest[i] != '"':
                    i += 2 if rest[i] == "\\" else 1
                labels[key] = unescape(rest[:i])
                rest = rest[i + 1:].lstrip(",")
            value = rest[1:].split()[0]
        else:
            name, value = line.split()[:2]
        samples[(name, frozenset(labels.items()))] = float(value)
    return samples


# Every family, in the order they are written.
FAMILIES = """hostcaps_processor_info hostcaps_cpu_feature_info hostcaps_processor_clock_hertz
hostcaps_processor_packages hostcaps_processor_cores hostcaps_processor_threads hostcaps_usable_cpus
hostcaps_usable_cpus_limit hostcaps_display_width_pixels hostcaps_display_height_pixels
hostcaps_display_refresh_hertz hostcaps_display_primary hostcaps_gpu_memory_bytes hostcaps_gpu_vram_used_bytes
hostcaps_gpu_vram_free_bytes hostcaps_gpu_busy_ratio hostcaps_gpu_temperature_celsius hostcaps_gpu_clock_hertz
hostcaps_gpu_max_clock_hertz hostcaps_cpu_clock_hertz hostcaps_cpu_base_clock_hertz hostcaps_cpu_max_clock_hertz
hostcaps_cpu_boost hostcaps_temperature_celsius hostcaps_power_on_mains hostcaps_power_saver
hostcaps_power_profile_info hostcaps_processor_throttled hostcaps_battery_charge_ratio hostcaps_battery_state_info
hostcaps_battery_time_left_seconds hostcaps_memory_total_bytes hostcaps_memory_available_bytes
hostcaps_memory_limit_bytes hostcaps_memory_usable_bytes hostcaps_memory_pressure_ratio hostcaps_load_busy_ratio
hostcaps_load_group_busy_cpus hostcaps_load_group_quota_cpus hostcaps_load_throttled_ratio
hostcaps_load_pressure_ratio""".split()
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(ROOT, "build")))
NATIVE_REPORT = os.path.join(BUILD, "bin", "hostcaps-report")


def report(*args):
    return subprocess.run([sys.executable, "-m", "hostcaps"] + list(args), capture_output=True, text=True,
                          timeout=60)


@pytest.fixture
def this_machine():
    shown = report("--prometheus")
    assert shown.returncode == 0, shown.stderr
    facts = json.loads(report("--json").stdout)
    return shown.stdout, facts


def test_every_family_has_help_and_type_and_the_unknown_are_left_out():
    text = _openmetrics.render(FULL)
    samples = parse(text)
    assert re.findall(r"^# TYPE (\S+) gauge$", text, re.M) == FAMILIES
    assert re.findall(r"^# HELP (\S+) \S", text, re.M) == FAMILIES
    features = {labels for name, labels in samples.items() if name[0] == "hostcaps_cpu_feature_info"}
    assert {name[1] for name in samples if name[0] == "hostcaps_cpu_feature_info"} == {
        frozenset({("feature", "aes"), ("group", "crypto")}), frozenset({("feature", "avx2"), ("group", "AVX")}),
        frozenset({("feature", "avx512f"), ("group", "AVX-512")}), frozenset({("feature", "sse2"), ("group", "SSE")})}
    assert features == {1.0}
    # A refresh rate that is not known gives no sample, not a zero.
    assert ("hostcaps_display_refresh_hertz", frozenset({("display", "HDMI-A-1")})) not in samples
    assert samples[("hostcaps_display_refresh_hertz", frozenset({("display", "DP-1")}))] == 143.912
    assert samples[("hostcaps_processor_clock_hertz", frozenset())] == 4.5e9
    assert samples[("hostcaps_usable_cpus_limit", frozenset({("limit", "quota"), ("binding", "true")}))] == 3.5
    assert not any(name == "hostcaps_usable_cpus_limit" and ("limit", "cpuset") in labels
                   for name, labels in samples)
    gpu = frozenset({("gpu", AWKWARD), ("vendor", "AMD"), ("pci_id", "1002:73bf"), ("memory", "dedicated")})
    assert samples[("hostcaps_gpu_memory_bytes", gpu)] == 16 * 2 ** 30
    assert "hostcaps_power_saver 1" in text.splitlines()
    # The live fields, in base units.
    live = gpu - {("memory", "dedicated")}
    assert samples[("hostcaps_gpu_vram_used_bytes", live)] == 2 ** 30
    assert samples[("hostcaps_gpu_busy_ratio", live)] == 0.37
    assert samples[("hostcaps_gpu_clock_hertz", live)] == 1845e6
    assert samples[("hostcaps_cpu_clock_hertz", frozenset({("cpu", "0")}))] == 3100.5e6
    assert ("hostcaps_cpu_clock_hertz", frozenset({("cpu", "1")})) not in samples
    assert "hostcaps_cpu_boost 1" in text.splitlines()
    # Two sensors of one chip without labels are two series.
    zones = [value for (name, labels), value in samples.items()
             if name == "hostcaps_temperature_celsius" and ("name", "acpitz") in labels]
    assert sorted(zones) == [27.8, 29.8]
    assert samples[("hostcaps_temperature_celsius", frozenset({("kind", "cpu"), ("name", "k10temp"),
                                                                ("label", "Tctl"), ("index", "0")}))] == 61.25
    assert not any(name == "hostcaps_temperature_celsius" and ("name", "nvme") in labels for name, labels in samples)


@pytest.mark.parametrize("facts", [{}, {"processor": None, "power": None, "displays": [], "gpus": "garbage",
                                         "classic": {"CPUState": None}},
                                    {"processor": ["avx2"], "classic": "garbage", "memory": [1], "clocks": {"per_cpu": "x"}}])
def test_missing_sections_give_no_samples(facts):
    assert _openmetrics.render(facts) == ""


@pytest.mark.skipif(PROMTOOL is None, reason="promtool (Debian prometheus) is not installed")
@pytest.mark.parametrize("which", ["this machine", "every family"])
def test_promtool_accepts_the_output(which, this_machine):
    text = this_machine[0] if which == "this machine" else _openmetrics.render(FULL)
    checked = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True,
                             timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_this_machine_reports_what_the_json_says(this_machine):
    text, facts = this_machine
    samples = parse(text)
    cpu = facts["processor"]
    info = [labels for name, labels in samples if name == "hostcaps_processor_info"]
    assert len(info) == 1 and ("name", cpu["name"]) in info[0]
    features = {dict(labels)["feature"] for name, labels in samples if name == "hostcaps_cpu_feature_info"}
    assert features == set(cpu["features"])
    # Each run measures the clock afresh (an emulated processor's readings
    # stray by several percent): the same families and labels, and the
    # clock of the JSON's facts as its metric.
    assert set(parse(_openmetrics.render(facts))) == set(samples)
    clock = facts["classic"]["CPUState"]["clock"]
    if clock:
        assert parse(_openmetrics.render(facts))[("hostcaps_processor_clock_hertz", frozenset())] == clock * 1e6


# The readings that move between two runs (clocks, load, temperatures,
# memory in use): the rest of the samples must be the same.
MOVING = ("_clock_hertz", "hostcaps_load_", "_temperature_celsius", "_available_bytes", "_usable_bytes",
          "_pressure_ratio", "hostcaps_gpu_vram_", "hostcaps_gpu_busy", "hostcaps_battery_")


def _steady(samples):
    return {key: value for key, value in samples.items() if not any(part in key[0] for part in MOVING)}


@pytest.mark.parametrize("command", ["--openmetrics", "native --prometheus", "native --openmetrics"])
def test_every_name_of_the_flag_prints_the_same_metrics(command, this_machine):
    if command.startswith("native"):
        if not os.path.exists(NATIVE_REPORT):
            pytest.skip("hostcaps-report not built")
        shown = subprocess.run([NATIVE_REPORT, command.split()[1]], capture_output=True, text=True, timeout=60)
    else:
        shown = report(command)
    assert shown.returncode == 0 and shown.stderr == "", shown.stderr
    other = parse(shown.stdout)
    assert set(other) == set(parse(this_machine[0]))
    assert _steady(other) == _steady(parse(this_machine[0]))
    assert [line for line in shown.stdout.splitlines() if line.startswith("#")] == \
        [line for line in this_machine[0].splitlines() if line.startswith("#")]


def test_help_names_the_format_honestly():
    shown = report("--help").stdout
    assert "--prometheus, --openmetrics" in shown
    assert "Prometheus text exposition format" in " ".join(shown.split())
    assert "node_exporter" in shown


def _scrape(folder):
    try:
        return node_exporter.scrape(NODE_EXPORTER, folder)
    except RuntimeError as failure:
        pytest.fail(str(failure))


@pytest.mark.skipif(NODE_EXPORTER is None, reason="node_exporter (Debian prometheus-node-exporter) is not installed")
def test_node_exporter_serves_every_metric_as_written(tmp_path, this_machine):
    # The way a timer installs it: written beside, renamed into place.
    for name, text in (("hostcaps.prom", this_machine[0]), ("families.prom",
                                                            _openmetrics.render(FULL).replace("hostcaps_",
                                                                                              "hostcaps_full_"))):
        part = tmp_path / (name + ".part")
        part.write_text(text)
        os.replace(part, tmp_path / name)
    served = parse(_scrape(str(tmp_path)))
    written = parse(this_machine[0])
    written.update(parse(_openmetrics.render(FULL).replace("hostcaps_", "hostcaps_full_")))
    assert written and {key: served.get(key) for key in written} == written
    assert ("hostcaps_textfile_scrape_error" not in "".join(name for name, _ in served))
    gpu = [labels for name, labels in served if name == "hostcaps_full_gpu_memory_bytes"]
    assert ("gpu", AWKWARD) in gpu[0]


def _nested(depth):
    facts = {}
    for _ in range(depth):
        facts = {"processor": facts}
    return facts


@pytest.mark.parametrize("facts, error", [
    ("processor", TypeError),                     # not the facts' dict
    ([FULL], TypeError),
    ({1: "processor"}, TypeError),                # a key that is not text
    ({"processor": {"features": [object()]}}, TypeError),
    ({"memory": {"total_bytes": -2 ** 70}}, OverflowError),
    (_nested(100), ValueError),                   # deeper than any report
])
def test_facts_that_are_not_the_reports_are_refused(facts, error):
    from hostcaps import _hostcaps
    with pytest.raises(error):
        _hostcaps.report_metrics(facts)
