// The processor-fact sources of Windows: GetLogicalProcessorInformationEx for
// the topology (with each core's EfficiencyClass) and the caches, the
// process's group affinity and a job object's CPU rate limit for the limits.
// Processor numbers run across the groups: a group's processors follow those
// of the groups before it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/cpu_sources.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

// A core's efficiency class: the byte after Flags (the SDK names it
// EfficiencyClass; headers older than Windows 10 call it Reserved[0]).
BYTE EfficiencyClass(const PROCESSOR_RELATIONSHIP& core) {
    static_assert(offsetof(PROCESSOR_RELATIONSHIP, Flags) == 0, "Flags is the first byte");
    return reinterpret_cast<const BYTE*>(&core)[1];
}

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

void AddMask(const std::vector<std::int32_t>& bases, WORD group, KAFFINITY mask, std::vector<std::int32_t>* cpus) {
    if (group >= bases.size()) return;
    for (unsigned bit = 0; bit < sizeof(KAFFINITY) * 8; ++bit)
        if (mask & (KAFFINITY{1} << bit)) cpus->push_back(bases[group] + static_cast<std::int32_t>(bit));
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

template <typename F>
void ForEach(const std::vector<std::uint8_t>& buffer, F f) {
    std::size_t at = 0;
    while (at + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) <= buffer.size()) {
        const auto* info = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
        if (info->Size == 0 || at + info->Size > buffer.size()) break;
        f(*info);
        at += info->Size;
    }
}

class WindowsProcessorInformation final : public TopologySource, public CacheSource {
public:
    bool ReadTopology(std::vector<LogicalCpu>* cpus) override {
        const std::vector<std::int32_t> bases = GroupBases();
        std::map<std::int32_t, LogicalCpu> byNumber;
        std::int32_t core = 0;
        std::set<BYTE> classes;
        std::map<std::int32_t, BYTE> classOf;
        ForEach(Relations(RelationProcessorCore), [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX& info) {
            std::vector<std::int32_t> members;
            for (WORD g = 0; g < info.Processor.GroupCount && g < ANYSIZE_ARRAY * 64; ++g)
                AddMask(bases, info.Processor.GroupMask[g].Group, info.Processor.GroupMask[g].Mask, &members);
            for (std::int32_t n : members) {
                byNumber[n].cpu = n;
                byNumber[n].core = core;
                classOf[n] = EfficiencyClass(info.Processor);
            }
            classes.insert(EfficiencyClass(info.Processor));
            ++core;
        });
        if (byNumber.empty()) return false;
        std::int32_t package = 0;
        ForEach(Relations(RelationProcessorPackage), [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX& info) {
            std::vector<std::int32_t> members;
            for (WORD g = 0; g < info.Processor.GroupCount && g < ANYSIZE_ARRAY * 64; ++g)
                AddMask(bases, info.Processor.GroupMask[g].Group, info.Processor.GroupMask[g].Mask, &members);
            for (std::int32_t n : members)
                if (byNumber.count(n)) byNumber[n].package = package;
            ++package;
        });
        // More than one efficiency class: the highest class is the
        // performance cores', every lower one the efficiency cores'.
        if (classes.size() > 1) {
            const BYTE top = *classes.rbegin();
            for (auto& [n, cpu] : byNumber)
                cpu.kind = classOf[n] == top ? CoreClass::Performance : CoreClass::Efficiency;
        }
        cpus->clear();
        for (const auto& entry : byNumber) cpus->push_back(entry.second);
        return true;
    }

    bool ReadCaches(std::vector<CacheInstance>* caches) override {
        const std::vector<std::int32_t> bases = GroupBases();
        std::vector<CacheInstance> out;
        bool any = false;
        ForEach(Relations(RelationCache), [&](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX& info) {
            any = true;
            const CACHE_RELATIONSHIP& r = info.Cache;
            CacheInstance c;
            c.level = r.Level;
            switch (r.Type) {
                case CacheData:
                    c.type = CacheType::Data;
                    break;
                case CacheInstruction:
                    c.type = CacheType::Instruction;
                    break;
                case CacheUnified:
                    c.type = CacheType::Unified;
                    break;
                default:
                    return;  // the trace cache
            }
            c.size = r.CacheSize;
            c.lineSize = r.LineSize;
            c.ways = r.Associativity == CACHE_FULLY_ASSOCIATIVE ? 0 : r.Associativity;
            AddMask(bases, r.GroupMask.Group, r.GroupMask.Mask, &c.cpus);
            out.push_back(std::move(c));
        });
        if (!any) return false;
        *caches = std::move(out);
        return true;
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
        // The process's affinity: its mask in its groups (a process in one
        // group; Windows 11 lets threads span groups, and the process's
        // groups are listed by GetProcessGroupAffinity).
        USHORT groupList[64] = {};
        USHORT groupCount = 64;
        if (::GetProcessGroupAffinity(::GetCurrentProcess(), &groupCount, groupList) && groupCount > 0) {
            DWORD_PTR processMask = 0;
            DWORD_PTR systemMask = 0;
            if (groupCount == 1 && ::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask)) {
                AddMask(bases, groupList[0], processMask, &limits.affinity);
            } else {
                for (USHORT i = 0; i < groupCount && i < 64; ++i) {
                    const WORD g = groupList[i];
                    if (g >= bases.size()) continue;
                    const DWORD count = ::GetActiveProcessorCount(g);
                    for (DWORD n = 0; n < count; ++n)
                        limits.affinity.push_back(bases[g] + static_cast<std::int32_t>(n));
                }
            }
        }
        // A job object's hard CPU rate cap, in 1/100 of a percent of the
        // whole machine.
        JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
        DWORD returned = 0;
        if (::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, &returned) &&
            (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
            (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) &&
            !(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED)) {
            limits.quota = static_cast<double>(rate.CpuRate) / 10000.0 * static_cast<double>(limits.online.size());
        }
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
