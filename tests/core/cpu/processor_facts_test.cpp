// The processor facts over fake CPUID maps and fake limits: usable features
// under XCR0 masks, the x86-64 level, the core designs, a hybrid topology
// whose leaf 0x1A differs per processor, a dump that lies about its leaves,
// and how the limits give the usable count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/cache_leaves.h"
#include "core/cpu/cpu_features.h"
#include "core/cpu/cpuid_dump.h"
#include "core/cpu/cpuid_topology.h"
#include "core/cpu/microarchitecture.h"
#include "core/cpu/processor_facts.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

// Checks how processor facts follow from CPUID leaves and system limits, with the leaves filled in
// by hand or served by a fake machine. Feature tests pass leaves and an enabled state to
// UsableFeatures and grade the resulting list with X86_64Level. Topology tests turn APIC
// placements into logical processors and let BuildProcessor summarise them, or run ReadProcessor
// over installed fakes. Cache and limit tests call their functions directly. Feature names are
// looked up by a count of exactly one, so a duplicate fails just as a missing name does.
bool Has(const std::vector<std::string>& f, const char* name) { return std::count(f.begin(), f.end(), name) == 1; }

// A processor with AVX, AVX2, FMA, AVX-512F/BW/CD/DQ/VL and AMX tiles.
FeatureLeaves Modern() {
    FeatureLeaves l;
    l.maxLeaf = 0x1F;
    // Bit 27 is OSXSAVE, by which the system says that it manages extended register state. Bits
    // 12, 28 and 29 (FMA, AVX, F16C) are of use only with it.
    l.leaf1.ecx = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 19) | (1u << 20) | (1u << 22) | (1u << 23) |
                  (1u << 26) | (1u << 27) | (1u << 28) | (1u << 29);
    l.leaf1.edx = (1u << 0) | (1u << 8) | (1u << 15) | (1u << 23) | (1u << 24) | (1u << 25) | (1u << 26);
    // These bits differ in the state they need: 3 and 8 (BMI1, BMI2) need none, 5 (AVX2) needs the
    // YMM state, and 16, 17, 28, 30 and 31 need the AVX-512 states.
    l.leaf7.ebx = (1u << 3) | (1u << 5) | (1u << 8) | (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
    l.leaf7.edx = (1u << 24) | (1u << 25);
    l.extended1.ecx = (1u << 0) | (1u << 5);
    // Bit 11 is SYSCALL and bit 29 is long mode.
    l.extended1.edx = (1u << 11) | (1u << 29);
    return l;
}

