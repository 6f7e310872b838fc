// Recorded CPUID dumps: the text format, and identification replayed from
// the dumps kept under tests/data/cpuid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"
#include "core/cpu/recorded_facts.h"
#include "core/report/processor_json.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

TEST(CpuidDump, ParsesLeavesCommentsAndBlankLines) {
    const char* text =
        "# a comment\n"
        "\n"
        "0 0000000d 756e6547 6c65746e 49656e69\n"
        "   \t\r\n"
        "0x80000000\t0x80000008 0 0X0 0\r\n"
        "  # indented comment\n"
        "1 000306a9 00100800 7fbae3ff bfebfbff\n"
        "1 ffffffff ffffffff ffffffff ffffffff\n"  // the first line for a leaf wins
        "2 76036301 00f0b2ff 00000000 00ca0000";   // no final newline
    CpuidDump dump;
    std::string error;
    ASSERT_TRUE(ParseCpuidDump(text, &dump, &error)) << error;
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].number, 0);
    CpuidLeaves& leaves = dump[0].leaves;
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ((leaves[{0, 0}].eax), 0x0Du);
    EXPECT_EQ((leaves[{0, 0}].ebx), 0x756E6547u);
    EXPECT_EQ((leaves[{0x80000000u, 0}].eax), 0x80000008u);
    EXPECT_EQ((leaves[{1, 0}].eax), 0x000306A9u);
    EXPECT_EQ((leaves[{2, 0}].edx), 0x00CA0000u);

    RecordedProcessor p(leaves);
    const platform::CpuidRegisters missing = p.Cpuid(0x80000004u);
    EXPECT_EQ(missing.eax | missing.ebx | missing.ecx | missing.edx, 0u);

    CpuidDump again;
    ASSERT_TRUE(ParseCpuidDump(FormatCpuidDump(dump), &again, &error));
    EXPECT_EQ(FormatCpuidDump(again), FormatCpuidDump(dump));
}

TEST(CpuidDump, MalformedLinesAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"0 1 2 3\n", "line 1: expected <leaf> <eax> <ebx> <ecx> <edx>, found 4 numbers"},
        {"# ok\n0 1 2 3 4 5\n", "line 2: more than five numbers"},
        {"\n\n0 1 2 3 zz\n", "line 3: \"zz\" is not a hex number of at most 8 digits"},
        {"0 123456789 2 3 4\n", "line 1: \"123456789\" is not a hex number of at most 8 digits"},
        {"0 0x 2 3 4\n", "line 1: \"0x\" is not a hex number of at most 8 digits"},
        {"0 -1 2 3 4\n", "line 1: \"-1\" is not a hex number of at most 8 digits"},
        {"0 1 2 3 4 # trailing\n", "line 1: more than five numbers"},
        {"0 1 2 3 \x01\xff\n", "line 1: \"\\x01\\xff\" is not a hex number of at most 8 digits"},
        {"1\n", "line 1: expected <leaf> <eax> <ebx> <ecx> <edx>, found 1 number"},
        // Processors and subleaves.
        {"# cpu 1\n1 2 3 4 5\n# cpu 1\n", "line 3: cpu 1 listed twice"},
        {"1 2 3 4 5\n# cpu 0\n", "line 2: cpu 0 listed twice"},  // the leaves above were processor 0's
        {"# cpu 65536\n", "line 1: processor number above 65535"},
        {"# cpu 99999999999999999999999\n", "line 1: processor number above 65535"},
        // A comment whose first word is "cpu" names a processor or is wrong.
        {"# cpu -1\n", "line 1: expected \"# cpu N\" with N a decimal processor number, found \"# cpu -1\""},
        {"# cpu 0x10\n", "line 1: expected \"# cpu N\" with N a decimal processor number, found \"# cpu 0x10\""},
        {"1 2 3 4 5\n  # cpu 1 2\n",
         "line 2: expected \"# cpu N\" with N a decimal processor number, found \"# cpu 1 2\""},
        {"# cpu\n", "line 1: expected \"# cpu N\" with N a decimal processor number, found \"# cpu\""},
        {"#cpu \t\r\n", "line 1: expected \"# cpu N\" with N a decimal processor number, found \"#cpu \\x09\\x0d\""},
        {"4. 1 2 3 4\n", "line 1: \"4.\" is not a hex number of at most 8 digits (or <leaf>.<subleaf>)"},
        {"4.1.2 1 2 3 4\n", "line 1: \"4.1.2\" is not a hex number of at most 8 digits (or <leaf>.<subleaf>)"},
        {".1 1 2 3 4\n", "line 1: \".1\" is not a hex number of at most 8 digits (or <leaf>.<subleaf>)"},
        {"4.123456789 1 2 3 4\n",
         "line 1: \"4.123456789\" is not a hex number of at most 8 digits (or <leaf>.<subleaf>)"},
        {"4 1.2 2 3 4\n", "line 1: \"1.2\" is not a hex number of at most 8 digits"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        CpuidDump dump;
        std::string error;
        EXPECT_FALSE(ParseCpuidDump(text, &dump, &error));
        EXPECT_EQ(error, message);
    }
}

