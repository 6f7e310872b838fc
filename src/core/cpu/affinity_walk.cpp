/*
 * Takes the list of allowed processors before the first move, and restores the placement only
 * after the last visit.
 */
#include "core/cpu/affinity_walk.h"

#include <vector>

namespace hostcaps::cpu {

bool ForEachProcessor(platform::ThreadPlacement& placement, const std::function<void(std::int32_t)>& visit) {
    std::vector<std::int32_t> cpus;
    if (!placement.Allowed(&cpus, nullptr)) return false;
    for (const std::int32_t cpu : cpus)
        if (placement.MoveTo(cpu)) visit(cpu);
    placement.Restore();
    return true;
}

}  // namespace hostcaps::cpu
