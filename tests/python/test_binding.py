"""The module frame, pointer objects, records and shadow classes."""

import ctypes
import gc
import importlib.util
import struct
import sys

import pytest

import hostcaps
from hostcaps import _hostcaps as h
from support import NATIVE_ENTRIES

DIGITS = 2 * ctypes.sizeof(ctypes.c_void_p)

ENTRIES = (
    ["RenderCap_%s_%s" % (f, a) for f in ("vramSize", "totalMemory", "freeMemory", "screenWidth",
                                          "screenHeight", "colorDepth") for a in ("set", "get")]
    + ["new_RenderCap", "delete_RenderCap", "RenderCap_swigregister", "GetRenderCap"]
    + ["PowerState_%s_%s" % (f, a) for f in ("useAC", "BatteryLifePercent", "BatteryLifeTime",
                                             "BatteryFullLifeTime") for a in ("set", "get")]
    + ["new_PowerState", "delete_PowerState", "PowerState_swigregister", "GetPowerState"]
    + ["CPUState_%s_%s" % (f, a) for f in hostcaps.CPUState._fields for a in ("set", "get")]
    + ["new_CPUState", "delete_CPUState", "CPUState_swigregister", "GetCPUState",
       "new_CPUUsage", "delete_CPUUsage", "CPUUsage_GetCPUUsage", "CPUUsage_swigregister"]
)
# The entries beside the classic ones (each behind a function of the package).
CAPABILITY_ENTRIES = list(NATIVE_ENTRIES)


def plain(obj):
    """The pointer text of a shadow instance or pointer object."""
    return obj.this if hasattr(obj, "this") else obj



def test_module_holds_the_64_entries_and_nothing_else():
    assert len(ENTRIES) == 64 and len(set(ENTRIES)) == 64
    names = set(vars(h))
    assert set(ENTRIES).isdisjoint(CAPABILITY_ENTRIES)
    assert names - set(ENTRIES) - set(CAPABILITY_ENTRIES) <= {"__name__", "__doc__", "__package__", "__loader__",
                                                              "__spec__", "__file__"}
    assert set(ENTRIES) | set(CAPABILITY_ENTRIES) <= names
    assert h.__doc__ is None
    assert all(callable(getattr(h, n)) and getattr(h, n).__doc__ is None for n in ENTRIES + CAPABILITY_ENTRIES)
    assert h.__file__.endswith(".abi3.so")


def test_pointer_object_form():
    rec = h.new_RenderCap()
    text = rec.this
    assert text[0] == "_" and text.endswith("_p_RenderCap")
    digits = text[1:1 + DIGITS]
    assert len(text) == 1 + DIGITS + len("_p_RenderCap")
    assert digits == digits.lower() and int(digits, 16) >= 0
    # The digits are the address's bytes in memory order.
    address = int.from_bytes(bytes.fromhex(digits), sys.byteorder)
    assert address != 0
    assert rec.thisown == 1


@pytest.fixture
def power():
    rec = hostcaps.PowerState()
    yield rec


def _type_error(call, *args):
    with pytest.raises(TypeError) as info:
        call(*args)
    return str(info.value)


class ThisHolder:
    def __init__(self, this):
        self.this = this


class RaisingThis:
    @property
    def this(self):
        raise RuntimeError("lookup failed")


