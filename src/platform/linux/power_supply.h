// Power status from the kernel's power-supply class folder.
#pragma once

#include <string>

#include "platform/kernel.h"

namespace hostcaps::platform {

constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Fills status from the supplies under root (one folder per supply, with the
// kernel's attribute files). Returns 0 when the folder is missing or cannot
// be read, non-zero otherwise.
int ReadPowerSupplyStatus(const std::string& root, SYSTEM_POWER_STATUS* status);

}  // namespace hostcaps::platform
