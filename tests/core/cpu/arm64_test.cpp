// The ARM64 identification: the register's text and table, the hardware
// capability names, the kinds of core, the model name, the clock and the
// GetCPUState record, against fake ARM64 seams (these run on every build).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/cpu/arm64/clock.h"
#include "core/cpu/arm64/hardware_caps.h"
#include "core/cpu/arm64/identity.h"
#include "core/cpu/arm64/main_id.h"
#include "core/cpu/cpu_snapshot.h"
#include "support/fake_arm64.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu::arm64 {
namespace {

using hostcaps::testing::FakeArm64Processor;
using hostcaps::testing::FakeArm64System;

// Read from the top, 0x413FD0C1 splits into implementer 0x41 (8 bits), variant 3 (4 bits),
// architecture 0xF (4 bits), part 0xD0C (12 bits) and revision 1 (4 bits).
TEST(Arm64MainId, FieldsOfTheRegister) {
    const MainId id = DecodeMainId(0x413FD0C1u);
    EXPECT_EQ(id.implementer, 0x41u);
    EXPECT_EQ(id.variant, 3u);
    EXPECT_EQ(id.architecture, 0xFu);
    EXPECT_EQ(id.part, 0xD0Cu);
    EXPECT_EQ(id.revision, 1u);
}

TEST(Arm64MainId, TextOfTheSysfsFile) {
    // Accepted texts are 0x, then hex digits in either case, then at most a newline. The 18-digit
    // text is refused although its value would fit, and a value above 32 bits is refused although
    // its 16 digits are allowed. Zero is a valid value, distinct from no value.
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0x00000000410fd083\n", 0x410FD083u},
        {"0x410FD083", 0x410FD083u},
        {"0x0", 0u},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"0x", std::nullopt},
        {"410fd083\n", std::nullopt},     // no 0x
        {"0x410fd083 \n", std::nullopt},  // more than the number
        {" 0x410fd083\n", std::nullopt},
        {"0x410fd08g\n", std::nullopt},
        {"0x0000000000410fd083\n", std::nullopt},  // 18 digits
        {"0x0000000100000000\n", std::nullopt},    // RES0 bits set
        {"not a register\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMainIdText(c.text), c.value) << '"' << c.text << '"';
    // The explicit length of 11 carries the zero byte and what follows it into the view. Without
    // it the view would end at 0x41 and parse as a good number.
    EXPECT_EQ(ParseMainIdText(std::string_view("0x41\0fd083\n", 11)), std::nullopt) << "a zero byte inside";
}

TEST(Arm64MainId, TableNamesVendorAndDesign) {
    // A null vendor or design means that the lookup must return null. The last row has the part
    // number of the Neoverse N1, 0xD0C, under another implementer, so a part only counts together
    // with its implementer.
    const struct {
        std::uint64_t midr;
        const char* vendor;
        const char* design;
        bool efficiency;
    } cases[] = {
        {0x410FD034u, "ARM", "Cortex-A53", true},   {0x410FD083u, "ARM", "Cortex-A72", false},
        {0x414FD0B0u, "ARM", "Cortex-A76", false},  {0x412FD050u, "ARM", "Cortex-A55", true},
        {0x413FD0C1u, "ARM", "Neoverse N1", false}, {0x410FD4F0u, "ARM", "Neoverse V2", false},
        {0x611F0221u, "Apple", "Icestorm", true},   {0x611F0231u, "Apple", "Firestorm", false},
        {0x612F0320u, "Apple", "Blizzard", true},   {0x612F0330u, "Apple", "Avalanche", false},
        {0x511F0011u, "Qualcomm", "Oryon", false},  {0xC00FAC30u, "Ampere", "AmpereOne", false},
        {0x4E0F0040u, "NVIDIA", "Carmel", false},   {0x461F0010u, "Fujitsu", "A64FX", false},
        {0x410FDFF0u, "ARM", nullptr, false},    // a part the table does not know
        {0x000F0510u, nullptr, nullptr, false},  // implementer 0: software use (QEMU's "max")
        {0xFF0FD0C0u, nullptr, nullptr, false},
    };
    // Only the implementer and the part go into the lookups, so variant and revision can differ
    // from chip to chip without a table entry for each.
    for (const auto& c : cases) {
        const MainId id = DecodeMainId(c.midr);
        const char* vendor = ImplementerName(id.implementer);
        const CoreDesign* design = FindCoreDesign(id.implementer, id.part);
        SCOPED_TRACE(::testing::Message() << std::hex << c.midr);
        if (c.vendor) {
            ASSERT_NE(vendor, nullptr);
            EXPECT_STREQ(vendor, c.vendor);
        } else {
            EXPECT_EQ(vendor, nullptr);
        }
        if (c.design) {
            // The assertion ends the test on a null design, before the lines below dereference it.
            ASSERT_NE(design, nullptr);
            EXPECT_STREQ(design->name, c.design);
            EXPECT_EQ(design->efficiency, c.efficiency);
        } else {
            EXPECT_EQ(design, nullptr);
        }
    }
}

using Names = std::vector<std::string>;

TEST(Arm64HardwareCaps, NamedAsTheKernelNamesThem) {
    // A Neoverse N1's Features line.
    EXPECT_EQ(HardwareCapNames(0x10119FFFu, 0),
              (Names{"aes", "asimd", "asimddp", "asimdhp", "asimdrdm", "atomics", "cpuid", "crc32", "dcpop", "evtstrm",
                     "fp", "fphp", "lrcpc", "pmull", "sha1", "sha2", "ssbs"}));
    EXPECT_EQ(HardwareCapNames(std::uint64_t{1} << 22, 0), Names{"sve"});
    // Here the bits are in the second word, which has names of its own: bit 1 is sve2, which sorts
    // last although it is the lowest bit set.
    EXPECT_EQ(HardwareCapNames(0, (1u << 1) | (1u << 13) | (1u << 14) | (1u << 23)),
              (Names{"bf16", "i8mm", "sme", "sve2"}));
    // The shift is done on a 64-bit value because bit 47 lies outside a 32-bit one.
    EXPECT_EQ(HardwareCapNames(0, std::uint64_t{1} << 47), Names{"lse128"});
    EXPECT_EQ(HardwareCapNames(0, 0), Names{});
}

TEST(Arm64HardwareCaps, UnknownBitsAreNamedNowhere) {
    const std::uint64_t unknown = std::uint64_t{1} << 63;
    // Bit 63 is set in both words and must vanish without a placeholder, while the known bit 0
    // beside it still gets its name.
    EXPECT_EQ(HardwareCapNames(unknown | 1u, unknown), Names{"fp"});
    EXPECT_EQ(HardwareCapNames(~std::uint64_t{0}, 0).size(), 33u) << "32 bits and gcs";
    EXPECT_EQ(HardwareCapNames(0, ~std::uint64_t{0}).size(), 48u);
}

// LogicalCpus from (register, capacity) pairs numbered from 0.
std::vector<LogicalCpu> Cpus(
    const std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::int64_t>>>& l) {
    // A processor's number is its position in the list, which is what the expected cpu lists below
    // refer to.
    std::vector<LogicalCpu> cpus;
    for (std::size_t i = 0; i < l.size(); ++i) cpus.push_back({static_cast<std::int32_t>(i), l[i].first, l[i].second});
    return cpus;
}

constexpr std::uint64_t kA55 = 0x412FD050u;
constexpr std::uint64_t kA76 = 0x414FD0B0u;
constexpr std::uint64_t kA710 = 0x412FD471u;
constexpr std::uint64_t kX2 = 0x412FD480u;
constexpr std::uint64_t kA510 = 0x411FD461u;
constexpr std::uint64_t kN1 = 0x413FD0C1u;

// The processor lists are compared in order, so a type must list its processors in ascending order
// as well as hold the right ones.
void ExpectType(const CoreType& t, CoreKind kind, std::vector<std::int32_t> cpus, std::optional<std::string> design) {
    EXPECT_EQ(t.kind, kind);
    EXPECT_EQ(t.cpus, cpus);
    EXPECT_EQ(t.microarchitecture, design);
}

TEST(Arm64CoreKinds, CapacitiesSplitBigAndLittle) {
    // 530 is below 1024, so processors 0 and 1 form the efficiency kind. Performance leads the
    // result although its processors are numbered higher.
    const auto types = ClassifyCores(Cpus({{kA55, 530}, {kA55, 530}, {kA76, 1024}, {kA76, 1024}}));
    ASSERT_EQ(types.size(), 2u);
    ExpectType(types[0], CoreKind::Performance, {2, 3}, "Cortex-A76");
    ExpectType(types[1], CoreKind::Efficiency, {0, 1}, "Cortex-A55");
}

TEST(Arm64CoreKinds, ThreeClustersThePrimeCoreLeads) {
    // A phone's X2 + 3 x A710 + 4 x A510: the least capacity is efficiency.
    const auto types = ClassifyCores(Cpus({{kA510, 245},
                                           {kA510, 245},
                                           {kA510, 245},
                                           {kA510, 245},
                                           {kA710, 815},
                                           {kA710, 815},
                                           {kA710, 815},
                                           {kX2, 1024}}));
    ASSERT_EQ(types.size(), 2u);
    ExpectType(types[0], CoreKind::Performance, {4, 5, 6, 7}, "Cortex-X2");
    ExpectType(types[1], CoreKind::Efficiency, {0, 1, 2, 3}, "Cortex-A510");
}

TEST(Arm64CoreKinds, MissingCapacityFallsBackToTheDesigns) {
    // One missing capacity is enough to set all of them aside, and the efficiency flag of each
    // design decides. Processor 1 therefore still joins processor 0 instead of being left out or
    // counted as a big core.
    const auto types = ClassifyCores(Cpus({{kA55, 530}, {kA55, std::nullopt}, {kA76, 1024}, {kA76, 1024}}));
    ASSERT_EQ(types.size(), 2u);
    ExpectType(types[0], CoreKind::Performance, {2, 3}, "Cortex-A76");
    ExpectType(types[1], CoreKind::Efficiency, {0, 1}, "Cortex-A55");
}

TEST(Arm64CoreKinds, OneKindWhereNothingTellsThemApart) {
    // A single kind is reported as performance, even where every design is flagged efficiency: two
    // little cores with no bigger ones beside them have nothing to be less than. That row mixes a
    // Cortex-A55 and a Cortex-A53 and takes the design of processor 0.
    const struct {
        const char* what;
        std::vector<LogicalCpu> cpus;
        std::optional<std::string> design;
    } cases[] = {
        {"a server", Cpus({{kN1, 1024}, {kN1, 1024}}), "Neoverse N1"},
        {"no capacities", Cpus({{kN1, std::nullopt}, {kN1, std::nullopt}}), "Neoverse N1"},
        {"little cores alone", Cpus({{kA55, std::nullopt}, {0x410FD034u, std::nullopt}}), "Cortex-A55"},
        {"no registers", Cpus({{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}), std::nullopt},
        {"unknown design", Cpus({{0x000F0510u, std::nullopt}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto types = ClassifyCores(c.cpus);
        ASSERT_EQ(types.size(), 1u) << c.what;
        EXPECT_EQ(types[0].kind, CoreKind::Performance) << c.what;
        EXPECT_EQ(types[0].cpus.size(), c.cpus.size()) << c.what;
        EXPECT_EQ(types[0].microarchitecture, c.design) << c.what;
    }
    // No processors give no types, not one empty type.
    EXPECT_TRUE(ClassifyCores({}).empty());
}

TEST(Arm64ModelName, TheDeviceTreesText) {
    EXPECT_EQ(CleanModelName(std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31)), "Raspberry Pi 4 Model B Rev 1.4");
    // The text ends at the first zero byte, so the junk after it is dropped, and only then are the
    // outer blanks and the newline trimmed.
    EXPECT_EQ(CleanModelName(std::string(" Radxa ROCK 5B \n\0junk", 21)), "Radxa ROCK 5B");
    EXPECT_EQ(CleanModelName("Apple MacBook Air (M1, 2020)"), "Apple MacBook Air (M1, 2020)");
    EXPECT_EQ(CleanModelName(std::string("\0", 1)), "");
    // A control character within the text rejects the whole name instead of being cut out. The
    // next check shows that UTF-8 bytes, which lie above the ASCII range, pass unchanged.
    EXPECT_EQ(CleanModelName("bad\x01name"), "");
    EXPECT_EQ(CleanModelName("Caf\xc3\xa9 board"), "Caf\xc3\xa9 board");
}

// The fakes are passed to the functions as arguments and not installed globally, and GoogleTest
// builds a new fixture for each test, so counters start afresh.
class Arm64Identify : public ::testing::Test {
protected:
    FakeArm64System system;
    FakeArm64Processor cpu;
};

TEST_F(Arm64Identify, ModelNameFirstElseVendorAndDesign) {
    system.AddCpu(0, "0x00000000413fd0c1\n", "1024\n");
    system.AddCpu(1, "0x00000000413fd0c1\n", "1024\n");
    system.caps.hwcap = 0x10119FFFu;
    Identity id = IdentifyArm64(system, cpu);
    EXPECT_EQ(id.vendor, "ARM");
    EXPECT_EQ(id.microarchitecture, "Neoverse N1");
    EXPECT_EQ(id.name, "ARM Neoverse N1");
    // Both processors carry the same register here; this value is the parsed sysfs text.
    EXPECT_EQ(id.midr, 0x413FD0C1u);
    EXPECT_EQ(id.features, HardwareCapNames(0x10119FFFu, 0));
    system.model = std::string("Ampere Mt. Jade\0", 16);
    EXPECT_EQ(IdentifyArm64(system, cpu).name, "Ampere Mt. Jade");
    // The zero byte cleans to an empty text, which must fall through to the vendor and design
    // instead of giving an empty name.
    system.model = std::string("\0", 1);
    EXPECT_EQ(IdentifyArm64(system, cpu).name, "ARM Neoverse N1") << "an empty model is none";
    EXPECT_EQ(cpu.midrReads, 0) << "sysfs answered";
}

TEST_F(Arm64Identify, UnknownImplementerIsNoneNotAGuess) {
    system.AddCpu(0, "0x00000000000f0510\n", std::nullopt);
    const Identity id = IdentifyArm64(system, cpu);
    EXPECT_EQ(id.vendor, std::nullopt);
    EXPECT_EQ(id.microarchitecture, std::nullopt);
    EXPECT_EQ(id.name, "AArch64 processor (implementer 0x00, part 0x051)");  // what is known, never empty
    EXPECT_EQ(id.midr, 0x000F0510u);
}

TEST_F(Arm64Identify, KnownVendorUnknownPartNamesTheVendor) {
    // Implementer 0x41 is known but part 0xDFF is not, so the name is the vendor alone, with no
    // trailing blank or part number.
    system.AddCpu(0, "0x00000000410fdff0\n", std::nullopt);
    const Identity id = IdentifyArm64(system, cpu);
    EXPECT_EQ(id.vendor, "ARM");
    EXPECT_EQ(id.microarchitecture, std::nullopt);
    EXPECT_EQ(id.name, "ARM");
}

TEST_F(Arm64Identify, EmulatedRegisterReadWhereSysfsHasNone) {
    system.AddCpu(0, std::nullopt, std::nullopt);
    system.AddCpu(1, std::nullopt, std::nullopt);
    // A register read this way has its upper half masked off, whereas a sysfs text with upper bits
    // set is refused as a whole.
    cpu.midr = 0xFFFFFFFF00000000u | 0x410FD083u;  // the upper half is not the register's
    // This capability bit says that the kernel emulates reads of the register from user space, and
    // the read depends on it.
    system.caps.hwcap = kHwcapCpuid;
    Identity id = IdentifyArm64(system, cpu);
    EXPECT_EQ(cpu.midrReads, 1) << "one read serves every processor";
    EXPECT_EQ(id.midr, 0x410FD083u);
    EXPECT_EQ(id.microarchitecture, "Cortex-A72");
    EXPECT_EQ(id.features, Names{"cpuid"});
    ASSERT_EQ(id.coreTypes.size(), 1u);
    EXPECT_EQ(id.coreTypes[0].cpus, (std::vector<std::int32_t>{0, 1}));

    // Without the kernel's emulation the instruction would trap: not run.
    cpu.midrReads = 0;
    // Bit 0 is fp, so the capability word isn't empty but lacks the cpuid bit. With no register at
    // all, the name has no implementer or part to show and ends at its general form.
    system.caps.hwcap = 1;
    id = IdentifyArm64(system, cpu);
    EXPECT_EQ(cpu.midrReads, 0);
    EXPECT_EQ(id.midr, std::nullopt);
    EXPECT_EQ(id.vendor, std::nullopt);
    EXPECT_EQ(id.name, "AArch64 processor");
}

TEST_F(Arm64Identify, AProcessorWithoutItsFileIsNotGivenAnothersRegister) {
    // An offline little core has no register file; the emulated read would
    // give the big core's register the call runs on.
    system.AddCpu(0, std::nullopt, "530\n");
    system.AddCpu(1, "garbage\n", "530\n");
    system.AddCpu(2, "0x00000000414fd0b0\n", "1024\n");
    cpu.midr = 0x414FD0B0u;
    system.caps.hwcap = kHwcapCpuid;
    // Reading the list directly shows each processor's own register, which the combined identity
    // doesn't expose.
    const auto cpus = ReadLogicalCpus(system, cpu, system.caps);
    // Processor 2 has a usable file, and that alone rules out the emulated read. Otherwise
    // processors 0 and 1 would be labelled Cortex-A76.
    EXPECT_EQ(cpu.midrReads, 0);
    EXPECT_EQ(cpus[0].midr, std::nullopt);
    EXPECT_EQ(cpus[1].midr, std::nullopt) << "a file of garbage";
    const Identity id = IdentifyArm64(system, cpu);
    // All three capacities are present, so the split into 530 and 1024 works without the missing
    // registers. The little kind just has no design to name.
    ASSERT_EQ(id.coreTypes.size(), 2u);
    EXPECT_EQ(id.coreTypes[1].cpus, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(id.coreTypes[1].microarchitecture, std::nullopt);
    EXPECT_EQ(id.name, "ARM Cortex-A76");
}

TEST_F(Arm64Identify, NoProcessorsListedIsOneProcessor) {
    // No processor was added, so the list is empty. The code then assumes processor 0 and takes
    // its register from the emulated read.
    cpu.midr = 0x611F0231u;
    system.caps.hwcap = kHwcapCpuid;
    const Identity id = IdentifyArm64(system, cpu);
    ASSERT_EQ(id.coreTypes.size(), 1u);
    EXPECT_EQ(id.coreTypes[0].cpus, std::vector<std::int32_t>{0});
    EXPECT_EQ(id.name, "Apple Firestorm");
}

TEST_F(Arm64Identify, BadCapacityTextsAreUnknown) {
    // A negative capacity is refused, and so is 99999999999, although 64 bits would hold it.
    // Processor 3 shows that the closing newline is optional.
    system.AddCpu(0, "0x00000000412fd050\n", "-5\n");
    system.AddCpu(1, "0x00000000412fd050\n", "530\n");
    system.AddCpu(2, "0x00000000414fd0b0\n", "99999999999\n");
    system.AddCpu(3, "0x00000000414fd0b0\n", "1024");
    const auto cpus = ReadLogicalCpus(system, cpu, system.caps);
    ASSERT_EQ(cpus.size(), 4u);
    EXPECT_EQ(cpus[0].capacity, std::nullopt);
    EXPECT_EQ(cpus[1].capacity, 530);
    EXPECT_EQ(cpus[2].capacity, std::nullopt);
    EXPECT_EQ(cpus[3].capacity, 1024);
    // The designs still tell the kinds apart.
    const Identity id = IdentifyArm64(system, cpu);
    // Two of the four capacities are unknown, so the kinds come from the designs, as in the
    // fallback test for ClassifyCores above.
    ASSERT_EQ(id.coreTypes.size(), 2u);
    EXPECT_EQ(id.coreTypes[0].cpus, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(id.name, "ARM Cortex-A76");
}

TEST(Arm64Clock, CyclesOverTheGenericTimer) {
    // The clock is cycles times frequency over ticks, in MHz: 800000 * 24000000 / 8000 is 2.4 GHz,
    // so 2400. One tick more gives 2399.7, which is cut to 2399 and not rounded. Zero ticks or a
    // zero frequency give 0 instead of a division by zero, and the last row, whose product exceeds
    // 64 bits, stops at INT32_MAX.
    const struct {
        std::uint64_t cycles, ticks, frequency;
        std::int32_t mhz;
    } cases[] = {
        {800000, 8000, 24000000, 2400},
        {800000, 8001, 24000000, 2399},
        {800000, 800000, 1000000000, 1000},
        {800000, 0, 24000000, 0},
        {800000, 8000, 0, 0},
        {~std::uint64_t{0}, 1, ~std::uint64_t{0}, INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(ClockFromTicks(c.cycles, c.ticks, c.frequency), c.mhz) << c.ticks;
}

TEST(Arm64Clock, MeasuredFromTheFastestRun) {
    FakeArm64Processor cpu;
    cpu.frequency = 25000000;
    cpu.clockMHz = 3000;
    EXPECT_EQ(MeasureClockMHz(cpu), 3000);
    // The count pins the number of timed runs as well as the extra one, so a change to the
    // measuring loop shows up here.
    EXPECT_EQ(cpu.loopRuns, kLoopRuns + 1) << "one warm-up run";

    FakeArm64Processor stopped;
    stopped.frequency = 25000000;
    EXPECT_EQ(MeasureClockMHz(stopped), 0) << "a counter that does not advance";
    FakeArm64Processor unset;
    unset.clockMHz = 3000;
    EXPECT_EQ(MeasureClockMHz(unset), 0) << "CNTFRQ_EL0 not set";
    // The frequency is checked before anything is timed: without it the ticks can't be turned into
    // time, so no loop is run.
    EXPECT_EQ(unset.loopRuns, 0);
}

class Arm64Snapshot : public cpu::testing::FakeMachineTest {
protected:
    // The system fake is installed while still empty, and each test adds its processors before it
    // takes the snapshot. As system_ is declared after system, it is destroyed first.
    Arm64Snapshot() : system_(system) {
        machine.cpuidAvailable = 0;
        arm64.arm64 = true;
        arm64.frequency = 1000000000;
        arm64.clockMHz = 2800;
    }
    FakeArm64System system;

private:
    platform::ScopedArm64System system_;
};

TEST_F(Arm64Snapshot, NameAndClockOfTheArm64Identification) {
    system.AddCpu(0, "0x00000000410fd4f0\n", "1024\n");
    const CPUState s = *SnapshotCPUState();
    EXPECT_STREQ(s.name, "ARM Neoverse V2");
    EXPECT_EQ(s.clock, 2800);
    // The x86 feature fields of the record stay 0 on ARM64, where no CPUID leaf is read to fill
    // them.
    EXPECT_EQ(s.bMMX_Supported, 0);
    EXPECT_EQ(s.bSSE2_Supported, 0);
    EXPECT_EQ(machine.cpuidCalls, 0);
}

TEST_F(Arm64Snapshot, LongModelNameCutBeforeACharacter) {
    system.AddCpu(0, "0x00000000410fd4f0\n", "1024\n");
    // The 510 letters leave one free byte before the terminator in a name field of 512. The next
    // character needs two, so a plain cut at 511 bytes would keep half of it and leave invalid
    // UTF-8. The name must stop at 510 instead.
    std::string model(510, 'x');
    model += "\xc3\xa9\xc3\xa9";  // the first two-byte character would end at byte 512
    system.model = model;
    const CPUState s = *SnapshotCPUState();
    EXPECT_EQ(std::string(s.name), std::string(510, 'x'));
}

TEST_F(Arm64Snapshot, CpuidFirst) {
    // The fixture's constructor turned CPUID off; turning it back on leaves both identifications
    // available, as arm64 is still true. CPUID must win, and the ARM64 clock loop must not run at
    // all.
    machine.cpuidAvailable = 1;
    machine.Set(0, cpu::testing::VendorLeaf("GenuineIntel", 1));
    system.AddCpu(0, "0x00000000410fd4f0\n", "1024\n");
    SnapshotCPUState();
    EXPECT_EQ(arm64.loopRuns, 0) << "the x86 identification answered";
}

}  // namespace
}  // namespace hostcaps::cpu::arm64
