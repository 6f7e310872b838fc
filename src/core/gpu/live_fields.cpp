/*
 * Builds the live figures from one adapter record; busy, temperature and clock readings out of
 * range become empty, not clamped.
 */
#include "core/gpu/live_fields.h"

#include <cmath>

namespace hostcaps::gpu {

namespace {

std::optional<double> Within(const std::optional<double>& v, double low, double high, bool lowIncluded) {
    // NaN and infinities are dropped too; lowIncluded decides whether the lower bound itself
    // counts, so 0 percent busy is kept but a 0 MHz clock is unknown.
    if (!v || !std::isfinite(*v) || *v > high || (lowIncluded ? *v < low : *v <= low)) return std::nullopt;
    return v;
}

}  // namespace

GpuLive LiveFrom(const platform::AdapterRecord& a) {
    GpuLive live;
    live.vram_used_bytes = a.vramUsedBytes;
    if (a.vramFreeBytes)
        live.vram_free_bytes = a.vramFreeBytes;
    else if (a.vramBytes && a.vramUsedBytes)
        live.vram_free_bytes = *a.vramUsedBytes <= *a.vramBytes ? *a.vramBytes - *a.vramUsedBytes : 0;
    if (const auto percent = Within(a.busyPercent, 0, 100, true)) live.busy = *percent / 100.0;
    live.temperature_c = Within(a.temperatureC, -273.15, 1000, true);
    live.clock_mhz = Within(a.clockMhz, 0, 100000, false);
    live.max_clock_mhz = Within(a.maxClockMhz, 0, 100000, false);
    return live;
}

}  // namespace hostcaps::gpu
