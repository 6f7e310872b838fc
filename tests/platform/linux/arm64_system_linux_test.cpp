// The ARM64 identification over recorded systems: sysfs trees of boards,
// servers, a big.LITTLE system and Apple's M1 and M2 under Linux
// (tests/data/arm64/<system>/sys, with the hardware capabilities the kernel
// gave in <system>/hwcaps), read by the Linux source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/arm64/hardware_caps.h"
#include "core/cpu/arm64/identity.h"
#include "platform/linux/sysfs/arm64_system_linux.h"
#include "support/fake_arm64.h"

namespace hostcaps::platform {
namespace {

using cpu::arm64::CoreKind;
using cpu::arm64::Identity;

// The folder of one recorded system. The first operand is made a std::string so that the rest can
// be appended to it.
std::string SystemDir(const std::string& system) { return std::string(HOSTCAPS_TEST_DATA_DIR) + "/arm64/" + system; }

// The Linux source over a recorded tree, with the recorded capabilities.
class RecordedSystem : public LinuxArm64System {
public:
    // The base class gets the recorded sys folder as its root, so its own file reading is what the
    // tests exercise. Only the capabilities, which do not come from sysfs, are replaced.
    explicit RecordedSystem(const std::string& system) : LinuxArm64System(SystemDir(system) + "/sys") {
        // The file holds two hexadecimal words, hwcap first and hwcap2 second. std::hex stays in
        // force for both.
        std::ifstream in(SystemDir(system) + "/hwcaps");
        in >> std::hex >> caps_.hwcap >> caps_.hwcap2;
        // Without this check a missing or short file would pass for a system with few
        // capabilities. It is an EXPECT because the ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(in) << "no hwcaps for " << system;
    }
    // Identification asks for the capabilities through this call, so the override keeps those of
    // the machine running the test out of the result.
    Arm64HardwareCaps ReadHardwareCaps() override { return caps_; }

private:
    Arm64HardwareCaps caps_;
};

// One kind of core and the processors that belong to it. No microarchitecture means that the
// design was not recognized.
struct ExpectedType {
    CoreKind kind;
    std::vector<std::int32_t> cpus;
    std::optional<std::string> microarchitecture;
};

// Optional fields tell an unknown vendor or design from an empty name. The two feature lists are
// samples, checked for presence and absence, and need not cover everything the system reports.
struct Case {
    const char* system;
    std::optional<std::string> vendor;
    std::optional<std::string> microarchitecture;
    std::string name;
    std::vector<ExpectedType> types;
    std::vector<std::string> someFeatures;  // present
    std::vector<std::string> absentFeatures;
};

// Core types are compared in order, performance before efficiency, even where the efficiency cores
// have the lower numbers: rock5b-big-little lists 4 to 7 before 0 to 3. The microarchitecture of
// the whole system is that of its performance cores. A system with one design counts all its cores
// as performance. The name is the board's model where the row has one, otherwise vendor and
// design, as in "ARM Neoverse N1".
const Case kCases[] = {
    {"pine64-a53",
     "ARM",
     "Cortex-A53",
     "Pine64 PINE A64+",
     {{CoreKind::Performance, {0, 1, 2, 3}, "Cortex-A53"}},
     {"aes", "asimd", "cpuid", "crc32", "evtstrm", "fp", "pmull", "sha1", "sha2"},
     {"atomics", "sve"}},
    {"rpi4-a72",
     "ARM",
     "Cortex-A72",
     "Raspberry Pi 4 Model B Rev 1.4",
     {{CoreKind::Performance, {0, 1, 2, 3}, "Cortex-A72"}},
     {"asimd", "crc32", "fp"},
     {"aes", "sha2"}},
    {"altra-n1",
     "ARM",
     "Neoverse N1",
     "ARM Neoverse N1",
     {{CoreKind::Performance, {0, 1, 2, 3}, "Neoverse N1"}},
     {"asimddp", "atomics", "lrcpc", "ssbs"},
     {"sve", "i8mm"}},
    {"grace-v2",
     "ARM",
     "Neoverse V2",
     "ARM Neoverse V2",
     {{CoreKind::Performance, {0, 1, 2, 3}, "Neoverse V2"}},
     {"sve", "sve2", "svebitperm", "i8mm", "bf16", "bti", "paca", "pacg"},
     {"sme", "mte"}},
    {"rock5b-big-little",
     "ARM",
     "Cortex-A76",
     "Radxa ROCK 5B",
     {{CoreKind::Performance, {4, 5, 6, 7}, "Cortex-A76"}, {CoreKind::Efficiency, {0, 1, 2, 3}, "Cortex-A55"}},
     {"asimddp", "atomics"},
     {"sve"}},
    // No cpu_capacity: the designs tell the kinds apart.
    {"m1-asahi",
     "Apple",
     "Firestorm",
     "Apple MacBook Air (M1, 2020)",
     {{CoreKind::Performance, {4, 5, 6, 7}, "Firestorm"}, {CoreKind::Efficiency, {0, 1, 2, 3}, "Icestorm"}},
     {"asimdfhm", "flagm2", "frint", "paca", "sb", "sha3"},
     {"sve", "i8mm", "bf16"}},
    {"m2-asahi",
     "Apple",
     "Avalanche",
     "Apple MacBook Air (13-inch, M2, 2022)",
     {{CoreKind::Performance, {4, 5, 6, 7}, "Avalanche"}, {CoreKind::Efficiency, {0, 1, 2, 3}, "Blizzard"}},
     {"i8mm", "bf16", "bti", "dgh", "rng"},
     {"sve", "sme"}},
    {"unknown-implementer",
     std::nullopt,
     std::nullopt,
     "AArch64 processor (implementer 0x00, part 0x051)",
     {{CoreKind::Performance, {0, 1}, std::nullopt}},
     {"fp"},
     {}},
    // A register file of garbage, a processor without cpu_capacity (so
    // the capacities decide nothing), folders that are not processors and
    // capability bits the table does not know.
    {"bad-input",
     "ARM",
     "Cortex-A76",
     "ARM Cortex-A76",
     {{CoreKind::Performance, {0, 1}, "Cortex-A76"}, {CoreKind::Efficiency, {2}, "Cortex-A55"}},
     {"fp"},
     {}},
};

TEST(Arm64RecordedSystems, IdentifiedAsTheirOwnersSeeThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.system);
        // Built anew for each row, as is the fake processor, so the count of register reads starts
        // over with each system.
        RecordedSystem system(c.system);
        testing::FakeArm64Processor cpu;  // no emulated read: no cpuid bit in these
        const Identity id = cpu::arm64::IdentifyArm64(system, cpu);
        EXPECT_EQ(id.vendor, c.vendor);
        EXPECT_EQ(id.microarchitecture, c.microarchitecture);
        EXPECT_EQ(id.name, c.name);
        // Must stop on a mismatch, since the loop indexes both lists with the same number.
        ASSERT_EQ(id.coreTypes.size(), c.types.size());
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(id.coreTypes[i].kind, c.types[i].kind) << i;
            EXPECT_EQ(id.coreTypes[i].cpus, c.types[i].cpus) << i;
            EXPECT_EQ(id.coreTypes[i].microarchitecture, c.types[i].microarchitecture) << i;
        }
        const Arm64HardwareCaps caps = system.ReadHardwareCaps();
        // The whole list has to match the names for both words, so an extra or lost feature fails
        // even if the row's samples do not mention it.
        EXPECT_EQ(id.features, cpu::arm64::HardwareCapNames(caps.hwcap, caps.hwcap2));
        EXPECT_TRUE(std::is_sorted(id.features.begin(), id.features.end()));
        for (const std::string& f : c.someFeatures)
            EXPECT_NE(std::find(id.features.begin(), id.features.end(), f), id.features.end()) << f;
        for (const std::string& f : c.absentFeatures)
            EXPECT_EQ(std::find(id.features.begin(), id.features.end(), f), id.features.end()) << f;
        // The identity has to come from the recorded files alone. This holds for each row,
        // including pine64-a53, whose features contain cpuid.
        EXPECT_EQ(cpu.midrReads, 0);
    }
}

