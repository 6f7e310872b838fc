"""What this machine can do, for a program choosing its own settings.

The capabilities, each a function returning frozen dataclasses (read afresh
on every call unless said; None is unknown, never a guess):

    processor()     Processor: vendor, name, usable instruction-set
                    extensions (features), x86-64 level, core design,
                    packages, cores, threads, core types (CoreType), caches
                    (Cache); kept after the first call, refresh=True reads
                    it again
    usable_cpus()   UsableCpus: how many processors this process can keep
                    busy (count) and what limits it (online, affinity,
                    cgroup cpuset and quota, job object)
    memory()        Memory: bytes this process may still use under its
                    limits, swap, huge pages (HugePages), NUMA nodes
                    (NumaNode), pressure
    load()          Load: how busy the processors and this process's group
                    were (fractions 0-1, group time in processors)
    clocks()        Clocks: each processor's clock now and its limits
                    (CpuClock, MHz), base and highest clock, boost
    temperatures()  tuple of Sensor: every temperature sensor (degrees Celsius)
    displays()      tuple of Display: every active monitor, the primary first
                    (pixels, Hz, millimetres, scale, rotation)
    gpus()          tuple of GPU: every display adapter (PCI ids, driver,
                    video memory in bytes, what it is doing now)
    power()         Power: mains, every battery (Battery), the power profile,
                    throttling
    CPUUsage        processor time of a process: CPUUsage.for_pid(pid) and
                    read(), in processors since the previous read()

    >>> import os, time, hostcaps
    >>> hostcaps.usable_cpus().count      # how many CPU-bound workers to start
    >>> p = hostcaps.processor()
    >>> p.name, p.x86_64_level, "avx2" in p.features
    >>> hostcaps.memory().usable_bytes    # bytes left under the tightest limit
    >>> [(d.name, d.width, d.height, d.refresh_hz) for d in hostcaps.displays()]
    >>> [(g.vendor, g.name, g.vram_bytes) for g in hostcaps.gpus()]
    >>> with hostcaps.CPUUsage.for_pid(os.getpid()) as usage:
    ...     usage.read()              # None: the first read() sets the baseline
    ...     time.sleep(1.0)
    ...     usage.read()              # processors used over that second

Every record has as_dict(), its form in ``hostcaps --json``; help() on a
record's class lists its fields with their units. The command ``hostcaps``
(also ``python3 -m hostcaps``) prints the report: text, --json,
--prometheus, --svg FILE, --watch NAME.

The classic interface, the first version's, kept for compatibility: the
records CPUState, PowerState and RenderCap and the queries that fill them,
GetCPUState(), GetPowerState() and GetRenderCap(), and CPUUsage's
GetCPUUsage() (the mean of the last 20 readings as a fraction of one
processor, capped at 1.0):

    >>> cpu = hostcaps.GetCPUState()
    >>> cpu.name, cpu.clock, cpu.bSSE2_Supported      # clock in MHz
    >>> hostcaps.GetPowerState()      # None when the power status cannot be read
    >>> hostcaps.GetRenderCap()       # None without a display

The classic records (``CPUState``, ``PowerState``, ``RenderCap``) are thin
wrappers over the native ones in ``_hostcaps``: each keeps its pointer
object in ``this`` and shows every field of the native record as a
property, in the record's order (``_fields``). The three queries return the
one process-wide record of their type, refreshed by every call;
``CPUState()``, ``PowerState()`` and ``RenderCap()`` make new zero-filled
records owned by the instance (``thisown``), freed when it is collected.
Records compare equal by value, ``copy.copy``/``copy.deepcopy``/``pickle``
give an independent owned record with the same values, and ``as_dict()`` is
the JSON form.
"""

# What the package uses, under private names: its namespace is the API alone.
# The import is kept light (no typing, re or dataclasses at run time: the
# annotations that name typing's forms are text): the capabilities' modules
# are imported when their names are first used.
import operator as _operator
import os as _os
import struct as _struct
import sys as _sys