def test_conversion_table(power):
    cpu = hostcaps.CPUState()
    text = power.this
    digits = text[1:1 + DIGITS]
    cases = [
        # (argument, expected message or None for success)
        (None, None),
        ("NULL", None),
        (text, None),
        (ThisHolder(text), None),
        (power, None),
        (cpu.this, "Type error. Got _p_CPUState, expected _p_PowerState"),
        ("x" + text, "Type error. Got x%s, expected _p_PowerState" % text),
        ("", "Type error. Got , expected _p_PowerState"),
        ("null", "Type error. Got null, expected _p_PowerState"),
        (text + "x", "Type error. Got _p_PowerStatex, expected _p_PowerState"),
        ("_" + digits[:5], "Type error. Got _%s, expected _p_PowerState" % digits[:5]),
        ("_", "Type error. Got _, expected _p_PowerState"),
        (ThisHolder("_" + digits + "_p_PowerStat"), "Type error. Got _p_PowerStat, expected _p_PowerState"),
        (5, "Expected a pointer"),
        (3.5, "Expected a pointer"),
        (b"bytes", "Expected a pointer"),
        (ThisHolder(5), "Expected a pointer"),
        (RaisingThis(), "Expected a pointer"),
    ]
    for arg, message in cases:
        if message is None:
            h.PowerState_BatteryLifeTime_get(arg)
        else:
            assert _type_error(h.PowerState_BatteryLifeTime_get, arg) == message, arg


def test_null_record_getters_return_none_and_setters_store_nothing():
    getters = [n for n in ENTRIES if n.endswith("_get")]
    assert len(getters) == 24
    for name in getters:
        assert getattr(h, name)(None) is None, name
        assert getattr(h, name)("NULL") is None, name
    assert h.CPUState_clock_set(None, 5) is None
    assert h.CPUState_name_set("NULL", "x") is None
    assert h.PowerState_useAC_set(None, 1) is None
    assert h.delete_CPUState(None) is None
    assert h.delete_RenderCap("NULL") is None


def test_new_records_are_zero_filled():
    cpu, pwr, cap = hostcaps.CPUState(), hostcaps.PowerState(), hostcaps.RenderCap()
    assert cpu.as_dict() == dict({f: 0 for f in hostcaps.CPUState._fields}, name="")
    assert pwr.as_dict() == {"useAC": 0, "BatteryLifePercent": 0.0, "BatteryLifeTime": 0, "BatteryFullLifeTime": 0}
    assert all(v == 0 for v in cap.as_dict().values())


def test_integer_setters(power):
    cap = hostcaps.RenderCap()
    for value, stored in [(0, 0), (123, 123), (-1, -1), (2**31 - 1, 2**31 - 1), (-2**31, -2**31)]:
        h.RenderCap_screenWidth_set(cap, value)
        assert h.RenderCap_screenWidth_get(cap) == stored
    h.RenderCap_screenWidth_set(cap, 7)
    for bad, error in [(2**31, OverflowError), (-2**31 - 1, OverflowError), (2**64, OverflowError),
                       (3.7, TypeError), ("3", TypeError), (None, TypeError)]:
        with pytest.raises(error):
            h.RenderCap_screenWidth_set(cap, bad)
        assert h.RenderCap_screenWidth_get(cap) == 7, bad
    # The "Oi" setters refuse through the argument parser, naming the entry.
    with pytest.raises(OverflowError):
        h.CPUState_clock_set(hostcaps.CPUState(), 2**31)
    cpu = hostcaps.CPUState()
    cpu.clock = 4
    for bad in ("5", 5.5):
        with pytest.raises(TypeError):
            h.CPUState_clock_set(cpu, bad)
    assert cpu.clock == 4
    with pytest.raises(TypeError, match="CPUState_clock_set"):
        h.CPUState_clock_set(cpu)


def test_use_ac_is_normalised(power):
    for value, stored in [(2, 1), (-1, 1), (256, 1), (1, 1), (0, 0)]:
        h.PowerState_useAC_set(power, value)
        assert h.PowerState_useAC_get(power) == stored


def test_battery_percent_is_single_precision(power):
    power.BatteryLifePercent = 0.1
    assert power.BatteryLifePercent == 0.10000000149011612
    assert power.BatteryLifePercent == struct.unpack("f", struct.pack("f", 0.1))[0]
    power.BatteryLifePercent = 1
    assert power.BatteryLifePercent == 1.0
    with pytest.raises(TypeError):
        power.BatteryLifePercent = "full"


