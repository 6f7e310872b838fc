// Naming over recorded registers: every vendor rule, the descriptor, brand
// index and extended-family cases, and the clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/identify.h"
#include "core/cpu/naming.h"
#include "core/cpu/processor_info.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

using testing::FakeMachineTest;
using testing::MakeSignature;

// Feeds recorded CPUID register values to the naming code and compares the name, signature numbers
// and feature flags that come back. Small builder functions shape a Chip, a table pairs chips with
// their Expected results, and the fixture's Load writes a chip into the fake machine before
// IdentifyProcessorName reads it. The machine is the state shared by those two steps, so loading
// has to come first. L2SizeFromDescriptors and CleanName are also tested without the machine, on
// raw descriptor bytes and plain character buffers.
constexpr std::uint32_t kNoExtended = 0x80000000u;

// A processor described by the registers that naming reads.
struct Chip {
    std::string vendor;
    // EAX of leaf 1, built with MakeSignature, whose arguments after the stepping are extended
    // family, extended model and type. MakeSignature(6, 7, 6, 0, 1) has to read back as model 23
    // on Intel, 16 * 1 + 7.
    std::uint32_t signature = 0;
    std::uint32_t brandIndex = 0;
    // Both 0 and kNoExtended mean that no extended leaf carries data; the second names only leaf
    // 0x80000000 itself and so sits right on the boundary.
    std::uint32_t maxExtended = 0;          // highest extended leaf
    std::string brand;                      // leaves 0x80000002..4
    std::vector<std::uint8_t> descriptors;  // leaf-2 bytes 1.. (byte 0 is 1)
    std::uint32_t ecx1 = 0;
    // EDX of leaf 0x80000001. Load writes it whatever maxExtended says, so a row can show that
    // flags in a leaf out of range are ignored.
    std::uint32_t extendedEdx = 0;
};

// The flags after type default to 0, so a row that ends at type also asserts that none of them is
// reported. {"Intel Pentium III", 6, 8, 6, 2, 1, 1} expects type 2 with PNI and MONITOR set and
// both 3DNow! flags clear.
struct Expected {
    std::string name;
    std::int32_t family, model, stepping, type;
    std::int32_t pni = 0, monitor = 0, threeDNow = 0, ext3DNow = 0;
};

// All rows run inside one test, so the label is what identifies a failing row in the output.
struct NamingCase {
    const char* label;
    Chip chip;
    Expected expected;
};

// The starting point of all the other chips. The initialiser is positional over Chip's eight
// fields, so a field added or moved there has to be matched here; swapped integers would still
// compile.
Chip Intel(std::uint32_t signature, std::uint32_t maxExtended = 0) {
    return Chip{"GenuineIntel", signature, 0, maxExtended, "", {}, 0, 0};
}
// Takes the chip by value, as the builders below do, so a call changes a copy and calls can be
// nested. Where two builders set the same field, the outer one wins.
Chip With(Chip c, const char* vendor) {
    c.vendor = vendor;
    return c;
}
// The default makes the last brand leaf the highest extended leaf. Some rows pass a lower value
// and still expect the text to be used: Intel at 0x80000001, AMD family 15 at kNoExtended.
Chip Brand(Chip c, const std::string& brand, std::uint32_t maxExtended = 0x80000004u) {
    c.brand = brand;
    c.maxExtended = maxExtended;
    return c;
}
Chip Index(Chip c, std::uint32_t index) {
    c.brandIndex = index;
    return c;
}
// Replaces the whole list. On Intel 6/5 the descriptor decides the name: 0x40 gives Celeron, 0x44
// and 0x45 give Pentium II Xeon, and 0x43, which the size lookup does not list, gives Pentium II.
Chip L2(Chip c, std::vector<std::uint8_t> bytes) {
    c.descriptors = std::move(bytes);
    return c;
}
// Overwrites three fields, ecx1 included even when the argument is left out. It has to stand
// outside Brand if its maxExtended is to hold: Ext(Brand(chip, text), 0x80000005u, k3DNow) ends
// with 0x80000005, not with Brand's 0x80000004.
Chip Ext(Chip c, std::uint32_t maxExtended, std::uint32_t edx, std::uint32_t ecx1 = 0) {
    c.maxExtended = maxExtended;
    c.extendedEdx = edx;
    c.ecx1 = ecx1;
    return c;
}
// Only the vendor changes, so the same signature can be put through different rules. maxExtended
// stays 0 until Brand or Ext sets it.
Chip Amd(std::uint32_t signature) { return With(Intel(signature), "AuthenticAMD"); }
Chip Centaur(std::uint32_t signature) { return With(Intel(signature), "CentaurHauls"); }
Chip Cyrix(std::uint32_t signature) { return With(Intel(signature), "CyrixInstead"); }
Chip Transmeta(std::uint32_t signature) { return With(Intel(signature), "GenuineTMx86"); }

