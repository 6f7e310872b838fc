// The power profile the user chose, from ACPI's platform profile.
#pragma once

#include <string>

#include "platform/power_source.h"

namespace hostcaps::platform {

constexpr const char* kAcpiRoot = "/sys/firmware/acpi";

// Fills the reading's profile and profiles from root's platform_profile and
// platform_profile_choices, and saver: on for "low-power" and "quiet", off
// for another profile, unknown without one. A file that is missing or cannot
// be read leaves its facts unknown.
void ReadPlatformProfile(const std::string& root, PowerReading* reading);

}  // namespace hostcaps::platform
