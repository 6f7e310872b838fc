// The native processor: the instructions of platform/x86 behind the
// processor seam.
#include "platform/processor.h"

#include "platform/x86/instructions.h"

namespace hostcaps::platform {

namespace {

// It holds no data, so one instance can serve every caller. CpuidSubleaf and ReadXcr0 must stay
// overridden, because the inherited defaults give zeros instead of executing the instruction.
class NativeX86Processor final : public ProcessorServices {
public:
    int IsCpuidAvailable() override { return x86::CpuidFlagToggles(); }
    CpuidRegisters Cpuid(std::uint32_t leaf) override { return x86::Cpuid(leaf); }
    CpuidRegisters CpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf) override {
        return x86::CpuidSubleaf(leaf, subleaf);
    }
    std::uint64_t ReadXcr0() override { return x86::ReadXcr0(); }
    std::uint64_t ReadTimeStampCounter() override { return x86::ReadTimeStampCounter(); }
    void BitScanLoop(std::uint16_t iterations) override { x86::BitScanLoop(iterations); }
};

}  // namespace

ProcessorServices& NativeProcessor() {
    static NativeX86Processor processor;
    return processor;
}

// The choice is made again at each call, so a reference kept beyond a ScopedProcessor's lifetime
// may still name the replaced processor.
ProcessorServices& Processor() { return ScopedProcessor::InUse(NativeProcessor()); }

}  // namespace hostcaps::platform