constexpr std::uint32_t k3DNow = 1u << 31;
constexpr std::uint32_t kExt3DNow = 1u << 30;
// Bits 0 and 3 of leaf 1's ECX, 1 + 8, whereas the two constants above belong to EDX of leaf
// 0x80000001.
constexpr std::uint32_t kPniMonitor = 0x9u;

// Fourteen spaces and 33 characters make 47, which with the closing zero fill the 48 bytes of the
// brand leaves. The definition has to stay above kCases: both are built at start-up in order of
// definition, and the table copies this string.
const std::string kP4Brand = std::string(14, ' ') + "Intel(R) Pentium(R) 4 CPU 2.80GHz";

// Signature decoding depends on the vendor. Intel adds the extended family, so 15 with extended
// family 1 is 16, while AMD's 15 with extended family 10 stays 15. Intel's type is expected as 0
// once a non-empty brand string is used: a family 15, model 2 signature with type 1 gives 0 in the
// first row but 1 in the 3DNow! row, which has no string.
const NamingCase kCases[] = {
    // Intel with a brand string: extended decoding, no type, PNI and MONITOR read.
    {"Intel brand string, leading spaces and GHz removed",
     Ext(Brand(Intel(MakeSignature(15, 2, 9, 0, 0, 1)), kP4Brand), 0x80000004u, k3DNow | kExt3DNow, kPniMonitor),
     {"Intel(R) Pentium(R) 4 CPU", 15, 2, 9, 0, 1, 1}},
    {"Intel brand string with extended model",
     Brand(Intel(MakeSignature(6, 7, 6, 0, 1)), "Intel(R) Core(TM)2 Duo CPU     E8400  @ 3.00GHz"),
     {"Intel(R) Core(TM)2 Duo CPU     E8400  @", 6, 23, 6, 0}},
    {"Intel brand string reached at 0x80000001",
     Brand(Intel(MakeSignature(6, 13, 8)), "Intel(R) Pentium(R) M processor 1.60GHz", 0x80000001u),
     {"Intel(R) Pentium(R) M processor", 6, 13, 8, 0}},
    {"Intel brand string of spaces only: present, cleaned to nothing",
     Brand(Intel(MakeSignature(15, 3, 4)), std::string(47, ' ')),
     {"", 15, 3, 4, 0}},
    {"Intel empty brand string: named by the rules, PNI still read",
     Ext(Index(Brand(Intel(MakeSignature(6, 8, 6, 0, 0, 2)), ""), 2), 0x80000004u, 0, kPniMonitor),
     {"Intel Pentium III", 6, 8, 6, 2, 1, 1}},
    // Intel without brand string: extended decoding with type.
    {"Intel 386", Intel(MakeSignature(3, 0, 8)), {"Intel 386 Processor", 3, 0, 8, 0}},
    {"Intel 486", Intel(MakeSignature(4, 8, 0)), {"Intel 486 Processor", 4, 8, 0, 0}},
    {"Intel Pentium, overdrive type", Intel(MakeSignature(5, 2, 12, 0, 0, 1)), {"Intel Pentium", 5, 2, 12, 1}},
    {"Intel 6/5, highest extended leaf exactly 0x80000000, L2 0x40",
     L2(Intel(MakeSignature(6, 5, 2), kNoExtended), {0x40}),
     {"Intel Celeron", 6, 5, 2, 0}},
    {"Intel 6/5, L2 0x44", L2(Intel(MakeSignature(6, 5, 2)), {0x44}), {"Intel Pentium II Xeon", 6, 5, 2, 0}},
    {"Intel 6/5, only 0x43", L2(Intel(MakeSignature(6, 5, 2)), {0x43}), {"Intel Pentium II", 6, 5, 2, 0}},
    {"Intel 6/5, 2 MB", L2(Intel(MakeSignature(6, 5, 3)), {0x45}), {"Intel Pentium II Xeon", 6, 5, 3, 0}},
    {"Intel 6/6", Intel(MakeSignature(6, 6, 5)), {"Intel Celeron", 6, 6, 5, 0}},
    {"Intel 6/7, 512 KB", L2(Intel(MakeSignature(6, 7, 3)), {0x7B}), {"Intel Pentium III", 6, 7, 3, 0}},
    {"Intel 6/7, 1 MB", L2(Intel(MakeSignature(6, 7, 3)), {0x7C}), {"Intel Pentium III Xeon", 6, 7, 3, 0}},
    {"Intel 6/8 index 1", Index(Intel(MakeSignature(6, 8, 6)), 1), {"Intel Celeron", 6, 8, 6, 0}},
    {"Intel 6/8 index 2", Index(Intel(MakeSignature(6, 8, 6)), 2), {"Intel Pentium III", 6, 8, 6, 0}},
    {"Intel 6/8 index 3", Index(Intel(MakeSignature(6, 8, 6)), 3), {"Intel Pentium III Xeon", 6, 8, 6, 0}},
    {"Intel 6/8 index 8", Index(Intel(MakeSignature(6, 8, 6)), 8), {"Intel Pentium 4", 6, 8, 6, 0}},
    {"Intel 6/8 index 0", Index(Intel(MakeSignature(6, 8, 6)), 0), {"Intel Processor", 6, 8, 6, 0}},
    {"Intel 6/8 index 4", Index(Intel(MakeSignature(6, 8, 6)), 4), {"Intel Processor", 6, 8, 6, 0}},
    {"Intel 6/8 index 255", Index(Intel(MakeSignature(6, 8, 6)), 255), {"Intel Processor", 6, 8, 6, 0}},
    // Family-6 models the rules leave unnamed.
    {"Intel 6/1", Intel(MakeSignature(6, 1, 9)), {"Intel Pentium Pro", 6, 1, 9, 0}},
    {"Intel 6/3", Intel(MakeSignature(6, 3, 3)), {"Intel Pentium II", 6, 3, 3, 0}},
    {"Intel 6/10", Intel(MakeSignature(6, 10, 1)), {"Intel Pentium III Xeon", 6, 10, 1, 0}},
    {"Intel 6/11 index 3", Index(Intel(MakeSignature(6, 11, 1)), 3), {"Intel Celeron", 6, 11, 1, 0}},
    {"Intel 6/11 index 7", Index(Intel(MakeSignature(6, 11, 1)), 7), {"Intel Celeron", 6, 11, 1, 0}},
    {"Intel 6/11 index 4", Index(Intel(MakeSignature(6, 11, 1)), 4), {"Intel Pentium III", 6, 11, 1, 0}},
    {"Intel 6/13 without brand string", Intel(MakeSignature(6, 13, 6)), {"Intel Processor", 6, 13, 6, 0}},
    {"Intel 6/0", Intel(MakeSignature(6, 0, 1)), {"Intel Processor", 6, 0, 1, 0}},
    {"Intel extended model 1 without brand string",
     Intel(MakeSignature(6, 7, 6, 0, 1)),
     {"Intel Processor", 6, 23, 6, 0}},
    {"Intel family 15 index 8", Index(Intel(MakeSignature(15, 1, 2)), 8), {"Intel Pentium 4", 15, 1, 2, 0}},
    {"Intel family 15 index 9", Index(Intel(MakeSignature(15, 1, 2)), 9), {"Intel Pentium 4", 15, 1, 2, 0}},
    {"Intel family 15 index 7", Index(Intel(MakeSignature(15, 1, 2)), 7), {"Intel Processor", 15, 1, 2, 0}},
    {"Intel extended family 1", Index(Intel(MakeSignature(15, 4, 2, 1)), 9), {"Intel Processor", 16, 4, 2, 0}},
    {"Intel family 7", Intel(MakeSignature(7, 0, 0)), {"Intel Processor", 7, 0, 0, 0}},
    {"Intel without extended leaves does not read PNI or MONITOR",
     Ext(Intel(MakeSignature(6, 8, 3)), kNoExtended, 0, kPniMonitor),
     {"Intel Processor", 6, 8, 3, 0}},
    {"Intel never takes 3DNow!",
     Ext(Intel(MakeSignature(15, 2, 7, 0, 0, 1)), kNoExtended, k3DNow | kExt3DNow),
     {"Intel Processor", 15, 2, 7, 1}},

    // AMD: basic decoding.
    {"AMD 486", Amd(MakeSignature(4, 3, 4)), {"AMD 80486 Processor", 4, 3, 4, 0}},
    {"AMD 5/0", Amd(MakeSignature(5, 0, 0)), {"AMD K5", 5, 0, 0, 0}},
    {"AMD 5/3", Amd(MakeSignature(5, 3, 0)), {"AMD K5", 5, 3, 0, 0}},
    {"AMD 5/4", Amd(MakeSignature(5, 4, 0)), {"AMD Processor", 5, 4, 0, 0}},
    {"AMD 5/5", Amd(MakeSignature(5, 5, 0)), {"AMD Processor", 5, 5, 0, 0}},
    {"AMD 5/6", Amd(MakeSignature(5, 6, 1)), {"AMD K6", 5, 6, 1, 0}},
    {"AMD 5/7", Amd(MakeSignature(5, 7, 0)), {"AMD K6", 5, 7, 0, 0}},
    {"AMD K6-2 by the rules, not its brand string",
     Ext(Brand(Amd(MakeSignature(5, 8, 12)), "AMD-K6(tm) 3D processor"), 0x80000005u, k3DNow),
     {"AMD K6-2", 5, 8, 12, 0, 0, 0, 1, 0}},
    {"AMD 5/9", Ext(Amd(MakeSignature(5, 9, 1)), 0x80000005u, k3DNow), {"AMD K6-III", 5, 9, 1, 0, 0, 0, 1, 0}},
    {"AMD 5/10", Amd(MakeSignature(5, 10, 0)), {"AMD Processor", 5, 10, 0, 0}},
    {"AMD 5/15", Amd(MakeSignature(5, 15, 0)), {"AMD Processor", 5, 15, 0, 0}},
    {"AMD Athlon, both 3DNow! flags, no PNI",
     Ext(Brand(Amd(MakeSignature(6, 4, 2)), "AMD Athlon(tm) Processor"), 0x80000004u, k3DNow | kExt3DNow, kPniMonitor),
     {"AMD Athlon(tm) Processor", 6, 4, 2, 0, 0, 0, 1, 1}},
    {"AMD family 15: brand string even without extended leaves, flags not read",
     Ext(Brand(Amd(MakeSignature(15, 1, 1, 10)), "AMD EPYC", kNoExtended), kNoExtended, k3DNow),
     {"AMD EPYC", 15, 1, 1, 0}},

    // Centaur.
    {"Centaur 486", Centaur(MakeSignature(4, 0, 0)), {"WinChip 80486 Processor", 4, 0, 0, 0}},
    {"Centaur family 5", Centaur(MakeSignature(5, 4, 0)), {"IDT WinChip Processor", 5, 4, 0, 0}},
    {"Centaur 6/2", Centaur(MakeSignature(6, 2, 0)), {"IDT WinChip Processor", 6, 2, 0, 0}},
    {"Centaur 6/6", Centaur(MakeSignature(6, 6, 5)), {"VIA C3 Samuel", 6, 6, 5, 0}},
    {"Centaur 6/7 stepping 7", Centaur(MakeSignature(6, 7, 7)), {"VIA C3 Samuel 2", 6, 7, 7, 0}},
    {"Centaur 6/7 stepping 8, 3DNow!",
     Ext(Centaur(MakeSignature(6, 7, 8)), 0x80000006u, k3DNow),
     {"VIA C3 Ezra", 6, 7, 8, 0, 0, 0, 1, 0}},
    {"Centaur 6/9: brand string with a spaced unit",
     Brand(Centaur(MakeSignature(6, 9, 8)), "VIA Nehemiah 1.0 GHz", kNoExtended),
     {"VIA Nehemiah 1.0", 6, 9, 8, 0}},
    {"Centaur family 7", Brand(Centaur(MakeSignature(7, 0, 0)), "VIA Future"), {"VIA Future", 7, 0, 0, 0}},
    {"Centaur family 7 without extended leaves",
     Brand(Centaur(MakeSignature(7, 0, 0)), "VIA Future", kNoExtended),
     {"VIA Future", 7, 0, 0, 0}},

    // Cyrix.
    {"Cyrix 486", Cyrix(MakeSignature(4, 9, 0)), {"Cyrix 80486 Processor", 4, 9, 0, 0}},
    {"Cyrix family 5", Cyrix(MakeSignature(5, 2, 0)), {"Cyrix MI", 5, 2, 0, 0}},
    {"Cyrix family 6", Ext(Cyrix(MakeSignature(6, 0, 0)), 0x80000005u, k3DNow), {"Cyrix MII", 6, 0, 0, 0, 0, 0, 1, 0}},
    {"Cyrix family 7", Brand(Cyrix(MakeSignature(7, 0, 0)), "Cyrix Next"), {"Cyrix Next", 7, 0, 0, 0}},
    {"Cyrix family 7 without extended leaves",
     Brand(Cyrix(MakeSignature(7, 0, 0)), "Cyrix Next", 0),
     {"Cyrix Next", 7, 0, 0, 0}},

    // Transmeta.
    {"Transmeta 486", Transmeta(MakeSignature(4, 0, 0)), {"Transmeta 80486 Processor", 4, 0, 0, 0}},
    {"Transmeta family 5", Transmeta(MakeSignature(5, 4, 3)), {"Transmeta Crusoe", 5, 4, 3, 0}},
    {"Transmeta family 15",
     Brand(Transmeta(MakeSignature(15, 2, 3)), "Transmeta Efficeon(tm) Processor TM8000"),
     {"Transmeta Efficeon(tm) Processor TM8000", 15, 2, 3, 0}},
    {"Transmeta family 6 without extended leaves",
     Brand(Transmeta(MakeSignature(6, 1, 0)), "Transmeta Next", kNoExtended),
     {"Transmeta Next", 6, 1, 0, 0}},

    // Any other vendor, whatever the family; no brand string.
    {"other vendor, trailing space gives two spaces",
     With(Intel(MakeSignature(4, 0, 0)), "UMC UMC UMC "),
     {"UMC UMC UMC  80486 Processor", 4, 0, 0, 0}},
    {"other vendor family 5 with 3DNow!",
     Ext(Brand(With(Intel(MakeSignature(5, 0, 0)), "NexGenDriven"), "Ignored 300MHz"), 0x80000001u, k3DNow | kExt3DNow),
     {"NexGenDriven 80586 Processor", 5, 0, 0, 0, 0, 0, 1, 1}},
    {"other vendor family 4: flags not read",
     Ext(With(Intel(MakeSignature(4, 0, 0)), "RiseRiseRise"), 0x80000001u, k3DNow),
     {"RiseRiseRise 80486 Processor", 4, 0, 0, 0}},
    {"vendor compared with case",
     With(Intel(MakeSignature(6, 8, 0)), "genuineintel"),
     {"genuineintel 80686 Processor", 6, 8, 0, 0}},
};

