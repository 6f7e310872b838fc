"""The processor as a program choosing its settings sees it: processor()
and usable_cpus(), frozen dataclasses made from the native module's facts."""

from dataclasses import dataclass
from typing import Any, Dict, FrozenSet, Optional, Tuple

from . import _hostcaps
from ._fields import record as _record

__all__ = ["Processor", "CoreType", "Cache", "UsableCpus", "processor", "usable_cpus"]


@dataclass(frozen=True)
class CoreType:
    """One kind of core present on the machine.

    kind               "performance" or "efficiency" (a machine of one kind
                       has one, "performance")
    cores              physical cores of this kind (count)
    threads            logical processors of this kind (count)
    cpus               the logical processors' numbers, ascending
    microarchitecture  the core design's common name ("Golden Cove",
                       "Gracemont"), None when unknown
    """

    kind: str
    cores: int
    threads: int
    cpus: Tuple[int, ...]
    microarchitecture: Optional[str]


@dataclass(frozen=True)
class Cache:
    """One cache of the machine: one geometry and its sharing (a list of
    caches is by level, then data, instruction, unified; not indexed by
    level).

    level      1 to 4
    kind       "data", "instruction" or "unified"
    size       bytes, of one instance
    line_size  bytes of a cache line
    ways       associativity (int); 0 for fully associative, None when the
               system does not say
    shared_by  logical processors present that share one instance (counted,
               not a leaf's upper bound)
    instances  how many of these the machine has (count)
    instance_cpus  the logical processors present of each instance,
               ascending; the instances ordered by their first processor
    """

    level: int
    kind: str
    size: int
    line_size: int
    ways: Optional[int]
    shared_by: int
    instances: int
    instance_cpus: Tuple[Tuple[int, ...], ...] = ()


@dataclass(frozen=True)
class Processor:
    """The processor: identification, usable extensions, topology and caches
    (``hostcaps.processor()``).

    vendor             the CPUID vendor text ("GenuineIntel", "AuthenticAMD");
                       on ARM64 the implementer of MIDR_EL1 ("ARM", "Apple",
                       "Qualcomm", ...), None for an implementer not known;
                       "" without either
    name               the display name GetCPUState() reports
    family             display family (the extended family folded in, as the
                       kernel's "cpu family"); 0 on ARM64
    model              display model (the extended model folded in); 0 on ARM64
    stepping           the stepping of CPUID leaf 1; 0 on ARM64
    microarchitecture  the performance cores' design ("Zen 5", "Golden Cove",
                       "Neoverse N1"), None when unknown (never a guess)
    x86_64_level       1 to 4 (the psABI levels, counting usable features
                       only); 0 on a 32-bit-only x86; None off x86
    features           instruction-set extensions usable now (frozenset of
                       str), named as Linux's /proc/cpuinfo flags ("avx2",
                       "sha_ni"; on ARM64 its Features: "asimd", "sve2")
    packages           online sockets (count)
    cores              online physical cores, machine-wide (count)
    threads            online logical processors, machine-wide (count)
    core_types         one CoreType per kind of core present, performance
                       first
    caches             the Cache entries, by level, then data, instruction,
                       unified (a flat tuple: caches[3] is not level 3)
    """

    vendor: Optional[str]
    name: str
    family: int
    model: int
    stepping: int
    microarchitecture: Optional[str]
    x86_64_level: Optional[int]
    features: FrozenSet[str]
    packages: int
    cores: int
    threads: int
    core_types: Tuple[CoreType, ...]
    caches: Tuple[Cache, ...]

    def as_dict(self) -> Dict[str, Any]:
        """The JSON form (features sorted, tuples as lists)."""
        return {
            "vendor": self.vendor, "name": self.name, "family": self.family, "model": self.model,
            "stepping": self.stepping, "microarchitecture": self.microarchitecture,
            "x86_64_level": self.x86_64_level, "features": sorted(self.features),
            "packages": self.packages, "cores": self.cores, "threads": self.threads,
            "core_types": [dict(vars(t), cpus=list(t.cpus)) for t in self.core_types],
            "caches": [dict(vars(c), instance_cpus=[list(cpus) for cpus in c.instance_cpus]) for c in self.caches],
        }


@dataclass(frozen=True)
class UsableCpus:
    """How many processors this process can keep busy, and what limits it
    (``hostcaps.usable_cpus()``).

    count       how many CPU-bound workers to start (processors): the least
                of the limits below, the quota rounded up (1.5 gives 2), at
                least 1
    online      logical processors online (count)
    affinity    logical processors in this process's affinity mask (count)
    cpuset      the processor numbers the control group allows, None when
                that is every processor online
    quota       processor time the control group (or job object) allows, in
                processors (float: 1.5 is one and a half), None when
                unlimited
    limited_by  "online", "affinity", "cpuset" or "quota": the limit that
                set count
    complete    False when a control group's file could not be read whole
                (past its bound): a limit may then be missing
    """

    count: int
    online: int
    affinity: int
    cpuset: Optional[Tuple[int, ...]]
    quota: Optional[float]
    limited_by: str
    complete: bool = True

    def as_dict(self) -> Dict[str, Any]:
        """The JSON form (the cpuset as a list)."""
        return dict(vars(self), cpuset=None if self.cpuset is None else list(self.cpuset))


# The native facts of the processor, read once and kept: every call makes
# its own records of them, so that no caller can change what another gets.
_facts: Optional[Dict[str, Any]] = None


def _made(facts: Dict[str, Any]) -> Processor:
    values = dict(facts)
    values["features"] = frozenset(values["features"])
    values["core_types"] = tuple(_record(CoreType, t) for t in values["core_types"])
    values["caches"] = tuple(_record(Cache, c) for c in values["caches"])
    return _record(Processor, values)


def processor(refresh: bool = False, request_amx: bool = False) -> Processor:
    """The processor, read at the first call and kept; refresh=True reads it
    again (processors went online or offline). request_amx=True asks the
    system for the AMX tile permission first (Linux: ARCH_REQ_XCOMP_PERM),
    so that the tile features count as usable once granted. Each call gives
    a record of its own."""
    global _facts
    if _facts is None or refresh or request_amx:
        _facts = _hostcaps.processor(bool(request_amx))
    return _made(_facts)


_new_record = object.__new__


def usable_cpus() -> UsableCpus:
    """The processors this process may use, read afresh on every call."""
    # The native facts are the fields, checked there: set at once rather
    # than one frozen field at a time (a third of the call's cost).
    usable: UsableCpus = _new_record(UsableCpus)
    usable.__dict__.update(_hostcaps.usable_cpus())
    return usable
