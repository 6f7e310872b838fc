// The processor-fact sources of Linux: sysfs for the topology and caches,
// the control groups for the limits.
#include "platform/cpu_sources.h"
#include "platform/linux/cgroup_limits.h"
#include "platform/linux/sysfs_topology.h"

namespace hostcaps::platform {

namespace {

linux_sysfs::SysfsTopology& Sysfs() {
    static linux_sysfs::SysfsTopology sysfs;
    return sysfs;
}

}  // namespace

TopologySource& NativeTopology() { return Sysfs(); }
CacheSource& NativeCaches() { return Sysfs(); }

CpuLimitsSource& NativeCpuLimits() {
    static linux_cgroup::CgroupLimits limits;
    return limits;
}

}  // namespace hostcaps::platform
