// The current mode of a Wayland compositor's first output, read through
// libwayland-client within a deadline: the socket is connected here
// (WAYLAND_DISPLAY, an absolute path or a name in XDG_RUNTIME_DIR; never
// WAYLAND_SOCKET, which belongs to the program's own toolkit), and every
// wait is a poll() against the deadline. Two round trips: the registry
// (with a sync behind it), then the first wl_output bound (with a sync
// behind it). The mode is the one its mode event flags as current; bits per
// pixel 32, the XRGB8888 format that every compositor offers.
#pragma once

#include "platform/linux/display_io.h"
#include "platform/linux/display_libraries.h"
#include "platform/linux/display_xcb.h"

namespace hostcaps::platform {

// The socket path that the two variables name; empty when they name none.
std::string WaylandSocketPath(const char* waylandDisplay, const char* runtimeDir);

DisplayQuery ReadWaylandMode(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                             DisplayLibraries& libraries, DisplayMode* mode);

}  // namespace hostcaps::platform
