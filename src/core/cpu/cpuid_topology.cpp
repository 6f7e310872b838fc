#include "core/cpu/cpuid_topology.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "core/cpu/cpu_features.h"

namespace hostcaps::cpu {

namespace {

using platform::CpuidRegisters;

// Levels of leaf 0xB/0x1F read at most (SMT, core, module, tile, die and a
// few to spare); a lying dump is cut there.
constexpr std::uint32_t kMaxTopologyLevels = 8;
constexpr std::uint32_t kMaxIdBits = 31;
// Leaf 0x1F's level type of a die.
constexpr std::uint32_t kDieLevel = 5;

// Leaf 0xB or 0x1F: false when the leaf has no levels.
bool ReadExtendedTopology(platform::ProcessorServices& p, std::uint32_t leaf, ApicPlacement* out) {
    bool any = false;
    bool die = false;
    std::uint32_t threadBits = 0;
    std::uint32_t packageBits = 0;
    std::uint32_t belowDie = 0;  // the bits of the levels inside a die (SMT, core, module, tile)
    for (std::uint32_t sub = 0; sub < kMaxTopologyLevels; ++sub) {
        const CpuidRegisters r = p.CpuidSubleaf(leaf, sub);
        const std::uint32_t type = (r.ecx >> 8) & 0xFFu;
        if (type == 0 || (r.ebx & 0xFFFFu) == 0) break;
        const std::uint32_t shift = std::min<std::uint32_t>(r.eax & 0x1Fu, kMaxIdBits);
        if (type == 1) threadBits = shift;
        if (type < kDieLevel) belowDie = std::max(belowDie, shift);
        if (type == kDieLevel) die = true;
        packageBits = std::max(packageBits, shift);
        out->apicId = r.edx;
        any = true;
    }
    if (!any) return false;
    out->threadBits = std::min(threadBits, packageBits);
    out->packageBits = packageBits;
    if (die && belowDie < packageBits) out->dieBits = std::max(belowDie, out->threadBits);
    return true;
}

}  // namespace

// Counts 0 and 1 need no bits; 6 gives 3, because 4 is too small and 8 is enough.
std::uint32_t BitsFor(std::uint32_t n) {
    std::uint32_t bits = 0;
    while (bits < kMaxIdBits && (std::uint32_t{1} << bits) < n) ++bits;
    return bits;
}

ApicPlacement ReadApicPlacement(platform::ProcessorServices& p) {
    ApicPlacement out;
    if (!p.IsCpuidAvailable()) return out;
    const CpuidRegisters leaf0 = p.Cpuid(0);
    const std::uint32_t maxLeaf = leaf0.eax;
    const CpuidRegisters leaf1 = maxLeaf >= 1 ? p.Cpuid(1) : CpuidRegisters{};
    std::uint32_t maxExtended = p.Cpuid(0x80000000u).eax;
    if (maxExtended < 0x80000001u || maxExtended > 0x8000FFFFu) maxExtended = 0;
    const bool amd = IsVendor(leaf0, "AuthenticAMD") || IsVendor(leaf0, "HygonGenuine");
    out.apicId = leaf1.ebx >> 24;

    const bool found = (maxLeaf >= 0x1F && ReadExtendedTopology(p, 0x1F, &out)) ||
                       (maxLeaf >= 0xB && ReadExtendedTopology(p, 0xB, &out));
    if (!found) {
        const bool multiThreaded = (leaf1.edx >> 28) & 1u;
        const std::uint32_t logical = multiThreaded ? (leaf1.ebx >> 16) & 0xFFu : 1;
        std::uint32_t cores = 1;
        if (amd && maxExtended >= 0x80000008u) {
            const CpuidRegisters r = p.Cpuid(0x80000008u);
            const std::uint32_t coreBits = (r.ecx >> 12) & 0xFu;
            cores = (r.ecx & 0xFFu) + 1;
            out.packageBits = coreBits != 0 ? coreBits : BitsFor(cores);
            std::uint32_t threadsPerCore = 1;
            if (maxExtended >= 0x8000001Eu && ((p.Cpuid(0x80000001u).ecx >> 22) & 1u))
                threadsPerCore = ((p.Cpuid(0x8000001Eu).ebx >> 8) & 0xFFu) + 1;
            out.threadBits = std::min(BitsFor(threadsPerCore), out.packageBits);
        } else {
            if (!amd && maxLeaf >= 4 && (p.CpuidSubleaf(4, 0).eax & 0x1Fu) != 0)
                cores = (p.CpuidSubleaf(4, 0).eax >> 26) + 1;
            out.packageBits = BitsFor(logical);
            out.threadBits = std::min(BitsFor(cores < logical ? logical / cores : 1), out.packageBits);
        }
    }
    // AMD's nodes (dies) of a package: 0x8000001E ECX[10:8] is the number
    // of nodes less one (Magny-Cours' and the Bulldozer family's two-die
    // packages; the first EPYC's four).
    if (amd && maxExtended >= 0x8000001Eu && ((p.Cpuid(0x80000001u).ecx >> 22) & 1u)) {
        const std::uint32_t nodes = ((p.Cpuid(0x8000001Eu).ecx >> 8) & 0x7u) + 1;
        const std::uint32_t nodeBits = BitsFor(nodes);
        if (nodes > 1 && out.packageBits > nodeBits) out.dieBits = std::max(out.packageBits - nodeBits, out.threadBits);
    }
    if (!amd && maxLeaf >= 0x1A && maxLeaf >= 7 && ((p.CpuidSubleaf(7, 0).edx >> 15) & 1u)) {
        const std::uint32_t type = p.Cpuid(0x1A).eax >> 24;
        if (type == 0x20) out.kind = platform::CoreClass::Efficiency;
        if (type == 0x40) out.kind = platform::CoreClass::Performance;
    }
    // AMD's extended topology: where EAX bit 30 says the cores differ
    // (heterogeneous cores), EBX[31:28] is this core's type, 0 performance
    // and 1 efficiency (the compact cores).
    if (amd && maxExtended >= 0x80000026u) {
        const CpuidRegisters r = p.CpuidSubleaf(0x80000026u, 0);
        const std::uint32_t type = r.ebx >> 28;
        if ((r.eax >> 30) & 1u) {
            if (type == 0) out.kind = platform::CoreClass::Performance;
            if (type == 1) out.kind = platform::CoreClass::Efficiency;
        }
        // Its complex level (type 2): the bits below a core complex, the
        // span of its L3 (Strix Point's two complexes, a Zen 4 or 5
        // package's several).
        for (std::uint32_t sub = 0; sub < kMaxTopologyLevels; ++sub) {
            const CpuidRegisters level = p.CpuidSubleaf(0x80000026u, sub);
            const std::uint32_t levelType = (level.ecx >> 8) & 0xFFu;
            if (levelType == 0) break;
            const std::uint32_t shift = level.eax & 0x1Fu;
            if (levelType == 2 && shift < out.packageBits && shift >= out.threadBits &&
                (out.dieBits == 0 || shift < out.dieBits))
                out.dieBits = shift;
        }
    }
    return out;
}

std::vector<platform::LogicalCpu> TopologyFromPlacements(const std::vector<ApicPlacement>& placements) {
    std::vector<platform::LogicalCpu> out;
    std::map<std::uint32_t, std::int32_t> packages;
    // A core lies in one package: processors whose IDs agree above the core's
    // bits but not above the package's (shifts that differ between
    // processors, as a lying dump may give) are cores of their own.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> cores;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const ApicPlacement& a = placements[i];
        platform::LogicalCpu cpu;
        cpu.cpu = static_cast<std::int32_t>(i);
        const std::uint32_t packageKey = a.packageBits >= 32 ? 0 : a.apicId >> a.packageBits;
        const std::uint32_t coreKey = a.threadBits >= 32 ? 0 : a.apicId >> a.threadBits;
        // The map's size before insertion is the next free number, and emplace keeps an existing
        // entry, so numbers are dense and follow first appearance. IDs 0 to 3 with one thread bit
        // get cores 0, 0, 1, 1.
        cpu.package = packages.emplace(packageKey, static_cast<std::int32_t>(packages.size())).first->second;
        cpu.core =
            cores.emplace(std::make_pair(packageKey, coreKey), static_cast<std::int32_t>(cores.size())).first->second;
        cpu.kind = a.kind;
        out.push_back(cpu);
    }
    return out;
}

