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

namespace hostcaps::cpu {

enum class CoreKind : std::int32_t { Performance, Efficiency };
enum class CacheKind : std::int32_t { Data, Instruction, Unified };

// "performance", "efficiency"; "data", "instruction", "unified".
const char* CoreKindName(CoreKind kind);
const char* CacheKindName(CacheKind kind);

// One kind of core present: how many physical cores and logical processors
// of that kind, which logical processors (ascending), and the core design.
struct CoreType {
    CoreKind kind = CoreKind::Performance;
    std::int32_t cores = 0;
    std::int32_t threads = 0;
    std::vector<std::int32_t> cpus;
    std::optional<std::string> microarchitecture;
};

// One cache of the machine: level 1..4, kind, size and line size in bytes,
// ways (0 = fully associative), how many logical processors present share
// one instance (counted), and how many instances of that geometry and
// sharing the machine has.
struct Cache {
    std::int32_t level = 0;
    CacheKind kind = CacheKind::Unified;
    std::uint64_t size = 0;
    std::uint32_t lineSize = 0;
    std::uint32_t ways = 0;
    std::int32_t sharedBy = 0;
    std::int32_t instances = 0;
};

struct Processor {
    // The CPUID vendor text, "" without CPUID; on ARM64 the implementer's
    // name, none for an implementer not known.
    std::optional<std::string> vendor = std::string();
    std::string name;  // the display name GetCPUState() reports
    std::int32_t family = 0;
    std::int32_t model = 0;
    std::int32_t stepping = 0;
    std::optional<std::string> microarchitecture;  // of the performance cores
    std::optional<std::int32_t> x86_64Level;       // 0..4; none off x86
    std::vector<std::string> features;             // Linux's flag names, sorted
    std::int32_t packages = 0;
    std::int32_t cores = 0;
    std::int32_t threads = 0;
    std::vector<CoreType> coreTypes;  // performance first
    std::vector<Cache> caches;        // by level, then data, instruction, unified
};

// What limits how many processors this process can keep busy.
enum class CpuLimit : std::int32_t { Online, Affinity, Cpuset, Quota };
const char* CpuLimitName(CpuLimit limit);  // "online", "affinity", "cpuset", "quota"

struct UsableCpus {
    std::int32_t count = 1;   // the least of the limits, at least 1
    std::int32_t online = 0;  // logical processors online
    std::int32_t affinity = 0;
    std::optional<std::vector<std::int32_t>> cpuset;  // none: unlimited
    std::optional<double> quota;                      // processors; none: unlimited
    CpuLimit limitedBy = CpuLimit::Online;
};

}  // namespace hostcaps::cpu
