// power(): the power facts as a dict of the Power table's keys, each battery
// a dict of the Battery table's (core/power/power_facts.h), read without the
// interpreter lock.
#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/power/power_facts.h"
#include "core/report/fields.h"

namespace hostcaps::binding {

HOSTCAPS_ENTRY(power) {
    (void)self;
    (void)args;
    power::PowerFacts facts;
    WithoutLock([&] { facts = power::ReadPowerFacts(); });
    return ToPython(report::FactOf(facts));
}

}  // namespace hostcaps::binding
