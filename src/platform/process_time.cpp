// Which process-time sources are in use.
#include "platform/process_time.h"

namespace hostcaps::platform {

ProcessTimes& Processes() { return ScopedProcessTimes::InUse(NativeProcessTimes()); }

}  // namespace hostcaps::platform
