"""Power as a program deciding how hard to work needs it: on mains or not,
every system battery with its state and figures, the power-saver profile and
processor throttling (``hostcaps.power()``)."""

import dataclasses as _dataclasses
from typing import Any as _Any, Dict as _Dict, Optional as _Optional, Tuple as _Tuple

from . import _hostcaps
from ._fields import record as _record


@_dataclasses.dataclass(frozen=True)
class Battery:
    """One of the system's batteries (a mouse's or another device's own
    battery is never one). None where the battery does not report a figure.

    name          the system's name for it ("BAT0", ...)
    state         "charging", "discharging", "full", "not charging" or "unknown"
    charge        fraction 0.0..1.0 of the present full capacity
    energy_wh     energy now, watt-hours (None where it reports charge only)
    full_wh       energy when full now, watt-hours
    design_wh     energy when full as designed, watt-hours
    charge_mah    charge now, milliampere-hours (where it reports charge)
    full_mah      charge when full now, milliampere-hours
    design_mah    charge when full as designed, milliampere-hours
    power_w       the present rate of charge or discharge, watts (positive)
    voltage_v     the present voltage, volts
    seconds_left  seconds to empty while discharging, to full while charging;
                  None otherwise
    health        full capacity over design capacity (fraction, may exceed 1)
    cycle_count   charge cycles so far
    """

    name: str
    state: str
    charge: _Optional[float]
    energy_wh: _Optional[float]
    full_wh: _Optional[float]
    design_wh: _Optional[float]
    charge_mah: _Optional[float]
    full_mah: _Optional[float]
    design_mah: _Optional[float]
    power_w: _Optional[float]
    voltage_v: _Optional[float]
    seconds_left: _Optional[int]
    health: _Optional[float]
    cycle_count: _Optional[int]

    def as_dict(self) -> _Dict[str, _Any]:
        """The battery's JSON form: every field by name."""
        return dict(self.__dict__)


@_dataclasses.dataclass(frozen=True)
class Power:
    """The power facts now (``hostcaps.power()``).

    on_mains   True on mains (or another line supply), False on battery, None
               when the system cannot tell
    batteries  the system's batteries in the system's order; () without one
    saver      True when a power-saver / low-power profile or mode is on,
               False when another is, None when unknown
    profile    the power profile's name: "low-power", "balanced",
               "performance", or another the system names; None when unknown
    profiles   the profiles the system offers, () when unknown
    throttled  True when the processor is being held back for heat or power
               now, False when not, None when the system does not say
    """

    on_mains: _Optional[bool]
    batteries: _Tuple[Battery, ...]
    saver: _Optional[bool]
    profile: _Optional[str]
    profiles: _Tuple[str, ...]
    throttled: _Optional[bool]

    def as_dict(self) -> _Dict[str, _Any]:
        """The JSON form (``hostcaps --json``'s "power"): every field by name,
        the batteries as a list of their JSON forms."""
        facts = dict(self.__dict__)
        facts["batteries"] = [b.as_dict() for b in self.batteries]
        facts["profiles"] = list(self.profiles)
        return facts


def power() -> Power:
    """The power facts, read afresh on every call: mains, every system
    battery, the power-saver profile and throttling. Never raises for what
    the system reports; what cannot be read is None."""
    facts = _hostcaps.power()
    facts["batteries"] = tuple(_record(Battery, b) for b in facts["batteries"])
    made: Power = _record(Power, facts)
    return made
