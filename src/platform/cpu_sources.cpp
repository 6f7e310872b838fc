// The accessors of the processor-fact sources.
#include "platform/cpu_sources.h"

namespace hostcaps::platform {

// The native source is obtained on every call, even while a test has another installed, because it
// is an argument of InUse; the four accessors below do the same.
TopologySource& Topology() { return ScopedTopology::InUse(NativeTopology()); }
CacheSource& Caches() { return ScopedCaches::InUse(NativeCaches()); }
CpuLimitsSource& CpuLimitsReader() { return ScopedCpuLimits::InUse(NativeCpuLimits()); }
ExtendedStatePermission& StatePermission() { return ScopedStatePermission::InUse(NativeExtendedStatePermission()); }
SystemFeatureFlags& FeatureFlags() { return ScopedFeatureFlags::InUse(NativeFeatureFlags()); }

}  // namespace hostcaps::platform
