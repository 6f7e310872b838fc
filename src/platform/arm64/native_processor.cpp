// The native processors of an ARM64 build: the AArch64 instructions behind
// the ARM64 seam, and an x86 seam whose processor executes no CPUID (the
// x86 identification then reports nothing, and the ARM64 one answers).
#include "platform/arm64/instructions.h"
#include "platform/arm64_processor.h"
#include "platform/processor.h"

namespace hostcaps::platform {

static_assert(arm64::kDependentAddsPerIteration == kArm64LoopCyclesPerIteration,
              "the loop's cycles per iteration are its dependent additions");

namespace {

class NativeArm64 final : public Arm64ProcessorServices {
public:
    bool IsArm64() override { return true; }
    std::uint64_t ReadMainId() override { return arm64::ReadMainId(); }
    std::uint64_t ReadVirtualCount() override { return arm64::ReadVirtualCount(); }
    std::uint64_t ReadCounterFrequency() override { return arm64::ReadCounterFrequency(); }
    void DependentAddLoop(std::uint32_t iterations) override { arm64::DependentAddLoop(iterations); }
};

// No CPUID on ARM64: the x86 identification's first question answers no,
// and nothing else of this seam is called.
class NoX86Processor final : public ProcessorServices {
public:
    int IsCpuidAvailable() override { return 0; }
    CpuidRegisters Cpuid(std::uint32_t) override { return CpuidRegisters{}; }
    std::uint64_t ReadTimeStampCounter() override { return 0; }
    void BitScanLoop(std::uint16_t) override {}
};

}  // namespace

Arm64ProcessorServices& NativeArm64Processor() {
    static NativeArm64 processor;
    return processor;
}

ProcessorServices& NativeProcessor() {
    static NoX86Processor processor;
    return processor;
}

ProcessorServices& Processor() { return ScopedProcessor::InUse(NativeProcessor()); }

}  // namespace hostcaps::platform