TEST(UsableFeatures, RegisterStatesTheSystemDisabledHideTheirExtensions) {
    // The plain 1u is the x87 state, bit 0 of XCR0. Most rows take states away from this full
    // mask, so a changed result comes from what was removed.
    const std::uint64_t all =
        kXcr0Sse | kXcr0Avx | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm | 1u | kXcr0TileConfig | kXcr0TileData;
    // AVX-512 needs the YMM, opmask and both ZMM states together: dropping kXcr0Avx alone also
    // hides avx512f, and the level falls from 4 to 2. AMX follows the tile states and the
    // permission, and the level stays 4 without it.
    struct Case {
        const char* label;
        std::uint64_t xcr0;
        bool tilePermitted;
        bool avx, avx512, amx;
        // Still 2 with nothing enabled, because the features that level 2 counts are not hidden by
        // the mask.
        int level;
    } cases[] = {
        {"every state", all, true, true, true, true, 4},
        {"tile state without the permission", all, false, true, true, false, 4},
        {"no tile state", all & ~(kXcr0TileConfig | kXcr0TileData), true, true, true, false, 4},
        {"no ZMM state", all & ~(kXcr0ZmmHi256 | kXcr0Hi16Zmm), true, true, false, true, 3},
        {"no opmask", all & ~kXcr0Opmask, true, true, false, true, 3},
        {"no YMM state", all & ~kXcr0Avx, true, false, false, true, 2},
        {"nothing enabled", 0, true, false, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string> f = UsableFeatures(Modern(), EnabledState{c.xcr0, c.tilePermitted});
        EXPECT_EQ(Has(f, "avx"), c.avx);
        // AVX2 and FMA work on the YMM registers, so they come and go with AVX.
        EXPECT_EQ(Has(f, "avx2"), c.avx);
        EXPECT_EQ(Has(f, "fma"), c.avx);
        EXPECT_EQ(Has(f, "avx512f"), c.avx512);
        EXPECT_EQ(Has(f, "avx512vl"), c.avx512);
        EXPECT_EQ(Has(f, "amx_tile"), c.amx);
        EXPECT_EQ(Has(f, "amx_int8"), c.amx);
        EXPECT_TRUE(Has(f, "bmi2"));  // general-purpose registers need no state
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
        EXPECT_EQ(X86_64Level(f, true, false), c.level);
    }
}

TEST(UsableFeatures, WithoutOsxsaveNoStateIsEnabled) {
    FeatureLeaves l = Modern();
    l.leaf1.ecx &= ~(1u << 27);
    // All state bits are set here, yet they must not count: XGETBV, which reads XCR0, can be used
    // only when OSXSAVE is set.
    const std::vector<std::string> f = UsableFeatures(l, EnabledState{~0ull, true});
    EXPECT_FALSE(Has(f, "xsave"));
    EXPECT_FALSE(Has(f, "avx"));
    EXPECT_EQ(X86_64Level(f, true, false), 2);
}

TEST(X86_64Level, LongModeAndIntelsSyscall) {
    FeatureLeaves l = Modern();
    l.extended1.edx &= ~(1u << 11);  // read from 32-bit code on Intel
    const std::vector<std::string> f = UsableFeatures(l, EnabledState{~0ull, true});
    // The second argument says that long mode exists, the third excuses a missing SYSCALL. The
    // same list gives 4 when excused and 0 when not, since even level 1 requires SYSCALL.
    EXPECT_EQ(X86_64Level(f, true, true), 4);
    EXPECT_EQ(X86_64Level(f, true, false), 0);
    EXPECT_EQ(X86_64Level(f, false, true), 0);  // no long mode: a 32-bit processor
}

TEST(Microarchitecture, DesignsFromTheSignature) {
    struct Case {
        const char* vendor;
        int family, model, stepping;
        const char* performance;
        const char* efficiency;
    } cases[] = {
        {"AuthenticAMD", 0x1A, 0x02, 1, "Zen 5", nullptr},
        {"AuthenticAMD", 0x19, 0x11, 1, "Zen 4", nullptr},
        {"AuthenticAMD", 0x1A, 0x24, 0, "Zen 5", "Zen 5c"},
        {"AuthenticAMD", 0x19, 0x78, 0, "Zen 4", "Zen 4c"},
        {"AuthenticAMD", 0x19, 0x01, 1, "Zen 3", nullptr},
        {"AuthenticAMD", 0x19, 0x21, 0, "Zen 3", nullptr},
        {"AuthenticAMD", 0x0F, 0x05, 0, "K8", nullptr},
        {"GenuineIntel", 6, 0x97, 2, "Golden Cove", "Gracemont"},
        {"GenuineIntel", 6, 0x9E, 9, "Skylake", nullptr},
        {"GenuineIntel", 6, 0x2A, 7, "Sandy Bridge", nullptr},
        {"CentaurHauls", 6, 7, 7, "Samuel 2", nullptr},
        {"CentaurHauls", 6, 7, 8, "Ezra", nullptr},
        {"GenuineIntel", 6, 0xFF, 0, nullptr, nullptr},
        {"AuthenticAMD", 0x1A, 0x30, 0, nullptr, nullptr},
        {"SomeoneElse!", 6, 0x97, 2, nullptr, nullptr},
        // Models the table once missed.
        {"GenuineIntel", 6, 0x8A, 1, "Sunny Cove", "Tremont"},
        {"GenuineIntel", 6, 0xB5, 0, "Redwood Cove", "Crestmont"},
        {"GenuineIntel", 6, 0xCC, 0, "Cougar Cove", "Darkmont"},
        {"GenuineIntel", 6, 0xDD, 0, "Darkmont", nullptr},
        {"GenuineIntel", 6, 0xB6, 0, "Crestmont", nullptr},
        {"GenuineIntel", 6, 0x9D, 0, "Sunny Cove", nullptr},
        {"GenuineIntel", 6, 0x57, 1, "Knights Landing", nullptr},
        {"AuthenticAMD", 0x17, 0x00, 1, "Zen", nullptr},
        {"AuthenticAMD", 0x17, 0x90, 2, "Zen 2", nullptr},
        {"AuthenticAMD", 0x17, 0x91, 0, "Zen 2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " " + std::to_string(c.family) + "/" + std::to_string(c.model));
        const CoreDesigns d = Microarchitecture(c.vendor, c.family, c.model, c.stepping);
        EXPECT_EQ(d.performance.has_value(), c.performance != nullptr);
        if (c.performance && d.performance) {
            EXPECT_EQ(*d.performance, c.performance);
        }
        EXPECT_EQ(d.efficiency.has_value(), c.efficiency != nullptr);
        if (c.efficiency && d.efficiency) {
            EXPECT_EQ(*d.efficiency, c.efficiency);
        }
    }
}

// An Alder Lake-like map: 2 performance cores of 2 threads, 4 efficiency
// cores of 1, told apart by leaf 0x1A on each processor.
TEST(HybridTopology, CoreTypesFromEachProcessorsLeaf1A) {
    std::vector<ApicPlacement> placements;
    // The numbers are the APIC id, the shift to the core and the shift to the package. Ids 0 to 3
    // shifted by 1 give 0, 0, 1, 1: two cores of two threads.
    for (std::uint32_t apic : {0u, 1u, 2u, 3u}) placements.push_back({apic, 1, 7, platform::CoreClass::Performance});
    // Shifted by 1 these ids give 8, 9, 10 and 11, four cores of one thread. Shifted by 7 all
    // eight ids give 0, hence one package.
    for (std::uint32_t apic : {16u, 18u, 20u, 22u}) placements.push_back({apic, 1, 7, platform::CoreClass::Efficiency});
    ProcessorInputs in;
    in.cpuid = true;
    std::memcpy(in.identification.vendor, "GenuineIntel", 12);
    in.leaves.leaf1.eax = 0x00090672;  // family 6, model 0x97
    in.topology = TopologyFromPlacements(placements);
    const Processor p = BuildProcessor(in);
    // The processor as a whole carries the design of its performance cores; the efficiency design
    // appears on its own core type.
    EXPECT_EQ(p.microarchitecture, std::optional<std::string>("Golden Cove"));
    EXPECT_EQ(p.packages, 1);
    EXPECT_EQ(p.cores, 6);
    EXPECT_EQ(p.threads, 8);
    // The indexing below needs both entries, so a shorter list has to end the test here.
    ASSERT_EQ(p.coreTypes.size(), 2u);
    EXPECT_EQ(p.coreTypes[0].kind, CoreKind::Performance);
    EXPECT_EQ(p.coreTypes[0].cores, 2);
    EXPECT_EQ(p.coreTypes[0].threads, 4);
    EXPECT_EQ(p.coreTypes[0].cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.coreTypes[1].kind, CoreKind::Efficiency);
    EXPECT_EQ(p.coreTypes[1].cores, 4);
    EXPECT_EQ(p.coreTypes[1].microarchitecture, std::optional<std::string>("Gracemont"));
}

// A Strix Point-like AMD: leaf 0x80000026 says the cores differ and gives
// each one's type (0 performance, 1 efficiency); without the heterogeneous
// bit no type is claimed.
TEST(HybridTopology, AmdCoreTypesFromLeaf80000026) {
    const auto cpu = [](std::uint32_t apic, std::uint32_t eax26, std::uint32_t type) {
        RecordedProcessor p;
        // The registers are listed as EAX, EBX, ECX, EDX, but the vendor text runs EBX, EDX, ECX,
        // so its last four letters stand before the middle four.
        p.Set(0, {0x10, 0x68747541u, 0x444D4163u, 0x69746E65u});  // AuthenticAMD
        // Base family 15 plus extended family 11 is 0x1A; extended model 2 over base model 4 is
        // 0x24.
        p.Set(1, {0x00B20F40u, apic << 24, 0, 0});                // family 0x1A, model 0x24
        // Subleaf 0 gives the shift to the core, 1, and subleaf 1 the shift to the package, 4. Ids
        // 0 to 3 become cores 0 and 1, ids 8 and 10 cores 4 and 5, all in package 0.
        p.Set(0xB, 0, {1, 2, 0x100, apic});
        p.Set(0xB, 1, {4, 8, 0x201, apic});
        p.Set(0x80000000u, {0x80000026u, 0, 0, 0});
        p.Set(0x80000026u, 0, {eax26, type << 28, 0x100, apic});
        return ReadApicPlacement(p);
    };
    constexpr std::uint32_t kHeterogeneous = 1u << 30;
    std::vector<ApicPlacement> placements;
    for (std::uint32_t apic : {0u, 1u, 2u, 3u}) placements.push_back(cpu(apic, kHeterogeneous | 1, 0));
    for (std::uint32_t apic : {8u, 10u}) placements.push_back(cpu(apic, kHeterogeneous | 1, 1));
    // Type 1 alone would mean efficiency, but EAX is 1 here and bit 30 is clear.
    EXPECT_EQ(cpu(4, 1, 1).kind, platform::CoreClass::Unknown);
    ProcessorInputs in;
    in.cpuid = true;
    std::memcpy(in.identification.vendor, "AuthenticAMD", 12);
    in.leaves.leaf1.eax = 0x00B20F40u;
    in.topology = TopologyFromPlacements(placements);
    const Processor p = BuildProcessor(in);
    EXPECT_EQ(p.cores, 4);
    ASSERT_EQ(p.coreTypes.size(), 2u);
    EXPECT_EQ(p.coreTypes[0].cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.coreTypes[0].microarchitecture, std::optional<std::string>("Zen 5"));
    // Processor numbers are positions in placements, not APIC ids: ids 8 and 10 are entries 4 and
    // 5.
    EXPECT_EQ(p.coreTypes[1].cpus, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(p.coreTypes[1].microarchitecture, std::optional<std::string>("Zen 5c"));
}

// On this machine's path: a system that names no kinds of core (Linux on an
// AMD hybrid), and each processor's leaf 0x80000026, read on that processor
// through the affinity walk, which leaves the affinity as it was.
class HybridMachine : public testing::FakeMachine {
public:
    // The answer depends on the current processor: 0 and 1 report type 0, later ones type 1. A
    // reader that stays on one processor would therefore see a single kind.
    platform::CpuidRegisters CpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf) override {
        platform::CpuidRegisters r = testing::FakeMachine::CpuidSubleaf(leaf, subleaf);
        if (leaf == 0x80000026u && subleaf == 0) r.ebx = (currentProcessor >= 2 ? 1u : 0u) << 28;
        return r;
    }
};

class NoKinds : public platform::TopologySource, public platform::CacheSource, public platform::SystemFeatureFlags {
public:
    // Four processors, each a core of its own in one package. The empty last field leaves the kind
    // at its default.
    bool ReadTopology(std::vector<platform::LogicalCpu>* cpus) override {
        *cpus = {{0, 0, 0, {}}, {1, 0, 1, {}}, {2, 0, 2, {}}, {3, 0, 3, {}}};
        return true;
    }
    // Succeeds with an empty list, whereas ReadFeatureFlags reports failure and leaves its
    // argument untouched.
    bool ReadCaches(std::vector<platform::CacheInstance>* caches) override {
        caches->clear();
        return true;
    }
    bool ReadFeatureFlags(std::vector<std::string>*) override { return false; }
};

TEST(HybridTopology, KindsTheSystemDoesNotNameComeFromEachProcessorsLeaves) {
    HybridMachine machine;
    machine.Set(0, {0x10, 0x68747541u, 0x444D4163u, 0x69746E65u});
    machine.Set(1, {0x00B20F40u, 0, 0, 0});
    machine.Set(0x80000000u, {0x80000026u, 0, 0, 0});
    machine.Set(0x80000026u, {1u << 30, 0, 0, 0});
    machine.apicIds = {0, 1, 2, 3};
    machine.currentProcessor = 0;
    NoKinds system;
    platform::ScopedKernel kernel(machine);
    platform::ScopedThreadPlacement placement(machine);
    platform::ScopedProcessor processor(machine);
    platform::ScopedTopology topology(system);
    platform::ScopedCaches caches(system);
    platform::ScopedFeatureFlags flags(system);
    const Processor p = ReadProcessor(false);
    ASSERT_EQ(p.coreTypes.size(), 2u);
    EXPECT_EQ(p.coreTypes[0].cpus, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(p.coreTypes[1].cpus, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(p.coreTypes[1].microarchitecture, std::optional<std::string>("Zen 5c"));
    EXPECT_EQ(machine.processMask, 0xFu);
    // A processor whose leaves name no kind: no walk.
    machine.Set(0x80000026u, {0, 0, 0, 0});
    machine.affinitySets.clear();
    EXPECT_EQ(ReadProcessor(false).coreTypes.size(), 1u);
    EXPECT_TRUE(machine.affinitySets.empty());
}

// Processors whose leaves give different shifts (a lying dump): a core
// never spans two packages, so there are never more packages than cores.
TEST(HybridTopology, ACoreLiesInOnePackage) {
    // Id 2 shifted by 1 is package 1 and id 3 shifted by 2 is package 0, yet both give core number
    // 1. Keyed by that number alone, the two processors would merge into one core across packages.
    const std::vector<ApicPlacement> placements = {{2, 1, 1, {}}, {3, 1, 2, {}}};
    const std::vector<platform::LogicalCpu> cpus = TopologyFromPlacements(placements);
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_NE(cpus[0].package, cpus[1].package);
    EXPECT_NE(cpus[0].core, cpus[1].core);
}

TEST(CacheLeaves, ALyingDumpIsCutAndCountedOverItsProcessors) {
    RecordedProcessor p;
    p.Set(0, {0x1F, 0x756E6547u, 0x6C65746Eu, 0x49656E69u});  // GenuineIntel
    // Leaf 4 that never ends its list: a 32 KiB L1 data cache shared by two.
    p.Set(4, {0x00004121u, 0x01C0003Fu, 0x0000003Fu, 0});
    const std::vector<CacheLeaf> leaves = ReadCacheLeaves(p);
    ASSERT_FALSE(leaves.empty());
    // No subleaf ever answers with the empty type that ends the list, so the reader has to stop at
    // a bound of its own.
    EXPECT_LE(leaves.size(), 16u);
    // The leaf stores its counts minus one: 8 ways * 1 partition * 64-byte lines * 64 sets =
    // 32768.
    EXPECT_EQ(leaves[0].size, 32768u);
    EXPECT_EQ(leaves[0].ways, 8u);
    EXPECT_EQ(leaves[0].maxSharing, 2u);
    const std::vector<std::vector<CacheLeaf>> all(4, {leaves[0]});
    std::vector<ApicPlacement> placements;
    for (std::uint32_t apic = 0; apic < 4; ++apic) placements.push_back({apic, 1, 2, {}});
    const auto instances = CacheInstancesFromLeaves(all, placements);
    // With two sharers the ids group by id >> 1, giving 0 with 1 and 2 with 3.
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].cpus, (std::vector<std::int32_t>{0, 1}));
}

TEST(CacheLeaves, DescriptorsOfAProcessorBeforeLeaf4) {
    RecordedProcessor p;
    p.Set(0, {2, 0x756E6547u, 0x6C65746Eu, 0x49656E69u});
    p.Set(2, {0x03020101u, 0, 0, 0x0C040843u});  // the Pentium III Katmai's
    // The highest leaf is 2, so the descriptors have to serve. The lowest byte of EAX is the
    // count, and 0x01 to 0x04 describe TLBs, which yield no entry. EDX then gives 0x43, 0x08 and
    // 0x0C from its low byte upward, the order checked below.
    const std::vector<CacheLeaf> leaves = ReadCacheLeaves(p);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].level, 2);  // 0x43: 512 KiB, 4-way, 32-byte lines
    EXPECT_EQ(leaves[0].size, 512u * 1024u);
    EXPECT_EQ(leaves[1].type, platform::CacheType::Instruction);  // 0x08
    EXPECT_EQ(leaves[2].type, platform::CacheType::Data);         // 0x0C
}

