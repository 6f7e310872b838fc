// The RandR state of a screen, read over an X connection whose set-up
// queried the RANDR extension (x_connection.h) in two batches, two round
// trips: the version, the screen's current resources (with its modes), the
// primary output and RandR 1.5's monitors; then every output's and every
// CRTC's state. A request an older server does not know answers with an
// error, which reads as "none" (a 1.2 server then gets the older resources
// request, which probes the outputs).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/x11/x_connection.h"
#include "platform/posix/x11/x_wire.h"

namespace hostcaps::platform {

struct RandrScreen {
    bool present = false;  // RandR 1.2 or later answered
    std::uint32_t primary = 0;
    std::vector<RandrOutputAnswer> outputs;
    std::vector<RandrCrtcAnswer> crtcs;
    std::vector<RandrModeInfo> modes;
    std::vector<RandrMonitor> monitors;
};

// Every output and CRTC the screen's resources list is asked about once
// (the reply's counts hold at most 65535 of each; the call's bound holds
// the time). False when the connection failed or a reply does not hold
// what it claims; true with out->present false when the server has no RandR 1.2.
bool ReadRandrScreen(XConnection& x, std::uint32_t root, RandrScreen* out);

}  // namespace hostcaps::platform
