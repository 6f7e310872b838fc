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

#include "core/field_table.h"

#include "platform/memory_source.h"

namespace hostcaps::memory {

// The records' field tables (core/field_table.h). HugePages: size in
// bytes, the pool's pages; NumaNode: its memory in bytes, its processors and
// its distance to each node; Memory: bytes, limited_by "physical", "cgroup"
// or "job", pressure a fraction 0..1.
// clang-format off
#define HOSTCAPS_HUGE_PAGES_FIELDS(X)                                                 \
    X(size, size, std::uint64_t, 0)                                                   \
    X(total, total, std::optional<std::uint64_t>, {})                                 \
    X(free, free, std::optional<std::uint64_t>, {})
#define HOSTCAPS_NUMA_NODE_FIELDS(X)                                                  \
    X(node, node, std::int32_t, 0)                                                    \
    X(total_bytes, total_bytes, std::optional<std::uint64_t>, {})                     \
    X(free_bytes, free_bytes, std::optional<std::uint64_t>, {})                       \
    X(cpus, cpus, std::vector<std::int32_t>, {})                                      \
    X(distances, distances, std::vector<std::int32_t>, {})
#define HOSTCAPS_MEMORY_FIELDS(X)                                                     \
    X(total_bytes, total_bytes, std::optional<std::uint64_t>, {})                     \
    X(available_bytes, available_bytes, std::optional<std::uint64_t>, {})             \
    X(limit_bytes, limit_bytes, std::optional<std::uint64_t>, {})                     \
    X(limited_by, limited_by, std::string, "physical")                                \
    X(used_bytes, used_bytes, std::optional<std::uint64_t>, {})                       \
    X(usable_bytes, usable_bytes, std::optional<std::uint64_t>, {})                   \
    X(high_bytes, high_bytes, std::optional<std::uint64_t>, {})                       \
    X(swap_total_bytes, swap_total_bytes, std::optional<std::uint64_t>, {})           \
    X(swap_free_bytes, swap_free_bytes, std::optional<std::uint64_t>, {})             \
    X(swap_limit_bytes, swap_limit_bytes, std::optional<std::uint64_t>, {})           \
    X(page_size, page_size, std::uint64_t, 4096)                                      \
    X(huge_pages, huge_pages, std::vector<HugePages>, {})                             \
    X(transparent_huge_pages, transparent_huge_pages, std::optional<std::string>, {}) \
    X(numa_nodes, numa_nodes, std::vector<NumaNode>, {})                              \
    X(pressure, pressure, std::optional<double>, {})
// clang-format on

struct HugePages {
    HOSTCAPS_HUGE_PAGES_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

struct NumaNode {
    HOSTCAPS_NUMA_NODE_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

struct Memory {
    HOSTCAPS_MEMORY_FIELDS(HOSTCAPS_FIELD_MEMBER)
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
