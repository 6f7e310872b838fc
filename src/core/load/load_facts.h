// How busy what this process runs on is: the machine's processors (all and
// each), this process's control group (or job object) in processors against
// its quota, the time it was held by the quota, steal, the load average and
// CPU pressure. Fractions over an interval: since the previous reading of
// the process's meter (the first: since boot, from the kernel's totals), or
// over a given interval measured then.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/memory_source.h"

namespace hostcaps::load {

struct Load {
    std::optional<double> busy;  // 0..1 of the online processors
    std::vector<double> per_cpu;
    std::optional<double> group_busy;   // processors
    std::optional<double> group_quota;  // processors
    std::optional<double> throttled_fraction;
    std::optional<double> steal;
    std::optional<std::array<double, 3>> load_average;
    std::optional<double> pressure;  // fraction, 0..1
};

// The fractions between two readings, before taken earlier; the quota is
// the later one's (throttled_fraction is reported only with one). Readings
// whose counters went back (a processor taken offline and back, a group
// made anew) count from zero, as since boot.
Load LoadBetween(const platform::LoadReading& before, const platform::LoadReading& after);

// A reading of nothing before boot: the base of the first measurement.
platform::LoadReading BootReading(const platform::LoadReading& after);

enum class Measured { kMeasured, kBadInterval, kInterrupted };

// Waits that many seconds; false when the caller asked to stop meanwhile.
using Waiter = std::function<bool(double seconds)>;

// The intervals of one caller: each Measure() reads since the previous one.
class LoadMeter {
public:
    // interval empty: since the previous call (the first: since boot);
    // else reads, waits that many seconds (with wait, else the source's
    // Wait; the meter not held meanwhile, so that other threads measure),
    // and reads again. kBadInterval for an interval that is negative, not
    // finite or longer than a day; kInterrupted when wait returned false
    // (nothing measured, the previous reading kept).
    Measured Measure(const std::optional<double>& interval, Load* load, const Waiter& wait = {});

private:
    std::mutex mutex_;
    std::optional<platform::LoadReading> previous_;
};

// The process's meter over the load source in use.
Measured ReadLoad(const std::optional<double>& interval, Load* load, const Waiter& wait = {});

constexpr double kMaxInterval = 86400.0;

}  // namespace hostcaps::load
