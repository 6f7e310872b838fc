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
#include "platform/monitors.h"
#include "platform/posix/display_libraries.h"
#include "platform/posix/x11/x_connection.h"
#include "platform/standin/directdraw.h"

namespace hostcaps::platform {

// The mode of the screen that displayName names (DISPLAY's form).
MonitorStatus ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                        DisplayMode* mode);

// Every monitor of that screen: each output with a CRTC that is on (with
// RandR 1.2 or later; *withoutRandr true and one monitor of the screen's
// size without it).
MonitorStatus ReadXMonitors(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                            std::vector<MonitorInfo>* monitors, bool* withoutRandr);

}  // namespace hostcaps::platform
