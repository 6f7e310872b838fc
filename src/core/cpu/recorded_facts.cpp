/*
 * Turns recorded CPUID leaves into the inputs BuildProcessor takes. The first record supplies the
 * identification, feature leaves and register state, while a pass over every record gathers
 * placements and cache leaves. Topology and caches come out numbered by position and are
 * renumbered last.
 */
#include "core/cpu/recorded_facts.h"

#include "core/cpu/cache_leaves.h"
#include "core/cpu/cpuid_topology.h"
#include "core/cpu/identify.h"

namespace hostcaps::cpu {

ProcessorInputs InputsFromDump(const CpuidDump& dump) {
    ProcessorInputs in;
    // An empty dump yields default inputs, and front() below needs at least one record.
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
        // EDX is widened before the shift because shifting a 32-bit value by 32 is undefined.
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
    // Both number the processors by their place in the dump: give them the
    // dump's numbers.
    in.topology = TopologyFromPlacements(placements);
    // An index until this line replaces it, so the pass must run only once: 2 becomes the third
    // record's number, say 8.
    for (platform::LogicalCpu& cpu : in.topology) cpu.cpu = dump[static_cast<std::size_t>(cpu.cpu)].number;
    in.caches = CacheInstancesFromLeaves(caches, placements);
    for (platform::CacheInstance& c : in.caches)
        for (std::int32_t& n : c.cpus) n = dump[static_cast<std::size_t>(n)].number;
    return in;
}

Processor ProcessorFromDump(const CpuidDump& dump) { return BuildProcessor(InputsFromDump(dump)); }

}  // namespace hostcaps::cpu
