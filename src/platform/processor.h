// The processor seam: every execution of CPUID, RDTSC and the timed bit-scan
// loop goes through ProcessorServices, beside the kernel services. The
// default executes the instructions on the processor the calling thread runs
// on; tests and the replay tool install recorded processors with
// ScopedProcessor.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/x86/registers.h"

namespace hostcaps::platform {

using CpuidRegisters = x86::Registers;

class ProcessorServices {
public:
    virtual ~ProcessorServices() = default;

    // 1 when the processor executes CPUID (the EFLAGS ID flag can be
    // toggled), 0 otherwise. Nothing may call Cpuid before this said 1.
    virtual int IsCpuidAvailable() = 0;

    // CPUID with the leaf in EAX (and 0 in ECX), on the processor the calling
    // thread runs on.
    virtual CpuidRegisters Cpuid(std::uint32_t leaf) = 0;

    // CPUID with the leaf in EAX and the subleaf in ECX. By default subleaf
    // 0 is Cpuid(leaf) and any other reads as four zero words.
    virtual CpuidRegisters CpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf) {
        return subleaf == 0 ? Cpuid(leaf) : CpuidRegisters{};
    }

    // XCR0 (XGETBV), the register states the operating system has enabled.
    // Only called where leaf 1 says OSXSAVE. By default no state is enabled.
    virtual std::uint64_t ReadXcr0() { return 0; }

    // The time-stamp counter (RDTSC).
    virtual std::uint64_t ReadTimeStampCounter() = 0;

    // Executes `iterations` times: BSF of 0x80000000, a decrement of a 16-bit
    // count and a branch back while it is not zero. Zero iterations run
    // nothing.
    virtual void BitScanLoop(std::uint16_t iterations) = 0;
};

// The instructions themselves (on ARM64, a processor without CPUID; on other
// processors, the stand-ins of platform/x86/instructions_none.h).
ProcessorServices& NativeProcessor();

// The processor in use: the native one unless a test installed another.
ProcessorServices& Processor();

// Installs a processor for the lifetime of the object, restoring the previous
// one afterwards.
using ScopedProcessor = ScopedOverride<ProcessorServices>;

}  // namespace hostcaps::platform
