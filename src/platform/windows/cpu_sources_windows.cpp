// The processor-fact sources of Windows: GetLogicalProcessorInformationEx for
// the topology (with each core's EfficiencyClass) and the caches, the
// process's group affinity and a job object's CPU rate limit for the limits.
// Processor numbers run across the groups: a group's processors follow those
// of the groups before it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cpu_sources.h"
#include "platform/windows/processor_information.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

// The first processor number of each group.
std::vector<std::int32_t> GroupBases() {
    std::vector<std::int32_t> bases;
    const WORD groups = ::GetActiveProcessorGroupCount();
    std::int32_t next = 0;
    for (WORD g = 0; g < groups; ++g) {
        bases.push_back(next);
        next += static_cast<std::int32_t>(::GetActiveProcessorCount(g));
    }
    if (bases.empty()) bases.push_back(0);
    return bases;
}

// The records of one relation, or empty when the call fails.
std::vector<std::uint8_t> Relations(LOGICAL_PROCESSOR_RELATIONSHIP relation) {
    DWORD length = 0;
    ::GetLogicalProcessorInformationEx(relation, nullptr, &length);
    if (length == 0 || length > (1u << 24)) return {};
    std::vector<std::uint8_t> buffer(length);
    if (!::GetLogicalProcessorInformationEx(
            relation, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data()), &length))
        return {};
    buffer.resize(length);
    return buffer;
}

class WindowsProcessorInformation final : public TopologySource, public CacheSource {
public:
    bool ReadTopology(std::vector<LogicalCpu>* cpus) override {
        return windows_info::TopologyFromRecords(Relations(RelationProcessorCore), Relations(RelationProcessorPackage),
                                                 GroupBases(), cpus);
    }

    bool ReadCaches(std::vector<CacheInstance>* caches) override {
        return windows_info::CachesFromRecords(Relations(RelationCache), GroupBases(), caches);
    }
};

class WindowsCpuLimits final : public CpuLimitsSource {
public:
    CpuLimits ReadCpuLimits() override {
        CpuLimits limits;
        const std::vector<std::int32_t> bases = GroupBases();
        const WORD groups = ::GetActiveProcessorGroupCount();
        for (WORD g = 0; g < groups && g < bases.size(); ++g) {
            const DWORD count = ::GetActiveProcessorCount(g);
            for (DWORD i = 0; i < count; ++i) limits.online.push_back(bases[g] + static_cast<std::int32_t>(i));
        }
        // The process's affinity: its mask in its group, or every processor
        // of its groups where it spans several (Windows 11 lets threads
        // span groups; GetProcessGroupAffinity lists the process's groups).
        // Where the groups cannot be listed (Wine), the mask is group 0's.
        USHORT groupList[64] = {};
        USHORT groupCount = 64;
        if (!::GetProcessGroupAffinity(::GetCurrentProcess(), &groupCount, groupList) || groupCount == 0) {
            groupCount = 1;
            groupList[0] = 0;
        }
        DWORD_PTR processMask = 0;
        DWORD_PTR systemMask = 0;
        if (groupCount == 1) {
            if (::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask))
                windows_info::AddGroupMask(bases, groupList[0], processMask, &limits.affinity);
        } else {
            for (USHORT i = 0; i < groupCount && i < 64; ++i) {
                const WORD g = groupList[i];
                if (g >= bases.size()) continue;
                const DWORD count = ::GetActiveProcessorCount(g);
                for (DWORD n = 0; n < count; ++n) limits.affinity.push_back(bases[g] + static_cast<std::int32_t>(n));
            }
        }
        // A job object's hard CPU rate cap, in 1/100 of a percent of the
        // whole machine.
        JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
        DWORD returned = 0;
        if (::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, &returned))
            limits.quota = windows_info::JobCpuRateQuota(rate.ControlFlags, rate.CpuRate, limits.online.size());
        return limits;
    }
};

class WindowsStatePermission final : public ExtendedStatePermission {
public:
    bool TileDataPermitted(bool) override { return true; }  // Windows enables the state for every process
};

class NoFeatureFlags final : public SystemFeatureFlags {
public:
    bool ReadFeatureFlags(std::vector<std::string>*) override { return false; }
};

WindowsProcessorInformation& Information() {
    static WindowsProcessorInformation information;
    return information;
}

}  // namespace

TopologySource& NativeTopology() { return Information(); }
CacheSource& NativeCaches() { return Information(); }

CpuLimitsSource& NativeCpuLimits() {
    static WindowsCpuLimits limits;
    return limits;
}

ExtendedStatePermission& NativeExtendedStatePermission() {
    static WindowsStatePermission permission;
    return permission;
}

SystemFeatureFlags& NativeFeatureFlags() {
    static NoFeatureFlags flags;
    return flags;
}

}  // namespace hostcaps::platform
