/*
 * Turns raw CPUID words into a sorted list of flag names and a level from 0 to 4.
 * ReadFeatureLeaves executes the instruction and keeps the words; the functions after it work only
 * from their arguments and the table, so they need no processor of their own. UsableFeatures walks
 * that table, in which a row ties a name to one bit and to the register states the system must
 * have enabled. Its sorted result goes to X86_64Level, which depends on that order because it
 * looks names up by binary search.
 */
#include "core/cpu/cpu_features.h"

#include <algorithm>
#include <cstring>

namespace hostcaps::cpu {

namespace {

// The register a feature's bit is read from. WordOf maps each value to a field of FeatureLeaves; a
// value added here without a case there would read as 0, and its features as absent.
enum class Word { Leaf1Ecx, Leaf1Edx, Leaf7Ebx, Leaf7Ecx, Leaf7Edx, Leaf7Sub1Eax, Ext1Ecx, Ext1Edx };

// What the system must have enabled beyond the processor's report.
enum class Needs { Nothing, Xsave, Ymm, Zmm, Tile };

// A row's feature is usable when bit `bit` (0 to 31) of `word` is set and Enabled accepts `needs`.
// Row order shows only in KnownFeatureNames, since UsableFeatures sorts.
struct Feature {
    const char* name;
    Word word;
    int bit;
    Needs needs;
};

// clang-format off
constexpr Feature kFeatures[] = {
    {"fpu", Word::Leaf1Edx, 0, Needs::Nothing},
    {"cx8", Word::Leaf1Edx, 8, Needs::Nothing},
    {"cmov", Word::Leaf1Edx, 15, Needs::Nothing},
    {"mmx", Word::Leaf1Edx, 23, Needs::Nothing},
    {"fxsr", Word::Leaf1Edx, 24, Needs::Nothing},
    {"sse", Word::Leaf1Edx, 25, Needs::Nothing},
    {"sse2", Word::Leaf1Edx, 26, Needs::Nothing},
    {"pni", Word::Leaf1Ecx, 0, Needs::Nothing},
    {"pclmulqdq", Word::Leaf1Ecx, 1, Needs::Nothing},
    {"ssse3", Word::Leaf1Ecx, 9, Needs::Nothing},
    {"fma", Word::Leaf1Ecx, 12, Needs::Ymm},
    {"cx16", Word::Leaf1Ecx, 13, Needs::Nothing},
    {"sse4_1", Word::Leaf1Ecx, 19, Needs::Nothing},
    {"sse4_2", Word::Leaf1Ecx, 20, Needs::Nothing},
    {"movbe", Word::Leaf1Ecx, 22, Needs::Nothing},
    {"popcnt", Word::Leaf1Ecx, 23, Needs::Nothing},
    {"aes", Word::Leaf1Ecx, 25, Needs::Nothing},
    {"xsave", Word::Leaf1Ecx, 26, Needs::Xsave},
    {"avx", Word::Leaf1Ecx, 28, Needs::Ymm},
    {"f16c", Word::Leaf1Ecx, 29, Needs::Ymm},
    {"rdrand", Word::Leaf1Ecx, 30, Needs::Nothing},
    {"syscall", Word::Ext1Edx, 11, Needs::Nothing},
    {"mmxext", Word::Ext1Edx, 22, Needs::Nothing},
    {"3dnowext", Word::Ext1Edx, 30, Needs::Nothing},
    {"3dnow", Word::Ext1Edx, 31, Needs::Nothing},
    {"lahf_lm", Word::Ext1Ecx, 0, Needs::Nothing},
    {"abm", Word::Ext1Ecx, 5, Needs::Nothing},
    {"sse4a", Word::Ext1Ecx, 6, Needs::Nothing},
    {"xop", Word::Ext1Ecx, 11, Needs::Ymm},
    {"fma4", Word::Ext1Ecx, 16, Needs::Ymm},
    {"bmi1", Word::Leaf7Ebx, 3, Needs::Nothing},
    {"avx2", Word::Leaf7Ebx, 5, Needs::Ymm},
    {"bmi2", Word::Leaf7Ebx, 8, Needs::Nothing},
    {"erms", Word::Leaf7Ebx, 9, Needs::Nothing},
    {"avx512f", Word::Leaf7Ebx, 16, Needs::Zmm},
    {"avx512dq", Word::Leaf7Ebx, 17, Needs::Zmm},
    {"rdseed", Word::Leaf7Ebx, 18, Needs::Nothing},
    {"adx", Word::Leaf7Ebx, 19, Needs::Nothing},
    {"avx512ifma", Word::Leaf7Ebx, 21, Needs::Zmm},
    {"clflushopt", Word::Leaf7Ebx, 23, Needs::Nothing},
    {"clwb", Word::Leaf7Ebx, 24, Needs::Nothing},
    {"avx512cd", Word::Leaf7Ebx, 28, Needs::Zmm},
    {"sha_ni", Word::Leaf7Ebx, 29, Needs::Nothing},
    {"avx512bw", Word::Leaf7Ebx, 30, Needs::Zmm},
    {"avx512vl", Word::Leaf7Ebx, 31, Needs::Zmm},
    {"avx512vbmi", Word::Leaf7Ecx, 1, Needs::Zmm},
    {"avx512_vbmi2", Word::Leaf7Ecx, 6, Needs::Zmm},
    {"gfni", Word::Leaf7Ecx, 8, Needs::Nothing},
    {"vaes", Word::Leaf7Ecx, 9, Needs::Ymm},
    {"vpclmulqdq", Word::Leaf7Ecx, 10, Needs::Ymm},
    {"avx512_vnni", Word::Leaf7Ecx, 11, Needs::Zmm},
    {"avx512_bitalg", Word::Leaf7Ecx, 12, Needs::Zmm},
    {"avx512_vpopcntdq", Word::Leaf7Ecx, 14, Needs::Zmm},
    {"fsrm", Word::Leaf7Edx, 4, Needs::Nothing},
    {"avx512_vp2intersect", Word::Leaf7Edx, 8, Needs::Zmm},
    {"amx_bf16", Word::Leaf7Edx, 22, Needs::Tile},
    {"avx512_fp16", Word::Leaf7Edx, 23, Needs::Zmm},
    {"amx_tile", Word::Leaf7Edx, 24, Needs::Tile},
    {"amx_int8", Word::Leaf7Edx, 25, Needs::Tile},
    {"avx_vnni", Word::Leaf7Sub1Eax, 4, Needs::Ymm},
    {"avx512_bf16", Word::Leaf7Sub1Eax, 5, Needs::Zmm},
};
// clang-format on

std::uint32_t WordOf(const FeatureLeaves& l, Word w) {
    switch (w) {
        case Word::Leaf1Ecx:
            return l.leaf1.ecx;
        case Word::Leaf1Edx:
            return l.leaf1.edx;
        case Word::Leaf7Ebx:
            return l.leaf7.ebx;
        case Word::Leaf7Ecx:
            return l.leaf7.ecx;
        case Word::Leaf7Edx:
            return l.leaf7.edx;
        case Word::Leaf7Sub1Eax:
            return l.leaf7sub1.eax;
        case Word::Ext1Ecx:
            return l.extended1.ecx;
        case Word::Ext1Edx:
            return l.extended1.edx;
    }
    // Reached only by a value outside the enumeration; 0 makes the feature count as absent.
    return 0;
}

// The wider registers extend the narrower ones, so each mask includes the one before: YMM is 2 | 4
// = 6, and ZMM is 6 | 0x20 | 0x40 | 0x80 = 0xE6.
constexpr std::uint64_t kYmmStates = kXcr0Sse | kXcr0Avx;
constexpr std::uint64_t kZmmStates = kYmmStates | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;
constexpr std::uint64_t kTileStates = kXcr0TileConfig | kXcr0TileData;

// Every bit of a mask must be set, hence the comparison with the mask instead of a test for
// nonzero. With xcr0 = 7, Ymm passes (7 & 6 is 6) and Zmm fails (7 & 0xE6 is 6, not 0xE6). Without
// osxsave only the Nothing rows pass, whatever xcr0 holds.
bool Enabled(Needs needs, bool osxsave, const EnabledState& s) {
    switch (needs) {
        case Needs::Nothing:
            return true;
        case Needs::Xsave:
            return osxsave;
        case Needs::Ymm:
            return osxsave && (s.xcr0 & kYmmStates) == kYmmStates;
        case Needs::Zmm:
            return osxsave && (s.xcr0 & kZmmStates) == kZmmStates;
        // XCR0 does not settle this one alone: a system can enable the tile state and still make
        // each process ask for the tile data.
        case Needs::Tile:
            return osxsave && (s.xcr0 & kTileStates) == kTileStates && s.tileDataPermitted;
    }
    return false;
}

// `sorted` must be in std::string's own order; in an unsorted list a name that is present can be
// missed.
bool Has(const std::vector<std::string>& sorted, const char* name) {
    return std::binary_search(sorted.begin(), sorted.end(), std::string(name));
}

}  // namespace

// A leaf is asked for only once the maximum shows it exists, because a processor may answer a leaf
// past its maximum with another leaf's data, which would then be read as feature bits. Skipped
// leaves stay all zero, so their features are absent.
FeatureLeaves ReadFeatureLeaves(platform::ProcessorServices& p) {
    FeatureLeaves l;
    if (!p.IsCpuidAvailable()) return l;
    l.maxLeaf = p.Cpuid(0).eax;
    if (l.maxLeaf >= 1) l.leaf1 = p.Cpuid(1);
    if (l.maxLeaf >= 7) {
        l.leaf7 = p.CpuidSubleaf(7, 0);
        // Subleaf 0's EAX is the highest subleaf of leaf 7, so subleaf 1 is read only where that
        // is at least 1.
        if (l.leaf7.eax >= 1) l.leaf7sub1 = p.CpuidSubleaf(7, 1);
    }
    l.maxExtendedLeaf = p.Cpuid(0x80000000u).eax;
    // A processor without extended leaves may answer anything there.
    if (l.maxExtendedLeaf < 0x80000001u || l.maxExtendedLeaf > 0x8000FFFFu) l.maxExtendedLeaf = 0;
    if (l.maxExtendedLeaf >= 0x80000001u) l.extended1 = p.Cpuid(0x80000001u);
    return l;
}

// The order is EBX, EDX, ECX, not the register order: "Genu", "ineI", "ntel". `text` must have 12
// readable characters; a terminating zero is neither needed nor compared.
bool IsVendor(const platform::CpuidRegisters& leaf0, const char* text) {
    char vendor[12];
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, text, 12) == 0;
}