try:
    from . import _hostcaps
except ImportError:
    import importlib.machinery as _machinery
    _here = _os.path.dirname(_os.path.abspath(__file__))
    if not any(_os.path.exists(_os.path.join(_here, "_hostcaps" + _suffix)) for _suffix in _machinery.EXTENSION_SUFFIXES):
        # The package's sources alone, as in the checkout's python/ folder.
        _missing = "the native module is not built: run ./scripts/run.sh or pip install ."
        if _sys.argv[:1] == ["-m"]:  # python3 -m hostcaps: the command's one line, not a traceback
            raise SystemExit("hostcaps: " + _missing)
        raise ImportError(_missing, name=__name__ + "._hostcaps") from None
    raise
from ._version import __version__ as __version__

# The JSON Schema (draft 2020-12) of the report's JSON document, the one
# ``hostcaps --json`` and ``hostcaps-report`` print: a file of the package.
REPORT_SCHEMA: str = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "report.schema.json")

from . import _typing
if _typing.TYPE_CHECKING:  # the names the type checker sees; at run time their modules give them at the first use
    from typing import Any as _Any, Callable as _Callable, ClassVar as _ClassVar, Dict as _Dict, List as _List
    from typing import Optional as _Optional, Set as _Set, SupportsIndex as _SupportsIndex, Tuple as _Tuple
    from typing import Type as _Type, TypeVar as _TypeVar
    from ._processor import Cache as Cache, CoreType as CoreType, Processor as Processor
    from ._processor import UsableCpus as UsableCpus, processor as processor, usable_cpus as usable_cpus
    from ._displays import Display as Display, displays as displays
    from ._gpus import GPU as GPU, gpus as gpus
    from ._power import Battery as Battery, Power as Power, power as power
    from ._memory import HugePages as HugePages, Load as Load, Memory as Memory, NumaNode as NumaNode
    from ._memory import load as load, memory as memory
    from ._clocks import Clocks as Clocks, CpuClock as CpuClock, Sensor as Sensor
    from ._clocks import clocks as clocks, temperatures as temperatures

    _R = _TypeVar("_R", bound="_Record")

# The capabilities beside the classic records, one row each: the function
# (named as its native entry and as its member in the report), the module
# that gives it (imported at the first use of one of its names), the record
# it gives (its fields are the native field table's) and the module's other
# names of the API.
_CAPABILITIES = {
    "processor": ("_processor", "Processor", "CoreType", "Cache"),
    "usable_cpus": ("_processor", "UsableCpus"),
    "displays": ("_displays", "Display"),
    "gpus": ("_gpus", "GPU"),
    "power": ("_power", "Power", "Battery"),
    "memory": ("_memory", "Memory", "HugePages", "NumaNode"),
    "load": ("_memory", "Load"),
    "clocks": ("_clocks", "Clocks", "CpuClock"),
    "temperatures": ("_clocks", "Sensor"),
}

# The module of each capability's name.
_LAZY = {name: row[0] for function, row in _CAPABILITIES.items() for name in (function,) + row[1:]}
_SUBMODULES = frozenset(_LAZY.values()) | {"_process", "_fields", "_openmetrics"}

# The API (a literal list, as type checkers read it): the classic names, then
# each capability's (its row's names above).
__all__ = [
    "CPUState", "PowerState", "RenderCap", "CPUUsage",
    "GetCPUState", "GetPowerState", "GetRenderCap", "__version__",
    "REPORT_SCHEMA",
    "Processor", "CoreType", "Cache", "UsableCpus", "processor", "usable_cpus",
    "Display", "displays",
    "Battery", "Power", "power",
    "GPU", "gpus",
    "Memory", "HugePages", "NumaNode", "Load", "memory", "load",
    "Clocks", "CpuClock", "Sensor", "clocks", "temperatures",
]


