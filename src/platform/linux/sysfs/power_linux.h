// The Linux power source: supplies and batteries from the power-supply class
// folder, the profile from ACPI's platform profile, throttling from the
// thermal throttle counters.
#pragma once

#include <mutex>
#include <string>

#include "platform/linux/sysfs/platform_profile.h"
#include "platform/linux/sysfs/power_supply.h"
#include "platform/linux/sysfs/throttle_counters.h"
#include "platform/power_source.h"

namespace hostcaps::platform {

class LinuxPowerSource : public PowerSource {
public:
    // The folders read; the system's own by default. supplies is kept by the
    // caller.
    LinuxPowerSource(PowerSupplyFolder& supplies, std::string acpiRoot, std::string cpuRoot);
    PowerReading Read() override;
    PowerReading ReadSupplies() override;

private:
    std::mutex mutex_;
    PowerSupplyFolder& supplies_;
    PlatformProfile profile_;
    ThrottleWatch throttle_;
};

}  // namespace hostcaps::platform
