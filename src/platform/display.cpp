// Which display services are in use: the native ones unless a test
// installed others.
#include "platform/display.h"

namespace hostcaps::platform {

namespace {
DisplayServices* g_displayOverride = nullptr;
}

DisplayServices& Display() { return g_displayOverride ? *g_displayOverride : NativeDisplay(); }

ScopedDisplay::ScopedDisplay(DisplayServices& services) : previous_(g_displayOverride) {
    g_displayOverride = &services;
}
ScopedDisplay::~ScopedDisplay() { g_displayOverride = previous_; }

}  // namespace hostcaps::platform