def __getattr__(name: str) -> object:
    """The capabilities' names, from their modules at the first use."""
    if name in _SUBMODULES:
        __import__(__name__ + "." + name)
        return _sys.modules[__name__ + "." + name]
    module_name = _LAZY.get(name)
    if module_name is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    module = _sys.modules.get(__name__ + "." + module_name)
    if module is None:
        __import__(__name__ + "." + module_name)
        module = _sys.modules[__name__ + "." + module_name]
    namespace = globals()
    for api_name, owner in _LAZY.items():
        if owner == module_name:
            namespace[api_name] = getattr(module, api_name)
    return namespace[name]


def __dir__() -> "_List[str]":
    """The API: what ``dir(hostcaps)`` and completion offer."""
    return sorted(__all__)

_POINTER_DIGITS = 2 * _struct.calcsize("P")
_HEX_DIGITS = frozenset("0123456789abcdef")


class _PointerText:
    """The form of a record's pointer object: "_<address digits>_p_<Type>"."""

    __slots__ = ("_suffix", "_length", "seen")

    # The texts that matched last (a query's process-wide record gives the
    # same text on every call), up to this many.
    _SEEN = 64

    def __init__(self, type_name: str) -> None:
        self._suffix = "_p_" + type_name
        self._length = 1 + _POINTER_DIGITS + len(self._suffix)
        self.seen: "_Set[str]" = set()  # only str itself: a subclass may compare as it likes

    def match(self, text: str) -> bool:
        matches = (len(text) == self._length and text[0] == "_" and text.endswith(self._suffix)
                   and _HEX_DIGITS.issuperset(text[1:1 + _POINTER_DIGITS]))
        if matches and type(text) is str:
            if len(self.seen) >= self._SEEN:
                self.seen.clear()
            self.seen.add(text)
        return matches


def _pointer_pattern(type_name: str) -> _PointerText:
    return _PointerText(type_name)




class _Record:
    """Base of the shadow classes: a pointer object and its native record."""

    _type: "_ClassVar[str]" = ""                  # native type name, e.g. "CPUState"
    _fields: "_ClassVar[_Tuple[str, ...]]" = ()    # field names in record order
    _pattern: "_ClassVar[_PointerText]"
    this: str
    thisown: int

    def __init__(self, this: "_Optional[str]" = None) -> None:
        if this is None:
            # A new record, owned by this instance.
            made = getattr(_hostcaps, "new_" + self._type)()
            self.this = made.this if isinstance(made, _Record) else made
            self.thisown = 1
            if isinstance(made, _Record):
                made.thisown = 0
            return
        if type(this) is str and this in self._pattern.seen:  # str itself: a subclass may compare as it likes
            self.this = this
            return
        if not isinstance(this, str) or not self._pattern.match(this):
            raise TypeError("%s() takes no argument but a pointer object of its own type, got %r"
                            % (type(self).__name__, this))
        self.this = this

    def _release(self) -> None:
        if getattr(self, "thisown", 0):
            self.thisown = 0
            getattr(_hostcaps, "delete_" + self._type)(self)

    def __del__(self) -> None:
        try:
            if getattr(self, "thisown", 0):  # else nothing to release (a query's process-wide record)
                self._release()
        except Exception:  # interpreter shutdown, or already released
            pass

    def as_dict(self) -> "_Dict[str, _Any]":
        """The fields by name, in record order: the record's JSON form (as
        ``hostcaps --json`` prints it; ``json.dumps(record.as_dict())``)."""
        return {name: getattr(self, name) for name in self._fields}

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        assert isinstance(other, _Record)
        return self.as_dict() == other.as_dict()

    __hash__ = None  # type: ignore[assignment]  # records are mutable

    def __copy__(self: "_R") -> "_R":
        twin = type(self)()
        for name in self._fields:
            setattr(twin, name, getattr(self, name))
        return twin

    def __deepcopy__(self: "_R", memo: "_Dict[int, _Any]") -> "_R":
        return self.__copy__()

    def __reduce__(self) -> "_Tuple[_Callable[[_Type[_Record], _Dict[str, _Any]], _Record], _Tuple[_Any, ...]]":
        return _restore, (type(self), self.as_dict())

    def __repr__(self) -> str:
        values = ", ".join("%s=%r" % (name, getattr(self, name)) for name in self._fields)
        return "<hostcaps.%s %s>" % (type(self).__name__, values)


