// The Linux readers of the processor limits and topology: the first byte
// chooses the parser of the rest. 'm': mountinfo's cgroup mounts; 'g':
// /proc/self/cgroup's group path (v2, and the cpu and cpuset v1 lines); 'q':
// cpu.max; 'l': a cpu list; anything else: a file tree (fuzz/tree.h) read as
// the root of /proc/self, the control-group mounts and sysfs, by the
// control-group reader and the sysfs topology and cache source. Whatever the
// input holds, what they give holds together.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/cpu/processor_facts.h"
#include "platform/cpu_list.h"
#include "platform/linux/cgroup/cgroup_limits.h"
#include "platform/linux/sysfs/sysfs_topology.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

namespace {

void CheckList(const std::vector<std::int32_t>& cpus) {
    if (!std::is_sorted(cpus.begin(), cpus.end()) || std::adjacent_find(cpus.begin(), cpus.end()) != cpus.end())
        std::abort();
    for (std::int32_t n : cpus)
        if (n < 0 || n > kMaxCpuNumber) std::abort();
}

void CheckPath(const std::optional<std::string>& path) {
    if (path && (path->empty() || (*path)[0] != '/')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0]) {
        case 'm':
            for (const linux_cgroup::CgroupMount& m : linux_cgroup::ParseCgroupMounts(text)) {
                if (m.mountPoint.empty() || m.mountPoint[0] != '/' || m.root.empty() || m.root[0] != '/') std::abort();
                if (!m.v2 && m.controllers.empty()) std::abort();
            }
            return 0;
        case 'g':
            CheckPath(linux_cgroup::CgroupPath(text, nullptr));
            CheckPath(linux_cgroup::CgroupPath(text, "cpu"));
            CheckPath(linux_cgroup::CgroupPath(text, "cpuset"));
            return 0;
        case 'q': {
            std::optional<double> quota = 7.0;
            if (linux_cgroup::ParseCpuMax(text, &quota) && quota && !(std::isfinite(*quota) && *quota >= 0))
                std::abort();
            return 0;
        }
        case 'l': {
            std::vector<std::int32_t> cpus{-1};
            if (ParseCpuList(text, &cpus)) CheckList(cpus);
            return 0;
        }
        default:
            break;
    }
    static fuzz::FileTree tree;
    const std::string& root = tree.Build(text);
    linux_cgroup::CgroupLimits reader(root);
    const CpuLimits limits = reader.ReadCpuLimits();
    CheckList(limits.online);
    if (limits.cpuset) CheckList(*limits.cpuset);
    if (limits.quota && !(std::isfinite(*limits.quota) && *limits.quota >= 0)) std::abort();
    const cpu::UsableCpus usable = cpu::CombineCpuLimits(limits);
    if (usable.count < 1 || (usable.online > 0 && usable.count > usable.online)) std::abort();

    linux_sysfs::SysfsTopology sysfs(root + "/sys/devices/system/cpu", root + "/sys/devices");
    std::vector<LogicalCpu> cpus;
    if (sysfs.ReadTopology(&cpus)) {
        for (std::size_t i = 1; i < cpus.size(); ++i)
            if (cpus[i - 1].cpu >= cpus[i].cpu) std::abort();
    }
    std::vector<CacheInstance> caches;
    if (sysfs.ReadCaches(&caches)) {
        for (const CacheInstance& c : caches)
            if (c.level < 1 || c.level > 8) std::abort();
    }
    return 0;
}
