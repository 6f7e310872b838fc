// The processor facts each operating system knows best, behind one small
// interface each: the topology (which logical processor sits on which core
// and package, and the core's kind), the cache instances, the limits on the
// processors this process may use (online, affinity, control groups or job
// objects) and the permission to use an extended register state (AMX tiles).
// Each system implements them from its natural source (Linux: sysfs and
// procfs; Windows: GetLogicalProcessorInformationEx and the job object); the
// core combines and checks. Tests install fakes with the Scoped* overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// The kind of a core as the system reports it.
enum class CoreClass : std::int32_t { Unknown, Performance, Efficiency };

struct LogicalCpu {
    std::int32_t cpu = 0;      // the system's processor number
    std::int32_t package = 0;  // package (socket) id
    std::int32_t core = 0;     // any id that is the same for the threads of one core, machine-wide
    CoreClass kind = CoreClass::Unknown;
};

class TopologySource {
public:
    virtual ~TopologySource() = default;
    // The online logical processors, ascending by number; false when the
    // system does not tell (the core then works from CPUID alone).
    virtual bool ReadTopology(std::vector<LogicalCpu>* cpus) = 0;
};

enum class CacheType : std::int32_t { Data, Instruction, Unified };

// The ways of a cache whose associativity the system does not give (or gives
// as something that is not a number): unknown, not fully associative.
constexpr std::uint32_t kUnknownWays = 0xFFFFFFFFu;

// One instance of a cache: its geometry and the logical processors sharing it.
struct CacheInstance {
    std::int32_t level = 0;
    CacheType type = CacheType::Unified;
    std::uint64_t size = 0;      // bytes
    std::uint32_t lineSize = 0;  // bytes
    std::uint32_t ways = 0;      // 0: fully associative; kUnknownWays: not known
    std::vector<std::int32_t> cpus;
};

class CacheSource {
public:
    virtual ~CacheSource() = default;
    // Every instance of every cache; false when the system does not tell.
    virtual bool ReadCaches(std::vector<CacheInstance>* caches) = 0;
};

// The limits on the processors this process can use, as read now.
struct CpuLimits {
    std::vector<std::int32_t> online;                 // logical processors online
    bool onlineKnown = true;                          // false: the system's list could not be read
    std::vector<std::int32_t> affinity;               // in the process's affinity
    std::optional<std::vector<std::int32_t>> cpuset;  // the control group's CPUs; none: no limit
    std::optional<double> quota;                      // processors' worth of time; none: no limit
    bool groupsComplete = true;  // false: a control group's file was past its bound (a limit may be missing)
};

class CpuLimitsSource {
public:
    virtual ~CpuLimitsSource() = default;
    virtual CpuLimits ReadCpuLimits() = 0;
};

// Extended register states that need the system's permission per process
// (Linux: arch_prctl ARCH_GET/REQ_XCOMP_PERM for the AMX tile data).
class ExtendedStatePermission {
public:
    virtual ~ExtendedStatePermission() = default;
    // True when the process may use the tile data state now (granted, or no
    // permission needed); with request true, asks for it first.
    virtual bool TileDataPermitted(bool request) = 0;
};

// The system's own verdict on the instruction-set extensions it supports
// (Linux: the flags of /proc/cpuinfo, from which the kernel drops what it
// has disabled, such as an extension with a known erratum).
class SystemFeatureFlags {
public:
    virtual ~SystemFeatureFlags() = default;
    // The flag names, or false when the system keeps no such list.
    virtual bool ReadFeatureFlags(std::vector<std::string>* flags) = 0;
};

// The implementations of the build platform.
TopologySource& NativeTopology();
CacheSource& NativeCaches();
CpuLimitsSource& NativeCpuLimits();
ExtendedStatePermission& NativeExtendedStatePermission();
SystemFeatureFlags& NativeFeatureFlags();

// The sources in use: the native ones unless a test installed others.
TopologySource& Topology();
CacheSource& Caches();
CpuLimitsSource& CpuLimitsReader();
ExtendedStatePermission& StatePermission();
SystemFeatureFlags& FeatureFlags();

using ScopedTopology = ScopedOverride<TopologySource>;
using ScopedCaches = ScopedOverride<CacheSource>;
using ScopedCpuLimits = ScopedOverride<CpuLimitsSource>;
using ScopedStatePermission = ScopedOverride<ExtendedStatePermission>;
using ScopedFeatureFlags = ScopedOverride<SystemFeatureFlags>;

}  // namespace hostcaps::platform