std::vector<platform::CacheInstance> CacheInstancesFromLeaves(const std::vector<std::vector<CacheLeaf>>& leaves,
                                                              const std::vector<ApicPlacement>& placements) {
    // (level, type, size, line, ways, shared bits, id above them) -> instance
    using Key = std::tuple<std::int32_t, std::int32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t>;
    std::map<Key, platform::CacheInstance> instances;
    const std::size_t n = std::min(leaves.size(), placements.size());
    for (std::size_t i = 0; i < n; ++i) {
        const ApicPlacement& a = placements[i];
        for (const CacheLeaf& c : leaves[i]) {
            std::uint32_t bits = c.perPackage ? a.packageBits : a.threadBits;
            if (c.maxSharing > 0) bits = BitsFor(c.maxSharing);
            // Leaves that say more: Tremont's instruction cache counts two
            // processors, the Bulldozer family's L3 the whole package.
            if (c.level == 1) bits = std::min(bits, a.threadBits);
            if (a.dieBits > 0) bits = std::min(bits, a.dieBits);
            const std::uint32_t id = bits >= 32 ? 0 : a.apicId >> bits;
            const Key key{c.level, static_cast<std::int32_t>(c.type), c.size, c.lineSize, c.ways, bits, id};
            platform::CacheInstance& instance = instances[key];
            instance.level = c.level;
            instance.type = c.type;
            instance.size = c.size;
            instance.lineSize = c.lineSize;
            instance.ways = c.ways;
            instance.cpus.push_back(static_cast<std::int32_t>(i));
        }
    }
    std::vector<platform::CacheInstance> out;
    for (auto& entry : instances) out.push_back(std::move(entry.second));
    return out;
}

}  // namespace hostcaps::cpu
