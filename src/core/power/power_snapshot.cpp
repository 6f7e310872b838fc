#include "core/power/power_snapshot.h"

#include <cstdint>
#include <cstring>

#include "core/power/power_rules.h"
#include "platform/power_source.h"

namespace hostcaps::power {

namespace {
PowerState g_powerState{};

float SinglePrecision(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
}  // namespace

PowerState* ProcessPowerState() { return &g_powerState; }

// 2147483647 is kept as it is; 2147483648 and above, 0xFFFFFFFF included, become -1.
std::int32_t BatterySeconds(std::uint32_t seconds) {
    return seconds <= static_cast<std::uint32_t>(INT32_MAX) ? static_cast<std::int32_t>(seconds) : -1;
}

float BatteryFraction(unsigned n) {
    static const float kPercent = SinglePrecision(0x3C23D70Au);  // nearest single to 0.01
    static const float kOne = SinglePrecision(0x3F800000u);
    // The product is exact in double; the store rounds it to single.
    const double product = static_cast<double>(n) * static_cast<double>(kPercent);
    // 100 gives just under 1.0 and rounds to 1.0 in the return below, while 101 gives about 1.01
    // and is capped here.
    if (product > static_cast<double>(kOne)) return kOne;
    return static_cast<float>(product);
}

PowerState* SnapshotPowerState() {
    // The system's own status where it keeps one, else the one composed of
    // its supplies and batteries by the rules power() follows too.
    const platform::PowerReading reading = platform::Power().ReadSupplies();
    SystemPowerStatus status{};
    if (reading.status)
        status = *reading.status;
    else if (ComposeSystemPowerStatus(reading, &status) == 0)
        return nullptr;
    g_powerState.useAC = status.ACLineStatus != 0 ? 1 : 0;
    g_powerState.BatteryLifeTime = BatterySeconds(status.BatteryLifeTime);
    g_powerState.BatteryFullLifeTime = BatterySeconds(status.BatteryFullLifeTime);
    g_powerState.BatteryLifePercent = BatteryFraction(status.BatteryLifePercent);
    return &g_powerState;
}

}  // namespace hostcaps::power

// The record table's view of this snapshot.
HOSTCAPS_DEFINE_SNAPSHOT(PowerState, power::ProcessPowerState, power::SnapshotPowerState)
