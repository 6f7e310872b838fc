// Which monitor source is in use: the native one unless a test installed
// another.
#include "platform/monitors.h"

namespace hostcaps::platform {

MonitorSource& Monitors() { return ScopedMonitors::InUse(NativeMonitors()); }

}  // namespace hostcaps::platform
