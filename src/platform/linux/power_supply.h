// Power status from the kernel's power-supply class folder.
#pragma once

#include <string>

#include "platform/kernel.h"

namespace hostcaps::platform {

constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Fills status from the supplies under root (one folder per supply, with the
// kernel's attribute files). Returns 0, leaving status as it was, when the
// folder is missing or cannot be read, or when a supply in it cannot be read:
// an attribute file that exists but cannot be read (permissions, no free
// descriptor, an I/O error) or that holds a number that is not finite. An
// attribute that is not there, or for which the driver has no value now
// (ENODATA, ENODEV), is unknown, not unreadable. Times that do not fit below
// all bits set read as no estimate.
int ReadPowerSupplyStatus(const std::string& root, SYSTEM_POWER_STATUS* status);

}  // namespace hostcaps::platform
