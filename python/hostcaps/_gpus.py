"""The display adapters: every GPU with its name, vendor, PCI ids, driver and
video memory in full (``RenderCap``'s memory fields stop at 4 GiB)."""

import dataclasses
from typing import Any, Dict, Optional, Tuple

from . import _hostcaps
from ._fields import record as _record


@dataclasses.dataclass(frozen=True)
class GPU:
    """One display adapter. None is unknown.

    name          the device's name, from the PCI ID database on Linux
                  ("Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"), DXGI's
                  description on Windows; "1002:73bf" (the PCI vendor and
                  device ids in hex) when the database does not have it, the
                  driver's name for an adapter without PCI ids
    vendor        a short name: "AMD", "NVIDIA", "Intel", ...; else the
                  database's name for the vendor
    vendor_id     PCI vendor id (int), e.g. 0x1002
    device_id     PCI device id (int), e.g. 0x73bf
    driver        the kernel driver: "amdgpu", "i915", "nvidia", ...
    integrated    True for the processor's (or chipset's) own graphics, False
                  for a separate adapter; None where the system does not say
                  (known on Linux for Intel's adapters)
    vram_bytes    dedicated video memory in bytes (int, no 32-bit limit)
    shared_bytes  bytes of system memory the adapter may use (amdgpu's GTT
                  on Linux, DXGI's shared system memory on Windows)
    boot          True for the adapter the firmware started the console on
                  (Linux: boot_vga; Windows: the adapter DXGI lists first,
                  the one with the primary desktop)

    Read afresh on every call, what the adapter is doing now:

    vram_used_bytes  video memory in use, bytes (amdgpu's mem_info_vram_used,
                     xe's tiles' vram_used, NVML, DXGI's CurrentUsage)
    vram_free_bytes  bytes of it free: the driver's own budget less its use
                     where it gives one (DXGI's Budget - CurrentUsage), else
                     vram_bytes - vram_used_bytes
    busy             the fraction 0.0..1.0 of the driver's last sampling
                     period the GPU was busy (amdgpu's gpu_busy_percent,
                     NVML's utilization)
    temperature_c    the GPU's temperature, degrees Celsius (its hwmon's
                     first sensor, NVML)
    clock_mhz        the shader (graphics) clock now, MHz (amdgpu's
                     pp_dpm_sclk level marked '*', i915's gt_cur_freq_mhz,
                     xe's cur_freq, NVML)
    max_clock_mhz    the highest shader clock, MHz (the table's highest level,
                     gt_max_freq_mhz, max_freq, NVML)
    """

    name: str
    vendor: Optional[str]
    vendor_id: Optional[int]
    device_id: Optional[int]
    driver: Optional[str]
    integrated: Optional[bool]
    vram_bytes: Optional[int]
    shared_bytes: Optional[int]
    boot: bool
    # The live fields (None when not given, so that a GPU made by hand
    # without them is as before).
    vram_used_bytes: Optional[int] = None
    vram_free_bytes: Optional[int] = None
    busy: Optional[float] = None
    temperature_c: Optional[float] = None
    clock_mhz: Optional[float] = None
    max_clock_mhz: Optional[float] = None

    def as_dict(self) -> Dict[str, Any]:
        """The JSON form: every field by name, None as null."""
        return dataclasses.asdict(self)


def gpus() -> Tuple[GPU, ...]:
    """Every display adapter of the machine, the boot adapter first, then in
    the system's order (card number on Linux, DXGI's order on Windows); ()
    when there is none. Software renderers are left out."""
    return tuple(_record(GPU, fields) for fields in _hostcaps.gpus())
