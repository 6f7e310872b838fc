/*
 * Sets the process affinity to one bit of its mask at a time, lowest first, calls back with the
 * bit's number, and at the end sets the mask it read at the start.
 */
#include "core/cpu/affinity_walk.h"

namespace hostcaps::cpu {

bool ForEachProcessor(platform::KernelServices& k, const std::function<void(std::int32_t)>& visit) {
    const platform::HANDLE process = k.GetCurrentProcess();
    platform::DWORD_PTR processMask = 0;
    platform::DWORD_PTR systemMask = 0;
    if (!k.GetProcessAffinityMask(process, &processMask, &systemMask) || processMask == 0) return false;
    constexpr int kBits = static_cast<int>(sizeof(platform::DWORD_PTR) * 8);
    for (int i = 0; i < kBits; ++i) {
        const platform::DWORD_PTR bit = platform::DWORD_PTR{1} << i;
        if (!(processMask & bit) || !k.SetProcessAffinityMask(process, bit)) continue;
        // Yields the time slice, giving the scheduler a chance to apply the new mask.
        k.Sleep(0);
        visit(i);
    }
    k.SetProcessAffinityMask(process, processMask);
    return true;
}

}  // namespace hostcaps::cpu
