// The GPU's live fields from an adapter reading: free memory from the
// driver's own figure or the total less the use, the busy fraction, and
// figures past their range unknown.
#include <gtest/gtest.h>

#include <limits>

#include "core/gpu/live_fields.h"

namespace hostcaps {
namespace {

// Readings at the edge of a range are kept and those past it become unknown; they are not pulled
// back to the edge. A load of 100 percent gives 1.0, but 100.5 gives nothing.
TEST(GpuLiveFields, FromTheAdaptersReadings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        std::optional<std::uint64_t> total, used, driverFree;
        std::optional<double> percent, celsius, clock;
        std::optional<std::uint64_t> free;
        std::optional<double> busy, temperature, clockMhz;
    };
    // The driver's free figure wins where there is one: 5 GiB, not 8 - 1 = 7. Otherwise it is the
    // total less the use, 16 - 1 = 15, and 0 when more is in use than exists, since the unsigned
    // difference would wrap.
    const Case cases[] = {
        {"amdgpu", 16ull << 30, 1ull << 30, {}, 37, 45, 1845, 15ull << 30, 0.37, 45, 1845},
        {"DXGI's budget", 8ull << 30, 1ull << 30, 5ull << 30, {}, {}, {}, 5ull << 30, {}, {}, {}},
        {"more in use than there is", 1ull << 30, 2ull << 30, {}, 100, -40, 100000, 0, 1.0, -40, 100000},
        {"no total", {}, 1ull << 30, {}, 0, {}, {}, {}, 0.0, {}, {}},
        {"nothing", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
        {"past the ranges", 1ull << 30, {}, {}, 100.5, 1000.5, 100000.5, {}, {}, {}, {}},
        {"below them", {}, {}, {}, -1, -274, 0, {}, {}, {}, {}},
        {"not numbers", {}, {}, {}, nan, nan, nan, {}, {}, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        platform::AdapterRecord a;
        a.vramBytes = k.total;
        a.vramUsedBytes = k.used;
        a.vramFreeBytes = k.driverFree;
        a.busyPercent = k.percent;
        a.temperatureC = k.celsius;
        a.clockMhz = k.clock;
        // Both clocks get the same reading, so one expected value covers the range check of each.
        a.maxClockMhz = k.clock;
        const gpu::GpuLive live = gpu::LiveFrom(a);
        EXPECT_EQ(live.vram_used_bytes, k.used);
        EXPECT_EQ(live.vram_free_bytes, k.free);
        // An empty expected value equals only an absent one. A NaN that got through would
        // therefore fail.
        EXPECT_EQ(live.busy, k.busy);
        EXPECT_EQ(live.temperature_c, k.temperature);
        EXPECT_EQ(live.clock_mhz, k.clockMhz);
        EXPECT_EQ(live.max_clock_mhz, k.clockMhz);
    }
}

}  // namespace
}  // namespace hostcaps
