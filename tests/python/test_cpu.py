"""GetCPUState on this machine against /proc/cpuinfo, the feature-probe
library beside the module, and the cpuid-replay tool on the recorded dumps."""

import errno
import json
import os
import platform
import re
import shutil
import struct
import subprocess
import sys

import pytest

import hostcaps
from hostcaps import _hostcaps as h

from support import needs_namespace

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(ROOT, "build")))
PACKAGE = os.path.dirname(os.path.abspath(hostcaps.__file__))
REPLAY = os.path.join(BUILD, "bin", "cpuid-replay")
DUMPS = os.path.join(ROOT, "tests", "data", "cpuid")

FLAG_FIELDS = [
    "bMMX_Supported", "bSSE_Supported", "bSSE2_Supported", "bPNI_Supported", "bSSEMMXExt_Supported",
    "b3DNow_Supported", "bExt3DNow_Supported", "bHT_Supported", "bDAZ_Supported", "bRDTSC_Supported",
    "bCMOV_Supported",
]


def read_cpuinfo():
    """The first processor's fields, its flags, and every processor's MHz."""
    with open("/proc/cpuinfo") as f:
        text = f.read()
    blocks = [b for b in text.split("\n\n") if b.strip()]
    first = {}
    for line in blocks[0].splitlines():
        key, _, value = line.partition(":")
        first[key.strip()] = value.strip()
    mhz = [float(m) for m in re.findall(r"^cpu MHz\s*:\s*([0-9.]+)", text, re.M)]
    return first, set(first.get("flags", "").split()), mhz


CPUINFO, FLAGS, MHZ = read_cpuinfo()
# The machine the module was built for: under a user-mode emulator
# /proc/cpuinfo is the host's.
ARM64 = platform.machine() in ("aarch64", "arm64")
X86 = "vendor_id" in CPUINFO and not ARM64
needs_x86 = pytest.mark.skipif(not X86, reason="an x86 processor is needed")


def cleaned(brand):
    """The display form of a brand string: no leading spaces, no trailing
    frequency (an independent restatement for comparison)."""
    brand = brand.lstrip(" ")
    found = [i for i in (brand.find("MHz"), brand.find("GHz")) if i >= 0]
    if not found:
        return brand
    head = brand[:min(found)]
    if not head.strip("0123456789. "):
        return ""
    return head.rstrip("0123456789.").rstrip(" ")


@needs_x86
def test_name_is_the_processors_brand_string():
    cpu = hostcaps.GetCPUState()
    assert cpu.name
    # The kernel trims the brand string at both ends.
    assert cpu.name.rstrip(" ") == cleaned(CPUINFO["model name"]).rstrip(" ")


def test_cleaned_reference_follows_the_examples():
    assert cleaned("              Intel(R) Pentium(R) 4 CPU 2.80GHz") == "Intel(R) Pentium(R) 4 CPU"
    assert cleaned("Intel(R) Xeon(R) CPU @ 2.20GHz") == "Intel(R) Xeon(R) CPU @"
    assert cleaned("VIA Nehemiah 1.0 GHz") == "VIA Nehemiah 1.0"
    assert cleaned("AMD EPYC") == "AMD EPYC"