@pytest.mark.parametrize("text, expected", [
    ("", ""),
    ("AMD EPYC", "AMD EPYC"),
    ("caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"),
    ("a" * 511, "a" * 511),
    ("b" * 512, "b" * 512),
    ("c" * 600, "c" * 512),
])
def test_name_bounds(text, expected):
    cpu = hostcaps.CPUState()
    cpu.name = text
    assert cpu.name == expected


def test_name_never_fails_to_decode():
    cpu = hostcaps.CPUState()
    cpu.name = "\u00e9" * 300  # 600 UTF-8 bytes: the field keeps 512, the last cut in half
    assert cpu.name == "\u00e9" * 256
    cpu.name = "\u20ac" * 171  # 513 bytes: 512 kept, the last character cut
    value = cpu.name
    assert value.startswith("\u20ac" * 170) and value.endswith("\\xe2\\x82")
    with pytest.raises(ValueError):
        cpu.name = "a\0b"


def test_type_mismatch_stores_nothing(power):
    cpu = hostcaps.CPUState()
    h.CPUState_clock_set(cpu, 9)
    assert _type_error(h.CPUState_clock_set, power, 5) == "Type error. Got _p_PowerState, expected _p_CPUState"
    assert cpu.clock == 9


def test_thisown_on_new_but_not_on_get():
    assert hostcaps.PowerState().thisown == 1
    assert h.new_CPUState().thisown == 1
    for snapshot in (hostcaps.GetCPUState(), hostcaps.GetPowerState()):
        if snapshot is not None:
            assert not hasattr(snapshot, "thisown")