def _restore(cls: "_Type[_R]", values: "_Dict[str, _Any]") -> "_R":
    """A new owned record of cls with the given field values (for pickle)."""
    record = cls()
    for name, value in values.items():
        setattr(record, name, value)
    return record


def _field(record: str, name: str, doc: str, to_python: "_Optional[_Callable[[int], int]]" = None,
           to_native: "_Optional[_Callable[[_Any], int]]" = None) -> property:
    getter = getattr(_hostcaps, "%s_%s_get" % (record, name))
    setter = getattr(_hostcaps, "%s_%s_set" % (record, name))
    if to_python is None:
        def fget(self: _Record) -> "_Any":
            return getter(self)
    else:
        convert = to_python

        def fget(self: _Record) -> "_Any":
            value = getter(self)
            return None if value is None else convert(value)
    if to_native is None:
        def fset(self: _Record, value: "_Any") -> None:
            setter(self, value)
    else:
        check = to_native

        def fset(self: _Record, value: "_Any") -> None:
            setter(self, check(value))
    return property(fget, fset, doc=doc)


def _record_fields(record: str) -> "_List[str]":
    """The record's field names in record order, as the module's getter
    entries give them (the module's table is the one list of fields)."""
    prefix, suffix = record + "_", "_get"
    return [entry[len(prefix):-len(suffix)] for entry in vars(_hostcaps)
            if entry.startswith(prefix) and entry.endswith(suffix)]


def _install_fields(cls: "_Type[_R]", docs: "_Dict[str, str]",
                    converters: "_Optional[_Dict[str, _Tuple[_Callable[[int], int], _Callable[[_Any], int]]]]" = None
                    ) -> "_Type[_R]":
    """Gives a shadow class a property for every field of its native record
    and registers it as the class the module makes its records of."""
    name = cls.__name__
    converters = converters or {}
    fields = _record_fields(name)
    cls._type = name
    cls._fields = tuple(fields)
    cls._pattern = _pointer_pattern(name)
    for field in fields:
        setattr(cls, field, _field(name, field, docs.get(field, "%s.%s" % (name, field)),
                                   *converters.get(field, (None, None))))
    getattr(_hostcaps, name + "_swigregister")(cls)
    return cls


# The feature flags, one row per b<Name>_Supported field: what it stands for
# (its documentation; the report's short labels are the native report's).
_FEATURES = {
    "MMX": "MMX",
    "SSE": "SSE",
    "SSE2": "SSE2",
    "PNI": "SSE3 (Prescott New Instructions, PNI)",
    "SSEMMXExt": "the MMX extensions that came with SSE (AMD's extended MMX)",
    "3DNow": "3DNow!",
    "Ext3DNow": "extended 3DNow!",
    "HT": "HyperThreading (more than one logical processor in the package)",
    "DAZ": "the denormals-are-zero mode of SSE",
    "RDTSC": "the time-stamp counter (RDTSC)",
    "CMOV": "conditional moves (CMOV)",
}

