// processor(request_amx) and usable_cpus(): the processor facts and the
// usable processors as dicts of the field tables' keys (core/cpu/processor.h),
// read without the interpreter lock.
#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/cpu/processor_facts.h"
#include "core/report/fields.h"

namespace hostcaps::binding {

HOSTCAPS_ENTRY(processor) {
    (void)self;
    const int requestAmx = PyObject_IsTrue(args);
    if (requestAmx < 0) return nullptr;
    cpu::Processor facts;
    WithoutLock([&] { facts = cpu::ReadProcessor(requestAmx != 0); });
    return ToPython(report::FactOf(facts));
}

HOSTCAPS_ENTRY(usable_cpus) {
    (void)self;
    (void)args;
    cpu::UsableCpus usable;
    WithoutLock([&] { usable = cpu::ReadUsableCpus(); });
    return ToPython(report::FactOf(usable));
}

}  // namespace hostcaps::binding