// GoogleTest builds a new fixture for each test but not for each table row, so within a test the
// machine carries over and Load has to rewrite the leaves that a row depends on.
class Naming : public FakeMachineTest {
protected:
    void Load(const Chip& chip) {
        machine.Set(0, testing::VendorLeaf(chip.vendor));
        // Bit 23 of EDX is the MMX flag. It is set for every chip, which is why the table test can
        // expect hasMMX to be 1 without a column for it.
        machine.Set(1, {chip.signature, chip.brandIndex, chip.ecx1, (1u << 23)});
        platform::CpuidRegisters leaf2{0x00000001u, 0, 0, 0};
        // Four registers hold 16 bytes and byte 0 is taken, so 15 descriptors fit; a longer list
        // is cut.
        for (std::size_t i = 0; i < chip.descriptors.size() && i < 15; ++i) {
            const std::size_t byte = i + 1;
            // Each register takes four bytes, lowest first. The first descriptor is byte 1 and
            // lands in bits 8 to 15 of EAX, so 0x40 makes EAX 0x00004001; the fourth is byte 4 and
            // opens EBX.
            std::uint32_t* word = byte < 4 ? &leaf2.eax : byte < 8 ? &leaf2.ebx : byte < 12 ? &leaf2.ecx : &leaf2.edx;
            *word |= std::uint32_t{chip.descriptors[i]} << (8 * (byte % 4));
        }
        machine.Set(2, leaf2);
        // Written even when it is 0, so that a chip does not inherit the limit of the one loaded
        // before it.
        machine.Set(0x80000000u, {chip.maxExtended, 0, 0, 0});
        machine.Set(0x80000001u, {0, 0, 0, chip.extendedEdx});
        // An empty string is written as well when the limit lies above kNoExtended, which is how a
        // row gets a brand string that is present but empty. With no text and no such limit the
        // brand leaves are left alone.
        if (!chip.brand.empty() || chip.maxExtended > kNoExtended) testing::SetBrandString(machine, chip.brand);
    }
};

