// The processors this process may use on Linux: online (sysfs), its affinity
// (sched_getaffinity), and the control groups' limits on the way from the
// process's group to the root: cgroup v2's cpu.max and
// cpuset.cpus.effective, cgroup v1's cpu.cfs_quota_us / cpu.cfs_period_us
// and cpuset.cpus. The hierarchies are found from /proc/self/mountinfo and
// the group from /proc/self/cgroup (paths inside a cgroup namespace are
// relative to its root, as the mount's root is). Every path is read below a
// root, so that tests read fake trees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu_sources.h"

namespace hostcaps::platform::linux_cgroup {

// One cgroup hierarchy mounted: its folder, the hierarchy path its root
// shows, and whether it is v2 or which v1 controllers it carries.
struct CgroupMount {
    std::string mountPoint;
    std::string root;
    bool v2 = false;
    bool cpu = false;     // v1: the cpu controller
    bool cpuset = false;  // v1: the cpuset controller
};

// The mounts of cgroup and cgroup2 file systems in mountinfo's text
// (octal escapes in paths decoded).
std::vector<CgroupMount> ParseCgroupMounts(std::string_view mountinfo);

// The process's group in /proc/self/cgroup's text: of the v2 line ("0::")
// or, for a v1 controller, of the line that lists it.
std::optional<std::string> CgroupPath(std::string_view procCgroup, const char* v1Controller);

// cpu.max ("max 100000", "50000 100000"): the processors' worth, none for
// "max"; false for anything else.
bool ParseCpuMax(std::string_view text, std::optional<double>* quota);

class CgroupLimits final : public CpuLimitsSource {
public:
    // root "" reads the real files; a fake tree holds proc/self/, sys/ and
    // the mount points below it.
    explicit CgroupLimits(std::string root = "") : root_(std::move(root)) {}
    CpuLimits ReadCpuLimits() override;

    // The control groups alone (online and affinity left empty).
    void ReadGroupLimits(CpuLimits* limits);

private:
    std::string root_;
};

}  // namespace hostcaps::platform::linux_cgroup
