// The ARM64 identification's part in the Processor record: the kinds of the
// topology's cores and the designs of the two kinds.
#pragma once

#include <vector>

#include "core/cpu/arm64/identity.h"
#include "core/cpu/microarchitecture.h"
#include "platform/cpu_sources.h"

namespace hostcaps::cpu::arm64 {

// Each processor of the topology takes the kind the identification found
// for it (a processor it does not list: a performance core).
void MarkCoreKinds(const Identity& identity, std::vector<platform::LogicalCpu>* topology);

// The designs of the performance and efficiency cores (views into identity).
CoreDesigns DesignsOf(const Identity& identity);

}  // namespace hostcaps::cpu::arm64
