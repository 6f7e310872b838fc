"""The processor as a program choosing its settings sees it: processor()
and usable_cpus(), frozen dataclasses made from the native module's facts."""

from dataclasses import dataclass
from typing import Any, Dict, FrozenSet, Optional, Tuple

from . import _hostcaps
from ._fields import record as _record

__all__ = ["Processor", "CoreType", "Cache", "UsableCpus", "processor", "usable_cpus"]


@dataclass(frozen=True)
class CoreType:
    """One kind of core present on the machine."""

    kind: str
    """"performance" or "efficiency" (a machine of one kind: "performance")."""
    cores: int
    """Physical cores of this kind."""
    threads: int
    """Logical processors of this kind."""
    cpus: Tuple[int, ...]
    """The logical processors' numbers, ascending."""
    microarchitecture: Optional[str]
    """The core design's common name ("Golden Cove", "Gracemont"), None when unknown."""


@dataclass(frozen=True)
class Cache:
    """One cache of the machine."""

    level: int
    """1 to 4."""
    kind: str
    """"data", "instruction" or "unified"."""
    size: int
    """Bytes, of one instance."""
    line_size: int
    """Bytes."""
    ways: Optional[int]
    """Associativity; 0 for fully associative, None when the system does not say."""
    shared_by: int
    """Logical processors present that share one instance (counted)."""
    instances: int
    """How many of these the machine has."""
    instance_cpus: Tuple[Tuple[int, ...], ...] = ()
    """The logical processors present of each instance, ascending; the
    instances ordered by their first processor."""


@dataclass(frozen=True)
class Processor:
    """The processor: identification, usable extensions, topology and caches."""

    vendor: Optional[str]
    """The CPUID vendor text ("GenuineIntel", "AuthenticAMD"); on ARM64 the implementer of MIDR_EL1 ("ARM",
    "Apple", "Qualcomm", ...), None for an implementer not known; "" without either."""
    name: str
    """The display name GetCPUState() reports."""
    family: int
    """Display family (the extended family folded in)."""
    model: int
    """Display model (the extended model folded in)."""
    stepping: int
    microarchitecture: Optional[str]
    """The performance cores' design ("Zen 5", "Golden Cove", "Neoverse N1"), None when unknown."""
    x86_64_level: Optional[int]
    """1 to 4 (the psABI levels, usable features only); 0 on a 32-bit-only x86; None off x86."""
    features: FrozenSet[str]
    """Instruction-set extensions usable now, named as Linux's /proc/cpuinfo flags (on ARM64 its Features)."""
    packages: int
    """Online sockets."""
    cores: int
    """Online physical cores, machine-wide."""
    threads: int
    """Online logical processors, machine-wide."""
    core_types: Tuple[CoreType, ...]
    """One per kind of core present, performance first."""
    caches: Tuple[Cache, ...]
    """By level, then data, instruction, unified."""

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
    """How many processors this process can keep busy, and what limits it."""

    count: int
    """How many CPU-bound workers to start: the least of the limits (the quota rounded up), at least 1."""
    online: int
    """Logical processors online."""
    affinity: int
    """Logical processors in this process's affinity mask."""
    cpuset: Optional[Tuple[int, ...]]
    """Processors the control group allows, None when unlimited."""
    quota: Optional[float]
    """Processor time the control group allows, in processors, None when unlimited."""
    limited_by: str
    """"online", "affinity", "cpuset" or "quota": the limit that set count."""
    complete: bool = True
    """False when a control group's file could not be read whole (past its bound): a limit may be missing."""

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
