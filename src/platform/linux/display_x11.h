// The Linux stand-in for DirectDraw: the X server that DISPLAY names, reached
// through libX11 and libXrandr loaded at run time, with the display adapter's
// own memory report (vram_report.h) for the memory queries.
#pragma once

#include <string>

#include "platform/display.h"
#include "platform/linux/vram_report.h"

namespace hostcaps::platform {

struct X11DisplayOptions {
    const char* displayName = nullptr;  // as DISPLAY gives it; null or empty: no display
    const char* x11Library = "libX11.so.6";
    const char* xrandrLibrary = "libXrandr.so.2";  // optional: without it, the screen's size
    std::string drmRoot = kDrmClassRoot;
    const char* nvmlLibrary = kNvmlLibrary;  // null: not asked
};

// Opens the X server and makes a DirectDraw object over it with one
// reference. Fails with DDERR_NODIRECTDRAWHW, *object null and nothing left
// loaded or open, when there is no display name, libX11 is missing or the
// server refuses the connection.
HRESULT CreateX11DirectDraw(const X11DisplayOptions& options, IDirectDraw7** object);

}  // namespace hostcaps::platform