// Bit 27, the system's switch, as opposed to bit 26, the processor's own support, which the table
// lists as "xsave".
bool OsEnabledXsave(const FeatureLeaves& leaves) { return (leaves.leaf1.ecx >> 27) & 1u; }

std::vector<std::string> UsableFeatures(const FeatureLeaves& leaves, const EnabledState& state) {
    const bool osxsave = OsEnabledXsave(leaves);
    std::vector<std::string> out;
    for (const Feature& f : kFeatures)
        if (((WordOf(leaves, f.word) >> f.bit) & 1u) && Enabled(f.needs, osxsave, state)) out.emplace_back(f.name);
    // Has searches this list by halves, so it must leave here sorted.
    std::sort(out.begin(), out.end());
    return out;
}

bool HasLongMode(const FeatureLeaves& leaves) { return (leaves.extended1.edx >> 29) & 1u; }

// Levels build on each other, so the first missing name ends the count at the last complete row. A
// list with the first two rows complete but no "movbe" gives 2, even if it holds every AVX-512
// name.
std::int32_t X86_64Level(const std::vector<std::string>& f, bool longMode, bool intel) {
    if (!longMode) return 0;
    // A null ends a row early; the third row fills all nine places and ends at the array's bound.
    static constexpr const char* kLevels[4][9] = {
        {"cmov", "cx8", "fpu", "fxsr", "mmx", "syscall", "sse", "sse2", nullptr},
        {"cx16", "lahf_lm", "popcnt", "pni", "sse4_1", "sse4_2", "ssse3", nullptr},
        {"avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "abm", "movbe", "xsave"},
        {"avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl", nullptr},
    };
    std::int32_t level = 0;
    for (const auto& names : kLevels) {
        for (const char* name : names) {
            if (!name) break;
            const bool syscallByLongMode = intel && std::string_view(name) == "syscall";
            if (!syscallByLongMode && !Has(f, name)) return level;
        }
        ++level;
    }
    return level;
}

// Does not depend on the processor, and is unsorted, so Has cannot search it.
std::vector<std::string> KnownFeatureNames() {
    std::vector<std::string> out;
    for (const Feature& f : kFeatures) out.emplace_back(f.name);
    return out;
}

}  // namespace hostcaps::cpu
