// The ARM64 identification over a sysfs tree made from the input (fuzz/tree.h),
// after 16 bytes of hardware capabilities (AT_HWCAP, AT_HWCAP2): whatever the
// files hold, every processor listed is in exactly one kind of core, the
// name holds no control character and the features are sorted names.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/cpu/arm64/identity.h"
#include "platform/linux/sysfs/arm64_system_linux.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

namespace {

class TreeSystem final : public LinuxArm64System {
public:
    TreeSystem(const std::string& root, Arm64HardwareCaps caps) : LinuxArm64System(root), caps_(caps) {}
    Arm64HardwareCaps ReadHardwareCaps() override { return caps_; }

private:
    Arm64HardwareCaps caps_;
};

// The emulated register read answers a Cortex-A72.
class Processor final : public Arm64ProcessorServices {
public:
    bool IsArm64() override { return true; }
    std::uint64_t ReadMainId() override { return 0x410FD083u; }
    std::uint64_t ReadVirtualCount() override { return 0; }
    std::uint64_t ReadCounterFrequency() override { return 0; }
    void DependentAddLoop(std::uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    Arm64HardwareCaps caps;
    if (size >= 16) {
        std::memcpy(&caps.hwcap, data, 8);
        std::memcpy(&caps.hwcap2, data + 8, 8);
        data += 16;
        size -= 16;
    }
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    TreeSystem system(root, caps);
    Processor cpu;
    const cpu::arm64::Identity id = cpu::arm64::IdentifyArm64(system, cpu);

    std::vector<std::int32_t> listed = system.ListCpus();
    if (listed.empty()) listed.push_back(0);
    std::vector<std::int32_t> typed;
    for (const cpu::arm64::CoreType& t : id.coreTypes) {
        if (t.cpus.empty()) std::abort();
        typed.insert(typed.end(), t.cpus.begin(), t.cpus.end());
    }
    std::sort(typed.begin(), typed.end());
    if (typed != listed) std::abort();
    for (char c : id.name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    if (!std::is_sorted(id.features.begin(), id.features.end())) std::abort();
    for (const std::string& f : id.features)
        if (f.empty()) std::abort();
    return 0;
}