TEST(Arm64RecordedSystems, UnknownCapabilityBitsAreNamedNowhere) {
    RecordedSystem system("bad-input");
    testing::FakeArm64Processor cpu;
    // The complete list is compared, so a placeholder name for an unknown bit would fail here,
    // which the samples in the table could not show.
    EXPECT_EQ(cpu::arm64::IdentifyArm64(system, cpu).features, std::vector<std::string>{"fp"});
}

TEST(Arm64LinuxSystem, ListsTheProcessorFoldersOnly) {
    LinuxArm64System system(SystemDir("bad-input") + "/sys");
    // Exactly these three numbers, in rising order, although the folder also holds entries that
    // are not processors.
    EXPECT_EQ(system.ListCpus(), (std::vector<std::int32_t>{0, 1, 2}));
    std::string text;
    EXPECT_TRUE(system.ReadCpuFile(0, kArm64CapacityFile, &text));
    // The text arrives with its line end; trimming is left to whoever interprets it.
    EXPECT_EQ(text, "1024\n");
    // Processor 1 is listed but has no capacity file, so a listed number does not promise that
    // each file can be read. A negative number fails in the same way.
    EXPECT_FALSE(system.ReadCpuFile(1, kArm64CapacityFile, &text));
    EXPECT_FALSE(system.ReadCpuFile(-1, kArm64CapacityFile, &text));
    EXPECT_FALSE(system.ReadModel(&text));
    // A root that does not exist gives an empty list and no error.
    LinuxArm64System none(SystemDir("no-such-system") + "/sys");
    EXPECT_TRUE(none.ListCpus().empty());
}

