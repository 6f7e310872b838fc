"""Processes by pid and by instance name: the one place of the package that
knows how each operating system names its processes.

An instance name is what ``CPUUsage`` measures and ``--watch`` follows:

* ``name``        the first running process of that name, in pid order;
* ``name#k``      the (k+1)-th running process of that name, in pid order;
* ``name_<pid>``  exactly the process with that pid, when its name is ``name``;
* ``_<pid>``      the process with that pid, whatever its name (what
  ``CPUUsage.for_pid`` follows, from its start time on).

A suffix that does not resolve is also tried as a plain name (a process may
be called "a#1").

Linux: the module resolves the names (``_hostcaps.process_instance``), by the
rules it measures with, so that ``CPUUsage`` and this lookup agree.

Linux: the name is the one ``/proc/<pid>/comm`` holds (what ``ps -e``
shows). The kernel keeps at most 15 bytes of a process's own name, so a name
cut to 15 bytes also answers to a longer wanted name that starts with it
(kernel threads have longer names, matched whole); when the part before a
suffix already fills 15 bytes, the suffix cannot be part of a name, and
``name_<pid>`` or ``name#k`` that does not resolve means no process.
Zombies are not running processes, and a process whose comm file cannot be
read answers to no name. Name bytes that are not UTF-8 read as
U+DC80..U+DCFF (``surrogateescape``).

Windows: the base name of the process's image without ``.exe``, through
``OpenProcess`` and ``QueryFullProcessImageNameW``; processes listed with
``EnumProcesses``.
"""

import sys
from typing import List, Optional, Tuple

__all__ = ["name_of", "pid_instance", "resolve", "start_time"]

_INT_MAX = 2 ** 31 - 1


def _decimal(digits: str) -> Optional[int]:
    """The value of a suffix of ASCII digits up to INT_MAX, else None."""
    if not digits or any(c not in "0123456789" for c in digits):
        return None
    value = int(digits)
    return value if value <= _INT_MAX else None


def pid_instance(pid: int) -> str:
    """The instance name of the process with that pid, whatever its name."""
    return "_%d" % pid


if sys.platform.startswith("linux"):
    from . import _hostcaps

    _PROC = "/proc"

    def _look_up(instance: str) -> Optional[Tuple[int, Optional[str], int]]:
        """(pid, name or None, start time) of the process the instance name
        stands for now, by the module's rules over the tree at _PROC."""
        return _hostcaps.process_instance(instance, _PROC)

    def name_of(pid: int) -> Optional[str]:
        """The name of the running process with that pid, as instance names
        use it; None when no such process runs."""
        found = _look_up(pid_instance(pid)) if pid > 0 else None
        return found[1] if found is not None else None

    def start_time(pid: int) -> Optional[int]:
        """When the running process with that pid started, in the system's own
        units (so that a later process given the same pid reads otherwise); None
        when no such process runs."""
        found = _look_up(pid_instance(pid)) if pid > 0 else None
        return found[2] if found is not None else None

    def resolve(instance: str) -> Optional[int]:
        """The pid of the process an instance name stands for now, or None."""
        found = _look_up(instance) if instance else None
        return found[0] if found is not None else None

