// Where a logical processor sits, as CPUID tells it on that processor: its
// APIC ID, the ID bits that number the threads of a core and the cores of a
// package (Intel's leaves 0x1F/0xB, AMD's 0x8000001E/0x80000008, leaf 1 and
// leaf 4 on older processors) and the core type (Intel's leaf 0x1A, AMD's
// 0x80000026 on processors with heterogeneous cores) and the dies. From these
// the topology and the cache instances of recorded processors are made.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cpu/cache_leaves.h"
#include "platform/cpu_sources.h"
#include "platform/processor.h"

namespace hostcaps::cpu {

struct ApicPlacement {
    std::uint32_t apicId = 0;
    std::uint32_t threadBits = 0;   // ID bits below the core's
    std::uint32_t packageBits = 0;  // ID bits below the package's
    platform::CoreClass kind = platform::CoreClass::Unknown;
    // ID bits below the die's (on AMD the node's or the core complex's)
    // where the package holds more than one (Intel's leaf 0x1F die level,
    // AMD's nodes of 0x8000001E, the complex level of 0x80000026): no cache
    // spans two. 0: one.
    std::uint32_t dieBits = 0;
};

ApicPlacement ReadApicPlacement(platform::ProcessorServices& processor);

// The topology of processors numbered 0..n-1 by their placements.
std::vector<platform::LogicalCpu> TopologyFromPlacements(const std::vector<ApicPlacement>& placements);

// The cache instances of processors numbered 0..n-1, from each one's cache
// leaves: processors whose APIC IDs agree above the bits one instance spans
// share it (a leaf without a bound: one instance a core, or a package). A
// first-level cache spans one core at most and no cache spans two dies,
// whatever a leaf's bound says; caches of one geometry but different spans
// (a hybrid's cores and clusters) are different instances.
std::vector<platform::CacheInstance> CacheInstancesFromLeaves(const std::vector<std::vector<CacheLeaf>>& leaves,
                                                              const std::vector<ApicPlacement>& placements);

// The number of ID bits that count to n: the least b with 2^b >= n.
std::uint32_t BitsFor(std::uint32_t n);

}  // namespace hostcaps::cpu
