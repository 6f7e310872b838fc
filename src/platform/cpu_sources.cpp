// The accessors of the processor-fact sources.
#include "platform/cpu_sources.h"

namespace hostcaps::platform {

TopologySource& Topology() { return ScopedTopology::InUse(NativeTopology()); }
CacheSource& Caches() { return ScopedCaches::InUse(NativeCaches()); }
CpuLimitsSource& CpuLimitsReader() { return ScopedCpuLimits::InUse(NativeCpuLimits()); }
ExtendedStatePermission& StatePermission() { return ScopedStatePermission::InUse(NativeExtendedStatePermission()); }

}  // namespace hostcaps::platform
