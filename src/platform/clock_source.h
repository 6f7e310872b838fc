// The clock seam: what the system reports about its processors' clocks, as
// plain readings in MHz, one per online processor, and whether boost (turbo)
// is enabled. Each system fills the readings from its own natural source
// (platform/<os>/: cpufreq on Linux, CallNtPowerInformation on Windows);
// the rules that make them into facts are in core/clocks. Tests install a
// fake with ScopedClockSource.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// One online processor. Every figure is what the system reported, or empty
// where it reported nothing (or nothing that could be read).
struct CpuClockReading {
    int cpu = 0;                          // the system's processor number
    std::optional<double> currentMhz;     // the clock now (cpufreq's scaling_cur_freq)
    std::optional<double> minMhz;         // the hardware's lowest clock (cpuinfo_min_freq)
    std::optional<double> maxMhz;         // the hardware's highest clock (cpuinfo_max_freq)
    std::optional<double> baseMhz;        // the base (nominal) clock (base_frequency)
    std::optional<std::string> governor;  // the frequency governor ("schedutil", "powersave")
};

struct ClockReading {
    std::vector<CpuClockReading> cpus;  // the online processors, by number
    std::optional<bool> boost;          // the system's own boost switch (cpufreq/boost)
    std::optional<bool> noTurbo;        // intel_pstate's no_turbo switch (turbo disabled)
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual ClockReading Read() = 0;
};

// The source of the build platform; the source in use (a test's, else the
// native one).
ClockSource& NativeClockSource();
ClockSource& Clocks();
using ScopedClockSource = ScopedOverride<ClockSource>;

}  // namespace hostcaps::platform
