// The power profile the user chose, from ACPI's platform profile.
#pragma once

#include <string>
#include <vector>

#include "platform/power_source.h"

namespace hostcaps::platform {

constexpr const char* kAcpiRoot = "/sys/firmware/acpi";

// Fills the reading's profile and profiles from root's platform_profile and
// platform_profile_choices, and saver: on for "low-power" and "quiet", off
// for another profile, unknown without one. A file that is missing or cannot
// be read leaves its facts unknown.
void ReadPlatformProfile(const std::string& root, PowerReading* reading);

// The same, reading the choices once: the firmware's set does not change
// while its driver is loaded (it is read again when the profile goes away
// and comes back).
class PlatformProfile {
public:
    explicit PlatformProfile(std::string root) : root_(std::move(root)) {}
    void Read(PowerReading* reading);

private:
    std::string root_;
    bool haveChoices_ = false;
    std::vector<std::string> choices_;
};

}  // namespace hostcaps::platform
