/*
 * Reads the firmware's power profile and its choices into a PowerReading. ReadProfile goes first,
 * and the choices are read only if it finds a profile. ReadPlatformProfile reads both files on
 * each call, while PlatformProfile keeps the choices between calls without a lock of its own, so
 * its callers must not run Read at the same time.
 */
#include "platform/linux/sysfs/platform_profile.h"

#include <fcntl.h>

#include "platform/linux/sysfs/attribute_file.h"

namespace hostcaps::platform {

namespace {

// The profile itself; false when there is no profile file.
bool ReadProfile(const std::string& root, PowerReading* reading) {
    const Attribute profile = ReadAttributeAt(AT_FDCWD, (root + "/platform_profile").c_str(), 256);
    if (profile.state == Attribute::kText && !profile.text.empty()) {
        reading->profile = profile.text;
        reading->saver = profile.text == "low-power" || profile.text == "quiet";
    }
    // An unreadable or empty file still counts as a profile, so a passing read failure does not
    // discard the kept choices.
    return profile.state != Attribute::kAbsent;
}

// The choices, or false when they cannot be read.
bool ReadChoices(const std::string& root, std::vector<std::string>* out) {
    const Attribute choices = ReadAttributeAt(AT_FDCWD, (root + "/platform_profile_choices").c_str(), 1024);
    if (choices.state != Attribute::kText) return false;
    std::size_t at = 0;
    const std::string& text = choices.text;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string::npos) break;
        std::size_t end = text.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = text.size();
        out->push_back(text.substr(start, end - start));
        at = end;
    }
    return true;
}

}  // namespace

void ReadPlatformProfile(const std::string& root, PowerReading* reading) {
    if (ReadProfile(root, reading)) ReadChoices(root, &reading->profiles);
}

void PlatformProfile::Read(PowerReading* reading) {
    if (!ReadProfile(root_, reading)) {
        haveChoices_ = false;  // no platform profile, so no choices
        choices_.clear();
        return;
    }
    // A failed read leaves the flag false, and the next Read tries again.
    if (!haveChoices_) haveChoices_ = ReadChoices(root_, &choices_);
    reading->profiles = choices_;
}

}  // namespace hostcaps::platform
