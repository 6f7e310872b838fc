// The memory and load sources of Linux. Memory: /proc/meminfo, the control
// groups' memory files on the way from the process's group up (v2
// memory.max, memory.high, memory.swap.max, memory.current, memory.stat,
// memory.pressure; v1 memory.limit_in_bytes, memory.usage_in_bytes,
// memory.stat), /sys/kernel/mm/hugepages, transparent_hugepage/enabled,
// /sys/devices/system/node, /proc/pressure/memory (where the process's group
// gives no memory.pressure). Load: /proc/stat,
// /proc/loadavg, the group's cpu.stat (v2 usage_usec; nr_periods and
// nr_throttled in both), v1 cpuacct.usage, the quotas (cpu.max,
// cpu.cfs_quota_us over cpu.cfs_period_us), cpu.pressure or
// /proc/pressure/cpu. Every path is read below a root, so that tests read
// fake trees; a file that is absent, unreadable, not a regular file or holds
// garbage leaves its field empty.
//
// The files are kept open (close-on-exec) and read again from their start
// at each call; one that was closed under us, replaced, or fails to read is
// opened again. The control groups are found by the discovery usable_cpus()
// uses (cgroup_discovery.h), one for the process under one mutex: the
// groups' files are kept through it and opened again whenever it finds the
// hierarchies anew (a move, a mount, a fork, a file removed, a read failed).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/cgroup/cgroup_discovery.h"
#include "platform/memory_source.h"

namespace hostcaps::platform::linux_memory {

// Files kept open by path.
class FileCache {
public:
    FileCache();
    ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // The file's text (at most bound bytes; truncated, when given, says
    // whether it holds more, else a longer file is unreadable), valid until
    // the next read; empty when it cannot be read.
    std::optional<std::string_view> Read(const std::string& path, std::size_t bound = 64 * 1024,
                                         bool* truncated = nullptr);
    // Closes every file (the group chain changed).
    void Clear();

private:
    struct Files;
    std::unique_ptr<Files> files_;
};

// Files kept through the shared discovery: the control groups' files on
// some controllers' chains, and the system's files read with them (procfs
// and sysfs: one epoll_wait of the discovery tells each still ours). All are
// opened again when its Generation() moved or (v2) a folder's
// cgroup.controllers changed (its memory or cpu files came or went); a file
// absent is looked for again then. Used under the discovery's mutex.
class KeptFiles {
public:
    // Each controller's chain: of the v1 hierarchy that carries it when the
    // process is in one, else of v2's.
    KeptFiles(linux_cgroup::CgroupDiscovery* discovery, std::vector<const char*> controllers);
    ~KeptFiles();
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // At the start of each call: the chains as they are now.
    void Update();
    const linux_cgroup::GroupChain& Chain(std::size_t i) const { return chains_[i]; }
    // False when the mount table or /proc/self/cgroup was past its bound:
    // what limits hold is unknown.
    bool Complete() const { return !discovery_->Cut(); }
    // A file's text, valid until the next read; empty when it cannot be
    // read (a read that fails has the files found anew at the next call).
    std::optional<std::string_view> Read(const std::string& path);
    // Bumped whenever the files are opened anew.
    std::uint64_t Generation() const { return generation_; }

private:
    struct Kept;
    bool ControllersChanged();
    void Find();

    linux_cgroup::CgroupDiscovery* discovery_;
    std::vector<const char*> controllers_;
    std::vector<linux_cgroup::GroupChain> chains_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<Kept> kept_;
};

// The memory files of a chain of group folders (the process's group first,
// v2 or v1): every folder's limits, and what is used (memory.current or
// usage_in_bytes, the inactive file cache) for the one with the least
// limit, where usable_bytes is decided; nothing used is read without a
// limit. v1: the hierarchy's own root takes no limit and is not read; the
// process's group's memory.stat is read for hierarchical_memory_limit
// (with what it uses) when the chain stops short of the hierarchy's root (a
// limit may be set above the view), else the chain holds every ancestor.
std::vector<GroupMemoryReading> ReadMemoryChain(const linux_cgroup::GroupChain& chain, KeptFiles* files);

// The CPU accounting of the chains of the cpu controller (v2: the one
// chain) and of v1's cpuacct: the process's group's CPU time (v2 cpu.stat
// usage_usec, v1 cpuacct.usage), the least quota on the way up in
// processors, the throttling counters of the group that sets it (of the
// process's group without a quota), the group's cpu.pressure (v2).
struct GroupCpuReading {
    std::optional<std::uint64_t> usageNs;
    std::optional<double> quota;
    std::optional<std::uint64_t> periods, throttled;
    std::optional<double> pressure;
};
GroupCpuReading ReadCpuChains(const std::vector<std::string>& cpu, bool v2, const std::vector<std::string>& cpuacct,
                              KeptFiles* files);

// root "" reads the real files (with a discovery of their own; the native
// sources share the process's); a fake tree holds proc/, sys/ and the mount
// points below it.
class LinuxMemorySource final : public MemorySource {
public:
    explicit LinuxMemorySource(std::string root = "");
    explicit LinuxMemorySource(std::shared_ptr<linux_cgroup::SharedDiscovery> shared);
    ~LinuxMemorySource() override;
    MemoryReading Read() override;

private:
    struct State;
    std::shared_ptr<linux_cgroup::SharedDiscovery> shared_;
    std::string root_;
    std::unique_ptr<State> state_;
};

class LinuxLoadSource final : public LoadSource {
public:
    explicit LinuxLoadSource(std::string root = "");
    explicit LinuxLoadSource(std::shared_ptr<linux_cgroup::SharedDiscovery> shared);
    ~LinuxLoadSource() override;
    LoadReading Read() override;
    void Wait(double seconds) override;

private:
    struct State;
    std::shared_ptr<linux_cgroup::SharedDiscovery> shared_;
    std::string root_;
    std::unique_ptr<State> state_;
};

}  // namespace hostcaps::platform::linux_memory