def test_stale_and_foreign_pointers_are_refused():
    rec = h.new_PowerState()
    text = rec.this
    rec.thisown = 0
    h.PowerState_BatteryLifeTime_set(text, 5)
    h.delete_PowerState(text)
    stale = "Stale or foreign pointer. Got %s, expected a live _p_PowerState" % text
    assert _type_error(h.delete_PowerState, text) == stale  # double delete
    assert _type_error(h.PowerState_BatteryLifeTime_get, text) == stale  # use after delete
    assert _type_error(h.PowerState_BatteryLifeTime_set, text, 1) == stale
    made_up = "_" + "12" * (DIGITS // 2) + "_p_PowerState"
    assert made_up in _type_error(h.PowerState_useAC_get, made_up)
    odd_digits = "_" + "1z" * (DIGITS // 2) + "_p_CPUState"
    assert odd_digits in _type_error(h.CPUState_clock_get, odd_digits)
    # Digits that decode to address 0 are the null record, as None is.
    assert h.CPUState_clock_get("_" + "0" * DIGITS + "_p_CPUState") is None
    assert "_p_CPUUsage" in _type_error(h.CPUUsage_GetCPUUsage, "_" + "34" * (DIGITS // 2) + "_p_CPUUsage")
    assert "_p_CPUUsage" in _type_error(h.delete_CPUUsage, "_" + "34" * (DIGITS // 2) + "_p_CPUUsage")


def test_snapshot_records_cannot_be_deleted():
    pwr = hostcaps.GetPowerState()
    cpu = hostcaps.GetCPUState()
    for entry, snapshot in [(h.delete_CPUState, cpu), (h.delete_PowerState, pwr)]:
        if snapshot is None:
            continue
        message = _type_error(entry, snapshot)
        assert message.startswith("Cannot delete " + snapshot.this)
    # ... and stay readable afterwards.
    assert isinstance(cpu.clock, int)


def test_parser_errors_name_the_entry():
    with pytest.raises(TypeError, match="GetPowerState"):
        h.GetPowerState(1)
    with pytest.raises(TypeError, match="new_CPUState"):
        h.new_CPUState(1)
    with pytest.raises(TypeError, match="delete_RenderCap"):
        h.delete_RenderCap()
    with pytest.raises(TypeError):
        h.RenderCap_swigregister()
    with pytest.raises(TypeError):
        h.RenderCap_swigregister(1, 2)


def test_shadow_registration_rules():
    class First:
        def __init__(self, this):
            self.this = this

    class Failing:
        def __init__(self, this):
            raise RuntimeError("no")

    try:
        assert h.RenderCap_swigregister(First) is None
        h.RenderCap_swigregister(First)
        made = h.new_RenderCap()
        assert type(made) is First and made.thisown == 1
        h.delete_RenderCap(made)
        # A shadow class that fails gives the plain pointer object, no error left set.
        h.RenderCap_swigregister(Failing)
        made = h.new_RenderCap()
        assert isinstance(made, str) and made.endswith("_p_RenderCap")
        h.delete_RenderCap(made)
        # Any object is accepted as class; the entry makes no check.
        h.RenderCap_swigregister(42)
        made = h.new_RenderCap()
        assert isinstance(made, str)
        h.delete_RenderCap(made)
    finally:
        h.RenderCap_swigregister(hostcaps.RenderCap)
    assert type(h.new_RenderCap()) is hostcaps.RenderCap


def test_a_second_module_object_shares_types_records_and_shadow_classes():
    # A second import of the module in this interpreter, as a reload makes.
    spec = importlib.util.spec_from_file_location("hostcaps._hostcaps", h.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not h and again.__name__ == "hostcaps._hostcaps"
    made = again.new_PowerState()
    assert type(made) is hostcaps.PowerState  # the class registered before stays set
    h.PowerState_BatteryLifeTime_set(made, 3)
    assert again.PowerState_BatteryLifeTime_get(made) == 3
    # A class registered through a module object is held by it: when that
    # object goes, so does the class, and the other one's stay.
    class Short:
        def __init__(self, this):
            self.this = this

    again.RenderCap_swigregister(Short)
    assert type(h.new_RenderCap()) is Short
    del again
    gc.collect()
    assert isinstance(h.new_RenderCap(), str)
    assert type(h.new_PowerState()) is hostcaps.PowerState
    h.RenderCap_swigregister(hostcaps.RenderCap)
    # A module object that was made but never initialised serves nobody.
    raw = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError, match="does not serve"):
        raw.new_PowerState()


def test_shadow_instances_free_their_records_when_collected():
    rec = hostcaps.CPUState()
    text = rec.this
    del rec
    with pytest.raises(TypeError, match="Stale"):
        h.CPUState_clock_get(text)


def test_shadow_constructor_refuses_foreign_text():
    with pytest.raises(TypeError):
        hostcaps.CPUState("hello")
    with pytest.raises(TypeError):
        hostcaps.PowerState(hostcaps.CPUState().this)


def test_shadow_constructor_checks_text_that_only_compares_as_a_known_one():
    # A text seen before is taken at once; a str subclass that hashes and
    # compares as one is checked as any other text.
    state = hostcaps.PowerState(hostcaps.PowerState().this)
    known = state.this

    class Lookalike(str):
        def __hash__(self):
            return hash(known)

        def __eq__(self, other):
            return True

    assert hostcaps.PowerState(known).this == known
    with pytest.raises(TypeError):
        hostcaps.PowerState(Lookalike("hello"))


def test_render_cap_shadow_shows_unsigned_sizes():
    cap = hostcaps.RenderCap()
    h.RenderCap_vramSize_set(cap, -1)
    assert cap.vramSize == 0xFFFFFFFF
    assert h.RenderCap_vramSize_get(cap) == -1
    cap.totalMemory = 3 * 2**30
    assert cap.totalMemory == 3 * 2**30 and h.RenderCap_totalMemory_get(cap) == 3 * 2**30 - 2**32
    cap.screenWidth = -5  # not a size: stays signed
    assert cap.screenWidth == -5


def test_cpu_usage_entries_with_null():
    assert h.CPUUsage_GetCPUUsage(None) == -1.0
    assert h.delete_CPUUsage(None) is None
    assert "_p_WCHAR" in _type_error(h.new_CPUUsage, hostcaps.CPUState().this)
