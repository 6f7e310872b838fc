// The Linux stand-in for DirectDraw: the X server that DISPLAY names
// (display_x.h), else the Wayland compositor that WAYLAND_DISPLAY
// names (display_wayland.h), with the display adapter's own memory report
// (vram_report.h) for the memory queries.
//
// A create reads the mode at once, within one bound for the whole create
// (HOSTCAPS_DISPLAY_TIMEOUT, 2 s by default): name lookup, connection,
// set-up and every reply, X and then Wayland. No connection outlives the
// create; the object keeps what was read.
#pragma once

#include <string>

#include "platform/deadline.h"
#include "platform/display.h"
#include "platform/linux/drm/vram_report.h"
#include "platform/posix/display_libraries.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/x11/display_x.h"

namespace hostcaps::platform {

// The variable that sets the bound of a display query, in decimal seconds
// (fractions allowed, at most 3600, white space around the number
// allowed); unset, empty or not such a number:
// kDefaultDisplayTimeoutSeconds.
constexpr const char* kDisplayTimeoutVariable = "HOSTCAPS_DISPLAY_TIMEOUT";
constexpr double kDefaultDisplayTimeoutSeconds = 2.0;
double DisplayTimeoutSeconds(const char* text);  // text as the variable gives it (null: unset)

struct LinuxDisplayOptions {
    const char* displayName = nullptr;     // as DISPLAY gives it; null or empty: no X server
    const char* waylandDisplay = nullptr;  // as WAYLAND_DISPLAY gives it; null or empty: no compositor
    const char* runtimeDir = nullptr;      // as XDG_RUNTIME_DIR gives it
    double timeoutSeconds = kDefaultDisplayTimeoutSeconds;
    DisplayLibraries* libraries = nullptr;  // null: ProcessDisplayLibraries()
    std::string drmRoot = kDrmClassRoot;
    const char* nvmlLibrary = kNvmlLibrary;  // null: not asked

    // DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and the bound as the
    // environment gives them.
    static LinuxDisplayOptions FromEnvironment();
};

// Sends the X and then the Wayland query for the display the options name,
// one bound for both, with SIGPIPE held off: `x(name)` and
// `wayland(socketName, runtimeDir)` return how each answered. The answer
// of the last one asked, kNoDisplay when neither is named.
template <typename X, typename Wayland>
MonitorStatus AskDisplays(const LinuxDisplayOptions& options, X x, Wayland wayland) {
    const bool haveX = options.displayName && *options.displayName;
    const bool haveWayland = options.waylandDisplay && *options.waylandDisplay;
    if (!haveX && !haveWayland) return MonitorStatus::kNoDisplay;
    SigpipeGuard sigpipe;
    const Deadline deadline = Deadline::After(options.timeoutSeconds);
    MonitorStatus answer = MonitorStatus::kNoDisplay;
    if (haveX) answer = x(options.displayName, deadline);
    if (answer != MonitorStatus::kAnswered && answer != MonitorStatus::kInterrupted && haveWayland)
        answer = wayland(options.waylandDisplay, options.runtimeDir, deadline);
    return answer;
}

// The display libraries the options name (the process's by default).
inline DisplayLibraries& LibrariesOf(const LinuxDisplayOptions& options) {
    return options.libraries ? *options.libraries : ProcessDisplayLibraries();
}

// Reads the mode (X first, then Wayland when X gives none) and makes a
// DirectDraw object with one reference over it. Fails with
// kDdErrNoDirectDrawHw, *object null and nothing left open, when neither
// answers within the bound. *how, when not null, tells how the last
// display asked answered.
// The monitors of the display the options name (X first, then Wayland).
MonitorList ListLinuxMonitors(const LinuxDisplayOptions& options);

HRESULT CreateLinuxDirectDraw(const LinuxDisplayOptions& options, IDirectDraw7** object, MonitorStatus* how = nullptr);

}  // namespace hostcaps::platform
