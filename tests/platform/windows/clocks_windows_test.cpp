// The processors' clocks from CallNtPowerInformation's records, and as the
// system (Wine) reports them.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/clocks/clocks.h"
#include "core/thermal/temperatures.h"
#include "platform/windows/clocks_windows.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

TEST(WindowsClocks, RecordsByProcessorNumber) {
    const ProcessorPowerInformation p[4] = {
        {1, 3600, 2200, 3600, 1, 0}, {0, 3600, 3600, 3600, 1, 0}, {1, 3600, 100, 3600, 1, 0}, {2, 0, 0, 0, 0, 0}};
    const ClockReading r = ClockReadingOf(p, 4);
    ASSERT_EQ(r.cpus.size(), 3u);  // processor 1 once, the first record of it
    EXPECT_EQ(r.cpus[0].cpu, 0);
    EXPECT_EQ(r.cpus[1].cpu, 1);
    EXPECT_EQ(r.cpus[1].currentMhz, 2200);
    EXPECT_EQ(r.cpus[1].baseMhz, 3600);
    EXPECT_EQ(r.cpus[1].maxMhz, std::nullopt);  // Windows' maximum is the rated clock
    EXPECT_EQ(r.cpus[2].currentMhz, std::nullopt);
    EXPECT_EQ(r.cpus[2].baseMhz, std::nullopt);
    EXPECT_EQ(r.boost, std::nullopt);
    EXPECT_TRUE(ClockReadingOf(nullptr, 4).cpus.empty());
    const clocks::Clocks c = clocks::ClocksFromReading(r, nullptr);
    EXPECT_EQ(c.base_mhz, 3600);
    EXPECT_EQ(c.max_mhz, std::nullopt);
}

// Wine answers ProcessorInformation with one record per processor.
TEST(WindowsClocks, AsTheSystemReportsIt) {
    const clocks::Clocks c = clocks::ClocksFromReading(NativeClockSource().Read(), nullptr);
    ::SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    std::printf("processors %u, base %.0f MHz, cpu0 now %.0f MHz\n", unsigned(c.per_cpu.size()),
                c.base_mhz.value_or(-1), c.per_cpu.empty() ? -1.0 : c.per_cpu[0].current_mhz.value_or(-1));
    EXPECT_EQ(c.per_cpu.size(), system.dwNumberOfProcessors);
    for (std::size_t i = 0; i < c.per_cpu.size(); ++i) EXPECT_EQ(c.per_cpu[i].cpu, static_cast<int>(i));
    EXPECT_TRUE(thermal::ReadTemperatures().empty());
}

}  // namespace
}  // namespace hostcaps::platform
