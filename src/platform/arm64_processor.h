// The ARM64 processor seam: every execution of an AArch64 instruction the
// processor code needs (the identification register, the generic timer, the
// timed loop) goes through Arm64ProcessorServices, beside the x86 processor
// seam. The native implementation of an ARM64 build executes them; that of
// any other build says it is not an ARM64 processor. Tests install recorded
// processors with ScopedArm64Processor.
#pragma once

#include <cstdint>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

class Arm64ProcessorServices {
public:
    virtual ~Arm64ProcessorServices() = default;

    // True when the code runs on an ARM64 processor; nothing else here may be
    // called otherwise.
    virtual bool IsArm64() = 0;

    // MIDR_EL1 as the kernel's emulated read gives it. Only called when
    // AT_HWCAP has the cpuid bit.
    virtual std::uint64_t ReadMainId() = 0;

    // The generic timer: its virtual count and the count's rate (Hz).
    virtual std::uint64_t ReadVirtualCount() = 0;
    virtual std::uint64_t ReadCounterFrequency() = 0;

    // Runs `iterations` iterations of the loop of dependent additions, each
    // iteration kArm64LoopCyclesPerIteration cycles.
    virtual void DependentAddLoop(std::uint32_t iterations) = 0;
};

inline constexpr std::uint32_t kArm64LoopCyclesPerIteration = 16;

// The processor the build is for (on other than ARM64: not an ARM64 one).
Arm64ProcessorServices& NativeArm64Processor();

// The processor in use: the native one unless a test installed another.
Arm64ProcessorServices& Arm64Processor();

using ScopedArm64Processor = ScopedOverride<Arm64ProcessorServices>;

}  // namespace hostcaps::platform
