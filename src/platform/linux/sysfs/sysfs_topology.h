// The topology and cache sources of Linux: sysfs's cpu folders
// (/sys/devices/system/cpu: online, cpuN/topology/, cpuN/cache/indexM/) and
// the hybrid processors' event sources (/sys/devices/cpu_core/cpus,
// /sys/devices/cpu_atom/cpus). The roots are parameters so that tests read
// fake trees.
#pragma once

#include <string>

#include "platform/cpu_sources.h"

namespace hostcaps::platform::linux_sysfs {

class SysfsTopology final : public TopologySource, public CacheSource {
public:
    explicit SysfsTopology(std::string cpuRoot = "/sys/devices/system/cpu", std::string devicesRoot = "/sys/devices")
        : cpuRoot_(std::move(cpuRoot)), devicesRoot_(std::move(devicesRoot)) {}

    bool ReadTopology(std::vector<LogicalCpu>* cpus) override;
    bool ReadCaches(std::vector<CacheInstance>* caches) override;

private:
    std::string cpuRoot_;
    std::string devicesRoot_;
};

// "32K", "1024K", "16M" and plain byte counts, as sysfs writes cache sizes;
// false past 64 GiB, which no cache holds.
bool ParseCacheSize(const std::string& text, std::uint64_t* bytes);

}  // namespace hostcaps::platform::linux_sysfs
