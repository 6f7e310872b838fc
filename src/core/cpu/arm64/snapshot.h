// GetCPUState's record on ARM64: the name and the clock of the ARM64
// identification (the x86 flags stay the probe's, which reads them 0).
#pragma once

#include "core/records.h"

namespace hostcaps::cpu::arm64 {

// Fills state's name and clock when the processor in use is an ARM64 one;
// leaves the record as it is otherwise.
void FillCPUState(CPUState* state);

}  // namespace hostcaps::cpu::arm64