@needs_x86
def test_clock_matches_the_kernels_rate():
    assert MHZ, "no cpu MHz in /proc/cpuinfo"
    clocks = sorted(hostcaps.GetCPUState().clock for _ in range(20))
    fixed = "hypervisor" in FLAGS or max(MHZ) - min(MHZ) < 1.0
    if fixed:
        # The time-stamp rate: cpu MHz of a guest, or of a processor whose
        # clock does not move. The clock is that rate truncated, give or take
        # the 1 MHz that three agreeing 100 us windows allow; a window that a
        # host interrupt or preemption hit can pull a reading further off (on
        # a loaded machine, as under the sanitizers, one in ten).
        reference = int(MHZ[0])
        near = [c for c in clocks if abs(c - reference) <= 1]
        assert len(near) >= len(clocks) - len(clocks) // 10, (clocks, MHZ[0])
        assert all(abs(c - reference) <= 0.05 * reference for c in clocks), (clocks, MHZ[0])
        assert clocks[len(clocks) // 2] in (reference - 1, reference, reference + 1)
    else:
        # A clock that follows the load: the time-stamp rate lies near its range.
        assert all(0.5 * min(MHZ) <= c <= 2.0 * max(MHZ) for c in clocks), (clocks, MHZ)


@needs_x86
def test_feature_flags_agree_with_the_kernel():
    cpu = hostcaps.GetCPUState()
    assert cpu.bCapability == 1
    intel = CPUINFO["vendor_id"] == "GenuineIntel"
    expected = {
        "bMMX_Supported": "mmx" in FLAGS,
        "bSSE_Supported": "sse" in FLAGS,
        "bSSE2_Supported": "sse2" in FLAGS,
        "bPNI_Supported": "pni" in FLAGS,
        "bSSEMMXExt_Supported": "mmxext" in FLAGS or (intel and "sse" in FLAGS),
        "b3DNow_Supported": "3dnow" in FLAGS,
        "bExt3DNow_Supported": "3dnowext" in FLAGS,
        "bHT_Supported": "ht" in FLAGS,
        "bRDTSC_Supported": "tsc" in FLAGS,
        "bCMOV_Supported": "cmov" in FLAGS,
    }
    got = {field: getattr(cpu, field) for field in expected}
    assert got == {field: int(value) for field, value in expected.items()}
    # Every processor with SSE3 saves a DAZ-capable MXCSR mask.
    if "pni" in FLAGS:
        assert cpu.bDAZ_Supported == 1
    assert cpu.bDAZ_Supported in (0, 1)


def test_every_call_returns_the_same_record_refilled():
    first = hostcaps.GetCPUState()
    second = hostcaps.GetCPUState()
    assert first.this == second.this
    name = second.name
    h.CPUState_clock_set(first, 5)
    h.CPUState_name_set(first, "set from Python")
    assert second.clock == 5 and second.name == "set from Python"
    third = hostcaps.GetCPUState()
    assert third.this == first.this
    assert first.clock == third.clock and first.name == name
    assert first.clock != 5 or not X86


def test_arguments_fail_in_the_parser():
    with pytest.raises(TypeError, match="GetCPUState"):
        h.GetCPUState(1)
    with pytest.raises(TypeError):
        hostcaps.GetCPUState(None)


def test_process_state_is_restored():
    affinity = os.sched_getaffinity(0)
    policy = os.sched_getscheduler(0)
    nice = os.getpriority(os.PRIO_PROCESS, 0)
    hostcaps.GetCPUState()
    assert os.sched_getaffinity(0) == affinity
    assert os.sched_getscheduler(0) == policy
    assert os.getpriority(os.PRIO_PROCESS, 0) == nice


def test_limited_affinity_is_kept():
    everything = os.sched_getaffinity(0)
    if len(everything) < 2:
        pytest.skip("one processor")
    limited = set(sorted(everything)[:2])
    os.sched_setaffinity(0, limited)
    try:
        cpu = hostcaps.GetCPUState()
        assert os.sched_getaffinity(0) == limited
        assert cpu.clock > 0 or not X86
    finally:
        os.sched_setaffinity(0, everything)


def test_probe_library_is_not_left_loaded():
    hostcaps.GetCPUState()
    with open("/proc/self/maps") as f:
        assert "FeatProbe" not in f.read()


def _snapshot_in(package_parent, cwd, extra_env=None):
    env = dict(os.environ, PYTHONPATH=package_parent)
    env.update(extra_env or {})
    code = "import json, hostcaps; print(json.dumps(hostcaps.GetCPUState().as_dict()))"
    out = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                         check=True, timeout=60)
    return json.loads(out.stdout)