// Leaf 0x1F's die level: two dies of one package, an L3 leaf whose bound is
// the whole package; each die its own L3 (and the dies' bits read).
TEST(CacheLeaves, NoCacheSpansTwoDies) {
    std::vector<ApicPlacement> placements;
    std::vector<std::vector<CacheLeaf>> leaves;
    for (const std::uint32_t apic : {0u, 1u, 2u, 0x40u, 0x41u}) {
        RecordedProcessor p;
        p.Set(0, {0x1F, 0x756E6547u, 0x6C65746Eu, 0x49656E69u});
        p.Set(0x1F, 0, {1, 2, 0x100, apic});                      // SMT
        p.Set(0x1F, 1, {6, 64, 0x201, apic});                     // core
        p.Set(0x1F, 2, {7, 128, 0x502, apic});                    // die
        p.Set(4, 0, {0x001FC163u, 0x02C0003Fu, 0x0000FFFFu, 0});  // L3 up to 128 IDs
        placements.push_back(ReadApicPlacement(p));
        leaves.push_back(ReadCacheLeaves(p));
    }
    EXPECT_EQ(placements[0].dieBits, 6u);
    EXPECT_EQ(placements[0].packageBits, 7u);
    EXPECT_EQ(TopologyFromPlacements(placements)[3].package, 0);
    const std::vector<platform::CacheInstance> instances = CacheInstancesFromLeaves(leaves, placements);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].cpus, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(instances[1].cpus, (std::vector<std::int32_t>{3, 4}));
}