// The checks do not stop the test, so one failing row reports all its wrong fields and the later
// rows still run.
TEST_F(Naming, EveryVendorRule) {
    for (const NamingCase& c : kCases) {
        SCOPED_TRACE(c.label);
        Load(c.chip);
        const ProcessorInfo p = IdentifyProcessorName();
        EXPECT_EQ(std::string(p.name), c.expected.name);
        EXPECT_EQ(p.family, c.expected.family);
        EXPECT_EQ(p.model, c.expected.model);
        EXPECT_EQ(p.stepping, c.expected.stepping);
        EXPECT_EQ(p.type, c.expected.type);
        EXPECT_EQ(p.hasPNI, c.expected.pni);
        EXPECT_EQ(p.hasMONITOR, c.expected.monitor);
        EXPECT_EQ(p.has3DNow, c.expected.threeDNow);
        EXPECT_EQ(p.hasExt3DNow, c.expected.ext3DNow);
        EXPECT_EQ(p.hasMMX, 1);
        // Three brand leaves of 16 bytes reach byte 47 at most. The bytes after that have to stay
        // zero, and they are what ends a name that uses all 48.
        for (int i = 48; i < 64; ++i) EXPECT_EQ(p.name[i], 0) << "byte " << i;
    }
}

TEST_F(Naming, FixedNamesReplaceAnEarlierLongerName) {
    // A name left from a processor with a long brand string is overwritten
    // completely by a shorter fixed name.
    Load(Brand(Intel(MakeSignature(15, 2, 9)), std::string(48, 'Q')));
    const ProcessorInfo first = IdentifyProcessorName();
    ASSERT_EQ(std::string(first.name), std::string(48, 'Q'));
    // With maxExtended at 0 this chip is named by the rules, 13 characters over a name of 48.
    Load(Intel(MakeSignature(5, 2, 12)));
    // Passing the first record hands over the long name; a call without it would not exercise the
    // replacement.
    EXPECT_STREQ(IdentifyProcessorName(first).name, "Intel Pentium");
}

