// The caches as CPUID describes them on one logical processor: the
// deterministic cache leaves (Intel's leaf 4, AMD's 0x8000001D), AMD's
// 0x80000005/0x80000006, and for older Intel processors the descriptor
// bytes of leaf 2.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cpu_sources.h"
#include "platform/processor.h"

namespace hostcaps::cpu {

struct CacheLeaf {
    std::int32_t level = 0;
    platform::CacheType type = platform::CacheType::Unified;
    std::uint64_t size = 0;
    std::uint32_t lineSize = 0;
    std::uint32_t ways = 0;  // 0: fully associative
    // The leaf's upper bound of logical processors sharing one instance (0:
    // the leaf does not say), and what one instance spans where the leaf
    // gives no bound: a core or the package.
    std::uint32_t maxSharing = 0;
    bool perPackage = false;
};

// The caches of the processor the caller runs on, in the leaves' order.
std::vector<CacheLeaf> ReadCacheLeaves(platform::ProcessorServices& processor);

// One descriptor byte of leaf 2; false for a byte that describes no cache
// (a TLB, a prefetch, a trace cache, a null or an unknown byte).
bool DecodeCacheDescriptor(std::uint8_t byte, CacheLeaf* cache);

}  // namespace hostcaps::cpu
