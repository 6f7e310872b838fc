/*
 * Looks up the source at each call, native as the fallback.
 */
#include "platform/clock_source.h"

namespace hostcaps::platform {

ClockSource& Clocks() { return ScopedClockSource::InUse(NativeClockSource()); }

}  // namespace hostcaps::platform
