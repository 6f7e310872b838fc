// The processors this process may use on Linux: online (sysfs), its affinity
// (sched_getaffinity), and the control groups' limits on the way from the
// process's group to the root: cgroup v2's cpu.max and
// cpuset.cpus.effective, cgroup v1's cpu.cfs_quota_us / cpu.cfs_period_us
// and cpuset.effective_cpus (else cpuset.cpus), along the chains the
// discovery (cgroup_discovery.h) finds. Every path is read below a root, so
// that tests read fake trees.
//
// Every call reads the limits afresh, but finds the files cheaply: their
// descriptors are kept and read again with pread, and found anew whenever
// the discovery finds the hierarchies anew, when a v2 folder's
// cgroup.controllers changes (its cpu.max or cpuset.cpus.effective came or
// went), and after a read fails. A hierarchy's own root carries no limit
// and is not read.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu_sources.h"
#include "platform/linux/cgroup/cgroup_discovery.h"

namespace hostcaps::platform::linux_cgroup {

// cpu.max ("max 100000", "50000 100000"): the processors' worth, none for
// "max"; false for anything else.
bool ParseCpuMax(std::string_view text, std::optional<double>* quota);

class CgroupLimits final : public CpuLimitsSource {
public:
    // root "" reads the real files; a fake tree holds proc/self/, sys/ and
    // the mount points below it.
    explicit CgroupLimits(std::string root = "");
    // Reads along a discovery shared with other readers, under its mutex.
    explicit CgroupLimits(std::shared_ptr<SharedDiscovery> shared);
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
    void Find();
    bool Changed();
    void ReadLimits(CpuLimits* limits, bool withOnline);

    std::shared_ptr<SharedDiscovery> shared_;
    std::string root_;
    CgroupDiscovery& discovery_;
    std::uint64_t generation_ = 0;  // the discovery's when the files were found
    std::unique_ptr<Files> files_;
    int rebuilds_ = 0;
};

}  // namespace hostcaps::platform::linux_cgroup