def test_probe_library_comes_from_the_module_directory_only(tmp_path):
    package = tmp_path / "pkg" / "hostcaps"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("FeatProbe.*", "__pycache__"))
    elsewhere = tmp_path / "cwd"
    elsewhere.mkdir()
    shutil.copy(os.path.join(PACKAGE, "FeatProbe.so.1"), elsewhere / "FeatProbe.so.1")
    # A probe in the current directory and on the library search path is not used.
    state = _snapshot_in(str(tmp_path / "pkg"), str(elsewhere), {"LD_LIBRARY_PATH": str(elsewhere)})
    assert state["bCapability"] == 0
    assert all(state[field] == 0 for field in FLAG_FIELDS)
    if X86:
        assert state["name"] and state["clock"] > 0
    # The same package with the probe beside the module.
    shutil.copy(os.path.join(PACKAGE, "FeatProbe.so.1"), package / "FeatProbe.so.1")
    state = _snapshot_in(str(tmp_path / "pkg"), str(elsewhere))
    # On ARM64 the probe answers that none of the x86 flags exists.
    assert state["bCapability"] == int(X86 or ARM64)
    if ARM64:
        assert all(state[field] == 0 for field in FLAG_FIELDS)


def test_report_shows_the_processor():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
    out = subprocess.run([sys.executable, "-m", "hostcaps", "--json"], env=env, capture_output=True, text=True,
                         check=True, timeout=60)
    facts = json.loads(out.stdout)
    cpu = hostcaps.GetCPUState()
    assert facts["processor"]["name"] == facts["classic"]["CPUState"]["name"] == cpu.name
    assert abs(facts["classic"]["CPUState"]["clock"] - cpu.clock) <= 0.05 * cpu.clock
    text = subprocess.run([sys.executable, "-m", "hostcaps"], env=env, capture_output=True, text=True,
                          check=True, timeout=60).stdout
    assert "Processor" in text and cpu.name in text


# ---- cpuid-replay ----

DUMP_NAMES = {
    "intel-pentium-iii-katmai": "Intel Pentium III",
    "amd-k6-2": "AMD K6-2",
    "via-c3-ezra": "VIA C3 Ezra",
    "intel-pentium-4-northwood": "Intel(R) Pentium(R) 4 CPU",
    "amd-epyc-kvm": "AMD EPYC",
    "intel-pentium-4-ht-northwood": "Intel(R) Pentium(R) 4 CPU",
    "intel-core-i5-12600k-alder-lake": "12th Gen Intel(R) Core(TM) i5-12600K",
    "amd-ryzen-9-7950x-zen4": "AMD Ryzen 9 7950X 16-Core Processor          ",
    "amd-epyc-zen5-kvm": "AMD EPYC",
    "intel-core-ultra-7-155h-meteor-lake": "Intel(R) Core(TM) Ultra 7 155H",
    "intel-core-ultra-7-255u-arrow-lake-u": "Intel(R) Core(TM) Ultra 7 255U",
    "intel-core-i5-l16g7-lakefield": "Intel(R) Core(TM) i5-L16G7 CPU @",
    "amd-opteron-6276-interlagos": "AMD Opteron(TM) Processor 6276                 ",
    "amd-opteron-6380-abu-dhabi": "AMD Opteron(TM) Processor 6380                 ",
    "amd-ryzen-ai-9-hx-370-strix-point": "AMD Ryzen AI 9 HX 370 w/ Radeon 890M           ",
    "intel-pentium-pro-dual": "Intel Pentium Pro",
    "intel-pentium-iii-coppermine-dual": "Intel Pentium III",
    "intel-celeron-willamette-128": "Intel(R) Celeron(R) CPU",
    "intel-celeron-northwood-128": "Intel(R) Celeron(R) CPU",
}
IDENTIFICATION_KEYS = ["vendor", "name", "family", "model", "stepping", "type", "hasMMX", "hasSSE", "hasSSE2",
                       "hasPNI", "hasMONITOR", "has3DNow", "hasExt3DNow"]


def test_every_kept_dump_is_replayed():
    kept = {f[:-len(".txt")] for f in os.listdir(DUMPS) if f.endswith(".txt")}
    assert kept == set(DUMP_NAMES)


# The processors the affinity walk reaches: those numbered below the bits of
# a pointer (the kernel services' affinity mask).
WALKED = 8 * struct.calcsize("P")


