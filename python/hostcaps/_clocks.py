"""What the processors and the machine's sensors are doing now: each online
processor's clock with its hardware limits and governor, the base and
highest clock, whether boost is on (``hostcaps.clocks()``), and every
temperature sensor the system reports (``hostcaps.temperatures()``)."""

import dataclasses as _dataclasses
from typing import Any as _Any, Dict as _Dict, Optional as _Optional, Tuple as _Tuple

from . import _hostcaps
from ._fields import record as _record


@_dataclasses.dataclass(frozen=True)
class CpuClock:
    """One online processor's clock. None where the system does not report.

    cpu          the processor's number
    current_mhz  its clock now, MHz (float; Linux: cpufreq's
                 scaling_cur_freq, else /proc/cpuinfo's "cpu MHz" where there
                 is no cpufreq; Windows: CallNtPowerInformation)
    min_mhz      the hardware's lowest clock, MHz (cpuinfo_min_freq, not the
                 governor's scaling limit)
    max_mhz      the hardware's highest clock, MHz (cpuinfo_max_freq; boost
                 included where it is on)
    governor     the frequency governor ("schedutil", "powersave", ...)
    """

    cpu: int
    current_mhz: _Optional[float]
    min_mhz: _Optional[float]
    max_mhz: _Optional[float]
    governor: _Optional[str]

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form: every field by name, None as null."""
        return _dataclasses.asdict(self)


@_dataclasses.dataclass(frozen=True)
class Clocks:
    """The processors' clocks (``hostcaps.clocks()``), read afresh on every
    call. None where the system does not report.

    base_mhz  the base (rated) clock, MHz: cpufreq's base_frequency (the
              highest of the processors': a hybrid's performance cores'),
              else CPUID leaf 0x16; Windows: CallNtPowerInformation's
              maximum, which is the rated clock
    max_mhz   the highest clock of any processor, MHz (a hybrid's
              performance cores reach higher than its efficiency cores),
              else CPUID leaf 0x16
    min_mhz   the lowest clock of any processor, MHz
    per_cpu   one CpuClock per online processor, by number
    boost     True/False where the system says whether boost (turbo) is
              enabled (cpufreq/boost; with intel_pstate the inverse of
              no_turbo), else None
    """

    base_mhz: _Optional[float]
    max_mhz: _Optional[float]
    min_mhz: _Optional[float]
    per_cpu: _Tuple[CpuClock, ...]
    boost: _Optional[bool]

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form: every field by name, the processors as objects."""
        return _dataclasses.asdict(self)


@_dataclasses.dataclass(frozen=True)
class Sensor:
    """One temperature sensor. None where not reported.

    name        the chip's name (hwmon: "k10temp", "coretemp", "nvme",
                "amdgpu") or the thermal zone's type ("acpitz",
                "x86_pkg_temp")
    label       the channel's label ("Tctl", "Package id 0", "Core 3",
                "Composite"), None where it has none
    celsius     the reading now, degrees Celsius (float)
    high_c      the high mark, degrees Celsius (hwmon's tempN_max; a zone's
                "hot" trip point)
    critical_c  the critical mark, degrees Celsius (tempN_crit; a zone's
                "critical" trip point)
    kind        "cpu" (k10temp, coretemp, zenpower, x86_pkg_temp), "gpu"
                (amdgpu, nouveau, i915, xe), "nvme", "battery", "board"
                (acpitz and the mainboard's chips) or "other"
    """

    name: str
    label: _Optional[str]
    celsius: _Optional[float]
    high_c: _Optional[float]
    critical_c: _Optional[float]
    kind: str

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form: every field by name, None as null."""
        return _dataclasses.asdict(self)


def clocks() -> Clocks:
    """The processors' clocks, read afresh on every call (local files only;
    other Python threads run meanwhile)."""
    facts = _hostcaps.clocks()
    facts["per_cpu"] = tuple(_record(CpuClock, c) for c in facts["per_cpu"])
    made: Clocks = _record(Clocks, facts)
    return made


def temperatures() -> _Tuple[Sensor, ...]:
    """Every temperature sensor the system reports, read afresh: Linux's
    hwmon devices by number, then its thermal zones (a sensor that is both,
    such as acpitz's, once, as the zone); () where there is none (Windows:
    its sensors need administrator rights)."""
    return tuple(_record(Sensor, s) for s in _hostcaps.temperatures())
