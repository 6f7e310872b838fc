// The memory and load seam: what a system reports about its memory (the
// physical memory and swap, the limits of the control groups or the job
// object this process runs in, huge pages, NUMA nodes, pressure) and about
// how busy its processors are (the kernel's processor times, the group's CPU
// time and throttling, the load average, pressure), as plain readings. Each
// system fills them from its own natural source (Linux: /proc, sysfs and the
// control-group files; Windows: GlobalMemoryStatusEx, the job object, the
// NUMA and large-page calls, GetSystemTimes); the core turns them into facts
// (src/core/memory, src/core/load). Tests install fakes with
// ScopedMemorySource and ScopedLoadSource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// One control group on the way from the process's group up to the root of
// its hierarchy (as far as this process sees it), as read now. Figures in
// bytes; empty where the file is absent, unreadable or holds garbage (a
// limit file holding garbage is no limit).
struct GroupMemoryReading {
    bool v2 = false;
    // memory.max (v2) or memory.limit_in_bytes (v1) as written: empty for
    // "max" (and v1's no-limit value is left for the core to recognise).
    // What is used (current, inactiveFile) is read for the group with the
    // least limit only (and v1's process's group; empty for the others).
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> high;          // v2 memory.high; empty for "max"
    std::optional<std::uint64_t> swapMax;       // v2 memory.swap.max; empty for "max"
    std::optional<std::uint64_t> current;       // memory.current / memory.usage_in_bytes
    std::optional<std::uint64_t> inactiveFile;  // v2 memory.stat inactive_file, v1 total_inactive_file
    // v1 memory.stat hierarchical_memory_limit: the least limit of the
    // group and its ancestors, also those this process cannot see.
    std::optional<std::uint64_t> hierarchicalLimit;
    std::optional<double> pressure;  // v2 memory.pressure "some avg10", percent
};

struct HugePageReading {
    std::uint64_t size = 0;  // bytes
    std::optional<std::uint64_t> total, free;
};

struct NumaNodeReading {
    std::int32_t node = 0;
    std::optional<std::uint64_t> total, free;  // bytes
    std::vector<std::int32_t> cpus;
    std::vector<std::int32_t> distances;  // to every node listed, in their order
};

// A job object's memory limits (Windows): each empty when not set.
struct JobMemoryReading {
    std::optional<std::uint64_t> processLimit;  // JOB_OBJECT_LIMIT_PROCESS_MEMORY
    std::optional<std::uint64_t> jobLimit;      // JOB_OBJECT_LIMIT_JOB_MEMORY
    std::optional<std::uint64_t> processUsed;   // this process's committed memory
    std::optional<std::uint64_t> jobUsed;       // the job's committed memory
};

struct MemoryReading {
    std::optional<std::uint64_t> total, available;  // bytes
    std::optional<std::uint64_t> swapTotal, swapFree;
    std::uint64_t pageSize = 4096;
    std::vector<GroupMemoryReading> groups;  // the process's group first, then its ancestors
    // False when the groups could not all be found (the mount table or
    // /proc/self/cgroup past its bound): a limit may be missing.
    bool groupsComplete = true;
    std::optional<JobMemoryReading> job;
    std::vector<HugePageReading> hugePages;           // ascending by size
    std::optional<std::string> transparentHugePages;  // "always", "madvise" or "never"
    std::vector<NumaNodeReading> nodes;               // ascending by node
    // The system's "some avg10", percent (Linux: read where the group gives none).
    std::optional<double> pressure;
};

class MemorySource {
public:
    virtual ~MemorySource() = default;
    virtual MemoryReading Read() = 0;
};

// Processor times in any one unit (clock ticks, 100 ns), as counted since
// boot. busy counts what psutil counts busy (user, nice, system, irq,
// softirq, steal); idle is idle and iowait.
struct CpuTimesReading {
    std::uint64_t busy = 0;
    std::uint64_t idle = 0;
    std::optional<std::uint64_t> steal;  // empty where the system does not report it
};

struct LoadReading {
    std::optional<CpuTimesReading> total;       // all processors
    std::vector<CpuTimesReading> perCpu;        // each online processor, ascending
    std::optional<std::int64_t> sinceBootNs;    // time since boot, when read
    std::optional<std::uint64_t> groupUsageNs;  // the group's CPU time since it was made
    std::optional<double> quota;                // the least quota on the way up, processors
    // The throttling counters of the group with the tightest quota.
    std::optional<std::uint64_t> periods, throttled;
    std::optional<std::array<double, 3>> loadAverage;
    std::optional<double> pressure;  // "some avg10" of the group's cpu.pressure, else the system's; percent
};

class LoadSource {
public:
    virtual ~LoadSource() = default;
    virtual LoadReading Read() = 0;
    // Waits that long (the measured interval of load(interval)).
    virtual void Wait(double seconds) = 0;
};

MemorySource& NativeMemorySource();
MemorySource& Memory();
using ScopedMemorySource = ScopedOverride<MemorySource>;

LoadSource& NativeLoadSource();
LoadSource& Load();
using ScopedLoadSource = ScopedOverride<LoadSource>;

}  // namespace hostcaps::platform