def replay(*args):
    return subprocess.run([REPLAY] + list(args), capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("dump", sorted(DUMP_NAMES))
def test_replay_names_the_recorded_processors(dump):
    run = replay(os.path.join(DUMPS, dump + ".txt"))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 1
    got = json.loads(lines[0])
    assert got["name"] == DUMP_NAMES[dump]
    with open(os.path.join(DUMPS, dump + ".json")) as f:
        assert got == json.load(f)
    assert list(got) == IDENTIFICATION_KEYS + ["processor"]
    facts = got["processor"]
    assert list(facts) == list(hostcaps.processor().as_dict())
    assert facts["name"] == got["name"] and facts["vendor"] == got["vendor"]
    assert facts["threads"] == sum(t["threads"] for t in facts["core_types"])
    assert facts["cores"] == sum(t["cores"] for t in facts["core_types"])
    # The object processor() gives: it makes the package's dataclass.
    made = hostcaps._processor._made({k: v for k, v in facts.items()})
    assert made.as_dict() == facts


@pytest.mark.parametrize("marker", ["# cpu -1", "# cpu 0x10", "# cpu 1 2", "# cpu", "#\tcpu\t", "# cpu 65536"])
def test_replay_rejects_a_processor_marker_without_its_number(tmp_path, marker):
    dump = tmp_path / "marker.txt"
    dump.write_text("0 00000001 756e6547 6c65746e 49656e69\n%s\n1 00000f29 0 0 0\n" % marker)
    run = replay(str(dump))
    assert run.returncode == 1 and run.stdout == ""
    assert run.stderr.startswith("cpuid-replay: %s: line 2: " % dump), run.stderr
    dump.write_text("# cpus: two\n# cpu: one\n# cpuid 2\n0 00000001 756e6547 6c65746e 49656e69\n")
    assert replay(str(dump)).returncode == 0  # comments that are no markers


@pytest.mark.parametrize("text, reason", [
    ("", "no CPUID leaves"),
    ("# recorded on nothing\n\n", "no CPUID leaves"),
    ("# cpu 0\n# cpu 1\n", "no CPUID leaves"),
    ("1 00000f29 0 0 0\n", "cpu 0: no leaf 0 (the vendor and the highest basic leaf)"),
    ("# cpu 0\n0 00000001 756e6547 6c65746e 49656e69\n# cpu 2\n",
     "cpu 2: no leaf 0 (the vendor and the highest basic leaf)"),
])
def test_replay_refuses_a_dump_that_names_no_processor(tmp_path, text, reason):
    dump = tmp_path / "empty.txt"
    dump.write_text(text)
    run = replay(str(dump))
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "cpuid-replay: %s: %s\n" % (dump, reason))