// AMD's core complexes (0x80000026's complex level, 16 IDs each here): an
// L3 whose leaf counts every processor of the package is one a complex.
TEST(CacheLeaves, AnAmdL3SpansOneCoreComplex) {
    std::vector<ApicPlacement> placements;
    std::vector<std::vector<CacheLeaf>> leaves;
    for (const std::uint32_t apic : {0u, 1u, 16u, 17u, 18u}) {
        RecordedProcessor p;
        p.Set(0, {0x10, 0x68747541u, 0x444D4163u, 0x69746E65u});  // AuthenticAMD
        p.Set(1, {0x00B20F40u, apic << 24, 0, 0});
        p.Set(0x80000000u, {0x80000026u, 0, 0, 0});
        p.Set(0x80000001u, {0, 0, 1u << 22, 0});                            // topology extensions
        p.Set(0x80000008u, {0, 0, 0x5017, 0});                              // 24 cores, 5 ID bits
        p.Set(0x8000001Eu, {apic, 0x100, 0, 0});                            // two threads a core, one node
        p.Set(0x8000001Du, 0, {0x0005C163u, 0x03C0003Fu, 0x00003FFFu, 1});  // L3 for up to 24
        p.Set(0x80000026u, 0, {1, 2, 0x100, apic});
        p.Set(0x80000026u, 1, {4, 16, 0x201, apic});  // the complex
        p.Set(0x80000026u, 2, {5, 24, 0x302, apic});
        placements.push_back(ReadApicPlacement(p));
        leaves.push_back(ReadCacheLeaves(p));
    }
    EXPECT_EQ(placements[0].dieBits, 4u);
    const std::vector<platform::CacheInstance> instances = CacheInstancesFromLeaves(leaves, placements);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].cpus, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(instances[1].cpus, (std::vector<std::int32_t>{2, 3, 4}));
}