_CPU_DOCS = {
    "name": "Display name of the processor (str): the vendor's name for its family and model, or its brand "
            "string without leading spaces or a trailing frequency (\"AMD EPYC\"); '' when unknown. Up to 512 "
            "bytes of UTF-8; bytes that are not UTF-8 read as \\xNN escapes.",
    "clock": "Clock rate in MHz (int), truncated: 2445 for 2445.9 MHz; 0 when it could not be measured.",
    "bCapability": "1 when the feature-probe library was found beside the module and ran, so that the "
                   "b..._Supported flags are valid; 0 when it was not, and every flag then reads 0.",
}
_CPU_DOCS.update(("b%s_Supported" % key, "1 when the processor supports %s, else 0 (also 0 when bCapability "
                  "is 0)." % meaning) for key, meaning in _FEATURES.items())

_POWER_DOCS = {
    "useAC": "1 on mains (AC line), 0 on battery. A machine without a battery reads 1.",
    "BatteryLifePercent": "Charge of all batteries together as a fraction from 0.0 to 1.0, not a percent "
                          "(0.57 is 57 %); single precision (0.1 reads back as 0.10000000149011612). A "
                          "machine without a battery reads 1.0: on mains, 1.0 cannot tell a full battery "
                          "from none.",
    "BatteryLifeTime": "Seconds of battery time left (int), while discharging; -1 when there is no "
                       "estimate (on mains, charging, or not reported).",
    "BatteryFullLifeTime": "Seconds a full charge would last at the present draw (int), while "
                           "discharging; -1 when there is no estimate.",
}

_SIZE_NOTE = (" Bytes (int), 0 to 4294967295: 0 when nothing reports it, 4 GiB and more read as 4294967295 "
              "(gpus() gives every adapter's whole figure). "
              "Set with an integer in that range (the raw getter gives the signed 32-bit value).")
_RENDER_DOCS = {
    "vramSize": "Video memory of the display adapter, as the adapter reports it." + _SIZE_NOTE,
    "totalMemory": "Dedicated (local) video memory of the adapter, in total." + _SIZE_NOTE,
    "freeMemory": "Dedicated (local) video memory not in use." + _SIZE_NOTE,
    "screenWidth": "Width of the current display mode in pixels (int).",
    "screenHeight": "Height of the current display mode in pixels (int).",
    "colorDepth": "Bits per pixel of the current display mode (int): depth 24 reads 32.",
}


class CPUState(_Record):
    """The processor: display name, clock in MHz and feature flags (1 or 0).

    ``GetCPUState()`` gives the process-wide record, refreshed (identified and
    measured) by each call; ``CPUState()`` a new zero-filled one."""

    name: str
    clock: int
    bCapability: int
    bMMX_Supported: int
    bSSE_Supported: int
    bSSE2_Supported: int
    bPNI_Supported: int
    bSSEMMXExt_Supported: int
    b3DNow_Supported: int
    bExt3DNow_Supported: int
    bHT_Supported: int
    bDAZ_Supported: int
    bRDTSC_Supported: int
    bCMOV_Supported: int


class PowerState(_Record):
    """Mains or battery, the charge as a fraction 0.0-1.0, battery times in
    seconds (-1: no estimate).

    ``GetPowerState()`` gives the process-wide record (or None);
    ``PowerState()`` a new zero-filled one."""

    useAC: int
    BatteryLifePercent: float
    BatteryLifeTime: int
    BatteryFullLifeTime: int


class RenderCap(_Record):
    """The display mode (pixels, bits per pixel) and video memory in bytes
    (32-bit fields: ``gpus()`` has each adapter's whole figure).

    ``GetRenderCap()`` gives the process-wide record (or None);
    ``RenderCap()`` a new zero-filled one."""

    vramSize: int
    totalMemory: int
    freeMemory: int
    screenWidth: int
    screenHeight: int
    colorDepth: int


def _unsigned32(value: int) -> int:
    return value & 0xFFFFFFFF