def test_replay_reads_standard_input():
    with open(os.path.join(DUMPS, "amd-k6-2.txt")) as f:
        text = f.read()
    run = subprocess.run([REPLAY, "-"], input=text, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == replay(os.path.join(DUMPS, "amd-k6-2.txt")).stdout
    assert json.loads(run.stdout)["name"] == "AMD K6-2"
    run = subprocess.run([REPLAY, "-"], input="1 2 3\n", capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr.startswith("cpuid-replay: standard input: line 1: "), run.stderr
    run = subprocess.run([REPLAY, "-"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (1, "cpuid-replay: standard input: no CPUID leaves\n")


def test_replay_says_why_a_file_cannot_be_read(tmp_path):
    absent = str(tmp_path / "absent.txt")
    run = replay(absent)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == "cpuid-replay: cannot read %s: %s\n" % (absent, os.strerror(errno.ENOENT))
    locked = tmp_path / "locked.txt"
    locked.write_text("0 00000001 756e6547 6c65746e 49656e69\n")
    locked.chmod(0)
    try:
        # As another user than root, who reads it all the same.
        run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", REPLAY, str(locked)],
                             capture_output=True, text=True, timeout=60) if os.geteuid() == 0 else replay(str(locked))
    finally:
        locked.chmod(0o600)
    assert (run.returncode, run.stderr) == (1, "cpuid-replay: cannot read %s: %s\n" % (locked, os.strerror(errno.EACCES)))


def test_replay_rejects_a_malformed_dump(tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text("# recorded\n0 00000001 756e6547 6c65746e 49656e69\n1 00000f29 0 0\n")
    run = replay(str(bad))
    assert run.returncode != 0
    assert run.stdout == ""
    assert "line 3" in run.stderr and "bad.txt" in run.stderr
    run = replay(str(tmp_path / "absent.txt"))
    assert run.returncode != 0 and "absent.txt" in run.stderr
    assert replay().returncode != 0


@needs_x86
def test_replay_of_this_machine_names_it_as_GetCPUState_does(tmp_path):
    run = replay("--record")
    assert run.returncode == 0, run.stderr
    dump = tmp_path / "live.txt"
    dump.write_text(run.stdout)
    named = replay(str(dump))
    assert named.returncode == 0, named.stderr
    got = json.loads(named.stdout)
    assert got["name"] == hostcaps.GetCPUState().name
    assert got["vendor"] == CPUINFO["vendor_id"]
    # Every processor of the affinity, the affinity restored; the facts from
    # the leaves agree with processor()'s (which reads sysfs and the
    # kernel's flags), but for what the kernel has disabled.
    assert run.stdout.count("\n# cpu ") == len([n for n in os.sched_getaffinity(0) if n < WALKED])
    facts = got["processor"]
    live = hostcaps.processor(refresh=True).as_dict()
    for key in ("family", "model", "stepping", "microarchitecture"):
        assert facts[key] == live[key], key
    assert set(live["features"]) <= set(facts["features"])
    assert not (set(facts["features"]) - set(live["features"])) & FLAGS
    # The walk visits the affinity's processors: where they are all there
    # are, the topology and caches are sysfs's.
    if len(os.sched_getaffinity(0)) == live["threads"] <= WALKED:
        for key in ("packages", "cores", "threads", "core_types"):
            assert facts[key] == live[key], key
        assert [(c["level"], c["kind"], c["size"], c["shared_by"], c["instances"]) for c in facts["caches"]] == \
            [(c["level"], c["kind"], c["size"], c["shared_by"], c["instances"]) for c in live["caches"]]


# ---- processor() and usable_cpus() against the kernel's own view ----

LISTED_FEATURES = set("""fpu cx8 fxsr syscall cx16 lahf_lm popcnt pni ssse3 sse4_1 sse4_2 avx avx2 bmi1 bmi2
f16c fma abm movbe xsave avx512f avx512bw avx512cd avx512dq avx512vl avx512ifma avx512vbmi avx512_vbmi2
avx512_vnni avx512_bitalg avx512_vpopcntdq avx512_bf16 avx512_fp16 avx512_vp2intersect avx_vnni amx_tile
amx_int8 amx_bf16 aes pclmulqdq vaes vpclmulqdq gfni sha_ni adx rdrand rdseed clflushopt clwb erms fsrm
sse4a xop fma4 mmx mmxext 3dnow 3dnowext sse sse2 cmov""".split())


def lscpu():
    out = subprocess.run(["lscpu", "-p=CPU,CORE,SOCKET"], capture_output=True, text=True, timeout=60).stdout
    rows = [line.split(",") for line in out.splitlines() if line and not line.startswith("#")]
    return rows


def test_each_call_of_processor_gives_a_record_no_other_caller_can_change():
    first = hostcaps.processor()
    kept = hostcaps.processor()
    object.__setattr__(first, "cores", -1)
    first.__dict__["vendor"] = "changed"
    if first.caches:
        object.__setattr__(first.caches[0], "size", -1)
    if first.core_types:
        object.__setattr__(first.core_types[0], "kind", "changed")
    again = hostcaps.processor()
    assert again == kept and again.cores == kept.cores != -1 and again.vendor != "changed"
    assert not again.caches or again.caches[0].size > 0
    assert not again.core_types or again.core_types[0].kind in ("performance", "efficiency")


@needs_x86
def test_processor_features_are_the_kernels_among_the_listed():
    p = hostcaps.processor(refresh=True)
    assert p.features == frozenset(LISTED_FEATURES & FLAGS)
    assert p.vendor == CPUINFO["vendor_id"]
    assert p.family == int(CPUINFO["cpu family"]) and p.model == int(CPUINFO["model"])
    assert p.stepping == int(CPUINFO["stepping"])
    assert p.name == hostcaps.GetCPUState().name
    assert hostcaps.processor() == hostcaps.processor()
    level = 4 if {"avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"} <= FLAGS else None
    if level:
        assert p.x86_64_level == 4


def expected_group(name):
    """The group a reader of Intel's and AMD's manuals puts an extension in."""
    if name.startswith("avx512"):
        return "AVX-512"
    if name.startswith("amx_"):
        return "AMX"
    if name in ("sse", "sse2", "pni", "ssse3", "sse4_1", "sse4_2", "sse4a"):
        return "SSE"
    if name.startswith("avx") or name in ("fma", "fma4", "f16c", "xop"):
        return "AVX"
    if name in ("aes", "pclmulqdq", "vaes", "vpclmulqdq", "gfni", "sha_ni", "rdrand", "rdseed"):
        return "crypto"
    return "other"


def feature_lines(text):
    """The text report's "  features:" line and {group: [names]} of the
    group lines under it."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("  features:"))
    groups = {}
    for line in lines[start + 1:]:
        match = re.fullmatch(r"    ([A-Za-z0-9-]+): +(\S.*)", line)
        if not match:
            break
        assert match.group(1) not in groups, text
        groups[match.group(1)] = match.group(2).split()
    return lines[start], groups


@needs_x86
def test_text_report_and_metrics_show_the_usable_features_by_group():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
    usable = LISTED_FEATURES & FLAGS
    level = hostcaps.processor().x86_64_level
    native = os.path.join(BUILD, "bin", "hostcaps-report")
    commands = [[sys.executable, "-m", "hostcaps"]] + ([[native, "--text"]] if os.path.exists(native) else [])
    for command in commands:
        text = subprocess.run(command, env=env, capture_output=True, text=True, check=True, timeout=60).stdout
        head, groups = feature_lines(text)
        assert head == "  features:      usable now, " + ("x86-64-v%d" % level if level else "no x86-64 level")
        shown = [name for names in groups.values() for name in names]
        assert sorted(shown) == sorted(usable), text  # each of the kernel's flags once
        assert {name: group for group, names in groups.items() for name in names} == \
            {name: expected_group(name) for name in usable}
        # What `hostcaps | grep -i avx` finds.
        assert any("avx" in line.lower() for line in text.splitlines()) == any("avx" in f for f in FLAGS)
    metrics = subprocess.run([sys.executable, "-m", "hostcaps", "--prometheus"], env=env, capture_output=True,
                             text=True, check=True, timeout=60).stdout
    series = re.findall(r'^hostcaps_cpu_feature_info\{feature="([^"]+)",group="([^"]+)"\} 1$', metrics, re.M)
    assert sorted(series) == sorted((name, expected_group(name)) for name in usable)


@pytest.mark.skipif(shutil.which("lscpu") is None, reason="lscpu is needed")
def test_processor_counts_are_lscpus():
    p = hostcaps.processor(refresh=True)
    rows = lscpu()
    assert p.threads == len(rows)
    assert p.cores == len({(r[2], r[1]) for r in rows})
    assert p.packages == len({r[2] for r in rows})
    assert sum(t.threads for t in p.core_types) == p.threads
    assert sorted(c for t in p.core_types for c in t.cpus) == sorted(int(r[0]) for r in rows)
    assert p.core_types[0].kind == "performance"


def test_caches_agree_with_sysfs():
    base = "/sys/devices/system/cpu"
    seen = {}
    for cpu in sorted(int(d[3:]) for d in os.listdir(base) if re.fullmatch(r"cpu[0-9]+", d)):
        folder = os.path.join(base, "cpu%d" % cpu, "cache")
        if not os.path.isdir(folder):
            continue
        for index in os.listdir(folder):
            if not index.startswith("index"):
                continue
            read = lambda name: open(os.path.join(folder, index, name)).read().strip()
            kind = {"Data": "data", "Instruction": "instruction", "Unified": "unified"}[read("type")]
            size = read("size")
            size = int(size[:-1]) * {"K": 1024, "M": 1 << 20}[size[-1]] if size[-1] in "KM" else int(size)
            key = (int(read("level")), kind, size)
            seen.setdefault(key, set()).add(read("shared_cpu_list"))
    if not seen:
        pytest.skip("sysfs has no caches here")
    caches = {(c.level, c.kind, c.size): c for c in hostcaps.processor(refresh=True).caches}
    assert set(caches) == set(seen)
    for key, lists in seen.items():
        assert caches[key].instances == len(lists)
        # Which processors share each instance: sysfs's lists, the instances
        # by their first processor.
        shared = sorted(tuple(cpu_list(text)) for text in lists)
        assert list(caches[key].instance_cpus) == shared, key


def cpu_list(text):
    """The processors of a sysfs list ("0-3,8,10-11"), ascending."""
    cpus = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


@pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset is needed")
def test_usable_cpus_follow_taskset():
    u = hostcaps.usable_cpus()
    assert u.affinity == len(os.sched_getaffinity(0))
    assert 1 <= u.count <= u.online
    one = min(os.sched_getaffinity(0))
    code = "import hostcaps; u = hostcaps.usable_cpus(); print(u.count, u.affinity, u.limited_by)"
    out = subprocess.run(["taskset", "-c", str(one), sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
    assert out.stdout.split() == ["1", "1", "affinity"], out.stderr


def test_usable_cpus_in_a_real_control_group_with_a_quota_and_a_cpuset():
    cpu_root, cpuset_root = "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpuset"
    v1 = os.path.isdir(cpu_root) and os.path.isdir(cpuset_root)
    if not v1 or os.geteuid() != 0 or not os.access(cpu_root, os.W_OK):
        pytest.skip("needs root and cgroup v1 cpu and cpuset hierarchies")
    name = "hostcaps-test-%d" % os.getpid()
    groups = [os.path.join(cpu_root, name), os.path.join(cpuset_root, name)]
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 3:
        pytest.skip("needs three processors")
    child = None
    try:
        for g in groups:
            os.mkdir(g)
        with open(os.path.join(groups[0], "cpu.cfs_period_us"), "w") as f:
            f.write("100000")
        with open(os.path.join(groups[0], "cpu.cfs_quota_us"), "w") as f:
            f.write("150000")
        with open(os.path.join(groups[1], "cpuset.mems"), "w") as f:
            f.write(open(os.path.join(cpuset_root, "cpuset.mems")).read().strip())
        with open(os.path.join(groups[1], "cpuset.cpus"), "w") as f:
            f.write("%d,%d,%d" % (cpus[0], cpus[1], cpus[2]))
        # The child reads before it is moved, after, and after the quota
        # changed: the files it found first are found anew for the new
        # group, and read afresh while it stays there.
        code = ("import sys, hostcaps\n"
                "def show():\n"
                "    u = hostcaps.usable_cpus()\n"
                "    print(u.count, u.quota, u.limited_by, u.cpuset, flush=True)\n"
                "show(); sys.stdin.readline(); show(); sys.stdin.readline(); show()\n")
        child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
        before = child.stdout.readline()
        assert before.split()[1] != "1.5", before
        for g in groups:
            with open(os.path.join(g, "cgroup.procs"), "w") as f:
                f.write(str(child.pid))
        child.stdin.write("go\n")
        child.stdin.flush()
        moved = child.stdout.readline()
        # The cpuset also sets the affinity (three processors); the quota
        # of 1.5 rounds up to 2 and is the tightest.
        assert moved == "2 1.5 quota (%d, %d, %d)\n" % tuple(cpus[:3])
        with open(os.path.join(groups[0], "cpu.cfs_quota_us"), "w") as f:
            f.write("50000")
        out, _ = child.communicate("again\n", timeout=60)
        assert out == "1 0.5 quota (%d, %d, %d)\n" % tuple(cpus[:3])
    finally:
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        for g in groups:
            if os.path.isdir(g):
                os.rmdir(g)


def test_usable_cpus_name_the_cpuset_whose_affinity_a_process_inherits():
    # A process started in a cpuset of four processors inherits its affinity
    # from it: the cpuset is the cause, not the affinity.
    cpuset_root = "/sys/fs/cgroup/cpuset"
    if os.geteuid() != 0 or not os.access(os.path.join(cpuset_root, "cgroup.procs"), os.W_OK):
        pytest.skip("needs root and a cgroup v1 cpuset hierarchy")
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 5:
        pytest.skip("needs five processors")
    group = os.path.join(cpuset_root, "hostcaps-test-inherit-%d" % os.getpid())
    os.mkdir(group)
    try:
        with open(os.path.join(group, "cpuset.mems"), "w") as f:
            f.write(open(os.path.join(cpuset_root, "cpuset.mems")).read().strip())
        with open(os.path.join(group, "cpuset.cpus"), "w") as f:
            f.write(",".join(str(n) for n in cpus[:4]))
        # The child joins the group before it starts Python (the shell
        # writes its own pid), so that its affinity comes from the cpuset.
        code = "import hostcaps; u = hostcaps.usable_cpus(); print(u.count, u.affinity, u.limited_by, u.cpuset)"
        shell = 'echo $$ > "$1/cgroup.procs" && exec "$2" -c "$3"'
        out = subprocess.run(["sh", "-c", shell, "sh", group, sys.executable, code], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
        assert out.stdout == "4 4 cpuset %r\n" % (tuple(cpus[:4]),), out.stderr
    finally:
        os.rmdir(group)


@pytest.mark.parametrize("target", ["fifo", "folder", "/dev/zero"])
def test_replay_refuses_what_is_not_a_regular_file(tmp_path, target):
    if not os.path.exists(REPLAY):
        pytest.skip("cpuid-replay not built")
    path = str(tmp_path)
    if target == "fifo":
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    elif target != "folder":
        path = target
    out = subprocess.run([REPLAY, path], capture_output=True, text=True, timeout=30)
    assert out.returncode == 1 and out.stdout == ""
    assert out.stderr == "cpuid-replay: cannot read %s: not a regular file\n" % path



def _without_sys(code, sys_setup):
    """Runs code in a private mount namespace where /sys is an empty tmpfs
    (then sys_setup, shell commands, makes what it holds); returns stdout."""
    shell = "mount -t tmpfs none /sys && %s && exec \"$1\" -c \"$2\"" % (sys_setup or "true")
    out = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", shell, "sh", sys.executable,
                          code], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE)))
    assert out.returncode == 0, out.stderr
    return out.stdout


# A container or chroot without /sys (an empty tmpfs over it), or with an
# online list that is a FIFO or garbage: the processors usable are the
# affinity's, not one; the topology and caches come from each processor's
# own CPUID leaves; the metrics say the same count.
@needs_namespace
@pytest.mark.parametrize("setup", [
    None,
    "mkdir -p /sys/devices/system/cpu && mkfifo /sys/devices/system/cpu/online",
    "mkdir -p /sys/devices/system/cpu && echo garbage > /sys/devices/system/cpu/online",
], ids=["empty", "fifo", "garbage"])
def test_usable_cpus_and_processor_without_sys(setup):
    affinity = len(os.sched_getaffinity(0))
    if affinity > 64:
        pytest.skip("the affinity walk visits the first 64 processors")
    outside = hostcaps.processor(refresh=True)
    code = ("import json, subprocess, sys, hostcaps\n"
            "u = hostcaps.usable_cpus(); p = hostcaps.processor()\n"
            "metrics = subprocess.run([sys.executable, '-m', 'hostcaps', '--openmetrics'], capture_output=True,\n"
            "                         text=True, timeout=60).stdout\n"
            "print(json.dumps({'usable': u.as_dict(), 'counts': [p.packages, p.cores, p.threads],\n"
            "                  'caches': [[c.level, c.kind, c.size, c.shared_by, c.instances] for c in p.caches],\n"
            "                  'metrics': [l for l in metrics.splitlines() if l.startswith('hostcaps_usable_cpus')]}))\n")
    got = json.loads(_without_sys(code, setup))
    u = got["usable"]
    assert (u["count"], u["online"], u["affinity"], u["limited_by"]) == (affinity, affinity, affinity, "affinity"), u
    if affinity == os.cpu_count():
        # Every processor visited: the counts and caches are the machine's.
        assert got["counts"] == [outside.packages, outside.cores, outside.threads]
        assert got["caches"] == [[c.level, c.kind, c.size, c.shared_by, c.instances] for c in outside.caches]
    else:
        assert got["counts"][2] == affinity and got["caches"]
    assert "hostcaps_usable_cpus %d" % affinity in got["metrics"], got["metrics"]
