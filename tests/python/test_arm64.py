"""The module on ARM64: GetCPUState's record from the ARM64 identification,
against the processor the emulator is told to be (QEMU_CPU) or, on a real
ARM64 machine, against /proc/cpuinfo and the device tree."""

import json
import os
import platform
import subprocess
import sys

import pytest

import hostcaps

ARM64 = platform.machine() in ("aarch64", "arm64")
EMULATOR = os.environ.get("HOSTCAPS_EMULATOR")
pytestmark = pytest.mark.skipif(not ARM64, reason="an ARM64 processor is needed")

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
FLAG_FIELDS = [
    "bMMX_Supported", "bSSE_Supported", "bSSE2_Supported", "bPNI_Supported", "bSSEMMXExt_Supported",
    "b3DNow_Supported", "bExt3DNow_Supported", "bHT_Supported", "bDAZ_Supported", "bRDTSC_Supported",
    "bCMOV_Supported",
]


def state_as(cpu_model):
    """GetCPUState's record in a child the emulator runs as cpu_model."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, QEMU_CPU=cpu_model)
    code = "import json, hostcaps; print(json.dumps(hostcaps.GetCPUState().as_dict()))"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True,
                         timeout=120)
    return json.loads(out.stdout)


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
    # QEMU's own processor: implementer 0, reserved for software, not a guess.
    ("max", ""),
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
