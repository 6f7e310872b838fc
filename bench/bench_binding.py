"""Cost of one getter call and of one GetPowerState call; psutil beside it."""

from benchutil import per_call, us

import hostcaps
from hostcaps import _hostcaps as h


def main():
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
