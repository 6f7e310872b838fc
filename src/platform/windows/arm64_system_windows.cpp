// Windows builds are x86 ones: the ARM64 facts are never asked for, and the
// system tells none.
#include "platform/arm64_system.h"

namespace hostcaps::platform {

namespace {

class NoArm64System final : public Arm64SystemSource {
public:
    std::vector<std::int32_t> ListCpus() override { return {}; }
    bool ReadCpuFile(std::int32_t, const char*, std::string*) override { return false; }
    bool ReadModel(std::string*) override { return false; }
    Arm64HardwareCaps ReadHardwareCaps() override { return {}; }
};

}  // namespace

Arm64SystemSource& NativeArm64System() {
    static NoArm64System system;
    return system;
}

}  // namespace hostcaps::platform