def _byte_count(field: str) -> "_Callable[[_Any], int]":
    """The setter's check of a memory size: an integer (as the other integer
    fields take it) from 0 to 4294967295, stored as the same 32 bits."""
    def to_native(value: "_Any") -> int:
        number = _operator.index(value)  # TypeError for floats, strings, None
        if not 0 <= number <= 0xFFFFFFFF:
            raise OverflowError("RenderCap.%s is a byte count from 0 to 4294967295, got %d" % (field, number))
        return number - 0x100000000 if number >= 0x80000000 else number
    return to_native


_install_fields(CPUState, _CPU_DOCS)
_install_fields(PowerState, _POWER_DOCS)
# Memory sizes read as unsigned byte counts; the native getters keep the
# signed 32-bit values.
_install_fields(RenderCap, _RENDER_DOCS, {
    field: (_unsigned32, _byte_count(field)) for field in ("vramSize", "totalMemory", "freeMemory")})


class CPUUsage:
    """The processor time of one process.

    ``CPUUsage.for_pid(pid)`` follows exactly that process, whatever it
    calls itself, until it ends (measure this process with
    ``CPUUsage.for_pid(os.getpid())``: its name depends on how it was
    started). ``CPUUsage("nginx")`` measures the process of that instance
    name: the name ``ps -e`` shows (``/proc/<pid>/comm``); "name#1",
    "name#2" for the second and third of one name in pid order;
    "name_<pid>" for the process with that pid while it has that name. The
    name means what it means at each reading: a process that takes another
    name, or a "name#1" that is now the first of its name, is no longer
    measured under it, and a process that exits and starts again under the
    name is followed. Close it with ``close()`` or a ``with`` block.

    ``read()`` gives the processors used since the previous ``read()`` (not
    capped: four busy threads read about 4.0); the classic
    ``GetCPUUsage()`` the mean of the last 20 readings as a fraction of one
    processor, capped at 1.0. Neither changes what the other returns.

        >>> with hostcaps.CPUUsage.for_pid(os.getpid()) as usage:
        ...     usage.read()          # None: the first read() has no value
        ...     time.sleep(1.0)
        ...     usage.read(), usage.pid   # processors used since the first read()
    """

    _pattern: "_ClassVar[_PointerText]" = _pointer_pattern("CPUUsage")
    this: str
    thisown: int

    def __init__(self, name: str) -> None:
        self._closed = False
        self._name: "_Optional[str]" = None
        self._started: "_Optional[int]" = None  # for_pid: when the process followed started
        if not isinstance(name, str):
            raise TypeError("CPUUsage() takes a process instance name (str), got %r" % (name,))
        if self._pattern.match(name):
            self.this = name  # wrapping a pointer object made by the module
            return
        if "\0" in name:
            raise ValueError("CPUUsage(): embedded null character in the process name")
        made = _hostcaps.new_CPUUsage(name)
        self.this = made.this if isinstance(made, CPUUsage) else made
        self.thisown = 1
        self._name = name
        if isinstance(made, CPUUsage):
            made.thisown = 0

    @classmethod
    def for_pid(cls, pid: "_SupportsIndex") -> "CPUUsage":
        """Exactly the process with that id, whatever it calls itself now or
        later, until it ends (the instance "_<pid>"); a process that gets the
        pid after it is never measured.

        Raises ProcessLookupError when no process with that pid runs (or the
        pid is not positive), TypeError when pid is not an integer."""
        from . import _process  # imported at the first use
        number = _operator.index(pid)
        started = _process.start_time(number) if number > 0 else None
        if started is None:
            raise ProcessLookupError("no process with pid %d" % number)
        usage = cls(_process.pid_instance(number))
        usage._started = started
        return usage

    @property
    def name(self) -> "_Optional[str]":
        """The instance name the object was made with ("_<pid>" for
        ``for_pid``); None for an object that wraps a pointer text."""
        return self._name

    @property
    def pid(self) -> "_Optional[int]":
        """The pid of the process the name stands for now, or None (no
        process answers to it, or the object is closed)."""
        if self.closed or self._name is None:
            return None
        from . import _process  # imported at the first use
        if self._started is not None:
            pid = int(self._name[1:])
            return pid if _process.start_time(pid) == self._started else None
        return _process.resolve(self._name)

    def read(self) -> "_Optional[float]":
        """The processor time the process used since the previous ``read()``,
        in processors over the time that passed: 1.0 is one processor fully
        busy, and the value is not capped (four busy threads read about 4.0).
        None while there is no value: the first ``read()`` (it sets the
        baseline), a name no process answers to, the first ``read()`` after
        the process was replaced. ``read()`` keeps a baseline of its own: it
        does not change what ``GetCPUUsage()`` returns, nor the other way
        round. Raises ValueError after ``close()``."""
        self._check_open()
        return _hostcaps.usage_read(self)

    def _check_open(self) -> None:
        if getattr(self, "_closed", False):
            raise ValueError("CPUUsage is closed")

    def GetCPUUsage(self) -> float:
        """Processor time of the process as a fraction of one processor: 1.0 is
        one processor fully busy (the value is capped there), 0.0 idle.

        Each reading takes the processor time the process used since the
        previous reading over the time that passed, and the value returned is
        the mean of the last (up to) 20 readings. The first reading of an
        object has nothing to compare with and is -1.0; so is a reading while
        no process answers to the name, and the first one after the process
        was replaced. Readings a millisecond apart mean little (the window is
        too short for the kernel's accounting): a second or so apart is
        meaningful. Raises ValueError after ``close()``."""
        self._check_open()
        return _hostcaps.CPUUsage_GetCPUUsage(self)

    def close(self) -> None:
        """Releases the native object now; later readings raise ValueError.
        A second close does nothing."""
        self._closed = True
        if getattr(self, "thisown", 0):
            self.thisown = 0
            _hostcaps.delete_CPUUsage(self)

    @property
    def closed(self) -> bool:
        """True after ``close()``."""
        return bool(getattr(self, "_closed", False))

    def __enter__(self) -> "CPUUsage":
        self._check_open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __reduce_ex__(self, protocol: "_SupportsIndex") -> "_Any":
        raise TypeError("a CPUUsage cannot be copied or pickled: it follows one process from its own "
                        "readings; make another with CPUUsage(name)")

    def __repr__(self) -> str:
        if self.closed:
            return "<hostcaps.CPUUsage name=%r closed>" % (self._name,)
        if self._name is None:
            return "<hostcaps.CPUUsage %s>" % getattr(self, "this", None)
        return "<hostcaps.CPUUsage name=%r pid=%r>" % (self._name, self.pid)


