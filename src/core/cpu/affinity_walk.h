// The walk over the processors the calling thread may run on: the thread is
// moved to each in turn, so that CPUID answers for that processor.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/thread_placement.h"

namespace hostcaps::cpu {

// Calls visit(n) on each processor n the calling thread may run on, every
// one of them, the thread moved there first; a processor it cannot be moved
// to is passed over. The placement is as it was when this returns. False
// when the processors cannot be read (nothing was visited).
bool ForEachProcessor(platform::ThreadPlacement& placement, const std::function<void(std::int32_t)>& visit);

}  // namespace hostcaps::cpu