// The sectored L2 descriptors of the Pentium 4 Celerons and early Atoms,
// and 0x49, an L3 only on the Xeon MP of family 0Fh model 06h.
TEST(CacheLeaves, EveryCacheDescriptorOfLeaf2) {
    const struct {
        std::uint8_t byte;
        std::uint32_t kib, ways;
    } sectored[] = {{0x39, 128, 4}, {0x3A, 192, 6}, {0x3B, 128, 2}, {0x3C, 256, 4}, {0x3D, 384, 6}, {0x3E, 512, 4}};
    for (const auto& d : sectored) {
        SCOPED_TRACE(static_cast<int>(d.byte));
        CacheLeaf c;
        ASSERT_TRUE(DecodeCacheDescriptor(d.byte, &c));
        EXPECT_EQ(c.level, 2);
        EXPECT_EQ(c.type, platform::CacheType::Unified);
        EXPECT_EQ(c.size, d.kib * 1024);
        EXPECT_EQ(c.ways, d.ways);
        EXPECT_EQ(c.lineSize, 64u);
    }
    for (const std::uint32_t signature : {0x00000F65u, 0x000006F6u, 0x00000F48u}) {
        SCOPED_TRACE(signature);
        RecordedProcessor p;
        p.Set(0, {2, 0x756E6547u, 0x6C65746Eu, 0x49656E69u});
        p.Set(1, {signature, 0, 0, 0});
        p.Set(2, {0x00004901u, 0, 0, 0});
        const std::vector<CacheLeaf> leaves = ReadCacheLeaves(p);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0].level, signature == 0x00000F65u ? 3 : 2);
        EXPECT_EQ(leaves[0].size, 4u << 20);
        EXPECT_EQ(leaves[0].ways, 16u);
    }
}

