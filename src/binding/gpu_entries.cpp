// gpus(): every display adapter as a dict of the GPU table's keys
// (core/gpu/gpus.h), the boot adapter first; the files and libraries are
// read without the interpreter lock.
#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/gpu/gpus.h"
#include "core/report/fields.h"

namespace hostcaps::binding {

HOSTCAPS_ENTRY(gpus) {
    (void)self;
    (void)args;
    std::vector<gpu::Gpu> list;
    WithoutLock([&] { list = gpu::ListGpus(); });
    return ToPython(report::FactOf(list));
}

}  // namespace hostcaps::binding
