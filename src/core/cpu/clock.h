// Clock-speed measurement: time-stamp ticks counted against the performance
// counter, or, without a time-stamp counter, a timed bit-scan loop whose cost
// per iteration comes from a table by family.
#pragma once

#include <cstdint>

namespace hostcaps::cpu {

// All four words 0: no measurement was made.
struct ClockReading {
    std::uint32_t cycles;
    std::uint32_t elapsedMicroseconds;
    std::uint32_t rawMHz;
    std::uint32_t normalizedMHz;
};

constexpr std::uint16_t kLoopIterations = 4000;
constexpr int kLoopRuns = 10;
constexpr std::uint32_t kWarmUpTicks = 50;
constexpr std::uint32_t kWindowTicks = 1000;
constexpr int kMinTries = 3;
constexpr int kMaxTries = 20;

// A wait for the performance counter gives up after this many reads in a row
// that return the same count (a counter that has stopped).
constexpr std::uint32_t kStalledCounterPolls = 1000000;

// Cycles per loop iteration by family 0..11.
constexpr std::uint32_t kLoopFamilyCount = 12;
extern const std::uint32_t kLoopCyclesByFamily[kLoopFamilyCount];

ClockReading MeasureClockSpeed();
ClockReading MeasureClockByTimestamp();
ClockReading MeasureClockByLoop(std::uint32_t cycles);

// The arithmetic of the two methods, apart from the waiting.
// Time-stamp method: the result from the sums over all tries.
ClockReading TimestampResult(std::uint32_t cycleSum, double microsecondSum);
// Stop rule over the last three readings.
bool ReadingsAgree(std::int32_t a, std::int32_t b, std::int32_t c);
// Loop method: the result from the fastest run.
ClockReading LoopResult(std::uint32_t cycles, std::uint32_t fastestTicks, std::uint32_t frequency);

}  // namespace hostcaps::cpu
