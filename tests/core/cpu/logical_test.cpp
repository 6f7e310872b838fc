// Logical-processor detection over fake processors with given initial APIC
// IDs; the affinity is always as it was afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/logical.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

using testing::FakeMachineTest;
using testing::MakeSignature;

// Bit 28 of EDX in CPUID leaf 1. It is not enough on its own: the rows below that set it for
// another vendor, or for family 6 without an extended family, still expect NotCapable.
constexpr std::uint32_t kHtt = 1u << 28;

// The fields down to processMask feed the fake machine; the rest, apart from the label, are what
// detection must give back. perPackage is the raw count in the leaf and logicalPerPackage the one
// reported, so a NotCapable row can hold 2 and 1.
struct LogicalCase {
    const char* label;
    const char* vendor;
    std::uint32_t signature;
    std::uint32_t edx;
    std::uint32_t perPackage;
    std::vector<std::uint8_t> apicIds;  // one per processor; the masks cover them
    std::uintptr_t processMask;         // 0: all of apicIds
    LogicalProcessorStatus status;
    std::int32_t logicalPerPackage;
    std::int32_t processorCount;
    std::vector<int> visited;  // processors whose APIC ID was read
};

// Defined before kCases, whose initialisers copy it.
const std::uint32_t kP4 = MakeSignature(15, 2, 9);

// Later tests take kCases[4] by position, so a new row belongs after it. Enabled needs an APIC ID
// with a bit inside the mask for the count: a count of 2 gives mask 0x01, so ID 1 passes, while 0
// and 6 both give 0. The expected processorCount is then the processors divided by the count,
// rounded down: 3 / 2 = 1 and 2 / 200 = 0. It is -1 with CannotDetect and the undivided number
// otherwise.
const LogicalCase kCases[] = {
    {"other vendor with bit 28", "AuthenticAMD", kP4, kHtt, 2, {0, 1}, 0, NotCapable, 1, 2, {}},
    {"Intel family 6 without extended family",
     "GenuineIntel",
     MakeSignature(6, 15, 2),
     kHtt,
     2,
     {0, 1},
     0,
     NotCapable,
     1,
     2,
     {}},
    {"Intel without bit 28", "GenuineIntel", kP4, 0, 2, {0, 1}, 0, NotCapable, 1, 2, {}},
    {"Intel family 6 with extended family",
     "GenuineIntel",
     MakeSignature(6, 15, 2, 1),
     kHtt,
     2,
     {0, 1},
     0,
     Enabled,
     2,
     1,
     {0, 1}},
    {"two logical per package, IDs 0 and 1", "GenuineIntel", kP4, kHtt, 2, {0, 1}, 0, Enabled, 2, 1, {0, 1}},
    {"IDs 0, 1, 6, 7", "GenuineIntel", kP4, kHtt, 2, {0, 1, 6, 7}, 0, Enabled, 2, 2, {0, 1, 2, 3}},
    {"IDs 0 and 6", "GenuineIntel", kP4, kHtt, 2, {0, 6}, 0, CapableNotEnabled, 2, 2, {0, 1}},
    {"three per package: mask 0x03", "GenuineIntel", kP4, kHtt, 3, {0, 4, 2}, 0, Enabled, 3, 1, {0, 1, 2}},
    {"three per package, no logical ID bits",
     "GenuineIntel",
     kP4,
     kHtt,
     3,
     {0, 4, 8},
     0,
     CapableNotEnabled,
     3,
     3,
     {0, 1, 2}},
    {"two per package, three processors", "GenuineIntel", kP4, kHtt, 2, {0, 1, 2}, 0, Enabled, 2, 1, {0, 1, 2}},
    {"one per package: every processor visited",
     "GenuineIntel",
     kP4,
     kHtt,
     1,
     {0, 1, 2, 3},
     0,
     Disabled,
     1,
     4,
     {0, 1, 2, 3}},
    {"one per package, process limited", "GenuineIntel", kP4, kHtt, 1, {0, 1, 2, 3}, 0x3, CannotDetect, 1, -1, {}},
    {"count 0", "GenuineIntel", kP4, kHtt, 0, {0, 1}, 0, NotCapable, 0, 2, {}},
    {"process limited", "GenuineIntel", kP4, kHtt, 2, {0, 1, 2, 3}, 0x5, CannotDetect, 2, -1, {}},
    {"count above 128 uses all eight bits", "GenuineIntel", kP4, kHtt, 200, {0, 0x80}, 0, Enabled, 200, 0, {0, 1}},
    {"count 128", "GenuineIntel", kP4, kHtt, 128, {0, 0x80}, 0, CapableNotEnabled, 128, 2, {0, 1}},
};

class Logical : public FakeMachineTest {
protected:
    // Clears the recorded affinity sets and sleeps, because one machine serves every row of the
    // loop. It does not touch failingBits or affinityReadOk.
    void Load(const LogicalCase& c) {
        machine.Set(0, testing::VendorLeaf(c.vendor));
        // The count sits in EBX bits 16 to 23; the 0xFF keeps it out of bits 24 to 31, where the
        // initial APIC ID lies.
        machine.Set(1, {c.signature, (c.perPackage & 0xFFu) << 16, 0, c.edx});
        machine.apicIds = c.apicIds;
        machine.processors = static_cast<std::uint32_t>(c.apicIds.size());
        // Four IDs give 0xF. The number of IDs must stay below the width of uintptr_t, or the
        // shift is undefined.
        machine.systemMask = (std::uintptr_t{1} << c.apicIds.size()) - 1;
        machine.processMask = c.processMask ? c.processMask : machine.systemMask;
        machine.currentProcessor = 0;
        machine.affinitySets.clear();
        machine.sleeps = 0;
    }
};

