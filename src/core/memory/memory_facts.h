// The memory facts a program sizing its caches, batches and workers asks
// for: the physical memory and what is available of it, the tightest limit
// on this process (a control group's, a job object's) and what it can still
// use under it before reclaim fails, swap, huge pages, the NUMA nodes and
// memory pressure. Read afresh from the memory source on every call; an
// unknown figure is empty, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_source.h"

namespace hostcaps::memory {

struct HugePages {
    std::uint64_t size = 0;  // bytes
    std::optional<std::uint64_t> total, free;
};

struct NumaNode {
    std::int32_t node = 0;
    std::optional<std::uint64_t> total_bytes, free_bytes;
    std::vector<std::int32_t> cpus;
    std::vector<std::int32_t> distances;
};

struct Memory {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> available_bytes;
    std::optional<std::uint64_t> limit_bytes;
    std::string limited_by = "physical";  // "physical", "cgroup" or "job"
    std::optional<std::uint64_t> used_bytes;
    std::optional<std::uint64_t> usable_bytes;
    std::optional<std::uint64_t> high_bytes;
    std::optional<std::uint64_t> swap_total_bytes, swap_free_bytes, swap_limit_bytes;
    std::uint64_t page_size = 4096;
    std::vector<HugePages> huge_pages;
    std::optional<std::string> transparent_huge_pages;
    std::vector<NumaNode> numa_nodes;
    std::optional<double> pressure;  // fraction, 0..1
};

// cgroup v1's value for no limit: the largest signed 64-bit number rounded
// down to a page (9223372036854771712 with 4 KiB pages).
std::uint64_t V1NoLimit(std::uint64_t pageSize);

// The rules:
// - the limit is the least on the way from the process's group up (v1's
//   no-limit value is none; v1's hierarchical_memory_limit of the process's
//   group counts too, charged to that group), or the least of the job
//   object's process and job limits;
// - what the limiting group uses is its memory.current (usage_in_bytes),
//   less its inactive file cache, which reclaim frees first (none counted
//   when memory.stat cannot be read);
// - usable is the least of the available memory and the limit less that;
//   limited_by names which one sets it; without a figure for what the group
//   uses, usable is unknown, and so it is when the groups could not all be
//   found (limited_by "cgroup": a limit may be missing);
// - high_bytes and swap_limit_bytes are the least on the way up;
// - pressure is the process's group's, else the system's.
Memory MemoryFromReading(const platform::MemoryReading& reading);
Memory ReadMemory();

}  // namespace hostcaps::memory
