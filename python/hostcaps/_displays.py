"""Every active monitor of the desktop: hostcaps.displays().

The native module lists them from the system's own source (X RandR or a
Wayland compositor's outputs on Linux, the monitor calls on Windows),
bounded by HOSTCAPS_DISPLAY_TIMEOUT as GetRenderCap is; this module makes
frozen records of them."""

import dataclasses as _dataclasses
from typing import Any as _Any, Dict as _Dict, Optional as _Optional, Tuple as _Tuple

from . import _hostcaps
from ._fields import record as _record


@_dataclasses.dataclass(frozen=True)
class Display:
    """One active monitor. Sizes are pixels of its current mode as it is
    placed on the desktop (a monitor turned 90 degrees is taller than
    wide); None is unknown.

    name            the output's name: "DP-1", "HDMI-A-1", "DUMMY0",
                    "\\\\.\\DISPLAY1", ... (control characters shown as U+FFFD)
    primary         True for the primary monitor (X's primary output,
                    Windows' primary monitor; Wayland has none)
    x               left edge on the desktop, pixels
    y               top edge on the desktop, pixels
    width           width, pixels
    height          height, pixels
    refresh_hz      vertical refresh, Hz (59.94, ...); None when the mode has
                    no timings (virtual servers) or a rate outside 1-1000 Hz
    bits_per_pixel  bits per pixel as GetRenderCap reports them (32 for
                    depth 24)
    width_mm        physical width, millimetres; None when unknown
    height_mm       physical height, millimetres; None when unknown
    scale           1.0 unless the system sets one: a Wayland output's
                    scale, Windows' per-monitor DPI / 96 (0.25 to 16)
    rotation        0, 90, 180 or 270 degrees
    """

    name: str
    primary: bool
    x: int
    y: int
    width: int
    height: int
    refresh_hz: _Optional[float]
    bits_per_pixel: _Optional[int]
    width_mm: _Optional[int]
    height_mm: _Optional[int]
    scale: float
    rotation: int

    def as_dict(self) -> _Dict[str, _Any]:
        """The record's JSON form (what hostcaps --json prints)."""
        return _dataclasses.asdict(self)


def _query() -> _Tuple[_Tuple[Display, ...], _Optional[str]]:
    """The displays and, when there are none, why ("no display named",
    "no X server at :399", "refused", "timed out after 2 s", ...)."""
    listed = _hostcaps.displays()
    return tuple(_record(Display, m) for m in listed["displays"]), listed["display_error"]


def displays() -> _Tuple[Display, ...]:
    """Every active monitor: the primary first, then by position (left to
    right, top to bottom); () when there is no display. An X server without
    RandR gives one display of the screen's size."""
    return _query()[0]
