"""Cost of one getter call and of one GetPowerState call; psutil beside it;
and the cost of making and freeing records (new_/delete_)."""

import time

from benchutil import per_call, us

import hostcaps
from hostcaps import _hostcaps as h


class _Bare:
    """A shadow class that costs next to nothing, so that new_/delete_ show
    the entries' own cost."""
    __slots__ = ("this", "thisown")

    def __init__(self, this):
        self.this = this


def record_lifecycles():
    """new_X + delete_X one after another; a burst of 10000 made, then freed;
    and the package's own CPUState() made and collected."""
    for record in ("CPUState", "PowerState", "RenderCap"):
        new, delete = getattr(h, "new_" + record), getattr(h, "delete_" + record)
        register = getattr(h, record + "_swigregister")
        register(_Bare)
        try:
            med, lo, hi = per_call(lambda: delete(new()), 2000, batch=50)
            print("new_%s + delete_%s:%s median %s (min %s, max %s)"
                  % (record, record, " " * (24 - 2 * len(record)), us(med), us(lo), us(hi)))
            bursts = []
            for _ in range(5):
                start = time.perf_counter()
                made = [new() for _ in range(10000)]
                for m in made:
                    delete(m)
                bursts.append((time.perf_counter() - start) / 10000)
            print("  10000 made, then freed, per record: best %s" % us(min(bursts)))
        finally:
            register(getattr(hostcaps, record))
    med, lo, hi = per_call(lambda: hostcaps.CPUState(), 2000, batch=50)
    print("hostcaps.CPUState() made and collected:        median %s (min %s, max %s)" % (us(med), us(lo), us(hi)))
    med, lo, hi = per_call(lambda: hostcaps.CPUUsage("hc-bench-nobody").close(), 200, batch=5)
    print("hostcaps.CPUUsage(name) made and closed:       median %s (min %s, max %s)" % (us(med), us(lo), us(hi)))


def main():
    record_lifecycles()
    cpu = hostcaps.CPUState()
    text = cpu.this
    med, lo, hi = per_call(lambda: h.CPUState_clock_get(text), 2000, batch=100)
    print("getter on a pointer string (CPUState_clock_get): median %s (min %s, max %s)" % (us(med), us(lo), us(hi)))
    med, lo, hi = per_call(lambda: cpu.clock, 2000, batch=100)
    print("shadow property (cpu.clock):                     median %s (min %s, max %s)" % (us(med), us(lo), us(hi)))
    med_power, lo, hi = per_call(h.GetPowerState, 2000, batch=10)
    print("GetPowerState():                                 median %s (min %s, max %s)"
          % (us(med_power), us(lo), us(hi)))
    try:
        import psutil
    except ImportError:
        print("psutil.sensors_battery(): psutil not installed")
        return
    med_ps, lo, hi = per_call(psutil.sensors_battery, 500, batch=10)
    print("psutil.sensors_battery():                        median %s (min %s, max %s)" % (us(med_ps), us(lo), us(hi)))
    print("GetPowerState / psutil.sensors_battery: %.3f" % (med_power / med_ps))


if __name__ == "__main__":
    main()
