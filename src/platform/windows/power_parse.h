// What Windows's power calls return, turned into the power seam's readings:
// the system power status, a battery's information and status from the
// battery class driver, the active power scheme and the processors' power
// information. Plain functions over the SDK's structures, tested over fakes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/power_source.h"
#include "platform/windows/power_sdk.h"

namespace hostcaps::platform {

// The processors' power information (CallNtPowerInformation's
// ProcessorInformation): the SDK documents it but declares it for drivers
// only.
struct ProcessorPowerInformation {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};

// The line as GetSystemPowerStatus reports it (255: unknown); saver from
// its SystemStatusFlag (battery saver on).
LineState LineOfStatus(const ::SYSTEM_POWER_STATUS& status);
std::optional<bool> SaverOfStatus(const ::SYSTEM_POWER_STATUS& status);

// One battery from IOCTL_BATTERY_QUERY_INFORMATION (BatteryInformation, and
// BatteryEstimatedTime: seconds or BATTERY_UNKNOWN_TIME) and
// IOCTL_BATTERY_QUERY_STATUS. Capacities in mWh (or relative units, with
// BATTERY_CAPACITY_RELATIVE: then only the charge is known), rate in mW,
// voltage in mV, each with its "unknown" value. False for a battery that is
// not a system battery (a UPS, a device's own).
bool BatteryOfQueries(const std::string& name, const BATTERY_INFORMATION& info, const BATTERY_STATUS& status,
                      ULONG estimatedSeconds, BatteryReading* battery);

// The profile of the active power scheme: the three schemes Windows ships
// as "low-power", "balanced" and "performance"; another scheme as its
// friendly name where one is given, else its GUID in braces.
std::string ProfileOfScheme(const ::GUID& scheme, const std::string& friendlyName);

// Throttled when a processor's limit is below its maximum clock; unknown
// without processors.
std::optional<bool> ThrottledOf(const ProcessorPowerInformation* processors, std::size_t count);

}  // namespace hostcaps::platform
