// The processors this process may use on Linux: online (sysfs), its affinity
// (sched_getaffinity), and the control groups' limits on the way from the
// process's group to the root: cgroup v2's cpu.max and
// cpuset.cpus.effective, cgroup v1's cpu.cfs_quota_us / cpu.cfs_period_us
// and cpuset.cpus. The hierarchies are found from /proc/self/mountinfo and
// the group from /proc/self/cgroup (paths inside a cgroup namespace are
// relative to its root, as the mount's root is). Every path is read below a
// root, so that tests read fake trees.
//
// Every call reads the limits afresh, but finds the files cheaply: the
// mounts, the group and the files of its folders are found once and their
// descriptors kept (close-on-exec) and read again with pread; they are found
// anew when the mount table changes (/proc/self/mountinfo polls with
// POLLPRI then; a mountinfo that cannot signal, as a fake tree's, is read
// and compared), when /proc/self/cgroup's text changes (the process moved),
// when a v2 folder's cgroup.controllers changes (its cpu.max or
// cpuset.cpus.effective came or went), after a fork, and after a read fails.
#pragma once

#include <memory>
#include <mutex>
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
    explicit CgroupLimits(std::string root = "");
    ~CgroupLimits() override;  // closes the descriptors kept
    CgroupLimits(const CgroupLimits&) = delete;
    CgroupLimits& operator=(const CgroupLimits&) = delete;

    CpuLimits ReadCpuLimits() override;

    // The control groups alone (online and affinity left empty).
    void ReadGroupLimits(CpuLimits* limits);

    // How many times the files were found (for tests: a call that finds
    // nothing changed finds nothing anew).
    int Rebuilds() const { return rebuilds_; }

private:
    struct Files;
    void Refresh();
    void Find(Files& files) const;
    bool Changed();
    void ReadLimits(CpuLimits* limits, bool withOnline);

    std::string root_;
    std::unique_ptr<Files> files_;
    std::mutex mutex_;
    int rebuilds_ = 0;
};

}  // namespace hostcaps::platform::linux_cgroup
