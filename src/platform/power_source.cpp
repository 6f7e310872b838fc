#include "platform/power_source.h"

namespace hostcaps::platform {

PowerSource& Power() { return ScopedPowerSource::InUse(NativePowerSource()); }

}  // namespace hostcaps::platform
