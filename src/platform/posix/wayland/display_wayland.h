// The outputs of a Wayland compositor, read through libwayland-client
// within a deadline: the socket is connected here (WAYLAND_DISPLAY, an
// absolute path or a name in XDG_RUNTIME_DIR; never WAYLAND_SOCKET, which
// belongs to the program's own toolkit), and every wait is a poll() against
// the deadline, which is looked at after every read too, so that a
// compositor that keeps sending cannot hold the call. Two round trips: the
// registry (with a sync behind it), then every wl_output bound (with a
// sync behind them): geometry, the mode its mode event flags as current,
// scale and (from version 4) name. Bits per pixel 32, the XRGB8888 format
// that every compositor offers.
#pragma once

#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/monitors.h"
#include "platform/posix/display_libraries.h"
#include "platform/posix/x11/display_x.h"

namespace hostcaps::platform {

// At most this many outputs are bound, as many as an X server can list:
// more is no desktop's, and each costs memory while the bound lasts.
constexpr std::size_t kMostWaylandOutputs = 65535;

// The socket path that the two variables name; empty when they name none.
std::string WaylandSocketPath(const char* waylandDisplay, const char* runtimeDir);

// The current mode of the first output.
MonitorStatus ReadWaylandMode(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                              DisplayLibraries& libraries, DisplayMode* mode);

// Every output with a current mode, in the order the compositor announced
// them; none is primary (Wayland has no such notion).
MonitorStatus ReadWaylandMonitors(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                                  DisplayLibraries& libraries, std::vector<MonitorInfo>* monitors);

}  // namespace hostcaps::platform
