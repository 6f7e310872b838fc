/*
 * Times a loop of known cycle count several times and turns the shortest time into a clock in MHz.
 * Interruptions only lengthen a run, so the shortest is nearest the truth.
 */
#include "core/cpu/arm64/clock.h"

#include <cstdint>

namespace hostcaps::cpu::arm64 {

std::int32_t ClockFromTicks(std::uint64_t cycles, std::uint64_t ticks, std::uint64_t frequency) {
    if (ticks == 0 || frequency == 0) return 0;
    // 800000 cycles in 6000 ticks at 24 MHz give 3200. Working in double avoids overflow of the
    // 64-bit product.
    const double mhz = static_cast<double>(cycles) * static_cast<double>(frequency) / static_cast<double>(ticks) / 1e6;
    if (!(mhz > 0.0)) return 0;
    if (mhz >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(mhz);
}

std::int32_t MeasureClockMHz(platform::Arm64ProcessorServices& cpu) {
    const std::uint64_t frequency = cpu.ReadCounterFrequency();
    if (frequency == 0) return 0;
    cpu.DependentAddLoop(kLoopIterations);
    std::uint64_t fastest = 0;
    for (int run = 0; run < kLoopRuns; ++run) {
        const std::uint64_t start = cpu.ReadVirtualCount();
        cpu.DependentAddLoop(kLoopIterations);
        // Unsigned: a count that went back wraps to a huge value, caught below.
        const std::uint64_t ticks = cpu.ReadVirtualCount() - start;
        // A count that went back (another processor's timer, unsynchronised)
        // or stood still gives no reading.
        if (ticks == 0 || ticks > (std::uint64_t{1} << 62)) continue;
        if (fastest == 0 || ticks < fastest) fastest = ticks;
    }
    const std::uint64_t cycles = std::uint64_t{kLoopIterations} * platform::kArm64LoopCyclesPerIteration;
    // If no run gave a reading, fastest is still 0 and so is the result.
    return ClockFromTicks(cycles, fastest, frequency);
}

}  // namespace hostcaps::cpu::arm64
