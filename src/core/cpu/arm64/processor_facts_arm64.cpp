/*
 * Carries the kinds and designs found by the identification over to the topology list and the
 * design pair of the processor record.
 */
#include "core/cpu/arm64/processor_facts_arm64.h"

#include <algorithm>

namespace hostcaps::cpu::arm64 {

void MarkCoreKinds(const Identity& identity, std::vector<platform::LogicalCpu>* topology) {
    for (platform::LogicalCpu& cpu : *topology) {
        // Set before the search, so a kind left from earlier is overwritten and an unlisted
        // processor ends as performance.
        cpu.kind = platform::CoreClass::Performance;
        for (const CoreType& type : identity.coreTypes)
            if (type.kind == CoreKind::Efficiency &&
                std::find(type.cpus.begin(), type.cpus.end(), cpu.cpu) != type.cpus.end())
                cpu.kind = platform::CoreClass::Efficiency;
    }
}

CoreDesigns DesignsOf(const Identity& identity) {
    CoreDesigns designs;
    for (const CoreType& type : identity.coreTypes) {
        // A kind without a known design leaves its field at the default.
        if (!type.microarchitecture) continue;
        if (type.kind == CoreKind::Efficiency)
            designs.efficiency = *type.microarchitecture;
        else
            designs.performance = *type.microarchitecture;
    }
    return designs;
}

}  // namespace hostcaps::cpu::arm64