_hostcaps.CPUUsage_swigregister(CPUUsage)


def _shadow_of(cls: "_Type[_R]", made: "_Any") -> "_R":
    if isinstance(made, cls):
        return made
    # Another class was registered with the module (or none): wrap the
    # process-wide record's pointer object, which no one owns.
    return cls(made if isinstance(made, str) else made.this)


def GetCPUState() -> CPUState:
    """The processor, identified and measured now: the process-wide record
    (the same one every call, refreshed by each). Never None; a clock that
    cannot be measured reads 0, flags that cannot be probed read 0 with
    bCapability 0."""
    return _shadow_of(CPUState, _hostcaps.GetCPUState())


def GetPowerState() -> "_Optional[PowerState]":
    """The power status now, in the process-wide record; None when it cannot
    be read (no power-supply folder, or a supply there that cannot be read).
    No supply at all (a desktop or virtual machine) reads as mains, 1.0."""
    made = _hostcaps.GetPowerState()
    return None if made is None else _shadow_of(PowerState, made)


def GetRenderCap() -> "_Optional[RenderCap]":
    """The display mode and video memory now, in the process-wide record;
    None when there is no display (no DISPLAY, no X library, or the server
    refuses the connection)."""
    made = _hostcaps.GetRenderCap()
    return None if made is None else _shadow_of(RenderCap, made)
