// The Linux stand-in for DirectDraw: the X server that DISPLAY names (over
// XCB, display_xcb.h), else the Wayland compositor that WAYLAND_DISPLAY
// names (display_wayland.h), with the display adapter's own memory report
// (vram_report.h) for the memory queries.
//
// A create reads the mode at once, within one bound for the whole create
// (HOSTCAPS_DISPLAY_TIMEOUT, 2 s by default): name lookup, connection,
// set-up and every reply, X and then Wayland. No connection outlives the
// create; the object keeps what was read.
#pragma once

#include <string>

#include "platform/display.h"
#include "platform/linux/display_io.h"
#include "platform/linux/display_libraries.h"
#include "platform/linux/display_xcb.h"
#include "platform/linux/vram_report.h"

namespace hostcaps::platform {

struct LinuxDisplayOptions {
    const char* displayName = nullptr;     // as DISPLAY gives it; null or empty: no X server
    const char* waylandDisplay = nullptr;  // as WAYLAND_DISPLAY gives it; null or empty: no compositor
    const char* runtimeDir = nullptr;      // as XDG_RUNTIME_DIR gives it
    double timeoutSeconds = kDefaultDisplayTimeoutSeconds;
    DisplayLibraries* libraries = nullptr;  // null: ProcessDisplayLibraries()
    std::string drmRoot = kDrmClassRoot;
    const char* nvmlLibrary = kNvmlLibrary;  // null: not asked
};

// Reads the mode (X first, then Wayland when X gives none) and makes a
// DirectDraw object with one reference over it. Fails with
// kDdErrNoDirectDrawHw, *object null and nothing left open, when neither
// answers within the bound. *how, when not null, tells how the last
// display asked answered.
HRESULT CreateLinuxDirectDraw(const LinuxDisplayOptions& options, IDirectDraw7** object, DisplayQuery* how = nullptr);

}  // namespace hostcaps::platform
