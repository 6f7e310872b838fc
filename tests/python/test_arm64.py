"""The module on ARM64: GetCPUState's record and processor() from the ARM64
identification, against the processor the emulator is told to be
(QEMU_CPU) and the capabilities the kernel (or the emulator) hands the
process in its auxiliary vector, or, on a real ARM64 machine, against
/proc/cpuinfo and the device tree."""

import json
import os
import platform
import struct
import subprocess
import sys

import pytest

import hostcaps
from support import assert_valid_report

ARM64 = platform.machine() in ("aarch64", "arm64")
EMULATOR = os.environ.get("HOSTCAPS_EMULATOR")
pytestmark = pytest.mark.skipif(not ARM64, reason="an ARM64 processor is needed")

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
FLAG_FIELDS = [
    "bMMX_Supported", "bSSE_Supported", "bSSE2_Supported", "bPNI_Supported", "bSSEMMXExt_Supported",
    "b3DNow_Supported", "bExt3DNow_Supported", "bHT_Supported", "bDAZ_Supported", "bRDTSC_Supported",
    "bCMOV_Supported",
]


def run_as(cpu_model, expression):
    """The JSON of expression (over hostcaps) in a child the emulator runs as
    cpu_model."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, QEMU_CPU=cpu_model)
    code = "import json, hostcaps; print(json.dumps(%s))" % expression
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True,
                         timeout=120)
    return json.loads(out.stdout)


def state_as(cpu_model):
    return run_as(cpu_model, "hostcaps.GetCPUState().as_dict()")


def auxv_hwcaps():
    """AT_HWCAP and AT_HWCAP2 of this process's auxiliary vector."""
    with open("/proc/self/auxv", "rb") as f:
        data = f.read()
    words = dict(struct.iter_unpack("<QQ", data[:len(data) // 16 * 16]))
    return words.get(16, 0), words.get(26, 0)


# AT_HWCAP's first 32 bits as the kernel's elf_hwcaps documentation and
# /proc/cpuinfo name them.
HWCAP_NAMES = ("fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid asimdrdm jscvt fcma lrcpc "
               "dcpop sha3 sm3 sm4 asimddp sha512 sve asimdfhm dit uscat ilrcpc flagm ssbs sb paca pacg").split()
# A few of AT_HWCAP2's, by bit.
HWCAP2_NAMES = {0: "dcpodp", 1: "sve2", 13: "i8mm", 14: "bf16", 16: "rng", 17: "bti", 23: "sme"}


def test_record_is_filled():
    cpu = hostcaps.GetCPUState()
    assert cpu.clock > 0
    assert cpu.bCapability == 1, "the probe beside the module answered"
    assert all(getattr(cpu, field) == 0 for field in FLAG_FIELDS), "no x86 flag exists on ARM64"


@pytest.mark.skipif(not EMULATOR, reason="names the processors the emulator can be")
@pytest.mark.parametrize("model, name", [
    ("cortex-a53", "ARM Cortex-A53"),
    ("cortex-a72", "ARM Cortex-A72"),
    ("cortex-a76", "ARM Cortex-A76"),
    ("neoverse-n1", "ARM Neoverse N1"),
    ("a64fx", "Fujitsu A64FX"),
    # QEMU's own processor: implementer 0, reserved for software, named by
    # its codes rather than guessed at.
    ("max", "AArch64 processor (implementer 0x00, part 0x051)"),
])
def test_name_of_the_emulated_processor(model, name):
    state = state_as(model)
    assert state["name"] == name
    assert state["clock"] > 0 and state["bCapability"] == 1


@pytest.mark.skipif(bool(EMULATOR), reason="the emulator's /proc/cpuinfo and sysfs are the host's")
def test_name_on_this_machine():
    cpu = hostcaps.GetCPUState()
    model = ""
    try:
        with open("/sys/firmware/devicetree/base/model", "rb") as f:
            model = f.read().split(b"\0")[0].decode("utf-8", "replace").strip()
    except OSError:
        pass
    if model:
        assert cpu.name == model
    else:
        with open("/proc/cpuinfo") as f:
            implementers = [line.split(":")[1].strip() for line in f if line.startswith("CPU implementer")]
        if implementers and implementers[0] == "0x41":
            assert cpu.name.startswith("ARM ")


def test_processor_features_are_the_auxiliary_vectors():
    hwcap, hwcap2 = auxv_hwcaps()
    features = hostcaps.processor().features
    for bit, name in enumerate(HWCAP_NAMES):
        assert (name in features) == bool(hwcap >> bit & 1), name
    for bit, name in HWCAP2_NAMES.items():
        assert (name in features) == bool(hwcap2 >> bit & 1), name
    assert "sse2" not in features


# The groups of ARM64's extensions as the Arm architecture manual files them.
def expected_group(name):
    if name in ("aes", "pmull", "sha1", "sha2", "sha3", "sha512", "sm3", "sm4", "rng") or \
            name in ("sveaes", "svepmull", "svesha3", "svesm4"):
        return "crypto"
    if name.startswith("sve"):
        return "SVE"
    if name.startswith("sme"):
        return "SME"
    if name.startswith("asimd") or name in ("fphp", "fcma", "i8mm", "bf16", "ebf16"):
        return "SIMD"
    return "other"


def test_reports_show_the_features_by_group_in_a_valid_document():
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    features = hostcaps.processor().features
    run = lambda *command: subprocess.run(list(command), env=env, capture_output=True, text=True, check=True,
                                          timeout=120).stdout
    native = os.path.join(os.environ.get("HOSTCAPS_BUILD_DIR", os.path.dirname(PACKAGE_PARENT)), "bin",
                          "hostcaps-report")
    documents = [json.loads(run(sys.executable, "-m", "hostcaps", "--json"))]
    texts = [run(sys.executable, "-m", "hostcaps")]
    if os.path.exists(native):
        documents.append(json.loads(run(native)))
        texts.append(run(native, "--text"))
    for document in documents:
        assert_valid_report(document)
        assert document["processor"]["x86_64_level"] is None
        assert set(document["processor"]["features"]) == features
        assert all(document["classic"]["CPUState"][field] == 0 for field in FLAG_FIELDS)
    for text in texts:
        lines = text.splitlines()
        start = lines.index("  features:      usable now")  # no x86-64 level on ARM64
        shown = {}
        for line in lines[start + 1:]:
            if not line.startswith("    "):
                break
            group, names = line.split(":", 1)
            shown.update((name, group.strip()) for name in names.split())
        assert shown == {name: expected_group(name) for name in features}, text
    metrics = run(sys.executable, "-m", "hostcaps", "--prometheus")
    assert ('hostcaps_cpu_feature_info{feature="asimd",group="SIMD"} 1' in metrics.splitlines()) == \
        ("asimd" in features)


def test_processor_has_no_x86_facts():
    p = hostcaps.processor()
    assert p.x86_64_level is None
    assert p.family == 0 and p.model == 0
    assert p.core_types and p.core_types[0].kind == "performance"
    assert sum(t.threads for t in p.core_types) == p.threads
    assert hostcaps.usable_cpus().count >= 1


@pytest.mark.skipif(not EMULATOR, reason="names the processors the emulator can be")
@pytest.mark.parametrize("model, vendor, design", [
    ("cortex-a53", "ARM", "Cortex-A53"),
    ("cortex-a72", "ARM", "Cortex-A72"),
    ("neoverse-n1", "ARM", "Neoverse N1"),
    ("a64fx", "Fujitsu", "A64FX"),
    ("max", None, None),
])
def test_processor_of_the_emulated_processor(model, vendor, design):
    p = run_as(model, "hostcaps.processor().as_dict()")
    assert p["vendor"] == vendor
    assert p["microarchitecture"] == design
    assert all(t["microarchitecture"] == design for t in p["core_types"])
    # QEMU's "max" reports implementer 0 and part 0x051: named by them.
    assert p["name"] == ("%s %s" % (vendor, design) if design else "AArch64 processor (implementer 0x00, part 0x051)")
    assert run_as(model, "hostcaps.GetCPUState().name") == p["name"]


@pytest.mark.skipif(not EMULATOR, reason="the emulator's Neoverse N1")
def test_features_of_an_emulated_neoverse_n1():
    # A Neoverse N1's Features line; QEMU's N1 has neither the kernel's timer
    # event stream nor SSBS.
    n1 = set("fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid asimdrdm lrcpc dcpop "
             "asimddp ssbs".split())
    features = set(run_as("neoverse-n1", "hostcaps.processor().as_dict()")["features"])
    assert features == n1 - {"evtstrm", "ssbs"}
