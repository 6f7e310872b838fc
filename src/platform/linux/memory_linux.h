// The memory and load sources of Linux. Memory: /proc/meminfo, the control
// groups' memory files on the way from the process's group up (v2
// memory.max, memory.high, memory.swap.max, memory.current, memory.stat,
// memory.pressure; v1 memory.limit_in_bytes, memory.usage_in_bytes,
// memory.stat), /sys/kernel/mm/hugepages, transparent_hugepage/enabled,
// /sys/devices/system/node, /proc/pressure/memory. Load: /proc/stat,
// /proc/loadavg, the group's cpu.stat (v2 usage_usec; nr_periods and
// nr_throttled in both) or v1 cpuacct.usage, cpu.pressure or
// /proc/pressure/cpu. Every path is read below a root, so that tests read
// fake trees; a file that is absent, unreadable, not a regular file or holds
// garbage leaves its field empty.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/memory_source.h"

namespace hostcaps::platform::linux_memory {

// One control group folder's memory files (dir an open folder).
GroupMemoryReading ReadGroupMemory(int dir, bool v2, std::string* buffer);

// One group folder's CPU accounting: the CPU time it used (v2 cpu.stat
// usage_usec; v1 cpuacct.usage of a cpuacct folder), its quota in
// processors (v2 cpu.max; v1 cpu.cfs_quota_us over cpu.cfs_period_us of a
// cpu folder; empty: none) and its throttling counters (cpu.stat).
struct GroupCpuReading {
    std::optional<std::uint64_t> usageNs;
    std::optional<double> quota;
    std::optional<std::uint64_t> periods, throttled;
    std::optional<double> pressure;  // v2 cpu.pressure "some avg10", percent
};
GroupCpuReading ReadGroupCpu(int dir, bool v2, bool cpuacct, std::string* buffer);

class LinuxMemorySource final : public MemorySource {
public:
    explicit LinuxMemorySource(std::string root = "");
    ~LinuxMemorySource() override;
    MemoryReading Read() override;

private:
    struct State;
    std::string root_;
    std::unique_ptr<State> state_;
    std::mutex mutex_;
};

class LinuxLoadSource final : public LoadSource {
public:
    explicit LinuxLoadSource(std::string root = "");
    ~LinuxLoadSource() override;
    LoadReading Read() override;
    void Wait(double seconds) override;

private:
    struct State;
    std::string root_;
    std::unique_ptr<State> state_;
    std::mutex mutex_;
};

}  // namespace hostcaps::platform::linux_memory