TEST(Arm64LinuxSystem, TheModelIsReadWithItsZero) {
    LinuxArm64System system(SystemDir("rpi4-a72") + "/sys");
    std::string text;
    ASSERT_TRUE(system.ReadModel(&text));
    // The text has 30 characters and the zero that ends a device tree string, hence 31. The length
    // must be given, because a std::string made from the literal alone would stop before the zero.
    // The name expected in the table has no zero, so it is removed later, during identification.
    EXPECT_EQ(text, std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
}

TEST(Arm64LinuxSystem, ThisProcessesCapabilities) {
    // AT_HWCAP is never 0 on ARM64 Linux (floating point and Advanced SIMD
    // are there); on an x86 build it is the x86 word the kernel gives.
    const Arm64HardwareCaps caps = NativeArm64System().ReadHardwareCaps();
    // On other processors the call above only has to return, as its bits have no ARM meaning
    // there.
    if (NativeArm64Processor().IsArm64()) {
        EXPECT_NE(caps.hwcap & 1u, 0u) << "fp";
        // The emulator or kernel that runs this: its /proc/self/auxv says the same.
        std::FILE* f = std::fopen("/proc/self/auxv", "rb");
        ASSERT_NE(f, nullptr);
        // Each entry of the auxiliary vector in a 64-bit process is two 64-bit words, a type and a
        // value. Type 0 ends the vector.
        std::uint64_t pair[2];
        std::uint64_t hwcap = 0, hwcap2 = 0;
        while (std::fread(pair, sizeof pair, 1, f) == 1 && pair[0] != 0) {
            // Types 16 and 26 are AT_HWCAP and AT_HWCAP2. If the kernel gives no second word,
            // hwcap2 stays 0 and the source must report 0 as well.
            if (pair[0] == 16) hwcap = pair[1];
            if (pair[0] == 26) hwcap2 = pair[1];
        }
        std::fclose(f);
        EXPECT_EQ(caps.hwcap, hwcap);
        EXPECT_EQ(caps.hwcap2, hwcap2);
    }
}

}  // namespace
}  // namespace hostcaps::platform
