// The Processor record of an ARM64 system: vendor, name, designs, features
// and core kinds from the ARM64 identification, no x86-64 level, over fake
// ARM64 seams and fake topology, cache and limit sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu/arm64/hardware_caps.h"
#include "core/cpu/arm64/identity.h"
#include "core/cpu/arm64/processor_facts_arm64.h"
#include "core/cpu/processor_facts.h"
#include "platform/cpu_sources.h"
#include "support/fake_arm64.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

using hostcaps::testing::FakeArm64System;

// A board with four Cortex-A55 (capacity 530) and four Cortex-A76.
void BigLittle(FakeArm64System* system) {
    // The little cores come first, so a test that expects the performance kind at the front also
    // proves that the order doesn't follow processor numbers.
    for (std::int32_t n = 0; n < 8; ++n)
        system->AddCpu(n, n < 4 ? "0x00000000412fd050\n" : "0x00000000414fd0b0\n", n < 4 ? "530\n" : "1024\n");
    // The length of 14 keeps the zero byte that ends the text, as a device tree delivers it. Built
    // from the bare literal, the string would stop before that byte and the cleaning would go
    // untested.
    system->model = std::string("Radxa ROCK 5B\0", 14);
    system->caps.hwcap = 0x10119FFFu;
}

// Each processor gets a core number of its own, so cores and threads come out equal. The kind is
// left empty for MarkCoreKinds to fill.
std::vector<platform::LogicalCpu> OneCoreEach(std::int32_t count) {
    std::vector<platform::LogicalCpu> cpus;
    for (std::int32_t n = 0; n < count; ++n) cpus.push_back(platform::LogicalCpu{n, 0, n, {}});
    return cpus;
}

