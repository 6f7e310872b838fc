// The display mode and the monitors of an X server, read within a deadline
// over the project's own X connection (x_connection.h, x_randr.h).
//
// The mode is that of the primary output's CRTC, else of the first
// connected output with a CRTC that is on; without RandR 1.2, the screen's
// size. Bits per pixel are those of the pixmap format of the root window's
// depth.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/deadline.h"
#include "platform/linux/display_libraries.h"
#include "platform/linux/x_connection.h"
#include "platform/monitors.h"

namespace hostcaps::platform {

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    // Masks of a true- or direct-colour format; all zero otherwise.
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    bool paletted = false;  // 8 bits per pixel through a colour map
};

// The mode of the screen that displayName names (DISPLAY's form).
DisplayQuery ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                       DisplayMode* mode);

// Every monitor of that screen: each output with a CRTC that is on (with
// RandR 1.2 or later; *withoutRandr true and one monitor of the screen's
// size without it).
DisplayQuery ReadXMonitors(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                           std::vector<MonitorInfo>* monitors, bool* withoutRandr);

}  // namespace hostcaps::platform