elif sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _Name = str
    _NAME_LIMIT = None
    _PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
    _ERROR_ACCESS_DENIED = 5
    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.OpenProcess.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.DWORD]
    _kernel32.OpenProcess.restype = wintypes.HANDLE
    _kernel32.QueryFullProcessImageNameW.argtypes = [wintypes.HANDLE, wintypes.DWORD, wintypes.LPWSTR,
                                                     ctypes.POINTER(wintypes.DWORD)]
    _kernel32.QueryFullProcessImageNameW.restype = wintypes.BOOL
    _kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    _kernel32.K32EnumProcesses.argtypes = [ctypes.POINTER(wintypes.DWORD), wintypes.DWORD,
                                           ctypes.POINTER(wintypes.DWORD)]
    _kernel32.K32EnumProcesses.restype = wintypes.BOOL
    _kernel32.GetProcessTimes.argtypes = [wintypes.HANDLE] + [ctypes.POINTER(wintypes.FILETIME)] * 4
    _kernel32.GetProcessTimes.restype = wintypes.BOOL
    _kernel32.GetExitCodeProcess.argtypes = [wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD)]
    _kernel32.GetExitCodeProcess.restype = wintypes.BOOL
    _STILL_ACTIVE = 259

    def _start_time(pid: int) -> Optional[int]:
        """When a running process started (FILETIME, 100 ns units)."""
        if pid <= 0:
            return None
        handle = _kernel32.OpenProcess(_PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
        if not handle:
            return None
        try:
            times = [wintypes.FILETIME() for _ in range(4)]
            code = wintypes.DWORD()
            if (not _kernel32.GetProcessTimes(handle, *[ctypes.byref(t) for t in times])
                    or not _kernel32.GetExitCodeProcess(handle, ctypes.byref(code)) or code.value != _STILL_ACTIVE):
                return None
            return (times[0].dwHighDateTime << 32) | times[0].dwLowDateTime
        finally:
            _kernel32.CloseHandle(handle)

    def _name_bytes(pid: int) -> Optional[str]:
        """The image's base name without ".exe"; None when no such process."""
        if pid <= 0:
            return None
        handle = _kernel32.OpenProcess(_PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
        if not handle:
            if ctypes.get_last_error() == _ERROR_ACCESS_DENIED:
                raise PermissionError("process %d exists but its name cannot be read" % pid)
            return None
        try:
            size = wintypes.DWORD(32768)
            buffer = ctypes.create_unicode_buffer(size.value)
            if not _kernel32.QueryFullProcessImageNameW(handle, 0, buffer, ctypes.byref(size)):
                return None
            base = buffer.value[:size.value].replace("/", "\\").rsplit("\\", 1)[-1]
        finally:
            _kernel32.CloseHandle(handle)
        return base[:-4] if base.lower().endswith(".exe") else base

    def _processes() -> List[Tuple[int, str]]:
        count = 1024
        while True:
            pids = (wintypes.DWORD * count)()
            used = wintypes.DWORD()
            if not _kernel32.K32EnumProcesses(pids, ctypes.sizeof(pids), ctypes.byref(used)):
                return []
            if used.value < ctypes.sizeof(pids):
                break
            count *= 2
        out = []
        for pid in sorted(pids[:used.value // ctypes.sizeof(wintypes.DWORD)]):
            try:
                name = _name_bytes(pid)
            except PermissionError:
                continue
            if name is not None:
                out.append((pid, name))
        return out

    def _encode(name: str) -> Optional[str]:
        return name

    def _decode(name: str) -> str:
        return name

else:  # no process lookup: every name resolves to nothing
    _Name = bytes
    _NAME_LIMIT = None

    def _start_time(pid: int) -> Optional[int]:
        return None

    def _name_bytes(pid: int) -> Optional[bytes]:
        return None

    def _processes() -> List[Tuple[int, bytes]]:
        return []

    def _encode(name: str) -> Optional[bytes]:
        return name.encode("utf-8", "surrogateescape")

    def _decode(name: bytes) -> str:
        return name.decode("utf-8", "surrogateescape")


if not sys.platform.startswith("linux"):
    # The rules over the processes the system lists (Linux's are the
    # module's: process_instance).

    def _complete_utf8(name: bytes) -> int:
        """Length of name without an incomplete UTF-8 sequence at its end."""
        for back in range(1, min(4, len(name)) + 1):
            b = name[-back]
            if b & 0xC0 == 0x80:
                continue  # a continuation byte: look further back
            need = 2 if b & 0xE0 == 0xC0 else 3 if b & 0xF0 == 0xE0 else 4 if b & 0xF8 == 0xF0 else 1
            return len(name) - back if need > back else len(name)
        return len(name)

    def _matches(name: _Name, wanted: str) -> bool:
        """Whether a process name answers to the wanted name."""
        encoded = _encode(wanted)
        if encoded is None:
            return False
        # The whole name, whatever its length (kernel threads have names longer
        # than the limit).
        if name == encoded:
            return True
        if _NAME_LIMIT is None or len(name) != _NAME_LIMIT:
            return False
        # A name the kernel cut to the limit answers to a longer name that starts
        # with it; cut inside a character, also to its whole characters followed
        # by replacement characters, as a decoder with replacement gives it.
        if len(encoded) > _NAME_LIMIT and name == encoded[:_NAME_LIMIT]:
            return True
        whole = _complete_utf8(name)
        kept = wanted.rstrip("\ufffd")
        if whole == len(name) or kept == wanted:
            return False
        return _encode(kept) == name[:whole]

    def _fills_limit(base: str) -> bool:
        encoded = _encode(base)
        return _NAME_LIMIT is not None and encoded is not None and len(encoded) >= _NAME_LIMIT

    def name_of(pid: int) -> Optional[str]:
        """The name of the running process with that pid, as instance names
        use it; None when no such process runs."""
        name = _name_bytes(pid)
        return None if name is None else _decode(name)

    def start_time(pid: int) -> Optional[int]:
        """When the running process with that pid started, in the system's own
        units (so that a later process given the same pid reads otherwise); None
        when no such process runs."""
        return _start_time(pid)

    def resolve(instance: str) -> Optional[int]:
        """The pid of the process an instance name stands for now, or None."""
        if not instance:
            return None
        base, sep, digits = instance.rpartition("_")
        pid = _decimal(digits) if sep else None
        if pid is not None and not base:
            return pid if pid > 0 and _start_time(pid) is not None else None
        if pid is not None:
            name = _name_bytes(pid) if pid > 0 else None
            if name is not None and _matches(name, base):
                return pid
            if _fills_limit(base):
                return None
        processes = _processes()
        base, sep, digits = instance.rpartition("#")
        k = _decimal(digits) if sep else None
        if k is not None:
            of_name = [p for p, name in processes if _matches(name, base)]
            if k < len(of_name):
                return of_name[k]
            if _fills_limit(base):
                return None
        for p, name in processes:
            if _matches(name, instance):
                return p
        return None
