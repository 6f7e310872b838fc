// The power-supply class folder: ReadPowerSupplyStatus over a tree made
// from the input (fuzz/tree.h). Whatever the files hold, a status it fills
// is within its fields' ranges.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/kernel.h"
#include "platform/linux/power_supply.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    SYSTEM_POWER_STATUS status{};
    status.ACLineStatus = 77;
    if (ReadPowerSupplyStatus(root, &status) == 0) {
        if (status.ACLineStatus != 77) std::abort();  // left as it was
        return 0;
    }
    if (status.ACLineStatus > 1 && status.ACLineStatus != 255) std::abort();
    if (status.BatteryLifePercent > 100 && status.BatteryLifePercent != 255) std::abort();
    return 0;
}
