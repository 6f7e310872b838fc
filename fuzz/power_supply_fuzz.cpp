// The power-supply class folder: the classic status and the power facts
// over a tree made from the input (fuzz/tree.h). Whatever the files hold, a
// status it fills is within its fields' ranges, and every fact is a number
// where one is given (a charge within 0..1, rates and times not negative).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/power/power_facts.h"
#include "core/power/power_rules.h"
#include "platform/linux/sysfs/power_supply.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

namespace {

void CheckNotNegative(const std::optional<double>& v) {
    if (v && !(*v >= 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    power::SystemPowerStatus status{};
    status.ACLineStatus = 77;
    PowerSupplyFolder first(root);
    PowerReading supplies;
    first.Read(&supplies);
    if (power::ComposeSystemPowerStatus(supplies, &status) == 0) {
        if (status.ACLineStatus != 77) std::abort();  // left as it was
    } else {
        if (status.ACLineStatus > 1 && status.ACLineStatus != 255) std::abort();
        if (status.BatteryLifePercent > 100 && status.BatteryLifePercent != 255) std::abort();
    }
    PowerSupplyFolder folder(root);
    PowerReading reading;
    folder.Read(&reading);
    for (const power::Battery& b : power::FactsFromReading(reading).batteries) {
        if (b.charge && !(*b.charge >= 0 && *b.charge <= 1)) std::abort();
        CheckNotNegative(b.power_w);
        if (b.seconds_left && *b.seconds_left < 0) std::abort();
        if (b.state.empty()) std::abort();
    }
    return 0;
}
