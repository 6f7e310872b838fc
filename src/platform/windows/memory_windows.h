// The Windows memory source's reading of a job object's limits, apart from
// the calls, so that tests feed it the structure as the system fills it.
#pragma once

#include "platform/memory_source.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform::windows_memory {

// The process and job memory limits the job sets (each empty when its flag
// is not set); the figures of what is used are left to the caller.
JobMemoryReading JobLimits(const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& limits);

}  // namespace hostcaps::platform::windows_memory
