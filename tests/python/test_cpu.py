"""GetCPUState on this machine against /proc/cpuinfo, the feature-probe
library beside the module, and the cpuid-replay tool on the recorded dumps."""

import json
import os
import platform
import re
import shutil
import subprocess
import sys

import pytest

import hostcaps
from hostcaps import _hostcaps as h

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
        # host interrupt or preemption hit can pull one reading further off.
        reference = int(MHZ[0])
        near = [c for c in clocks if abs(c - reference) <= 1]
        assert len(near) >= len(clocks) - 1, (clocks, MHZ[0])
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
    assert facts["processor"]["name"] == cpu.name
    assert abs(facts["processor"]["clock"] - cpu.clock) <= 0.05 * cpu.clock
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
}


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
    assert list(got) == ["vendor", "name", "family", "model", "stepping", "type", "hasMMX", "hasSSE",
                         "hasSSE2", "hasPNI", "hasMONITOR", "has3DNow", "hasExt3DNow"]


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
