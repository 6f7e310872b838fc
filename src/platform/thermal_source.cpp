/*
 * Picks the temperature source that callers read.
 */
#include "platform/thermal_source.h"

namespace hostcaps::platform {

// NativeThermalSource() is called even while an override is installed.
ThermalSource& Thermal() { return ScopedThermalSource::InUse(NativeThermalSource()); }

}  // namespace hostcaps::platform
