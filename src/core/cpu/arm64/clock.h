// The clock of an ARM64 processor without privileged counters: a loop of
// dependent additions of known cycles per iteration, timed with the generic
// timer's virtual count (CNTVCT_EL0 at CNTFRQ_EL0), the fastest of a few runs.
#pragma once

#include <cstdint>

#include "platform/arm64_processor.h"

namespace hostcaps::cpu::arm64 {

constexpr std::uint32_t kLoopIterations = 50000;  // 800000 cycles: 0.25 ms at 3.2 GHz
constexpr int kLoopRuns = 5;                      // after one run that warms the core up

// Truncated MHz of `cycles` run in `ticks` of a counter of `frequency` Hz;
// 0 when the ticks or the frequency are 0, INT32_MAX at most.
std::int32_t ClockFromTicks(std::uint64_t cycles, std::uint64_t ticks, std::uint64_t frequency);

// The measured clock in MHz; 0 when the counter's frequency is not set or it
// does not advance.
std::int32_t MeasureClockMHz(platform::Arm64ProcessorServices& cpu);

}  // namespace hostcaps::cpu::arm64
