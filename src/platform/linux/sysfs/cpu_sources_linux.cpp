// The processor-fact sources of Linux: sysfs for the topology and caches,
// the control groups for the limits, /proc/cpuinfo for the kernel's flags.
#include <string_view>

#include "platform/cpu_sources.h"
#include "platform/linux/cgroup/cgroup_limits.h"
#include "platform/linux/sysfs/sysfs_topology.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

linux_sysfs::SysfsTopology& Sysfs() {
    static linux_sysfs::SysfsTopology sysfs;
    return sysfs;
}

// The first processor's "flags" line; the kernel writes the same list for
// every processor, and the first one's block is all that is read.
class CpuinfoFlags final : public SystemFeatureFlags {
public:
    bool ReadFeatureFlags(std::vector<std::string>* flags) override {
        const FileText file = ReadRegularFile("/proc/cpuinfo", kFirstBlock);
        if (!file.read()) return false;
        std::string_view text = file.text;
        while (!text.empty()) {
            const std::size_t newline = text.find('\n');
            if (newline == std::string_view::npos) return false;  // cut short: not the whole line
            std::string_view line = text.substr(0, newline);
            text.remove_prefix(newline + 1);
            if (line.rfind("flags", 0) != 0) continue;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return false;
            line.remove_prefix(colon + 1);
            flags->clear();
            while (!line.empty()) {
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
                std::size_t end = 0;
                while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
                if (end > 0) flags->emplace_back(line.substr(0, end));
                line.remove_prefix(end);
            }
            return !flags->empty();  // an empty line is no list
        }
        return false;
    }

private:
    static constexpr std::size_t kFirstBlock = 16 * 1024;
};

}  // namespace

SystemFeatureFlags& NativeFeatureFlags() {
    static CpuinfoFlags flags;
    return flags;
}

TopologySource& NativeTopology() { return Sysfs(); }
CacheSource& NativeCaches() { return Sysfs(); }

CpuLimitsSource& NativeCpuLimits() {
    static linux_cgroup::CgroupLimits limits(linux_cgroup::ProcessDiscovery());
    return limits;
}

}  // namespace hostcaps::platform
