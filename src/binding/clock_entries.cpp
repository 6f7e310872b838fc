// clocks() and temperatures(): the clock facts as a dict of the Clocks
// table's keys, each processor's a dict of CpuClock's (core/clocks/clocks.h),
// and the sensors as a tuple of dicts of the Sensor table's
// (core/thermal/temperatures.h). The files are read without the interpreter
// lock.
#include <vector>

#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/clocks/clocks.h"
#include "core/report/fields.h"
#include "core/thermal/temperatures.h"

namespace hostcaps::binding {

HOSTCAPS_ENTRY(clocks) {
    (void)self;
    (void)args;
    clocks::Clocks c;
    WithoutLock([&c] { c = clocks::ReadClocks(); });
    return ToPython(report::FactOf(c));
}

HOSTCAPS_ENTRY(temperatures) {
    (void)self;
    (void)args;
    std::vector<thermal::Sensor> sensors;
    WithoutLock([&sensors] { sensors = thermal::ReadTemperatures(); });
    return ToPython(report::FactOf(sensors));
}

}  // namespace hostcaps::binding