TEST(CombineCpuLimits, TheTightestLimitHolds) {
    const std::vector<std::int32_t> eight{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* label;
        std::vector<std::int32_t> affinity;
        std::optional<std::vector<std::int32_t>> cpuset;
        std::optional<double> quota;
        std::int32_t count;
        CpuLimit by;
    } cases[] = {
        {"no limit", eight, std::nullopt, std::nullopt, 8, CpuLimit::Online},
        {"an affinity of one", {5}, std::nullopt, std::nullopt, 1, CpuLimit::Affinity},
        {"a cpuset with holes", eight, std::vector<std::int32_t>{0, 2, 4}, std::nullopt, 3, CpuLimit::Cpuset},
        {"a quota rounded up", eight, std::nullopt, 1.5, 2, CpuLimit::Quota},
        {"a quota below one", eight, std::nullopt, 0.2, 1, CpuLimit::Quota},
        {"a quota of zero (cpu.max 0 100000)", eight, std::nullopt, 0.0, 1, CpuLimit::Quota},
        {"a quota above the processors", eight, std::nullopt, 12.0, 8, CpuLimit::Online},
        {"a cpuset of offline processors", eight, std::vector<std::int32_t>{9, 10}, std::nullopt, 1, CpuLimit::Cpuset},
        // The affinity a process inherits from its cpuset: the cpuset is the
        // cause; a narrower affinity of its own is not.
        {"an affinity inherited from the cpuset",
         {1, 3, 4, 6},
         std::vector<std::int32_t>{1, 3, 4, 6},
         std::nullopt,
         4,
         CpuLimit::Cpuset},
        {"an affinity within the cpuset",
         {1, 3},
         std::vector<std::int32_t>{1, 3, 4, 6},
         std::nullopt,
         2,
         CpuLimit::Affinity},
        {"an affinity as wide as the cpuset elsewhere",
         {0, 2, 5, 7},
         std::vector<std::int32_t>{1, 3, 4, 6},
         std::nullopt,
         4,
         CpuLimit::Affinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::CpuLimits limits;
        limits.online = eight;
        limits.affinity = c.affinity;
        limits.cpuset = c.cpuset;
        limits.quota = c.quota;
        const UsableCpus u = CombineCpuLimits(limits);
        EXPECT_EQ(u.count, c.count);
        EXPECT_EQ(u.limitedBy, c.by);
        EXPECT_EQ(u.online, 8);
        EXPECT_EQ(u.quota, c.quota);
    }
}

// A flags line the kernel left empty is no verdict on the features (not a
// list that disables them all); a cache whose ways the system does not give
// is not fully associative but of unknown ways.
TEST(BuildProcessor, AnEmptyFlagsListAndUnknownWays) {
    ProcessorInputs in;
    in.cpuid = true;
    std::memcpy(in.identification.vendor, "GenuineIntel", 12);
    in.leaves.leaf1.edx = (1u << 25) | (1u << 26);  // SSE, SSE2
    in.topology = {{0, 0, 0, {}}};
    in.caches = {{1, platform::CacheType::Data, 32768, 64, 0, {0}},
                 {2, platform::CacheType::Unified, 1u << 20, 64, platform::kUnknownWays, {0}}};
    in.systemFlags = std::vector<std::string>{};
    Processor p = BuildProcessor(in);
    EXPECT_EQ(p.features, (std::vector<std::string>{"sse", "sse2"}));
    ASSERT_EQ(p.caches.size(), 2u);
    EXPECT_EQ(p.caches[0].ways, std::optional<std::uint32_t>(0));
    EXPECT_EQ(p.caches[1].ways, std::nullopt);
    in.systemFlags = std::vector<std::string>{"sse"};
    p = BuildProcessor(in);
    EXPECT_EQ(p.features, (std::vector<std::string>{"sse"}));
}

// Where the list of processors online cannot be read (a container without
// /sys, a FIFO or garbage there), online is what the affinity says, never
// 0, and "online" is never named as the limit.
TEST(CombineCpuLimits, AnOnlineListNotReadFallsBackOnTheAffinity) {
    std::vector<std::int32_t> fifteen;
    for (std::int32_t n = 0; n < 15; ++n) fifteen.push_back(n);
    struct Case {
        const char* label;
        std::optional<std::vector<std::int32_t>> cpuset;
        std::optional<double> quota;
        std::int32_t count;
        CpuLimit by;
    } cases[] = {
        {"no other limit", std::nullopt, std::nullopt, 15, CpuLimit::Affinity},
        {"a quota", std::nullopt, 2.5, 3, CpuLimit::Quota},
        {"a cpuset", std::vector<std::int32_t>{2, 3}, std::nullopt, 2, CpuLimit::Cpuset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::CpuLimits limits;
        limits.onlineKnown = false;
        limits.affinity = fifteen;
        limits.cpuset = c.cpuset;
        limits.quota = c.quota;
        const UsableCpus u = CombineCpuLimits(limits);
        EXPECT_EQ(u.online, 15);
        EXPECT_EQ(u.affinity, 15);
        EXPECT_EQ(u.count, c.count);
        EXPECT_EQ(u.limitedBy, c.by);
    }
}

}  // namespace
}  // namespace hostcaps::cpu