TEST(CpuidDump, SubleavesAndProcessors) {
    const char* text =
        "# leaf[.subleaf] eax ebx ecx edx\n"
        "0 0000000d 756e6547 6c65746e 49656e69\n"  // before any marker: processor 0's
        "# cpu 2\n"
        "4.0 00000121 01c0003f 0000003f 0\n"
        "0x4.0x1 00000122 01c0003f 0000003f 0\n"
        "4.1 ffffffff 0 0 0\n"  // the first line for a leaf and subleaf wins
        "7 1 2 3 4\n"           // no subleaf: subleaf 0
        "#cpu   5  \n"
        "7.00000001 5 6 7 8\n"
        "# cpus of the second socket\n"  // comments, not markers
        "# cpu: the third\n"
        "# cpuid 0x3\n";
    CpuidDump dump;
    std::string error;
    ASSERT_TRUE(ParseCpuidDump(text, &dump, &error)) << error;
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_EQ(dump[0].number, 0);
    EXPECT_EQ(dump[1].number, 2);
    EXPECT_EQ(dump[2].number, 5);
    RecordedProcessor second(dump[1].leaves);
    EXPECT_EQ(second.CpuidSubleaf(4, 1).eax, 0x122u);
    EXPECT_EQ(second.CpuidSubleaf(4, 2).eax, 0u);
    EXPECT_EQ(second.Cpuid(7).edx, 4u);
    EXPECT_EQ(second.Cpuid(0).eax, 0u);  // each processor has its own leaves
    RecordedProcessor third(dump[2].leaves);
    EXPECT_EQ(third.CpuidSubleaf(7, 1).ebx, 6u);
    EXPECT_EQ(third.CpuidSubleaf(7, 0).ebx, 0u);

    const std::string formatted = FormatCpuidDump(dump);
    EXPECT_NE(formatted.find("# cpu 2\n00000004.0 00000121"), std::string::npos) << formatted;
    EXPECT_NE(formatted.find("\n00000007 00000001 00000002"), std::string::npos) << formatted;
    CpuidDump again;
    ASSERT_TRUE(ParseCpuidDump(formatted, &again, &error)) << error;
    EXPECT_EQ(FormatCpuidDump(again), formatted);

    // The first processor's number comes from a marker before any leaf.
    ASSERT_TRUE(ParseCpuidDump("\n# cpu 7\n1 2 3 4 5\n", &dump, &error)) << error;
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].number, 7);
    EXPECT_EQ(FormatCpuidDump(dump), "# cpu 7\n00000001 00000002 00000003 00000004 00000005\n");
    // An empty text is one processor without leaves.
    ASSERT_TRUE(ParseCpuidDump("", &dump, &error));
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_TRUE(dump[0].leaves.empty());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every dump kept, with the line the replay tool gives for it: the
// identification, and the processor facts (features, level, core design,
// topology, caches) made from all of its processors.
const char* const kDumps[] = {
    "intel-pentium-iii-katmai",
    "amd-k6-2",
    "via-c3-ezra",
    "intel-pentium-4-northwood",
    "amd-epyc-kvm",
    "intel-pentium-4-ht-northwood",
    "intel-core-i5-12600k-alder-lake",
    "amd-ryzen-9-7950x-zen4",
    "amd-epyc-zen5-kvm",
    "intel-core-ultra-7-155h-meteor-lake",
    "intel-core-ultra-7-255u-arrow-lake-u",
    "intel-core-i5-l16g7-lakefield",
    "amd-opteron-6276-interlagos",
    "amd-opteron-6380-abu-dhabi",
    "amd-ryzen-ai-9-hx-370-strix-point",
    "intel-pentium-pro-dual",
    "intel-pentium-iii-coppermine-dual",
    "intel-celeron-willamette-128",
    "intel-celeron-northwood-128",
};

