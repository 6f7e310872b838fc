#include "core/cpu/processor_facts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/cpu/affinity_walk.h"
#include "core/cpu/arm64/processor_facts_arm64.h"
#include "core/cpu/cache_leaves.h"
#include "core/cpu/cpuid_topology.h"
#include "core/cpu/identify.h"
#include "core/cpu/microarchitecture.h"
#include "platform/arm64_processor.h"
#include "platform/arm64_system.h"
#include "platform/processor.h"

namespace hostcaps::cpu {

namespace {

std::optional<std::string> Named(const std::optional<std::string_view>& name) {
    if (!name) return std::nullopt;
    return std::string(*name);
}

CacheKind KindOf(platform::CacheType type) {
    switch (type) {
        case platform::CacheType::Data:
            return CacheKind::Data;
        case platform::CacheType::Instruction:
            return CacheKind::Instruction;
        case platform::CacheType::Unified:
            break;
    }
    return CacheKind::Unified;
}

// The display family and model: the extended family counts for base family
// 15, the extended model for base families 6 and 15.
void DisplaySignature(std::uint32_t signature, Processor* p) {
    const std::uint32_t base = (signature >> 8) & 0xFu;
    std::uint32_t family = base;
    std::uint32_t model = (signature >> 4) & 0xFu;
    // Unlike in DecodeSignatureExtended, the extended fields count only for certain base families.
    // 0x800F11 has base 15 and extended family 8, giving family 23, model 1; 0x906EA has base 6,
    // giving model 0x9E, which is 158.
    if (base == 0xF) family += (signature >> 20) & 0xFFu;
    if (base == 0x6 || base == 0xF) model |= ((signature >> 16) & 0xFu) << 4;
    p->family = static_cast<std::int32_t>(family);
    p->model = static_cast<std::int32_t>(model);
    p->stepping = static_cast<std::int32_t>(signature & 0xFu);
}

std::string TextOf(const char* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return std::string(text, n);
}

// Counts packages and cores by their distinct numbers, so cores in different packages need
// different core numbers to count separately.
void AddTopology(const std::vector<platform::LogicalCpu>& topology, const CoreDesigns& designs, Processor* p) {
    std::set<std::int32_t> packages;
    std::set<std::int32_t> cores;
    std::map<CoreKind, CoreType> types;
    std::map<CoreKind, std::set<std::int32_t>> typeCores;
    for (const platform::LogicalCpu& cpu : topology) {
        packages.insert(cpu.package);
        cores.insert(cpu.core);
        // Unknown counts as Performance, so a machine whose kinds no source tells gets one core
        // type of that kind.
        const CoreKind kind =
            cpu.kind == platform::CoreClass::Efficiency ? CoreKind::Efficiency : CoreKind::Performance;
        CoreType& type = types[kind];
        type.kind = kind;
        type.cpus.push_back(cpu.cpu);
        typeCores[kind].insert(cpu.core);
    }
    p->packages = static_cast<std::int32_t>(packages.size());
    p->cores = static_cast<std::int32_t>(cores.size());
    p->threads = static_cast<std::int32_t>(topology.size());
    // A uniform machine whose design has only an efficiency name can still land in the Performance
    // type, and then takes that name. In a hybrid a missing performance name stays missing, so the
    // small cores' design is not put on the big ones.
    const bool hybrid = types.size() > 1;
    for (auto& [kind, type] : types) {  // performance first: the enum's order
        type.threads = static_cast<std::int32_t>(type.cpus.size());
        type.cores = static_cast<std::int32_t>(typeCores[kind].size());
        std::sort(type.cpus.begin(), type.cpus.end());
        type.microarchitecture =
            Named(kind == CoreKind::Efficiency || (!hybrid && !designs.performance) ? designs.efficiency
                                                                                    : designs.performance);
        p->coreTypes.push_back(type);
    }
}

void AddCaches(const std::vector<platform::CacheInstance>& instances, const std::set<std::int32_t>& present,
               Processor* p) {
    // One entry a geometry and sharing: a hybrid's core caches and its
    // cluster caches of the same geometry are two.
    using Key = std::tuple<std::int32_t, std::int32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::int32_t>;
    std::map<Key, std::set<std::vector<std::int32_t>>> groups;
    for (const platform::CacheInstance& c : instances) {
        if (c.level < 1 || c.level > 4 || c.size == 0) continue;
        std::vector<std::int32_t> cpus;
        for (std::int32_t cpu : c.cpus)
            if (present.count(cpu)) cpus.push_back(cpu);
        std::sort(cpus.begin(), cpus.end());
        cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
        if (cpus.empty()) continue;
        const auto kind = static_cast<std::int32_t>(KindOf(c.type));
        const auto sharedBy = static_cast<std::int32_t>(cpus.size());
        groups[Key{c.level, kind, ~c.size, c.lineSize, c.ways, sharedBy}].insert(cpus);
    }
    for (const auto& [key, sets] : groups) {
        Cache c;
        c.level = std::get<0>(key);
        c.kind = static_cast<CacheKind>(std::get<1>(key));
        c.size = ~std::get<2>(key);
        c.lineSize = std::get<3>(key);
        if (std::get<4>(key) != platform::kUnknownWays) c.ways = std::get<4>(key);
        c.sharedBy = std::get<5>(key);
        c.instances = static_cast<std::int32_t>(sets.size());
        c.instanceCpus.assign(sets.begin(), sets.end());
        p->caches.push_back(c);
    }
}

// Where the system names no kinds of core but this processor's leaves say
// which kind it is (AMD's compact cores on Linux, an Intel hybrid on a
// kernel without the cpu_core/cpu_atom event sources): each processor's
// own leaves, visited through the affinity.
void AddCoreKindsFromCpuid(platform::ProcessorServices& cpu, std::vector<platform::LogicalCpu>* topology) {
    for (const platform::LogicalCpu& c : *topology)
        if (c.kind != platform::CoreClass::Unknown) return;
    if (ReadApicPlacement(cpu).kind == platform::CoreClass::Unknown) return;
    std::map<std::int32_t, platform::CoreClass> kinds;
    ForEachProcessor(platform::Placement(), [&](std::int32_t n) { kinds[n] = ReadApicPlacement(cpu).kind; });
    for (platform::LogicalCpu& c : *topology) {
        const auto it = kinds.find(c.cpu);
        if (it != kinds.end()) c.kind = it->second;
    }
}

}  // namespace

Processor BuildProcessor(const ProcessorInputs& in) {
    Processor p;
    if (in.cpuid) {
        p.vendor = TextOf(in.identification.vendor, 12);
        p.name = TextOf(in.identification.name, sizeof in.identification.name);
        DisplaySignature(in.leaves.leaf1.eax, &p);
        p.features = UsableFeatures(in.leaves, in.state);
        // An empty list is no verdict (a flags line the kernel left empty).
        if (in.systemFlags && !in.systemFlags->empty()) {
            // What the system has disabled is not usable either.
            const std::set<std::string> allowed(in.systemFlags->begin(), in.systemFlags->end());
            p.features.erase(std::remove_if(p.features.begin(), p.features.end(),
                                            [&allowed](const std::string& f) { return !allowed.count(f); }),
                             p.features.end());
        }
        p.x86_64Level = X86_64Level(p.features, HasLongMode(in.leaves), p.vendor == "GenuineIntel");
    } else if (in.arm64) {
        // Vendor and design from MIDR_EL1, the kernel's capability names;
        // no x86-64 level.
        p.vendor = in.arm64->vendor;
        p.name = in.arm64->name;
        p.features = in.arm64->features;
    } else {
        p.x86_64Level = 0;  // an x86 processor without CPUID: a 32-bit one
    }
    const CoreDesigns designs = in.arm64 ? arm64::DesignsOf(*in.arm64)
                                         : Microarchitecture(p.vendor.value_or(""), p.family, p.model, p.stepping);
    p.microarchitecture = Named(designs.performance ? designs.performance : designs.efficiency);

    std::vector<platform::LogicalCpu> topology;
    std::set<std::int32_t> present;
    for (const platform::LogicalCpu& cpu : in.topology)
        if (present.insert(cpu.cpu).second) topology.push_back(cpu);
    AddTopology(topology, designs, &p);
    AddCaches(in.caches, present, &p);
    return p;
}

Processor ReadProcessor(bool requestTileData) {
    platform::ProcessorServices& cpu = platform::Processor();
    ProcessorInputs in;
    in.cpuid = cpu.IsCpuidAvailable() != 0;
    if (in.cpuid) {
        in.identification = IdentifyProcessorName();
        in.leaves = ReadFeatureLeaves(cpu);
        if (OsEnabledXsave(in.leaves)) in.state.xcr0 = cpu.ReadXcr0();
        const bool tileStates = (in.state.xcr0 & (kXcr0TileConfig | kXcr0TileData)) != 0;
        in.state.tileDataPermitted = tileStates && platform::StatePermission().TileDataPermitted(requestTileData);
        std::vector<std::string> flags;
        if (platform::FeatureFlags().ReadFeatureFlags(&flags)) in.systemFlags = std::move(flags);
    }
    // Where the system does not tell (a container or chroot without /sys),
    // each processor of the affinity says where it sits and what caches it
    // has through its own CPUID leaves.
    std::vector<std::int32_t> walked;
    std::vector<ApicPlacement> placements;
    std::vector<std::vector<CacheLeaf>> leaves;
    const auto walk = [&] {
        if (!walked.empty() || !in.cpuid) return;
        ForEachProcessor(platform::Placement(), [&](std::int32_t n) {
            walked.push_back(n);
            placements.push_back(ReadApicPlacement(cpu));
            leaves.push_back(ReadCacheLeaves(cpu));
        });
    };
    if (!platform::Topology().ReadTopology(&in.topology) || in.topology.empty()) {
        in.topology.clear();
        walk();
        if (!walked.empty()) {
            in.topology = TopologyFromPlacements(placements);
            for (platform::LogicalCpu& c : in.topology) c.cpu = walked[static_cast<std::size_t>(c.cpu)];
        } else {
            // Nothing better: the processors online (else those of the
            // affinity), one core each.
            const platform::CpuLimits limits = platform::CpuLimitsReader().ReadCpuLimits();
            const std::vector<std::int32_t>& cpus =
                limits.onlineKnown && !limits.online.empty() ? limits.online : limits.affinity;
            for (std::int32_t n : cpus) in.topology.push_back(platform::LogicalCpu{n, 0, n, {}});
        }
    }
    if (in.cpuid) {
        AddCoreKindsFromCpuid(cpu, &in.topology);
    } else if (platform::Arm64Processor().IsArm64()) {
        in.arm64 = arm64::IdentifyArm64(platform::Arm64System(), platform::Arm64Processor());
        arm64::MarkCoreKinds(*in.arm64, &in.topology);
    }
    if (!platform::Caches().ReadCaches(&in.caches) && in.cpuid) {
        walk();
        if (!walked.empty()) {
            in.caches = CacheInstancesFromLeaves(leaves, placements);
            for (platform::CacheInstance& c : in.caches)
                for (std::int32_t& n : c.cpus) n = walked[static_cast<std::size_t>(n)];
        } else {
            // From this processor's leaves, as if every processor had its caches.
            const std::vector<CacheLeaf> mine = ReadCacheLeaves(cpu);
            std::vector<std::vector<CacheLeaf>> all;
            std::vector<ApicPlacement> each;
            std::int32_t highest = 0;
            for (const platform::LogicalCpu& c : in.topology) highest = std::max(highest, c.cpu);
            for (std::int32_t n = 0; n <= highest; ++n) {
                all.push_back(mine);
                each.push_back(ApicPlacement{static_cast<std::uint32_t>(n), 0, 31, {}});
            }
            for (const platform::LogicalCpu& c : in.topology) each[c.cpu].apicId = c.core;
            in.caches = CacheInstancesFromLeaves(all, each);
        }
    }
    return BuildProcessor(in);
}

UsableCpus CombineCpuLimits(const platform::CpuLimits& limits) {
    UsableCpus u;
    // Sorted lists without repeats (the sources give them so; the copies
    // make sure), and those of a list that are online.
    const auto sorted = [](std::vector<std::int32_t> cpus) {
        if (!std::is_sorted(cpus.begin(), cpus.end())) std::sort(cpus.begin(), cpus.end());
        cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
        return cpus;
    };
    // Where the system's list of processors online cannot be read (a
    // container without /sys), the affinity is what the system still says:
    // the kernel keeps it within the processors online.
    const bool onlineRead = limits.onlineKnown && !limits.online.empty();
    const std::vector<std::int32_t> online = sorted(onlineRead ? limits.online : limits.affinity);
    const auto onlineOnes = [&online, &sorted](const std::vector<std::int32_t>& cpus) {
        std::vector<std::int32_t> list = sorted(cpus);
        if (online.empty()) return list;
        std::vector<std::int32_t> both;
        both.reserve(list.size());
        std::set_intersection(list.begin(), list.end(), online.begin(), online.end(), std::back_inserter(both));
        return both;
    };
    const std::vector<std::int32_t> affinity = onlineOnes(limits.affinity);
    u.online = static_cast<std::int32_t>(online.size());
    u.affinity = static_cast<std::int32_t>(affinity.size());
    u.count = std::max(u.online, 1);
    // A limit that was not read is never named: without the online list the
    // count starts from the affinity.
    u.limitedBy = onlineRead ? CpuLimit::Online : CpuLimit::Affinity;
    u.complete = limits.groupsComplete;
    const auto tighter = [&u](std::int64_t value, CpuLimit limit) {
        const std::int32_t n = static_cast<std::int32_t>(std::max<std::int64_t>(value, 1));
        if (n < u.count) {
            u.count = n;
            u.limitedBy = limit;
        }
    };
    if (!limits.affinity.empty()) tighter(u.affinity, CpuLimit::Affinity);
    if (limits.cpuset) {
        u.cpuset = onlineOnes(*limits.cpuset);
        tighter(static_cast<std::int64_t>(u.cpuset->size()), CpuLimit::Cpuset);
        // An affinity inherited from the control group's cpuset: the cpuset
        // is the cause.
        if (u.limitedBy == CpuLimit::Affinity && *u.cpuset == affinity) u.limitedBy = CpuLimit::Cpuset;
    }
    if (limits.quota && std::isfinite(*limits.quota) && *limits.quota >= 0) {
        u.quota = *limits.quota;
        const double up = std::ceil(*limits.quota);
        tighter(up > 1e9 ? std::int64_t{1000000000} : static_cast<std::int64_t>(up), CpuLimit::Quota);
    }
    return u;
}

UsableCpus ReadUsableCpus() { return CombineCpuLimits(platform::CpuLimitsReader().ReadCpuLimits()); }

const char* CoreKindName(CoreKind kind) { return kind == CoreKind::Efficiency ? "efficiency" : "performance"; }

const char* CacheKindName(CacheKind kind) {
    // Unified leaves the switch for the last return, so a value outside the enumerators also gets
    // a text and not a null pointer.
    switch (kind) {
        case CacheKind::Data:
            return "data";
        case CacheKind::Instruction:
            return "instruction";
        case CacheKind::Unified:
            break;
    }
    return "unified";
}

const char* CpuLimitName(CpuLimit limit) {
    switch (limit) {
        case CpuLimit::Online:
            return "online";
        case CpuLimit::Affinity:
            return "affinity";
        case CpuLimit::Cpuset:
            return "cpuset";
        case CpuLimit::Quota:
            break;
    }
    return "quota";
}

}  // namespace hostcaps::cpu
