// Placeholder until processor identification lands: an empty record.
#include "cpu/cpu_snapshot.h"

#include <cstring>

namespace hostcaps {

namespace {
CPUState g_cpuState{};
}

CPUState* ProcessCPUState() { return &g_cpuState; }

CPUState* SnapshotCPUState() {
    std::memset(&g_cpuState, 0, sizeof g_cpuState);
    return &g_cpuState;
}

}  // namespace hostcaps