CpuidDump ReadDump(const std::string& name) {
    CpuidDump dump;
    std::string error;
    EXPECT_TRUE(
        ParseCpuidDump(ReadFile(std::string(HOSTCAPS_TEST_DATA_DIR) + "/cpuid/" + name + ".txt"), &dump, &error))
        << error;
    return dump;
}

TEST(CpuidDump, RecordedProcessorsAreNamedAsKept) {
    for (const char* name : kDumps) {
        SCOPED_TRACE(name);
        const CpuidDump dump = ReadDump(name);
        ASSERT_FALSE(dump.empty());
        RecordedProcessor p(dump[0].leaves);
        platform::ScopedProcessor use(p);
        const ProcessorInfo info = IdentifyProcessorName();
        std::string expected = ReadFile(std::string(HOSTCAPS_TEST_DATA_DIR) + "/cpuid/" + name + ".json");
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        EXPECT_EQ(report::ReplayJson(dump), expected);
        // The identification's own fields come first, as before.
        const std::string identification = ProcessorInfoJson(info);
        EXPECT_EQ(expected.compare(0, identification.size() - 1, identification, 0, identification.size() - 1), 0);
    }
}

// What the facts of the dumps written from the vendors' documentation must
// show, stated apart from the kept JSON.
TEST(CpuidDump, HybridRecentAndDescriptorDumpsGiveTheirTopologyAndCaches) {
    const Processor adl = ProcessorFromDump(ReadDump("intel-core-i5-12600k-alder-lake"));
    EXPECT_EQ(adl.microarchitecture, std::optional<std::string>("Golden Cove"));
    EXPECT_EQ(adl.x86_64Level, 3);  // AVX-512 off on a hybrid part
    EXPECT_EQ(adl.threads, 16);
    EXPECT_EQ(adl.cores, 10);
    ASSERT_EQ(adl.coreTypes.size(), 2u);
    EXPECT_EQ(adl.coreTypes[0].cores, 6);
    EXPECT_EQ(adl.coreTypes[0].threads, 12);
    EXPECT_EQ(adl.coreTypes[1].kind, CoreKind::Efficiency);
    EXPECT_EQ(adl.coreTypes[1].cpus, (std::vector<std::int32_t>{12, 13, 14, 15}));
    EXPECT_EQ(adl.coreTypes[1].microarchitecture, std::optional<std::string>("Gracemont"));
    // The efficiency cores' L2 is one instance for the cluster of four.
    const auto l2 = std::find_if(adl.caches.begin(), adl.caches.end(),
                                 [](const Cache& c) { return c.level == 2 && c.size == 2u << 20; });
    ASSERT_NE(l2, adl.caches.end());
    EXPECT_EQ(l2->sharedBy, 4);
    EXPECT_EQ(l2->instances, 1);

    const Processor zen4 = ProcessorFromDump(ReadDump("amd-ryzen-9-7950x-zen4"));
    EXPECT_EQ(zen4.microarchitecture, std::optional<std::string>("Zen 4"));
    EXPECT_EQ(zen4.x86_64Level, 4);
    EXPECT_EQ(zen4.cores, 16);
    EXPECT_EQ(zen4.threads, 32);
    ASSERT_EQ(zen4.caches.size(), 4u);
    EXPECT_EQ(zen4.caches[3].level, 3);
    EXPECT_EQ(zen4.caches[3].sharedBy, 16);
    EXPECT_EQ(zen4.caches[3].instances, 2);  // one per core complex
    EXPECT_EQ(zen4.caches[0].instances, 16);
    EXPECT_EQ(zen4.caches[0].sharedBy, 2);

    const Processor p4 = ProcessorFromDump(ReadDump("intel-pentium-4-ht-northwood"));
    EXPECT_EQ(p4.x86_64Level, 0);
    EXPECT_EQ(p4.cores, 1);
    EXPECT_EQ(p4.threads, 2);
    ASSERT_EQ(p4.caches.size(), 2u);  // the trace cache and the TLBs are no caches here
    EXPECT_EQ(p4.caches[0].size, 8u * 1024);
    EXPECT_EQ(p4.caches[1].size, 512u * 1024);
    EXPECT_EQ(p4.caches[1].sharedBy, 2);
    EXPECT_EQ(p4.caches[1].instances, 1);
}

