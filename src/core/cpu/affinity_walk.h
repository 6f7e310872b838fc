// The walk over the processors of the process's affinity: the calling thread
// is moved to each in turn, so that CPUID answers for that processor.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel.h"

namespace hostcaps::cpu {

// Calls visit(n) on each processor n of the affinity mask the kernel
// services give (the first 64 processors; 32 in a 32-bit process), the
// calling thread moved there first; a processor it cannot be moved to is
// passed over. The affinity is as it was when this returns. False when the
// affinity cannot be read (nothing was visited).
bool ForEachProcessor(platform::KernelServices& kernel, const std::function<void(std::int32_t)>& visit);

}  // namespace hostcaps::cpu
