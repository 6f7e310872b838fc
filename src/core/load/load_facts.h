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

#include "core/field_table.h"

#include "platform/memory_source.h"

namespace hostcaps::load {

// The load average over 1, 5 and 15 minutes.
using LoadAverage = std::array<double, 3>;

// The record's field table (core/field_table.h): busy fractions 0..1 of
// the online processors (all, each), the group's use and quota in
// processors, the fraction of the interval it was throttled, steal, the
// load average over 1, 5 and 15 minutes, CPU pressure a fraction 0..1.
// clang-format off
#define HOSTCAPS_LOAD_FIELDS(X)                                                    \
    X(busy, busy, std::optional<double>, {})                                       \
    X(per_cpu, per_cpu, std::vector<double>, {})                                   \
    X(group_busy, group_busy, std::optional<double>, {})                           \
    X(group_quota, group_quota, std::optional<double>, {})                         \
    X(throttled_fraction, throttled_fraction, std::optional<double>, {})           \
    X(steal, steal, std::optional<double>, {})                                     \
    X(load_average, load_average, std::optional<LoadAverage>, {})        \
    X(pressure, pressure, std::optional<double>, {})
// clang-format on
struct Load {
    HOSTCAPS_LOAD_FIELDS(HOSTCAPS_FIELD_MEMBER)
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

// The process's meter since its previous reading (the first: since boot).
Load LoadSincePrevious();

constexpr double kMaxInterval = 86400.0;

}  // namespace hostcaps::load
