"""What this machine can do: processor, power, display and process usage.

    >>> import hostcaps
    >>> cpu = hostcaps.GetCPUState()
    >>> cpu.name, cpu.clock, cpu.bSSE2_Supported
    >>> hostcaps.GetPowerState()      # None when the power status cannot be read
    >>> hostcaps.GetRenderCap()       # None without a display
    >>> with hostcaps.CPUUsage("python3") as usage:
    ...     usage.GetCPUUsage()       # fraction of one processor, -1.0 when unknown

The records are thin wrappers over the native ones in ``_hostcaps``: each
keeps its pointer object in ``this``; records made here (``CPUState()``,
``PowerState()``, ``RenderCap()``, ``CPUUsage(name)``) carry ``thisown`` and
free their native record when they are collected.
"""

import ctypes
import re
import sys

from . import _hostcaps

__all__ = [
    "CPUState", "PowerState", "RenderCap", "CPUUsage",
    "GetCPUState", "GetPowerState", "GetRenderCap",
]

_POINTER_DIGITS = 2 * ctypes.sizeof(ctypes.c_void_p)


def _pointer_pattern(type_name):
    return re.compile(r"_[0-9a-f]{%d}_p_%s\Z" % (_POINTER_DIGITS, re.escape(type_name)))


class _Record(object):
    """Base of the shadow classes: a pointer object and its native record."""

    _type = None      # native type name, e.g. "CPUState"
    _fields = ()      # field names in record order
    _pattern = None

    def __init__(self, this=None):
        if this is None:
            # A new record, owned by this instance.
            made = getattr(_hostcaps, "new_" + self._type)()
            self.this = made.this if isinstance(made, _Record) else made
            self.thisown = 1
            if isinstance(made, _Record):
                made.thisown = 0
            return
        if not isinstance(this, str) or not self._pattern.match(this):
            raise TypeError("%s() takes no argument but a pointer object of its own type, got %r"
                            % (type(self).__name__, this))
        self.this = this

    def _release(self):
        if getattr(self, "thisown", 0):
            self.thisown = 0
            getattr(_hostcaps, "delete_" + self._type)(self)

    def __del__(self):
        try:
            self._release()
        except Exception:  # interpreter shutdown, or already released
            pass

    def as_dict(self):
        return {name: getattr(self, name) for name in self._fields}

    def __repr__(self):
        values = ", ".join("%s=%r" % (name, getattr(self, name)) for name in self._fields)
        return "<hostcaps.%s %s>" % (type(self).__name__, values)


def _field(record, name, to_python=None, to_native=None):
    getter = getattr(_hostcaps, "%s_%s_get" % (record, name))
    setter = getattr(_hostcaps, "%s_%s_set" % (record, name))
    if to_python is None:
        def fget(self):
            return getter(self)
    else:
        def fget(self):
            value = getter(self)
            return None if value is None else to_python(value)
    if to_native is None:
        def fset(self, value):
            setter(self, value)
    else:
        def fset(self, value):
            setter(self, to_native(value))
    return property(fget, fset, doc="%s.%s" % (record, name))


def _record_fields(record):
    """The record's field names in record order, as the module's getter
    entries give them (the module's table is the one list of fields)."""
    prefix, suffix = record + "_", "_get"
    return [entry[len(prefix):-len(suffix)] for entry in vars(_hostcaps)
            if entry.startswith(prefix) and entry.endswith(suffix)]


def _shadow(name, converters=None, doc=None):
    converters = converters or {}
    fields = _record_fields(name)
    namespace = {"_type": name, "_fields": tuple(fields), "_pattern": _pointer_pattern(name),
                 "__doc__": doc, "__module__": __name__}
    for field in fields:
        namespace[field] = _field(name, field, *converters.get(field, ()))
    cls = type(name, (_Record,), namespace)
    getattr(_hostcaps, name + "_swigregister")(cls)
    return cls


def _unsigned32(value):
    return value & 0xFFFFFFFF


def _signed32(value):
    value = int(value)
    if 0x80000000 <= value <= 0xFFFFFFFF:
        value -= 0x100000000
    return value


CPUState = _shadow("CPUState", doc="The processor: display name, clock in MHz and feature flags.")

PowerState = _shadow("PowerState", doc="Mains or battery; charge as a fraction; battery times in seconds (-1: no estimate).")

# Memory sizes read as unsigned byte counts; the native getters keep the
# signed 32-bit values.
RenderCap = _shadow("RenderCap", converters={
    "vramSize": (_unsigned32, _signed32),
    "totalMemory": (_unsigned32, _signed32),
    "freeMemory": (_unsigned32, _signed32),
}, doc="The display mode (pixels, bits per pixel) and video memory in bytes.")


def _wide_pointer(buffer):
    address = ctypes.addressof(buffer)
    digits = address.to_bytes(ctypes.sizeof(ctypes.c_void_p), sys.byteorder).hex()
    return "_" + digits + "_p_WCHAR"


class CPUUsage(object):
    """Processor time of one process instance, as a fraction of one processor.

    ``CPUUsage("python3")`` measures the process of that instance name (the
    name ``/proc/<pid>/comm`` gives; "name#1", "name#2" for the second and
    third of one name; ``CPUUsage.for_pid(pid)`` for exactly one process).
    ``GetCPUUsage()`` returns the mean over the last (up to 20) readings, or
    -1.0 when no value can be had; the first reading of an object is -1.0.
    """

    _pattern = _pointer_pattern("CPUUsage")

    def __init__(self, name):
        if not isinstance(name, str):
            raise TypeError("CPUUsage() takes a process instance name (str), got %r" % (name,))
        if self._pattern.match(name):
            self.this = name  # wrapping a pointer object made by the module
            return
        if "\0" in name:
            raise ValueError("CPUUsage(): embedded null character in the process name")
        text = ctypes.create_string_buffer(name.encode("utf-16-le", "surrogatepass") + b"\0\0")
        made = _hostcaps.new_CPUUsage(_wide_pointer(text))
        del text  # the name is copied during the call
        self.this = made.this if isinstance(made, CPUUsage) else made
        self.thisown = 1
        if isinstance(made, CPUUsage):
            made.thisown = 0

    @classmethod
    def for_pid(cls, pid):
        """The instance "name_<pid>" of exactly the process with that id."""
        pid = int(pid)
        try:
            with open("/proc/%d/comm" % pid, "rb") as f:
                # Bytes that are not UTF-8 as U+DC80..U+DCFF, as the module names them.
                comm = f.read().rstrip(b"\n").decode("utf-8", "surrogateescape")
        except OSError:
            comm = ""
        return cls("%s_%d" % (comm, pid))

    def GetCPUUsage(self):
        return _hostcaps.CPUUsage_GetCPUUsage(self)

    def close(self):
        """Releases the native object now; later readings raise TypeError."""
        if getattr(self, "thisown", 0):
            self.thisown = 0
            _hostcaps.delete_CPUUsage(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<hostcaps.CPUUsage %s>" % getattr(self, "this", None)


_hostcaps.CPUUsage_swigregister(CPUUsage)


def GetCPUState():
    """The processor record (process-wide; refreshed by every call)."""
    return _hostcaps.GetCPUState()


def GetPowerState():
    """The power record (process-wide), or None when the status cannot be read."""
    return _hostcaps.GetPowerState()


def GetRenderCap():
    """The display record (process-wide), or None when there is no display."""
    return _hostcaps.GetRenderCap()
