// The current display mode of an X server, read over XCB within a deadline.
//
// The connection is made here (a non-blocking connect to the socket or TCP
// address the display name gives, the authorization from libXau for that
// address), and the set-up is exchanged here too, with every byte awaited
// against the deadline and the reply checked before anything is read from
// it. Only a complete, checked set-up is handed to libxcb, which then
// sends the requests and frames the replies; each reply is awaited with
// poll() against the deadline, and a watchdog shuts the socket down at the
// deadline should libxcb block inside a call (a reply cut short).
//
// The query of the RANDR extension goes with the set-up request (its reply
// follows the set-up's), and the RandR requests in two batches (two round
// trips): the version, the screen's current resources and the primary
// output; then every output's and every CRTC's state. The mode is that of
// the primary output's CRTC, else of the first connected output with a CRTC
// that is on; without RandR 1.2 (or libxcb-randr), the screen's size. Bits
// per pixel are those of the pixmap format of the root window's depth.
#pragma once

#include <cstdint>

#include "platform/linux/display_io.h"
#include "platform/linux/display_libraries.h"
#include "platform/standin/directdraw.h"

namespace hostcaps::platform {

enum class DisplayQuery {
    kAnswered,
    kNoDisplay,     // no name, or one that names no display
    kNoLibrary,     // the client library is absent (or could not be loaded now)
    kUnreachable,   // nothing accepted the connection
    kRefused,       // the server refused the connection
    kNoSuchScreen,  // the server has no such screen
    kBroken,        // the server went away or sent what no server sends
    kTimedOut,      // the deadline passed
};

// The mode of the screen that displayName names (DISPLAY's form).
DisplayQuery ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                       DisplayMode* mode);

}  // namespace hostcaps::platform
