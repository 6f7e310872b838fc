// The monitor seam: every active monitor of the desktop, as each system's
// own source lists them (X RandR and Wayland on Linux, the monitor calls of
// Windows). The core orders and hands them on; tests install a fake with
// ScopedMonitors. Plain data, no OS type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

struct MonitorInfo {
    std::string name;  // UTF-8: the output's name ("DP-1", "\\.\DISPLAY1", ...)
    bool primary = false;
    std::int32_t x = 0, y = 0;                // place on the desktop
    std::uint32_t width = 0, height = 0;      // pixels of the current mode, as placed (rotation included)
    double refreshHz = 0;                     // 0: unknown (a mode without timings)
    std::uint32_t bitsPerPixel = 0;           // as GetRenderCap reports it; 0: unknown
    std::uint32_t widthMm = 0, heightMm = 0;  // 0: unknown
    double scale = 1.0;
    std::uint32_t rotation = 0;  // degrees: 0, 90, 180 or 270
};

// Why a list is empty (or how it was made): also how any query of a display
// server ended (the X and Wayland clients of platform/posix/ answer with it).
enum class MonitorStatus {
    kAnswered,      // the list is what the source has (it may be empty)
    kNoDisplay,     // no display named, or a name that names no display
    kNoLibrary,     // the client library is missing (or could not be loaded now)
    kUnreachable,   // nothing accepted the connection
    kRefused,       // the server refused the connection
    kNoSuchScreen,  // the server has no such screen
    kBroken,        // the server went away or sent what no server sends
    kTimedOut,      // the bound passed
    kInterrupted,   // the interrupt check ended the call (a signal)
};

// The desktop's main screen as the classic display record gives it: on X
// the mode of the primary output's CRTC, else of the first connected
// output's, else the screen's size (the monitor list can name another
// primary, from RandR 1.5's monitors, and lists outputs that are not
// connected); on Wayland the first output's current mode, unrotated.
struct ScreenMode {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bitsPerPixel = 0;
};

struct MonitorList {
    MonitorStatus status = MonitorStatus::kNoDisplay;
    std::vector<MonitorInfo> monitors;
    // Empty where the source gives none: a compositor whose first output
    // has no current mode, and Windows, whose classic record DirectDraw
    // gives.
    std::optional<ScreenMode> screen;
    double timeoutSeconds = 0;  // the bound the query had (for kTimedOut's message)
    // The display last asked, as its variable names it (DISPLAY's ":0",
    // WAYLAND_DISPLAY's "wayland-0"), for the reasons' messages; empty
    // where none was named (and on Windows).
    std::string displayName;
    bool wayland = false;       // that display is a Wayland compositor's, not an X server's
    bool withoutRandr = false;  // an X server without RandR 1.2: one monitor of the screen's size
};

class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    virtual MonitorList ListMonitors() = 0;
};

// The source of the build platform.
MonitorSource& NativeMonitors();

// The source in use: the native one unless a test installed another.
MonitorSource& Monitors();

using ScopedMonitors = ScopedOverride<MonitorSource>;

}  // namespace hostcaps::platform
