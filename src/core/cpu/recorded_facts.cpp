#include "core/cpu/recorded_facts.h"

#include <set>

#include "core/cpu/cache_leaves.h"
#include "core/cpu/cpuid_topology.h"
#include "core/cpu/identify.h"

namespace hostcaps::cpu {

ProcessorInputs InputsFromDump(const CpuidDump& dump) {
    ProcessorInputs in;
    if (dump.empty()) return in;
    RecordedProcessor first(dump.front().leaves);
    {
        platform::ScopedProcessor use(first);
        in.identification = IdentifyProcessorName();
    }
    in.cpuid = true;
    in.leaves = ReadFeatureLeaves(first);
    // As if the system had enabled XSAVE and every state the processor lists.
    if ((in.leaves.leaf1.ecx >> 26) & 1u) in.leaves.leaf1.ecx |= 1u << 27;
    if (in.leaves.maxLeaf >= 0xD) {
        const platform::CpuidRegisters states = first.CpuidSubleaf(0xD, 0);
        in.state.xcr0 = states.eax | (std::uint64_t{states.edx} << 32);
    }
    in.state.tileDataPermitted = true;

    std::vector<ApicPlacement> placements;
    std::vector<std::vector<CacheLeaf>> caches;
    for (const RecordedCpu& cpu : dump) {
        RecordedProcessor p(cpu.leaves);
        placements.push_back(ReadApicPlacement(p));
        caches.push_back(ReadCacheLeaves(p));
    }
    // No two processors have one APIC ID. Where they read the same, CPUID
    // does not tell them apart (before the Pentium 4 leaf 1 gives no ID:
    // the Pentium Pro, II and III read 0): each is then a package of its own,
    // as in the multiprocessor systems of those processors.
    std::set<std::uint32_t> ids;
    for (const ApicPlacement& a : placements) ids.insert(a.apicId);
    if (ids.size() < placements.size())
        for (std::size_t i = 0; i < placements.size(); ++i)
            placements[i] = ApicPlacement{static_cast<std::uint32_t>(i), 0, 0, placements[i].kind};
    // Both number the processors by their place in the dump: give them the
    // dump's numbers.
    in.topology = TopologyFromPlacements(placements);
    for (platform::LogicalCpu& cpu : in.topology) cpu.cpu = dump[static_cast<std::size_t>(cpu.cpu)].number;
    in.caches = CacheInstancesFromLeaves(caches, placements);
    for (platform::CacheInstance& c : in.caches)
        for (std::int32_t& n : c.cpus) n = dump[static_cast<std::size_t>(n)].number;
    return in;
}

Processor ProcessorFromDump(const CpuidDump& dump) { return BuildProcessor(InputsFromDump(dump)); }

}  // namespace hostcaps::cpu