TEST(Arm64Processor, TheIdentificationFillsTheRecord) {
    FakeArm64System system;
    BigLittle(&system);
    hostcaps::testing::FakeArm64Processor cpu;
    ProcessorInputs in;
    in.arm64 = arm64::IdentifyArm64(system, cpu);
    in.topology = OneCoreEach(8);
    // This needs both the identification and the topology in place, and must run before
    // BuildProcessor, which takes the kinds from the topology.
    arm64::MarkCoreKinds(*in.arm64, &in.topology);
    // The list of eight processors is what becomes sharedBy below.
    in.caches.push_back(
        platform::CacheInstance{3, platform::CacheType::Unified, 3u << 20, 64, 12, {0, 1, 2, 3, 4, 5, 6, 7}});
    const Processor p = BuildProcessor(in);
    EXPECT_EQ(p.vendor, "ARM");
    EXPECT_EQ(p.name, "Radxa ROCK 5B");
    // The record as a whole takes the design of the performance cores, although processor 0 is a
    // Cortex-A55.
    EXPECT_EQ(p.microarchitecture, "Cortex-A76");
    // The level is absent, not 0: 0 is the answer for an x86 processor below the first level, as
    // the 32-bit case further down shows.
    EXPECT_EQ(p.x86_64Level, std::nullopt);
    EXPECT_EQ(p.features, arm64::HardwareCapNames(0x10119FFFu, 0));
    EXPECT_EQ(p.threads, 8);
    EXPECT_EQ(p.cores, 8);
    ASSERT_EQ(p.coreTypes.size(), 2u);
    EXPECT_EQ(p.coreTypes[0].kind, CoreKind::Performance);
    EXPECT_EQ(p.coreTypes[0].cpus, (std::vector<std::int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(p.coreTypes[0].cores, 4);
    EXPECT_EQ(p.coreTypes[0].microarchitecture, "Cortex-A76");
    EXPECT_EQ(p.coreTypes[1].kind, CoreKind::Efficiency);
    EXPECT_EQ(p.coreTypes[1].cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.coreTypes[1].microarchitecture, "Cortex-A55");
    ASSERT_EQ(p.caches.size(), 1u);
    EXPECT_EQ(p.caches[0].sharedBy, 8);
}

TEST(Arm64Processor, UnknownImplementerHasNoVendorAndNoDesign) {
    FakeArm64System system;
    // The top byte, the implementer, is 0x00 and bits 4 to 15 give part 0x051. Neither is in the
    // tables, so the name falls back to these two numbers.
    system.AddCpu(0, "0x00000000000f0510\n", std::nullopt);
    system.AddCpu(1, "0x00000000000f0510\n", std::nullopt);
    hostcaps::testing::FakeArm64Processor cpu;
    ProcessorInputs in;
    in.arm64 = arm64::IdentifyArm64(system, cpu);
    in.topology = OneCoreEach(2);
    arm64::MarkCoreKinds(*in.arm64, &in.topology);
    const Processor p = BuildProcessor(in);
    EXPECT_EQ(p.vendor, std::nullopt);
    EXPECT_EQ(p.name, "AArch64 processor (implementer 0x00, part 0x051)");
    EXPECT_EQ(p.microarchitecture, std::nullopt);
    // With no capacities and no known design there is nothing to split on, so both processors land
    // in one type.
    ASSERT_EQ(p.coreTypes.size(), 1u);
    EXPECT_EQ(p.coreTypes[0].microarchitecture, std::nullopt);
    EXPECT_EQ(p.x86_64Level, std::nullopt);
}

TEST(Arm64Processor, WithoutCpuidNorArm64ItIsA32BitX86) {
    ProcessorInputs in;
    // With in.arm64 left empty and no CPUID facts, the builder settles on x86 and gives level 0, a
    // real value and not an absent one.
    in.topology = OneCoreEach(1);
    EXPECT_EQ(BuildProcessor(in).x86_64Level, 0);
}

// ReadProcessor on an ARM64 machine: no CPUID, the ARM64 seams answer, the
// system's topology lists the processors without kinds.
class Arm64ReadProcessor : public testing::FakeMachineTest {
protected:
    struct Topology : platform::TopologySource {
        bool ReadTopology(std::vector<platform::LogicalCpu>* cpus) override {
            *cpus = OneCoreEach(8);
            return true;
        }
    } topology;
    // Returning false reports that the caches could not be read; the rest of the record must still
    // be filled.
    struct NoCaches : platform::CacheSource {
        bool ReadCaches(std::vector<platform::CacheInstance>*) override { return false; }
    } caches;

    // The scoped members are declared after the fakes they refer to, so they are built later and
    // destroyed first. Moving them above the fakes would leave them referring to objects not yet
    // built or already gone.
    Arm64ReadProcessor() : system_(system), topology_(topology), caches_(caches) {
        machine.cpuidAvailable = 0;
        arm64.arm64 = true;
        BigLittle(&system);
    }
    FakeArm64System system;

private:
    platform::ScopedArm64System system_;
    platform::ScopedTopology topology_;
    platform::ScopedCaches caches_;
};

TEST_F(Arm64ReadProcessor, KindsAndDesignsFromTheIdentification) {
    const Processor p = ReadProcessor(false);
    EXPECT_EQ(p.vendor, "ARM");
    EXPECT_EQ(p.microarchitecture, "Cortex-A76");
    EXPECT_EQ(p.x86_64Level, std::nullopt);
    EXPECT_FALSE(p.features.empty());
    ASSERT_EQ(p.coreTypes.size(), 2u);
    // The topology fake gives no kinds, so this split can only come from the ARM64 identification
    // inside ReadProcessor.
    EXPECT_EQ(p.coreTypes[1].cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.coreTypes[1].microarchitecture, "Cortex-A55");
    // With CPUID reported as unavailable, no leaf may be queried at all.
    EXPECT_EQ(machine.cpuidCalls, 0);
}

TEST_F(Arm64ReadProcessor, AnX86MachineIsNotAskedTheArm64Questions) {
    // The fixture still offers the eight ARM cores, so an ARM vendor or a second core type here
    // would mean that the ARM64 source had been used. The vendor is an empty text on this path,
    // not an absent value.
    arm64.arm64 = false;
    const Processor p = ReadProcessor(false);
    EXPECT_EQ(p.vendor, "");
    EXPECT_EQ(p.x86_64Level, 0);
    ASSERT_EQ(p.coreTypes.size(), 1u);
}

}  // namespace
}  // namespace hostcaps::cpu
