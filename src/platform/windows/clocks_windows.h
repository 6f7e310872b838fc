// The processors' clocks on Windows: CallNtPowerInformation's
// ProcessorInformation, one record per processor of the calling thread's
// group, made into the clock seam's reading. Windows gives each processor's
// clock now and its "maximum specified" clock, which is the rated (base)
// clock; it says nothing of the boost clock or of the lowest one (the core
// asks CPUID leaf 0x16 for the highest), nor whether boost is enabled.
#pragma once

#include <cstddef>

#include "platform/clock_source.h"
#include "platform/windows/power_parse.h"

namespace hostcaps::platform {

ClockReading ClockReadingOf(const ProcessorPowerInformation* processors, std::size_t count);

}  // namespace hostcaps::platform
