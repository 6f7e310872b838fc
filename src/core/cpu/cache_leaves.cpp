/*
 * Builds a list of CacheLeaf records from CPUID, choosing the source by the vendor text and the
 * highest leaves the processor reports. ReadCacheLeaves tries the deterministic leaves first,
 * which give the sharing bound, then the register words of 0x80000005 and 0x80000006, then the
 * descriptor bytes of leaf 2. The helpers each decode one of these formats and reject entries that
 * describe no cache, and an empty deterministic list lets the next source have its turn. No state
 * is kept between calls, so the answer holds for the processor the thread was on while the leaves
 * were read.
 */
#include "core/cpu/cache_leaves.h"

#include "core/cpu/cpu_features.h"

namespace hostcaps::cpu {

namespace {

using platform::CacheType;
using platform::CpuidRegisters;

// Sub-leaves read of a deterministic cache leaf at most (real processors
// have four to six; a lying dump is cut there).
constexpr std::uint32_t kMaxCacheSubleaves = 16;

// The rows below are initialised by position, so the order of these fields must match them. Sizes
// stay in kilobytes here and become bytes in DecodeCacheDescriptor.
struct Descriptor {
    std::uint8_t byte;
    std::int32_t level;
    CacheType type;
    std::uint32_t kilobytes;
    std::uint32_t ways;
    std::uint32_t lineSize;
};

// Intel's leaf-2 cache descriptors (the Software Developer's Manual, volume
// 2A, table "Encoding of CPUID Leaf 2 Descriptors", and the sectored L2
// caches 0x39-0x3E of the Celerons and early Atoms that Intel's processor
// identification note lists): caches only. 0x49 is an L3 on the Xeon MP of
// family 0Fh model 06h (ReadCacheLeaves), an L2 elsewhere; the descriptors
// only Itanium gives are left out.
// clang-format off
constexpr Descriptor kDescriptors[] = {
    {0x06, 1, CacheType::Instruction, 8, 4, 32},    {0x08, 1, CacheType::Instruction, 16, 4, 32},
    {0x09, 1, CacheType::Instruction, 32, 4, 64},   {0x0A, 1, CacheType::Data, 8, 2, 32},
    {0x0C, 1, CacheType::Data, 16, 4, 32},          {0x0D, 1, CacheType::Data, 16, 4, 64},
    {0x0E, 1, CacheType::Data, 24, 6, 64},          {0x1D, 2, CacheType::Unified, 128, 2, 64},
    {0x21, 2, CacheType::Unified, 256, 8, 64},      {0x22, 3, CacheType::Unified, 512, 4, 64},
    {0x23, 3, CacheType::Unified, 1024, 8, 64},     {0x24, 2, CacheType::Unified, 1024, 16, 64},
    {0x25, 3, CacheType::Unified, 2048, 8, 64},     {0x29, 3, CacheType::Unified, 4096, 8, 64},
    {0x2C, 1, CacheType::Data, 32, 8, 64},          {0x30, 1, CacheType::Instruction, 32, 8, 64},
    {0x39, 2, CacheType::Unified, 128, 4, 64},      {0x3A, 2, CacheType::Unified, 192, 6, 64},
    {0x3B, 2, CacheType::Unified, 128, 2, 64},      {0x3C, 2, CacheType::Unified, 256, 4, 64},
    {0x3D, 2, CacheType::Unified, 384, 6, 64},      {0x3E, 2, CacheType::Unified, 512, 4, 64},
    {0x41, 2, CacheType::Unified, 128, 4, 32},      {0x42, 2, CacheType::Unified, 256, 4, 32},
    {0x43, 2, CacheType::Unified, 512, 4, 32},      {0x44, 2, CacheType::Unified, 1024, 4, 32},
    {0x45, 2, CacheType::Unified, 2048, 4, 32},     {0x46, 3, CacheType::Unified, 4096, 4, 64},
    {0x47, 3, CacheType::Unified, 8192, 8, 64},     {0x48, 2, CacheType::Unified, 3072, 12, 64},
    {0x49, 2, CacheType::Unified, 4096, 16, 64},    {0x4A, 3, CacheType::Unified, 6144, 12, 64},
    {0x4B, 3, CacheType::Unified, 8192, 16, 64},    {0x4C, 3, CacheType::Unified, 12288, 12, 64},
    {0x4D, 3, CacheType::Unified, 16384, 16, 64},   {0x4E, 2, CacheType::Unified, 6144, 24, 64},
    {0x60, 1, CacheType::Data, 16, 8, 64},          {0x66, 1, CacheType::Data, 8, 4, 64},
    {0x67, 1, CacheType::Data, 16, 4, 64},          {0x68, 1, CacheType::Data, 32, 4, 64},
    {0x78, 2, CacheType::Unified, 1024, 4, 64},     {0x79, 2, CacheType::Unified, 128, 8, 64},
    {0x7A, 2, CacheType::Unified, 256, 8, 64},      {0x7B, 2, CacheType::Unified, 512, 8, 64},
    {0x7C, 2, CacheType::Unified, 1024, 8, 64},     {0x7D, 2, CacheType::Unified, 2048, 8, 64},
    {0x7F, 2, CacheType::Unified, 512, 2, 64},      {0x80, 2, CacheType::Unified, 512, 8, 64},
    {0x82, 2, CacheType::Unified, 256, 8, 32},      {0x83, 2, CacheType::Unified, 512, 8, 32},
    {0x84, 2, CacheType::Unified, 1024, 8, 32},     {0x85, 2, CacheType::Unified, 2048, 8, 32},
    {0x86, 2, CacheType::Unified, 512, 4, 64},      {0x87, 2, CacheType::Unified, 1024, 8, 64},
    {0xD0, 3, CacheType::Unified, 512, 4, 64},      {0xD1, 3, CacheType::Unified, 1024, 4, 64},
    {0xD2, 3, CacheType::Unified, 2048, 4, 64},     {0xD6, 3, CacheType::Unified, 1024, 8, 64},
    {0xD7, 3, CacheType::Unified, 2048, 8, 64},     {0xD8, 3, CacheType::Unified, 4096, 8, 64},
    {0xDC, 3, CacheType::Unified, 1536, 12, 64},    {0xDD, 3, CacheType::Unified, 3072, 12, 64},
    {0xDE, 3, CacheType::Unified, 6144, 12, 64},    {0xE2, 3, CacheType::Unified, 2048, 16, 64},
    {0xE3, 3, CacheType::Unified, 4096, 16, 64},    {0xE4, 3, CacheType::Unified, 8192, 16, 64},
    {0xEA, 3, CacheType::Unified, 12288, 24, 64},   {0xEB, 3, CacheType::Unified, 18432, 24, 64},
    {0xEC, 3, CacheType::Unified, 24576, 24, 64},
};
// clang-format on

// Leaf 4 and 0x8000001D share their layout. False for the sub-leaf that
// ends the list (type 0) or one that cannot be a cache.
bool DecodeDeterministic(const CpuidRegisters& r, CacheLeaf* c) {
    // EAX[4:0] is the type: 1 data, 2 instruction, 3 unified. Returning here leaves *c untouched,
    // while a bad level below returns after type and level were written, so callers must drop *c
    // on false.
    const std::uint32_t type = r.eax & 0x1Fu;
    if (type < 1 || type > 3) return false;
    c->type = type == 1 ? CacheType::Data : type == 2 ? CacheType::Instruction : CacheType::Unified;
    c->level = static_cast<std::int32_t>((r.eax >> 5) & 0x7u);
    if (c->level < 1 || c->level > 4) return false;
    const bool fully = (r.eax >> 9) & 1u;
    // The fields hold their count minus one. EBX 0x01C0003F with ECX 0x3F gives 7 + 1 = 8 ways, 1
    // partition, 64-byte lines and 64 sets: 8 x 1 x 64 x 64 = 32768 bytes.
    const std::uint64_t ways = ((r.ebx >> 22) & 0x3FFu) + 1;
    const std::uint64_t partitions = ((r.ebx >> 12) & 0x3FFu) + 1;
    const std::uint64_t line = (r.ebx & 0xFFFu) + 1;
    // Widened before the addition, since ECX fills all 32 bits and adding one to 0xFFFFFFFF would
    // wrap to 0.
    const std::uint64_t sets = std::uint64_t{r.ecx} + 1;
    c->size = ways * partitions * line * sets;  // at most 2^62
    c->lineSize = static_cast<std::uint32_t>(line);
    // The record's 0 stands for fully associative; the size above still needs the real ways count,
    // so it is replaced only here.
    c->ways = fully ? 0 : static_cast<std::uint32_t>(ways);
    // EAX[25:14], again minus one. It is an upper bound on the logical processors sharing the
    // cache, not a count of those present.
    c->maxSharing = ((r.eax >> 14) & 0xFFFu) + 1;
    return true;
}

// Collects sub-leaves from 0 upward and stops at the first one that does not decode, keeping those
// before it. An empty result tells ReadCacheLeaves to try another source.
std::vector<CacheLeaf> ReadDeterministic(platform::ProcessorServices& p, std::uint32_t leaf) {
    std::vector<CacheLeaf> out;
    for (std::uint32_t sub = 0; sub < kMaxCacheSubleaves; ++sub) {
        CacheLeaf c;
        if (!DecodeDeterministic(p.CpuidSubleaf(leaf, sub), &c)) break;
        out.push_back(c);
    }
    return out;
}

// AMD's associativity code of leaf 0x80000006.
std::uint32_t AmdWays(std::uint32_t code, bool* present) {
    // Indexed by the 4-bit code: 6 gives 8 ways, 8 gives 16. Codes 0, 7 and 9 come back as not
    // present, while 0xF is present with 0 ways, the record's mark for fully associative.
    static constexpr std::uint32_t kWays[16] = {0, 1, 2, 3, 4, 6, 8, 0, 16, 0, 32, 48, 64, 96, 128, 0};
    *present = code != 0 && code != 7 && code != 9;
    return kWays[code & 0xFu];
}

// One L1 word of leaf 0x80000005: kilobytes in the top byte, ways in the next, line size in the
// lowest. 0x40020140 is 64 KB, 2 ways, 64-byte lines; bits 15:8 are not used. A size of 0 means no
// such cache and adds nothing.
void AddL1(std::vector<CacheLeaf>* out, std::uint32_t word, CacheType type) {
    const std::uint32_t kilobytes = word >> 24;
    if (kilobytes == 0) return;
    CacheLeaf c;
    c.level = 1;
    c.type = type;
    c.size = std::uint64_t{kilobytes} * 1024;
    c.lineSize = word & 0xFFu;
    const std::uint32_t ways = (word >> 16) & 0xFFu;
    // 0xFF is this leaf's code for fully associative, not 255 ways.
    c.ways = ways == 0xFF ? 0 : ways;
    out->push_back(c);
}

// L2 and L3 share the position of the ways code and the line size but not that of the size, so the
// caller works out the size in bytes and passes it in.
void AddAmdLower(std::vector<CacheLeaf>* out, std::int32_t level, std::uint64_t size, std::uint32_t word) {
    bool present = false;
    const std::uint32_t ways = AmdWays((word >> 12) & 0xFu, &present);
    if (!present || size == 0) return;
    CacheLeaf c;
    c.level = level;
    c.type = CacheType::Unified;
    c.size = size;
    c.lineSize = word & 0xFFu;
    c.ways = ((word >> 12) & 0xFu) == 0xF ? 0 : ways;
    // These words carry no sharing bound, so maxSharing stays 0 and this flag alone tells an L3
    // that spans the package from an L2 that belongs to a core.
    c.perPackage = level == 3;
    out->push_back(c);
}

}  // namespace

// Searches the table for the byte. On a match the whole record is reset first, so nothing from an
// earlier use of *cache survives, maxSharing included; on false *cache is left as it was.
bool DecodeCacheDescriptor(std::uint8_t byte, CacheLeaf* cache) {
    for (const Descriptor& d : kDescriptors) {
        if (d.byte != byte) continue;
        *cache = CacheLeaf{};
        cache->level = d.level;
        cache->type = d.type;
        cache->size = std::uint64_t{d.kilobytes} * 1024;
        cache->ways = d.ways;
        cache->lineSize = d.lineSize;
        cache->perPackage = d.level == 3;
        return true;
    }
    return false;
}

std::vector<CacheLeaf> ReadCacheLeaves(platform::ProcessorServices& p) {
    if (!p.IsCpuidAvailable()) return {};
    const CpuidRegisters leaf0 = p.Cpuid(0);
    const std::uint32_t maxLeaf = leaf0.eax;
    std::uint32_t maxExtended = p.Cpuid(0x80000000u).eax;
    // A processor without extended leaves may answer 0x80000000 with unrelated data. A value
    // outside the extended range becomes 0, which makes each later test of maxExtended fail.
    if (maxExtended < 0x80000001u || maxExtended > 0x8000FFFFu) maxExtended = 0;
    const bool amdLike = IsVendor(leaf0, "AuthenticAMD") || IsVendor(leaf0, "HygonGenuine");

    // Leaf 4 is tried for every vendor but the two AMD-like ones. If its first sub-leaf is no
    // cache, the older sources below are used.
    if (!amdLike && maxLeaf >= 4) {
        std::vector<CacheLeaf> out = ReadDeterministic(p, 4);
        if (!out.empty()) return out;
    }
    // Bit 22 of ECX announces the topology extensions. Without it leaf 0x8000001D is not read,
    // even when the maximum reaches it.
    const bool topologyExtensions = maxExtended >= 0x80000001u && ((p.Cpuid(0x80000001u).ecx >> 22) & 1u);
    if (amdLike && topologyExtensions && maxExtended >= 0x8000001Du) {
        std::vector<CacheLeaf> out = ReadDeterministic(p, 0x8000001Du);
        if (!out.empty()) return out;
    }
    std::vector<CacheLeaf> out;
    // Vendors other than Intel end here once leaf 0x80000005 exists, even with an empty list, so
    // their leaf 2 is not consulted.
    if (!IsVendor(leaf0, "GenuineIntel") && maxExtended >= 0x80000005u) {
        const CpuidRegisters l1 = p.Cpuid(0x80000005u);
        AddL1(&out, l1.ecx, CacheType::Data);
        AddL1(&out, l1.edx, CacheType::Instruction);
        if (maxExtended >= 0x80000006u) {
            const CpuidRegisters l23 = p.Cpuid(0x80000006u);
            // L2 has its kilobytes in ECX[31:16]: 0x02006140 is 512 KB, ways code 6 (8 ways),
            // 64-byte lines.
            AddAmdLower(&out, 2, std::uint64_t{l23.ecx >> 16} * 1024, l23.ecx);
            // L3 counts units of 512 KB in EDX[31:18], so a field of 16 is 8 MB.
            AddAmdLower(&out, 3, std::uint64_t{l23.edx >> 18} * 512 * 1024, l23.edx);
        }
        return out;
    }
    if (maxLeaf >= 2) {
        // The low byte of EAX is a count of calls, not a descriptor; a
        // register whose bit 31 is set holds none.
        const CpuidRegisters r = p.Cpuid(2);
        const std::uint32_t signature = maxLeaf >= 1 ? p.Cpuid(1).eax : 0;
        // Family and model are compared with their extended parts required to be 0, so only
        // signatures such as 0x00000F68 match.
        const bool xeonMp06 = ((signature >> 8) & 0xFu) == 0xF && ((signature >> 20) & 0xFFu) == 0 &&
                              ((signature >> 4) & 0xFu) == 6 && ((signature >> 16) & 0xFu) == 0;
        const std::uint32_t words[4] = {r.eax & 0xFFFFFF00u, r.ebx, r.ecx, r.edx};
        for (std::uint32_t word : words) {
            if (word & 0x80000000u) continue;
            for (int i = 0; i < 4; ++i) {
                // Bytes are taken from the lowest up: 0x00002C30 gives 0x30 (32 KB L1
                // instruction), then 0x2C (32 KB L1 data), and its two zero bytes match no row.
                const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
                CacheLeaf c;
                if (!DecodeCacheDescriptor(byte, &c)) continue;
                // The table's row for 0x49 says L2. On this one model the same size and ways
                // describe the L3, so only the level and the span change.
                if (byte == 0x49 && xeonMp06) {
                    c.level = 3;
                    c.perPackage = true;
                }
                out.push_back(c);
            }
        }
    }
    return out;
}

}  // namespace hostcaps::cpu
