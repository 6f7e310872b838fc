/*
 * Turns two small ACPI text files into the profile fields of a PowerReading: the current profile
 * is taken whole and compared with two names, the choices are split at blanks. The two reads are
 * independent, so either may fail without losing the other's result.
 */
#include "platform/linux/platform_profile.h"

#include <fcntl.h>

#include "platform/linux/attribute_file.h"

namespace hostcaps::platform {

void ReadPlatformProfile(const std::string& root, PowerReading* reading) {
    const Attribute profile = ReadAttributeAt(AT_FDCWD, (root + "/platform_profile").c_str(), 256);
    if (profile.state == Attribute::kText && !profile.text.empty()) {
        reading->profile = profile.text;
        reading->saver = profile.text == "low-power" || profile.text == "quiet";
    }
    const Attribute choices = ReadAttributeAt(AT_FDCWD, (root + "/platform_profile_choices").c_str(), 1024);
    if (choices.state != Attribute::kText) return;
    std::size_t at = 0;
    const std::string& text = choices.text;
    while (at < text.size()) {
        // Runs of blanks make no empty entries: "quiet  balanced\n" gives two.
        const std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string::npos) break;
        std::size_t end = text.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = text.size();
        reading->profiles.push_back(text.substr(start, end - start));
        at = end;
    }
}

}  // namespace hostcaps::platform
