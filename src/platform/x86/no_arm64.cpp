// The ARM64 seam of an x86 build: not an ARM64 processor, so nothing else of
// the seam is ever called.
#include "platform/arm64_processor.h"

namespace hostcaps::platform {

namespace {

class NotArm64 final : public Arm64ProcessorServices {
public:
    bool IsArm64() override { return false; }
    std::uint64_t ReadMainId() override { return 0; }
    std::uint64_t ReadVirtualCount() override { return 0; }
    std::uint64_t ReadCounterFrequency() override { return 0; }
    void DependentAddLoop(std::uint32_t) override {}
};

}  // namespace

Arm64ProcessorServices& NativeArm64Processor() {
    static NotArm64 processor;
    return processor;
}

}  // namespace hostcaps::platform
