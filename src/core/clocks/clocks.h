// The processor clocks a program choosing its work per frame asks for: the
// base, highest and lowest clock of the processor, each online processor's
// clock now with its hardware limits and governor, and whether boost (turbo)
// is enabled. Read afresh from the clock source on every call; where the
// system reports no base or highest clock, CPUID leaf 0x16 (the processor's
// own frequency leaf) gives them. Unknown figures are empty, never a guess.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clock_source.h"
#include "platform/processor.h"

namespace hostcaps::clocks {

struct CpuClock {
    int cpu = 0;
    std::optional<double> current_mhz;    // the clock now, MHz
    std::optional<double> min_mhz;        // the hardware's lowest clock, MHz
    std::optional<double> max_mhz;        // the hardware's highest clock, MHz
    std::optional<std::string> governor;  // the frequency governor
};

struct Clocks {
    std::optional<double> base_mhz;  // the base clock (the highest base of the processors: a hybrid's
                                     // performance cores'), MHz
    std::optional<double> max_mhz;   // the highest clock of any processor, MHz
    std::optional<double> min_mhz;   // the lowest clock of any processor, MHz
    std::vector<CpuClock> per_cpu;   // per online processor, by number
    std::optional<bool> boost;       // boost (turbo) enabled; empty where the system does not say
};

// CPUID leaf 0x16: the base and highest clock in MHz (EAX, EBX), each
// empty where the processor has no such leaf or gives 0.
struct FrequencyLeaf {
    std::optional<double> baseMhz, maxMhz;
};
FrequencyLeaf ReadFrequencyLeaf(platform::ProcessorServices& processor);

// A clock figure the facts take: more than 0 and at most 100 GHz.
std::optional<double> PlausibleMhz(const std::optional<double>& mhz);

// The facts of a reading. leaf is asked only where the reading gives no
// base or no highest clock (it may be null: nothing to ask).
Clocks ClocksFromReading(const platform::ClockReading& reading, platform::ProcessorServices* leaf);

// The facts of the clock source and the processor in use now.
Clocks ReadClocks();

}  // namespace hostcaps::clocks