struct L2Case {
    const char* label;
    // Unlike Chip::descriptors this includes byte 0, so {0x40, 0x43} puts 0x40 where it is
    // skipped.
    std::vector<std::uint8_t> bytes;  // bytes 0..15
    // 0 is a real answer, no second-level cache, while 1 means that no listed descriptor was
    // found. The larger sizes are 1000 and 2000, not 1024 and 2048.
    std::int32_t kilobytes;
};

// The highest listed byte decides: 0x45 at byte 1 would give 2000, but 0x40 at byte 4 turns the
// result into 0. In the last row 0x85 at byte 15 sets bit 31 of EDX and still counts as 2000.
TEST_F(Naming, SecondLevelCacheFromDescriptors) {
    const L2Case cases[] = {
        {"no descriptor at all", {0x01}, 1},
        {"unlisted descriptors only", {0x01, 0x43, 0x83, 0x08}, 1},
        {"0x40: no second-level cache", {0x01, 0x40}, 0},
        {"0x79", {0x01, 0x79}, 128},
        {"0x7A", {0x01, 0x7A}, 256},
        {"0x82", {0x01, 0x82}, 256},
        {"0x7B", {0x01, 0x7B}, 512},
        {"0x44", {0x01, 0x44}, 1000},
        {"0x7C", {0x01, 0x7C}, 1000},
        {"0x84", {0x01, 0x84}, 1000},
        {"0x45", {0x01, 0x45}, 2000},
        {"0x85", {0x01, 0x85}, 2000},
        {"byte 0 is the count and skipped", {0x40, 0x43}, 1},
        {"the last listed byte wins", {0x01, 0x45, 0x00, 0x00, 0x40}, 0},
        {"... in either order", {0x01, 0x40, 0x00, 0x00, 0x45}, 2000},
        {"byte 15 counts, invalid bit 31 not tested", {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x85}, 2000},
    };
    for (const L2Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new record for each row keeps the descriptors of a longer row out of a shorter one.
        ProcessorInfo p = ProcessorInfoAtLoad();
        std::memcpy(p.cacheDescriptors, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(L2SizeFromDescriptors(p), c.kilobytes);
    }
}

struct CleanCase {
    const char* before;
    const char* after;
};

// The name ends at the first GHz or MHz, and digits and dots directly before the unit go too, with
// the spaces before them: "Processor 800MHz (A)" becomes "Processor". A space between number and
// unit keeps the number, so "VIA Nehemiah 1.0 GHz" ends in 1.0.
TEST(NameCleanUp, LeadingSpacesAndTrailingFrequency) {
    // If only digits, dots and spaces stand before the unit, nothing is left, so "  1.0 GHz" gives
    // an empty string. Units are matched with case, and without a unit trailing spaces stay.
    const CleanCase cases[] = {
        {"              Intel(R) Pentium(R) 4 CPU 2.80GHz", "Intel(R) Pentium(R) 4 CPU"},
        {"Intel(R) Pentium(R) M processor 1.60GHz", "Intel(R) Pentium(R) M processor"},
        {"Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz", "Intel(R) Core(TM)2 CPU          6600  @"},
        {"VIA Nehemiah 1.0 GHz", "VIA Nehemiah 1.0"},
        {"X  2.0  GHz", "X  2.0"},
        {"Processor 800MHz (A)", "Processor"},
        {"Turbo3.2GHz", "Turbo"},
        {"AMD Athlon(tm) Processor", "AMD Athlon(tm) Processor"},
        {"   AMD Athlon(tm) Processor  ", "AMD Athlon(tm) Processor  "},
        {"lower case 800mhz and 2ghz", "lower case 800mhz and 2ghz"},
        {"", ""},
        {"      ", ""},
        {"2.4GHz", ""},
        {"  1.0 GHz", ""},
        {". 33 MHz", ""},
        {"GHz first", ""},
        // Both units: the first occurrence decides.
        {"Chip 1GHz bus 800MHz", "Chip"},
        {"Chip 800MHz core 1GHz", "Chip"},
        {"Chip 1.2GHzMHz", "Chip"},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.before);
        char buffer[64] = {};
        // Copies at most 63 characters into a zeroed buffer of 64, so the last byte stays zero and
        // the input is terminated.
        std::strncpy(buffer, c.before, sizeof buffer - 1);
        CleanName(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.after);
    }
}

TEST(NameCleanUp, StaysInsideAnUnterminatedBuffer) {
    char buffer[8];
    // The eight characters fill the buffer and the literal's own zero is not copied. Only spaces
    // and 12 precede the unit, so the result is empty.
    std::memcpy(buffer, "  12GHzX", 8);  // no zero anywhere
    CleanName(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    std::memcpy(buffer, "ABCDEFGH", 8);
    CleanName(buffer, sizeof buffer);
    // The last byte is given up for the terminator, so seven of the eight characters remain.
    EXPECT_STREQ(buffer, "ABCDEFG");
    CleanName(nullptr, 8);  // nothing to do
}

}  // namespace
}  // namespace hostcaps::cpu