TEST_F(Logical, StatusAndCountsByProcessor) {
    for (const LogicalCase& c : kCases) {
        SCOPED_TRACE(c.label);
        Load(c);
        const std::uintptr_t before = machine.processMask;
        // No row expects 77, so an output left unwritten fails.
        std::int32_t perPackage = 77;
        std::int32_t count = 77;
        EXPECT_EQ(DetectLogicalProcessors(&perPackage, &count), c.status);
        EXPECT_EQ(perPackage, c.logicalPerPackage);
        EXPECT_EQ(count, c.processorCount);
        EXPECT_EQ(machine.processMask, before);
        // One single-bit mask per visited processor, in order, then the original mask: visiting 0
        // and 1 under mask 0x3 gives 0x1, 0x2, 0x3. With no visits, not even a restore is
        // expected.
        std::vector<std::uintptr_t> expectedSets;
        for (int p : c.visited) expectedSets.push_back(std::uintptr_t{1} << p);
        if (!c.visited.empty()) expectedSets.push_back(before);  // the restore
        EXPECT_EQ(machine.affinitySets, expectedSets);
        EXPECT_EQ(machine.sleeps, static_cast<int>(c.visited.size()));
    }
}

TEST_F(Logical, ProcessorsOutsideTheMaskOrRefusingAreSkipped) {
    LogicalCase c = kCases[4];
    c.apicIds = {0, 1, 0, 1, 0};
    Load(c);
    // Both masks change together, since a process mask narrower than the system's gives
    // CannotDetect.
    machine.processMask = machine.systemMask = 0x15;  // processors 0, 2 and 4
    machine.failingBits = 0x4;                        // processor 2 cannot be entered
    std::int32_t perPackage = 0;
    std::int32_t count = 0;
    // Processors 1 and 3, the ones with a logical ID, are outside the mask:
    // nothing is found.
    EXPECT_EQ(DetectLogicalProcessors(&perPackage, &count), CapableNotEnabled);
    // The refused move to 0x4 is recorded too, but brings no sleep, hence two sleeps for three
    // attempts.
    EXPECT_EQ(machine.affinitySets, (std::vector<std::uintptr_t>{0x1, 0x4, 0x10, 0x15}));
    EXPECT_EQ(machine.sleeps, 2);
    EXPECT_EQ(machine.processMask, 0x15u);
    // All five processors count, not just the two that were entered.
    EXPECT_EQ(count, 5);
}

TEST_F(Logical, UnreadableAffinityCannotDetectAndIsLeftAlone) {
    Load(kCases[4]);
    machine.affinityReadOk = 0;
    std::int32_t perPackage = 0;
    std::int32_t count = 0;
    EXPECT_EQ(DetectLogicalProcessors(&perPackage, &count), CannotDetect);
    // The count per package comes from CPUID, so it is reported even when the affinity cannot be
    // read.
    EXPECT_EQ(perPackage, 2);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(machine.affinitySets.empty());
}

TEST_F(Logical, TheHighestMaskBitIsVisited) {
    LogicalCase c = kCases[4];
    Load(c);
    constexpr int kTop = static_cast<int>(sizeof(std::uintptr_t) * 8) - 1;
    machine.apicIds.assign(kTop + 1, 0);
    // Only the top processor has a nonzero logical ID, so a walk that stops one bit early would
    // report CapableNotEnabled.
    machine.apicIds[kTop] = 1;
    machine.processMask = machine.systemMask = (std::uintptr_t{1} << kTop) | 1u;
    std::int32_t perPackage = 0;
    std::int32_t count = 0;
    EXPECT_EQ(DetectLogicalProcessors(&perPackage, &count), Enabled);
    EXPECT_EQ(machine.affinitySets.size(), 3u);
    EXPECT_EQ(machine.processMask, (std::uintptr_t{1} << kTop) | 1u);
}

TEST(LogicalIdMask, LowBitsCoveringTheCount) {
    // The mask has just enough low bits for the IDs 0 to count - 1: a count of 5 needs 4 = 100b,
    // so 0x07, while 4 needs only 0x03.
    const std::pair<int, int> cases[] = {{0, 0x00},   {1, 0x00},   {2, 0x01},  {3, 0x03},  {4, 0x03},
                                         {5, 0x07},   {8, 0x07},   {9, 0x0F},  {64, 0x3F}, {65, 0x7F},
                                         {128, 0x7F}, {129, 0xFF}, {255, 0xFF}};
    for (const auto& [count, mask] : cases) EXPECT_EQ(LogicalIdMask(static_cast<std::uint8_t>(count)), mask) << count;
}

TEST_F(Logical, ApicIdAndCountOfAProcessorThatIsNotCapable) {
    machine.Set(0, testing::VendorLeaf("AuthenticAMD"));
    // EBX holds count 2 in bits 16 to 23 and APIC ID 5 in bits 24 to 31. While the vendor rules
    // the processor out, the getters return 1 and 0xFF instead.
    machine.Set(1, {kP4, 0x05020000u, 0, kHtt});
    EXPECT_EQ(IsLogicalProcessorCapable(), 0);
    EXPECT_EQ(GetLogicalProcessorsPerPackage(), 1);
    EXPECT_EQ(GetInitialApicId(), 0xFF);
    // Only the vendor changes, so an answer remembered from the calls above would fail here.
    machine.Set(0, testing::VendorLeaf("GenuineIntel"));
    EXPECT_NE(IsLogicalProcessorCapable(), 0);
    EXPECT_EQ(GetLogicalProcessorsPerPackage(), 2);
    EXPECT_EQ(GetInitialApicId(), 5);
}

}  // namespace
}  // namespace hostcaps::cpu
