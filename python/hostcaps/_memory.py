"""Headroom under the limits that really hold: how much memory this process
may still use (``hostcaps.memory()``: control groups and job objects
included, NUMA nodes, huge pages, pressure) and how busy what it runs on is
(``hostcaps.load()``: the machine's processors, the group against its quota,
steal, the load average, pressure)."""

import dataclasses as _dataclasses
import math as _math
from typing import Any as _Any, Dict as _Dict, Optional as _Optional, Tuple as _Tuple

from . import _hostcaps
from ._fields import record as _record

_new = object.__new__


@_dataclasses.dataclass(frozen=True)
class HugePages:
    """One huge page size (Linux: /sys/kernel/mm/hugepages; Windows: the
    large page size, allocated on demand, with no pool to count).

    size   bytes of one page
    total  pages in the pool (int); None where it cannot be read
    free   pages of the pool not in use (int); None where it cannot be read
    """

    size: int
    total: _Optional[int]
    free: _Optional[int]


@_dataclasses.dataclass(frozen=True)
class NumaNode:
    """One NUMA node (memory node) of the machine.

    node         the node's number
    total_bytes  its memory, bytes (None where not reported: Windows)
    free_bytes   its free memory, bytes
    cpus         the processor numbers on it
    distances    the relative distance to each node, in the order of the
                 nodes (10: the node itself); () where not reported
    """

    node: int
    total_bytes: _Optional[int]
    free_bytes: _Optional[int]
    cpus: _Tuple[int, ...]
    distances: _Tuple[int, ...]


@_dataclasses.dataclass(frozen=True)
class Memory:
    """The memory this process may use now (``hostcaps.memory()``). Every
    figure in bytes; None where it cannot be read (a file absent, unreadable
    or holding garbage: a limit file holding garbage is no limit).

    total_bytes             physical memory (MemTotal; ullTotalPhys)
    available_bytes         what the system could give without swapping
                            (MemAvailable; ullAvailPhys)
    limit_bytes             the tightest memory limit on this process: the
                            least memory.max (v2) or memory.limit_in_bytes (v1)
                            of the control groups from its group up, or the job
                            object's process or job memory limit; None when none
    limited_by              "physical", "cgroup" or "job": which one sets
                            usable_bytes
    used_bytes              what the limiting group (or job, or this process
                            under a process limit) uses now; None without a limit
    usable_bytes            what this process can still use before reclaim
                            fails: the least of available_bytes and limit_bytes
                            less (used_bytes less the group's inactive file
                            cache); None when that cannot be told
    high_bytes              the least cgroup v2 memory.high on the way up (where
                            throttling starts), None when unset
    swap_total_bytes        the system's swap (Windows: the page file beyond
                            physical memory)
    swap_free_bytes         of it free
    swap_limit_bytes        the least v2 memory.swap.max on the way up, None when
                            unset
    page_size               bytes of a page
    huge_pages              each huge page size, ascending
    transparent_huge_pages  "always", "madvise" or "never" (Linux), else None
    numa_nodes              the NUMA nodes, ascending
    pressure                the fraction 0.0..1.0 of the last 10 s in which some
                            task waited for memory (PSI "some avg10" of the
                            group's memory.pressure, else the system's), None
                            where not reported
    """

    total_bytes: _Optional[int]
    available_bytes: _Optional[int]
    limit_bytes: _Optional[int]
    limited_by: str
    used_bytes: _Optional[int]
    usable_bytes: _Optional[int]
    high_bytes: _Optional[int]
    swap_total_bytes: _Optional[int]
    swap_free_bytes: _Optional[int]
    swap_limit_bytes: _Optional[int]
    page_size: int
    huge_pages: _Tuple[HugePages, ...]
    transparent_huge_pages: _Optional[str]
    numa_nodes: _Tuple[NumaNode, ...]
    pressure: _Optional[float]

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form: every field by name, the nested records as objects."""
        return _dataclasses.asdict(self)


@_dataclasses.dataclass(frozen=True)
class Load:
    """How busy what this process runs on was over the interval measured
    (``hostcaps.load()``). None where not reported.

    busy                the machine's processors busy, 0.0..1.0 of the online
                        processors (/proc/stat with iowait counted idle, as
                        psutil counts; GetSystemTimes)
    per_cpu             the same for each online processor, ascending
    group_busy          CPU time this process's control group (or job) used
                        over the interval, in processors (1.5: one and a half
                        processors busy); None without a group
    group_quota         the group's quota in processors (as
                        usable_cpus().quota), None when unlimited
    throttled_fraction  the part 0.0..1.0 of the quota's periods in which the
                        group was held by its quota; None without a quota
    steal               fraction of the processors' time the hypervisor took
                        (Linux), None where not reported
    load_average        (1, 5, 15 minutes) runnable tasks, None on Windows
    pressure            PSI cpu "some avg10" as a fraction (the group's, else
                        the system's)
    """

    busy: _Optional[float]
    per_cpu: _Tuple[float, ...]
    group_busy: _Optional[float]
    group_quota: _Optional[float]
    throttled_fraction: _Optional[float]
    steal: _Optional[float]
    load_average: _Optional[_Tuple[float, float, float]]
    pressure: _Optional[float]

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form: every field by name."""
        return _dataclasses.asdict(self)


def memory() -> Memory:
    """The memory this process may use, read afresh on every call."""
    facts = _hostcaps.memory()
    # The records as _record makes them, written out in one loop each: the
    # call is made often, and a generator and a call per record cost a
    # third of the time the records take.
    pages = []
    for values in facts["huge_pages"]:
        page = _new(HugePages)
        page.__dict__.update(values)
        pages.append(page)
    nodes = []
    for values in facts["numa_nodes"]:
        node = _new(NumaNode)
        node.__dict__.update(values)
        nodes.append(node)
    facts["huge_pages"] = tuple(pages)
    facts["numa_nodes"] = tuple(nodes)
    made: Memory = _record(Memory, facts)
    return made


def load(interval: _Optional[float] = None) -> Load:
    """How busy the processors and this process's group were: since the
    previous call of load() in this process (the first call: since boot), or,
    with interval (seconds, 0 to 86400), over that interval measured now (the
    call then waits that long, letting other threads run), as psutil's
    cpu_percent(interval) does."""
    if interval is not None:
        if isinstance(interval, bool) or not isinstance(interval, (int, float)):
            raise TypeError("load(): interval must be a number of seconds or None")
        if not (_math.isfinite(interval) and 0 <= interval <= 86400):
            raise ValueError("load(): interval must be from 0 to 86400 seconds")
    made: Load = _record(Load, _hostcaps.load(interval))
    return made
