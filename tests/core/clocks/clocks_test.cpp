// The clock facts from a fake clock source and a fake processor's CPUID.
#include <gtest/gtest.h>

#include <map>

#include "core/clocks/clocks.h"

namespace hostcaps {
namespace {

using platform::ClockReading;
using platform::CpuClockReading;

// Hands out the prepared reading and counts the calls, so a test can tell one read from two.
class FakeClockSource : public platform::ClockSource {
public:
    ClockReading Read() override {
        ++reads;
        return reading;
    }
    ClockReading reading;
    int reads = 0;
};

// A processor answering the leaves it is given (zeros for the rest).
class LeafProcessor : public platform::ProcessorServices {
public:
    int IsCpuidAvailable() override { return cpuid ? 1 : 0; }
    // Counts every query, including one for a leaf that was never set. Such a leaf comes back as
    // all zeros, so the code under test can't tell it from a leaf that reports nothing.
    platform::CpuidRegisters Cpuid(std::uint32_t leaf) override {
        ++asked;
        const auto it = leaves.find(leaf);
        return it == leaves.end() ? platform::CpuidRegisters{} : it->second;
    }
    std::uint64_t ReadTimeStampCounter() override { return 0; }
    void BitScanLoop(std::uint16_t) override {}
    bool cpuid = true;
    std::map<std::uint32_t, platform::CpuidRegisters> leaves;
    int asked = 0;
};

// The base and the governor default to empty, so a row that leaves them out stands for a system
// that doesn't report them.
CpuClockReading Cpu(int n, std::optional<double> cur, std::optional<double> min, std::optional<double> max,
                    std::optional<double> base = {}, std::optional<std::string> governor = {}) {
    CpuClockReading r;
    r.cpu = n;
    r.currentMhz = cur;
    r.minMhz = min;
    r.maxMhz = max;
    r.baseMhz = base;
    r.governor = governor;
    return r;
}

// Leaf 0 has to announce 0x16 as the highest leaf, or the frequency leaf would be passed over. In
// that leaf eax carries the base and ebx the maximum, both in MHz.
LeafProcessor WithLeaf16(std::uint32_t eax, std::uint32_t ebx) {
    LeafProcessor p;
    p.leaves[0] = {0x16u, 0, 0, 0};
    p.leaves[0x16u] = {eax, ebx, 100, 0};
    return p;
}

TEST(Clocks, HybridMaximumOverAllProcessorsAndEachOnesLimits) {
    FakeClockSource fake;
    // Two performance cores to 5.4 GHz, two efficiency cores to 4.2 GHz.
    fake.reading.cpus = {Cpu(0, 3100.5, 800, 5400, 3000, "powersave"), Cpu(1, 4900, 800, 5400, 3000, "powersave"),
                         Cpu(2, 1200, 700, 4200, 2200, "performance"), Cpu(3, {}, 700, 4200, 2200, {})};
    fake.reading.boost = true;
    platform::ScopedClockSource scoped(fake);
    // 9999 is above all the limits in the reading, so a figure taken from the leaf would show up
    // at once in the maximum or the base.
    LeafProcessor processor = WithLeaf16(9999, 9999);
    platform::ScopedProcessor scopedProcessor(processor);
    const clocks::Clocks c = clocks::ReadClocks();
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(processor.asked, 0);  // the system said everything
    // The machine's figures span both kinds of core: 5400 is the largest maximum, 700 the least
    // minimum (from the efficiency cores), and the base is the performance cores' 3000, not 2200.
    EXPECT_EQ(c.max_mhz, 5400);
    EXPECT_EQ(c.min_mhz, 700);
    EXPECT_EQ(c.base_mhz, 3000);
    EXPECT_EQ(c.boost, true);
    ASSERT_EQ(c.per_cpu.size(), 4u);
    EXPECT_EQ(c.per_cpu[0].current_mhz, 3100.5);
    EXPECT_EQ(c.per_cpu[2].cpu, 2);
    EXPECT_EQ(c.per_cpu[2].max_mhz, 4200);
    EXPECT_EQ(c.per_cpu[2].min_mhz, 700);
    EXPECT_EQ(c.per_cpu[2].governor, "performance");
    EXPECT_EQ(c.per_cpu[3].current_mhz, std::nullopt);
    EXPECT_EQ(c.per_cpu[3].governor, std::nullopt);
    clocks::ReadClocks();
    EXPECT_EQ(fake.reads, 2);  // read afresh
}

TEST(Clocks, FrequencyLeafWhereTheSystemSaysNothing) {
    // An empty cpuMax or cpuBase means the system gave no such figure, and an empty base or max
    // means the result must be unknown.
    struct Case {
        const char* label;
        std::optional<double> cpuMax, cpuBase;
        std::uint32_t maxLeaf, eax, ebx;
        bool cpuid;
        std::optional<double> base, max;
    };
    // Each figure falls back on its own: in the second row 4800 from the system beats the leaf's
    // 5000, while the base is still the leaf's 3200. In the last row the leaf's base of 3600
    // exceeds the system's maximum of 2000, so the base is dropped and the maximum kept.
    const Case cases[] = {
        {"no cpufreq: both from the leaf", {}, {}, 0x16, 3600, 5000, true, 3600, 5000},
        {"no base file: base from the leaf", 4800, {}, 0x20, 3200, 5000, true, 3200, 4800},
        {"reserved upper bits ignored", {}, {}, 0x16, 0xABCD0000u | 2900, 0x12340000u | 4100, true, 2900, 4100},
        {"leaf beyond the maximum leaf", {}, {}, 0x15, 3600, 5000, true, {}, {}},
        {"zeros: nothing", {}, {}, 0x16, 0, 0, true, {}, {}},
        {"no CPUID at all", {}, {}, 0x16, 3600, 5000, false, {}, {}},
        {"a base above the highest is none", 2000, {}, 0x16, 3600, 5000, true, {}, 2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ClockReading r;
        r.cpus = {Cpu(0, 1000, 400, k.cpuMax, k.cpuBase)};
        LeafProcessor p;
        p.cpuid = k.cpuid;
        // With 0x15 here the fake would still answer leaf 0x16, so only a check against this
        // maximum keeps its figures out.
        p.leaves[0] = {k.maxLeaf, 0, 0, 0};
        p.leaves[0x16u] = {k.eax, k.ebx, 100, 0};
        const clocks::Clocks c = clocks::ClocksFromReading(r, &p);
        EXPECT_EQ(c.base_mhz, k.base);
        EXPECT_EQ(c.max_mhz, k.max);
    }
}

TEST(Clocks, ImplausibleFiguresAreUnknown) {
    ClockReading r;
    // Processor 1's limits would each pass alone, but a minimum of 5000 above a maximum of 1000
    // discredits both. Processor 2 has an infinite current clock and sound limits, which must
    // survive.
    r.cpus = {Cpu(0, 0, 0, 1e12, 1e9), Cpu(1, -5, 5000, 1000, std::numeric_limits<double>::quiet_NaN()),
              Cpu(2, std::numeric_limits<double>::infinity(), 400, 3000)};
    // Without a processor there is no frequency leaf to fall back on, so the rejected bases leave
    // the base unknown.
    const clocks::Clocks c = clocks::ClocksFromReading(r, nullptr);
    ASSERT_EQ(c.per_cpu.size(), 3u);
    for (const clocks::CpuClock& cpu : c.per_cpu) EXPECT_EQ(cpu.current_mhz, std::nullopt);
    EXPECT_EQ(c.per_cpu[0].max_mhz, std::nullopt);
    EXPECT_EQ(c.per_cpu[1].min_mhz, std::nullopt);  // limits the wrong way round
    EXPECT_EQ(c.per_cpu[1].max_mhz, std::nullopt);
    // Only processor 2's limits are left to count: the 1e12 and the reversed pair take no part.
    EXPECT_EQ(c.max_mhz, 3000);
    EXPECT_EQ(c.min_mhz, 400);
    EXPECT_EQ(c.base_mhz, std::nullopt);
}

TEST(Clocks, BoostFromItsSwitchElseTheInverseOfNoTurbo) {
    struct Case {
        std::optional<bool> boost, noTurbo, expected;
    };
    // The last row sets both: the switch says false and the inverse of noTurbo would say true, so
    // the switch wins. With neither set, boost stays unknown instead of becoming false.
    const Case cases[] = {{true, {}, true},  {false, {}, false}, {{}, true, false},
                          {{}, false, true}, {{}, {}, {}},       {false, false, false}};
    for (const Case& k : cases) {
        ClockReading r;
        r.boost = k.boost;
        r.noTurbo = k.noTurbo;
        EXPECT_EQ(clocks::ClocksFromReading(r, nullptr).boost, k.expected);
    }
}

}  // namespace
}  // namespace hostcaps
