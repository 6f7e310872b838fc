// Recorded CPUID dumps: the text format, and identification replayed from
// the dumps kept under tests/data/cpuid.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"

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
    ASSERT_EQ(dump.size(), 4u);
    EXPECT_EQ(dump[0].eax, 0x0Du);
    EXPECT_EQ(dump[0].ebx, 0x756E6547u);
    EXPECT_EQ(dump[0x80000000u].eax, 0x80000008u);
    EXPECT_EQ(dump[1].eax, 0x000306A9u);
    EXPECT_EQ(dump[2].edx, 0x00CA0000u);

    RecordedProcessor p(dump);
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
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        CpuidDump dump;
        std::string error;
        EXPECT_FALSE(ParseCpuidDump(text, &dump, &error));
        EXPECT_EQ(error, message);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CpuidDump, RecordedProcessorsAreNamedAsKept) {
    for (const char* name :
         {"intel-pentium-iii-katmai", "amd-k6-2", "via-c3-ezra", "intel-pentium-4-northwood", "amd-epyc-kvm"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(HOSTCAPS_TEST_DATA_DIR) + "/cpuid/" + name;
        CpuidDump dump;
        std::string error;
        ASSERT_TRUE(ParseCpuidDump(ReadFile(base + ".txt"), &dump, &error)) << error;
        RecordedProcessor p(dump);
        platform::ScopedProcessor use(p);
        const ProcessorInfo info = IdentifyProcessorName();
        std::string expected = ReadFile(base + ".json");
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        EXPECT_EQ(ProcessorInfoJson(info), expected);
    }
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