// The caches of multi-die and hybrid packages and of processors that CPUID
// does not tell apart, as the vendors document them, stated apart from the
// kept JSON: every cache of each dump, in order.
TEST(CpuidDump, EachCacheWithItsOwnSharing) {
    struct Expected {
        int level;
        CacheKind kind;
        std::uint64_t kib;
        std::uint32_t ways;
        std::int32_t sharedBy, instances;
    };
    constexpr CacheKind D = CacheKind::Data, I = CacheKind::Instruction, U = CacheKind::Unified;
    const struct {
        const char* dump;
        std::int32_t packages, cores, threads;
        std::uint32_t lineSize;
        std::vector<Expected> caches;
    } cases[] = {
        // The performance cores' L2 and the clusters' L2: one geometry, two
        // sharings (the low-power pair's L2 is shared by two as well).
        {"intel-core-ultra-7-155h-meteor-lake",
         1,
         16,
         22,
         64,
         {{1, D, 48, 12, 2, 6},
          {1, D, 32, 8, 1, 10},
          {1, I, 64, 8, 1, 10},
          {1, I, 64, 16, 2, 6},
          {2, U, 2048, 16, 2, 7},
          {2, U, 2048, 16, 4, 2},
          {3, U, 24576, 12, 20, 1}}},
        {"intel-core-ultra-7-255u-arrow-lake-u",
         1,
         12,
         14,
         64,
         {{1, D, 48, 12, 2, 2},
          {1, D, 32, 8, 1, 10},
          {1, I, 64, 8, 1, 10},
          {1, I, 64, 16, 2, 2},
          {2, U, 2048, 16, 2, 3},
          {2, U, 2048, 16, 4, 2},
          {3, U, 12288, 12, 12, 1}}},
        // Each core its own instruction cache, whatever Tremont's leaf says.
        {"intel-core-i5-l16g7-lakefield",
         1,
         5,
         5,
         64,
         {{1, D, 48, 12, 1, 1},
          {1, D, 32, 8, 1, 4},
          {1, I, 32, 8, 1, 5},
          {2, U, 1536, 12, 4, 1},
          {2, U, 512, 8, 1, 1},
          {3, U, 4096, 16, 5, 1}}},
        // Each die (node) its own L3, whatever 0x8000001D says.
        {"amd-opteron-6276-interlagos",
         1,
         8,
         16,
         64,
         {{1, D, 16, 4, 1, 16}, {1, I, 64, 2, 2, 8}, {2, U, 2048, 16, 2, 8}, {3, U, 8192, 64, 8, 2}}},
        {"amd-opteron-6380-abu-dhabi",
         2,
         16,
         32,
         64,
         {{1, D, 16, 4, 1, 32}, {1, I, 64, 2, 2, 16}, {2, U, 2048, 16, 2, 16}, {3, U, 8192, 64, 8, 4}}},
        // Each core complex its own L3.
        {"amd-ryzen-ai-9-hx-370-strix-point",
         1,
         12,
         24,
         64,
         {{1, D, 48, 12, 2, 12},
          {1, I, 32, 8, 2, 12},
          {2, U, 1024, 16, 2, 12},
          {3, U, 16384, 16, 8, 1},
          {3, U, 8192, 16, 16, 1}}},
        // Two packages that read alike: each its own caches.
        {"intel-pentium-pro-dual", 2, 2, 2, 32, {{1, D, 8, 2, 1, 2}, {1, I, 8, 4, 1, 2}, {2, U, 256, 4, 1, 2}}},
        {"intel-pentium-iii-coppermine-dual",
         2,
         2,
         2,
         32,
         {{1, D, 16, 4, 1, 2}, {1, I, 16, 4, 1, 2}, {2, U, 256, 8, 1, 2}}},
        // Descriptor 0x3B: 128 KiB, 2-way.
        {"intel-celeron-willamette-128", 1, 1, 1, 64, {{1, D, 8, 4, 1, 1}, {2, U, 128, 2, 1, 1}}},
        {"intel-celeron-northwood-128", 1, 1, 1, 64, {{1, D, 8, 4, 1, 1}, {2, U, 128, 2, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        const Processor p = ProcessorFromDump(ReadDump(c.dump));
        EXPECT_EQ(p.packages, c.packages);
        EXPECT_EQ(p.cores, c.cores);
        EXPECT_EQ(p.threads, c.threads);
        ASSERT_EQ(p.caches.size(), c.caches.size());
        for (std::size_t i = 0; i < c.caches.size(); ++i) {
            SCOPED_TRACE(i);
            const Expected& e = c.caches[i];
            EXPECT_EQ(p.caches[i].level, e.level);
            EXPECT_EQ(p.caches[i].kind, e.kind);
            EXPECT_EQ(p.caches[i].size, e.kib * 1024);
            EXPECT_EQ(p.caches[i].lineSize, c.lineSize);
            EXPECT_EQ(p.caches[i].ways, e.ways);
            EXPECT_EQ(p.caches[i].sharedBy, e.sharedBy);
            EXPECT_EQ(p.caches[i].instances, e.instances);
        }
    }
}

// The designs of the hybrids, each kind of core its own.
TEST(CpuidDump, HybridDumpsNameBothDesigns) {
    const struct {
        const char* dump;
        const char* performance;
        const char* efficiency;
        std::int32_t performanceCores, efficiencyCores;
    } cases[] = {
        {"intel-core-i5-l16g7-lakefield", "Sunny Cove", "Tremont", 1, 4},
        {"intel-core-ultra-7-155h-meteor-lake", "Redwood Cove", "Crestmont", 6, 10},
        {"intel-core-ultra-7-255u-arrow-lake-u", "Redwood Cove", "Crestmont", 2, 10},
        {"amd-ryzen-ai-9-hx-370-strix-point", "Zen 5", "Zen 5c", 4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        const Processor p = ProcessorFromDump(ReadDump(c.dump));
        EXPECT_EQ(p.microarchitecture, std::optional<std::string>(c.performance));
        ASSERT_EQ(p.coreTypes.size(), 2u);
        EXPECT_EQ(p.coreTypes[0].microarchitecture, std::optional<std::string>(c.performance));
        EXPECT_EQ(p.coreTypes[0].cores, c.performanceCores);
        EXPECT_EQ(p.coreTypes[1].kind, CoreKind::Efficiency);
        EXPECT_EQ(p.coreTypes[1].microarchitecture, std::optional<std::string>(c.efficiency));
        EXPECT_EQ(p.coreTypes[1].cores, c.efficiencyCores);
    }
}

// The dump's own processor numbers carry through, holes included; features
// count the states leaf 0xD lists as enabled, and none without it.
TEST(CpuidDump, FactsUseTheDumpsNumbersAndItsListedStates) {
    std::string text = "# cpu 0\n";
    const char* leaves =
        "0 0000000d 756e6547 6c65746e 49656e69\n"
        "1 000306a9 %02x100800 1c000000 178bfbfd\n"  // XSAVE, AVX; OSXSAVE off as recorded
        "d 00000007 0 0 0\n";
    char buffer[256];
    for (int n : {0, 2, 6}) {
        if (n) text += "# cpu " + std::to_string(n) + "\n";
        std::snprintf(buffer, sizeof buffer, leaves, n);
        text += buffer;
    }
    CpuidDump dump;
    std::string error;
    ASSERT_TRUE(ParseCpuidDump(text, &dump, &error)) << error;
    Processor p = ProcessorFromDump(dump);
    ASSERT_EQ(p.coreTypes.size(), 1u);
    EXPECT_EQ(p.coreTypes[0].cpus, (std::vector<std::int32_t>{0, 2, 6}));
    EXPECT_EQ(p.threads, 3);
    EXPECT_EQ(std::count(p.features.begin(), p.features.end(), "avx"), 1);
    // Without the AVX state in leaf 0xD, AVX is not usable.
    for (RecordedCpu& cpu : dump) cpu.leaves[{0xD, 0}].eax = 3;
    p = ProcessorFromDump(dump);
    EXPECT_EQ(std::count(p.features.begin(), p.features.end(), "avx"), 0);
    EXPECT_EQ(std::count(p.features.begin(), p.features.end(), "xsave"), 1);
}

// --record's walk: every processor of the affinity, every subleaf of the
// leaves that have them, each list bounded, the affinity restored.
class RecordTest : public testing::FakeMachineTest {};

TEST_F(RecordTest, EveryProcessorAndSubleafWithinBounds) {
    machine.Set(0, {0x1F, 0x756E6547u, 0x49656E69u, 0x6C65746Eu});
    machine.Set(1, {0x000306A9, 0x00100800, 0x80000000u, 0});  // a hypervisor is present
    machine.Set(4, 0, {0x121, 0, 0, 0});
    machine.Set(4, 1, {0x143, 0, 0, 0});  // subleaf 2 ends the list
    machine.Set(7, 0, {2, 1, 0, 0});      // subleaves 0 to 2
    machine.Set(0xB, 0, {1, 2, 0x100, 0});
    machine.Set(0xB, 1, {4, 8, 0x201, 0});    // subleaf 2 ends the list
    machine.Set(0xD, 0, {0x207, 0, 0, 0});    // states 0-2 and 9
    machine.Set(0xD, 1, {0xF, 0, 0x100, 0});  // and 8
    for (std::uint32_t sub = 0; sub < 1000; ++sub) machine.Set(0x8000001Du, sub, {0x121, 0, 0, 0});  // never ends
    machine.Set(0x40000000u, {0xFFFFFFFFu, 0, 0, 0});  // a range maximum that is none
    machine.Set(0x80000000u, {0x8000001Eu, 0, 0, 0});
    machine.apicIds = {0, 1, 2, 3};
    machine.processMask = 0xB;  // processors 0, 1 and 3
    const CpuidDump dump = RecordEveryProcessor(machine, machine);
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_EQ(dump[2].number, 3);
    EXPECT_EQ(dump[2].leaves.at({1, 0}).ebx >> 24, 3u);  // recorded on that processor
    EXPECT_EQ(machine.processMask, 0xBu);                // restored
    EXPECT_EQ(machine.affinitySets.back(), 0xBu);
    const CpuidLeaves& l = dump[0].leaves;
    const auto subleaves = [&l](std::uint32_t leaf) {
        std::vector<std::uint32_t> out;
        for (const auto& entry : l)
            if (entry.first.first == leaf) out.push_back(entry.first.second);
        return out;
    };
    EXPECT_EQ(subleaves(4), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(subleaves(7), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(subleaves(0xB), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(subleaves(0xD), (std::vector<std::uint32_t>{0, 1, 2, 8, 9}));
    EXPECT_EQ(subleaves(0x1F).size(), 1u);  // a leaf listing no levels: subleaf 0
    EXPECT_EQ(subleaves(0x8000001Du).size(), 64u);
    EXPECT_EQ(subleaves(0x40000000u).size(), 1u);
    EXPECT_TRUE(l.count({0x1F, 0}) && l.count({0x8000001Eu, 0}) && !l.count({0x20, 0}));
    EXPECT_TRUE(!l.count({0x40000001u, 0}) && !l.count({0x8000001Fu, 0}));
}

TEST_F(RecordTest, AnAffinityThatCannotBeReadRecordsTheProcessorItRunsOn) {
    machine.Set(0, {1, 0x68747541u, 0x444D4163u, 0x69746E65u});
    machine.affinityReadOk = 0;
    const CpuidDump dump = RecordEveryProcessor(machine, machine);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].number, 0);
    EXPECT_TRUE(machine.affinitySets.empty());
    machine.cpuidAvailable = 0;
    EXPECT_TRUE(RecordEveryProcessor(machine, machine).empty());
}

TEST(CpuidDump, JsonCarriesEachByteAsItsCodePoint) {
    ProcessorInfo p{};
    std::memcpy(p.vendor, "Ab\"\\\x01\xe9xxxxxx", 12);
    std::memcpy(p.name, "\xff\x7f ok", 6);
    const std::string json = ProcessorInfoJson(p);
    EXPECT_EQ(json.substr(0, json.find(", \"family\"")),
              "{\"vendor\": \"Ab\\\"\\\\\\u0001\\u00e9xxxxxx\", \"name\": \"\\u00ff\\u007f ok\"");
}

}  // namespace
}  // namespace hostcaps::cpu
