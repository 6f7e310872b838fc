// The processor as a program choosing its settings sees it: identification,
// the x86-64 level, the instruction-set extensions usable now, the topology
// with its core types, the caches, and the processors this process may use.
// Plain records, made by the core from the processor seam and the topology,
// cache and CPU-limit sources (platform/cpu_sources.h); the binding turns
// them into Python objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field_table.h"

namespace hostcaps::cpu {

enum class CoreKind : std::int32_t { Performance, Efficiency };
enum class CacheKind : std::int32_t { Data, Instruction, Unified };

// "performance", "efficiency"; "data", "instruction", "unified".
const char* CoreKindName(CoreKind kind);
const char* CacheKindName(CacheKind kind);

// The records' field tables (core/field_table.h).

// One kind of core present: how many physical cores and logical processors
// of that kind, which logical processors (ascending), and the core design.
// clang-format off
#define HOSTCAPS_CORE_TYPE_FIELDS(X)                                         \
    X(kind, kind, CoreKind, CoreKind::Performance)                           \
    X(cores, cores, std::int32_t, 0)                                         \
    X(threads, threads, std::int32_t, 0)                                     \
    X(cpus, cpus, std::vector<std::int32_t>, {})                             \
    X(microarchitecture, microarchitecture, std::optional<std::string>, {})
// clang-format on
struct CoreType {
    HOSTCAPS_CORE_TYPE_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// One cache of the machine: level 1..4, kind, size and line size in bytes,
// ways (0 = fully associative, none when not known), how many logical
// processors present share one instance (counted), how many instances of
// that geometry and sharing the machine has, and each instance's processors
// (ascending, the instances by their first processor).
// clang-format off
#define HOSTCAPS_CACHE_FIELDS(X)                         \
    X(level, level, std::int32_t, 0)                     \
    X(kind, kind, CacheKind, CacheKind::Unified)         \
    X(size, size, std::uint64_t, 0)                      \
    X(line_size, lineSize, std::uint32_t, 0)             \
    X(ways, ways, std::optional<std::uint32_t>, {})     \
    X(shared_by, sharedBy, std::int32_t, 0)              \
    X(instances, instances, std::int32_t, 0)             \
    X(instance_cpus, instanceCpus, std::vector<std::vector<std::int32_t>>, {})
// clang-format on
struct Cache {
    HOSTCAPS_CACHE_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// vendor: the CPUID vendor text, "" without CPUID (on ARM64 the
// implementer's name, none for an implementer not known); name: the display name
// GetCPUState() reports; microarchitecture: of the performance cores;
// x86_64_level 0..4, none off x86; features: Linux's flag names, sorted;
// core types performance first; caches by level, then data, instruction,
// unified.
// clang-format off
#define HOSTCAPS_PROCESSOR_FIELDS(X)                                          \
    X(vendor, vendor, std::optional<std::string>, std::string())              \
    X(name, name, std::string, {})                                            \
    X(family, family, std::int32_t, 0)                                        \
    X(model, model, std::int32_t, 0)                                          \
    X(stepping, stepping, std::int32_t, 0)                                    \
    X(microarchitecture, microarchitecture, std::optional<std::string>, {})   \
    X(x86_64_level, x86_64Level, std::optional<std::int32_t>, {})             \
    X(features, features, std::vector<std::string>, {})                       \
    X(packages, packages, std::int32_t, 0)                                    \
    X(cores, cores, std::int32_t, 0)                                          \
    X(threads, threads, std::int32_t, 0)                                      \
    X(core_types, coreTypes, std::vector<CoreType>, {})                       \
    X(caches, caches, std::vector<Cache>, {})
// clang-format on
struct Processor {
    HOSTCAPS_PROCESSOR_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// What limits how many processors this process can keep busy.
enum class CpuLimit : std::int32_t { Online, Affinity, Cpuset, Quota };
const char* CpuLimitName(CpuLimit limit);  // "online", "affinity", "cpuset", "quota"

// count: the least of the limits, at least 1; online: logical processors
// online; cpuset and quota (processors): none when unlimited; complete:
// false when a control group's file could not be read whole (past its
// bound): a limit may be missing, the count is not to be trusted as
// unlimited.
// clang-format off
#define HOSTCAPS_USABLE_CPUS_FIELDS(X)                                    \
    X(count, count, std::int32_t, 1)                                      \
    X(online, online, std::int32_t, 0)                                    \
    X(affinity, affinity, std::int32_t, 0)                                \
    X(cpuset, cpuset, std::optional<std::vector<std::int32_t>>, {})      \
    X(quota, quota, std::optional<double>, {})                            \
    X(limited_by, limitedBy, CpuLimit, CpuLimit::Online)                  \
    X(complete, complete, bool, true)
// clang-format on
struct UsableCpus {
    HOSTCAPS_USABLE_CPUS_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

}  // namespace hostcaps::cpu
