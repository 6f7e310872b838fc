/*
 * Measures the processor's clock in MHz by setting a number of cycles against time from the
 * performance counter. MeasureClockSpeed picks the method from CPUID leaf 1: short time-stamp
 * windows repeated until three readings agree, or the fastest of several runs of a loop with a
 * known cost. Each method gathers raw counts and hands them to a function that does only
 * arithmetic, TimestampResult or LoopResult. A missing, too slow or stalled counter gives the
 * all-zero reading.
 */
#include "core/cpu/clock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel.h"
#include "platform/processor.h"

namespace hostcaps::cpu {

// The first three entries are not used for a measurement, because MeasureClockSpeed returns before
// the lookup for families below 3.
const std::uint32_t kLoopCyclesByFamily[kLoopFamilyCount] = {0, 0, 0, 115, 47, 43, 38, 38, 38, 38, 38, 38};

namespace {

constexpr ClockReading kNoReading{0, 0, 0, 0};

// Truncation toward zero that never leaves the target range (a float to
// integer conversion out of range is undefined): NaN gives 0.
std::int32_t TruncateToInt32(double v) {
    // NaN alone differs from itself. It would fail both range tests below and reach the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::uint32_t TruncateToUint32(double v) {
    // The negated test catches NaN along with zero and negative values.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

// Both clocks read back to back, so that the differences of two Pairs cover nearly the same span
// of time.
struct Pair {
    std::int64_t counter;
    std::uint64_t stamp;
};

// Reads the counter and, right after it, the time-stamp counter, until the
// low 32 bits of the counter have moved `ticks` past `from`. False when the
// counter stops advancing.
bool WaitTicks(platform::KernelServices& k, platform::ProcessorServices& cpu, std::int64_t from, std::uint32_t ticks,
               Pair* last) {
    std::int64_t previous = from;
    std::uint32_t unchanged = 0;
    for (;;) {
        std::int64_t b = 0;
        k.ReadCounter(&b);
        const std::uint64_t s = cpu.ReadTimeStampCounter();
        last->counter = b;
        last->stamp = s;
        // Unsigned subtraction stays right when the low half wraps: from 0xFFFFFFF0 to 0x22 is
        // 0x32, or 50 ticks.
        if (static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(from) >= ticks) return true;
        if (b == previous) {
            if (++unchanged >= kStalledCounterPolls) return false;
        } else {
            unchanged = 0;
            previous = b;
        }
    }
}

}  // namespace

// True when each reading lies within 1 of the mean, compared at three times the scale to stay in
// integers. 2400, 2401, 2402 agree (differences -3, 0, 3); 2400, 2400, 2402 do not (the last gives
// 4).
bool ReadingsAgree(std::int32_t a, std::int32_t b, std::int32_t c) {
    const std::int64_t sum = std::int64_t{a} + b + c;
    const std::int64_t readings[3] = {a, b, c};
    for (std::int64_t r : readings) {
        if (std::llabs(3 * r - sum) > 3) return false;
    }
    return true;
}

ClockReading TimestampResult(std::uint32_t cycleSum, double microsecondSum) {
    if (!(microsecondSum > 0.0)) return kNoReading;
    ClockReading r{};
    r.cycles = cycleSum;
    r.elapsedMicroseconds = TruncateToUint32(microsecondSum + 0.5);
    const double q = static_cast<double>(cycleSum) / microsecondSum;
    r.rawMHz = TruncateToUint32(q);
    // A saturated rawMHz has no digits to round: 100 x q would not fit the
    // 64-bit conversions below.
    r.normalizedMHz = r.rawMHz;
    if (r.rawMHz == UINT32_MAX) return r;
    // Round up from .56: tenths, bumped when the hundredths digit is 6 or
    // more, then rawMHz + 1 when the tenths digit is 6 or more.
    std::int64_t tenths = static_cast<std::int64_t>(10.0 * q);
    // With q = 2399.5625, tenths is 23995 and hundredths 239956. The last digit 6 bumps tenths to
    // 23996, whose digit 6 then rounds 2399 up to 2400.
    const std::int64_t hundredths = static_cast<std::int64_t>(100.0 * q);
    if (hundredths - 10 * tenths >= 6) ++tenths;
    if (tenths - 10 * static_cast<std::int64_t>(r.rawMHz) >= 6) r.normalizedMHz = r.rawMHz + 1;
    return r;
}

ClockReading MeasureClockByTimestamp() {
    platform::KernelServices& k = platform::Kernel();
    platform::ProcessorServices& cpu = platform::Processor();

    const bool adjustPriority = k.SaveThreadPriority();

    std::int64_t frequency = 0;
    if (!k.CounterFrequency(&frequency)) return kNoReading;
    // Ticks x 100000 / divisor is microseconds: at 10000000 ticks a second the divisor is 1000000,
    // and 1000 ticks are 100 microseconds. A frequency below 10 would make the divisor 0.
    const std::int64_t divisor = frequency / 10;
    if (divisor <= 0) return kNoReading;

    std::uint32_t cycleSum = 0;
    double microsecondSum = 0.0;
    std::int32_t previous1 = 0;
    std::int32_t previous2 = 0;
    for (int tries = 1;; ++tries) {
        if (adjustPriority) k.RaiseThreadPriority();
        std::int64_t a = 0;
        k.ReadCounter(&a);
        Pair start{};
        Pair end{};
        // The warm-up wait ends just after a counter read, and that read starts the window, so
        // both ends are sampled the same way. If the warm-up stalls, the window is not tried.
        const bool counted =
            WaitTicks(k, cpu, a, kWarmUpTicks, &start) && WaitTicks(k, cpu, start.counter, kWindowTicks, &end);
        // Restored before the check below, so that a stalled counter does not leave the thread at
        // the raised priority.
        if (adjustPriority) k.RestoreThreadPriority();
        if (!counted) return kNoReading;

        const std::uint32_t cycles = static_cast<std::uint32_t>(end.stamp) - static_cast<std::uint32_t>(start.stamp);
        const std::uint64_t ticks = static_cast<std::uint64_t>(end.counter) - static_cast<std::uint64_t>(start.counter);
        const double microseconds = static_cast<double>(ticks * 100000u) / static_cast<double>(divisor);
        cycleSum += cycles;
        microsecondSum += microseconds;
        // Serves only the stop rule; the result comes from the sums over all tries.
        const std::int32_t reading = TruncateToInt32(static_cast<double>(cycles) / microseconds);

        if (tries >= kMaxTries) break;
        // The minimum of three tries keeps the initial zeros of previous1 and previous2 out of the
        // comparison.
        if (tries >= kMinTries && ReadingsAgree(reading, previous1, previous2)) break;
        previous2 = previous1;
        previous1 = reading;
    }
    return TimestampResult(cycleSum, microsecondSum);
}

ClockReading LoopResult(std::uint32_t cycles, std::uint32_t fastestTicks, std::uint32_t frequency) {
    const std::uint32_t divisor = frequency / 10;
    if (divisor == 0) return kNoReading;
    // With 4300 ticks at 10000000 a second, 430000000 / 1000000 is 430 microseconds, and 172000
    // cycles over that is 400 MHz.
    const std::uint64_t scaled = std::uint64_t{fastestTicks} * 100000u;
    std::uint64_t microseconds = scaled / divisor;
    if (scaled % divisor > divisor / 2) ++microseconds;
    // Zero microseconds would be a division by zero below.
    if (microseconds == 0 || microseconds > UINT32_MAX) return kNoReading;
    const std::uint32_t us = static_cast<std::uint32_t>(microseconds);
    ClockReading r{};
    r.cycles = cycles;
    r.elapsedMicroseconds = us;
    r.rawMHz = cycles / us;
    r.normalizedMHz = cycles % us > us / 2 ? r.rawMHz + 1 : r.rawMHz;
    return r;
}

ClockReading MeasureClockByLoop(std::uint32_t cycles) {
    platform::KernelServices& k = platform::Kernel();
    platform::ProcessorServices& cpu = platform::Processor();
    std::int64_t frequency = 0;
    if (!k.CounterFrequency(&frequency)) return kNoReading;
    // Interruptions can only lengthen a run, so the shortest one is nearest to the loop's own
    // cost. The cycles passed in are therefore those of a single run.
    std::uint32_t fastest = 0xFFFFFFFFu;
    for (int run = 0; run < kLoopRuns; ++run) {
        std::int64_t start = 0;
        std::int64_t end = 0;
        k.ReadCounter(&start);
        cpu.BitScanLoop(kLoopIterations);
        k.ReadCounter(&end);
        const std::uint32_t ticks = static_cast<std::uint32_t>(end) - static_cast<std::uint32_t>(start);
        if (ticks < fastest) fastest = ticks;
    }
    return LoopResult(cycles, fastest, static_cast<std::uint32_t>(frequency));
}

ClockReading MeasureClockSpeed() {
    const platform::CpuidRegisters leaf1 = platform::Processor().Cpuid(1);
    const std::uint32_t family = (leaf1.eax >> 8) & 0xFu;
    const bool hasTimestamp = ((leaf1.edx >> 4) & 1u) != 0;
    if (hasTimestamp) return MeasureClockByTimestamp();
    if (family < 3) return kNoReading;
    // Family 5 costs 43 x 4000 = 172000 cycles. Families past the table count one cycle per
    // iteration.
    const std::uint32_t cycles =
        family < kLoopFamilyCount ? kLoopCyclesByFamily[family] * kLoopIterations : kLoopIterations;
    return MeasureClockByLoop(cycles);
}

}  // namespace hostcaps::cpu
