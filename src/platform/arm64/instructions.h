// The AArch64 instructions the processor code executes: the identification
// register MIDR_EL1 (read at EL0 through the kernel's emulation of ID
// register reads), the generic timer's virtual count CNTVCT_EL0 and its
// frequency CNTFRQ_EL0, and a loop of dependent additions whose cost in
// cycles is known. GCC and Clang inline assembly; built only for ARM64
// targets.
//
// Everything here is inline and needs no C++ runtime, so that the feature
// probe library can use it while linking nothing beyond libc.
#pragma once

#include <stdint.h>

namespace hostcaps::platform::arm64 {

// MIDR_EL1. Only where the kernel emulates the read (AT_HWCAP's cpuid bit):
// elsewhere the instruction traps.
inline uint64_t ReadMainId() {
    uint64_t value = 0;
    asm volatile("mrs %0, midr_el1" : "=r"(value));
    return value;
}

// CNTVCT_EL0, after an ISB so that the read is not taken early.
inline uint64_t ReadVirtualCount() {
    uint64_t value = 0;
    asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(value)::"memory");
    return value;
}

// CNTFRQ_EL0: the count's rate in Hz, as the firmware set it.
inline uint64_t ReadCounterFrequency() {
    uint64_t value = 0;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(value));
    return value;
}

// Additions per iteration of DependentAddLoop, each taking the previous
// one's result: one cycle apiece on every ARM64 core (a one-cycle integer
// addition latency), so an iteration costs this many cycles; the count and
// branch run beside them.
inline constexpr uint32_t kDependentAddsPerIteration = 16;

// `iterations` times: 16 additions in one dependency chain. Zero
// iterations run nothing.
inline void DependentAddLoop(uint32_t iterations) {
    if (iterations == 0) return;
    uint64_t chain = 0;
    uint64_t count = iterations;
    asm volatile(
        "1:\n\t"
        "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
        "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
        "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
        "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
        "subs %1, %1, #1\n\t"
        "b.ne 1b\n\t"
        : "+r"(chain), "+r"(count)
        :
        : "cc");
}

}  // namespace hostcaps::platform::arm64
