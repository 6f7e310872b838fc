// The four registers CPUID answers in, apart from the instructions that fill
// them, so that the processor seam can name them on every architecture.
#pragma once

#include <stdint.h>

namespace hostcaps::platform::x86 {

struct Registers {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

}  // namespace hostcaps::platform::x86
