// The ARM64 facts of Linux: sysfs below a root folder (/sys; a recorded tree
// in tests), the device tree's model name, and getauxval.
#pragma once

#include <string>

#include "platform/arm64_system.h"

namespace hostcaps::platform {

class LinuxArm64System : public Arm64SystemSource {
public:
    // sysRoot: the folder sysfs is mounted on.
    explicit LinuxArm64System(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    // The processors devices/system/cpu lists as cpuN folders.
    std::vector<std::int32_t> ListCpus() override;
    // devices/system/cpu/cpuN/FILE.
    bool ReadCpuFile(std::int32_t cpu, const char* file, std::string* text) override;
    // firmware/devicetree/base/model.
    bool ReadModel(std::string* text) override;
    // getauxval of this process.
    Arm64HardwareCaps ReadHardwareCaps() override;

private:
    std::string sysRoot_;
};

}  // namespace hostcaps::platform
