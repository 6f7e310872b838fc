/*
 * Turns pairs of cumulative counter readings into fractions of the time between them. LoadMeter
 * takes the readings and LoadBetween does the arithmetic, with Fractions for the processor times.
 * The base is a reading taken before a wait, the meter's previous one, or BootReading's zeros on
 * the first call. Each completed measurement, with an interval or without, becomes the previous
 * reading, so callers of the shared meter shorten each other's next interval.
 */
#include "core/load/load_facts.h"

#include <algorithm>
#include <cmath>

namespace hostcaps::load {

namespace {

// The share of the busy time (and steal) between two readings of one
// processor or all; counters that went back count from zero.
void Fractions(const platform::CpuTimesReading& before, const platform::CpuTimesReading& after, double* busy,
               std::optional<double>* steal) {
    // One counter going back discards the whole base, so busy and idle cover the same span. From
    // busy 100, idle 300 to 150, 450 the share is 50 / 200 = 0.25; to 20, 60 it is 20 / 80.
    const bool back = after.busy < before.busy || after.idle < before.idle;
    const platform::CpuTimesReading base = back ? platform::CpuTimesReading{} : before;
    const std::uint64_t dBusy = after.busy - base.busy;
    const std::uint64_t dTotal = dBusy + (after.idle - base.idle);
    *busy = dTotal == 0 ? 0.0 : std::min(1.0, static_cast<double>(dBusy) / static_cast<double>(dTotal));
    if (steal && after.steal && (back || base.steal)) {
        const std::uint64_t from = back ? 0 : *base.steal;
        // Steal can go back alone while busy and idle advance; that reads as 0 instead of
        // wrapping.
        const std::uint64_t d = *after.steal >= from ? *after.steal - from : 0;
        *steal = dTotal == 0 ? 0.0 : std::min(1.0, static_cast<double>(d) / static_cast<double>(dTotal));
    }
}

}  // namespace

platform::LoadReading BootReading(const platform::LoadReading& after) {
    platform::LoadReading r;
    if (after.total) {
        r.total = platform::CpuTimesReading{};
        // Fractions needs steal in the base as well, or the first measurement would leave it
        // unknown.
        if (after.total->steal) r.total->steal = 0;
    }
    for (const platform::CpuTimesReading& c : after.perCpu) {
        platform::CpuTimesReading zero;
        if (c.steal) zero.steal = 0;
        r.perCpu.push_back(zero);
    }
    r.sinceBootNs = 0;
    if (after.groupUsageNs) r.groupUsageNs = 0;
    if (after.periods) r.periods = 0;
    if (after.throttled) r.throttled = 0;
    return r;
}

Load LoadBetween(const platform::LoadReading& before, const platform::LoadReading& after) {
    const std::optional<double>& quota = after.quota;
    Load l;
    if (after.total && before.total) {
        double busy = 0;
        Fractions(*before.total, *after.total, &busy, &l.steal);
        l.busy = busy;
    } else if (after.total) {
        double busy = 0;
        Fractions(platform::CpuTimesReading{}, *after.total, &busy, nullptr);
        l.busy = busy;
    }
    // Processors are matched by index alone, so when the counts differ no earlier entry can be
    // paired and each is measured from zero.
    const bool samePerCpu = before.perCpu.size() == after.perCpu.size();
    for (std::size_t i = 0; i < after.perCpu.size(); ++i) {
        double busy = 0;
        Fractions(samePerCpu ? before.perCpu[i] : platform::CpuTimesReading{}, after.perCpu[i], &busy, nullptr);
        l.per_cpu.push_back(busy);
    }
    // The strict comparison keeps the divisor above zero. The result is in processors and may pass
    // 1: 3 s of use over 2 s gives 1.5.
    if (after.groupUsageNs && after.sinceBootNs && before.sinceBootNs && *after.sinceBootNs > *before.sinceBootNs) {
        const std::uint64_t from =
            before.groupUsageNs && *before.groupUsageNs <= *after.groupUsageNs ? *before.groupUsageNs : 0;
        l.group_busy = static_cast<double>(*after.groupUsageNs - from) /
                       static_cast<double>(*after.sinceBootNs - *before.sinceBootNs);
    }
    l.group_quota = quota;
    if (quota && after.periods && after.throttled) {
        // Both counters restart together, so the fraction never mixes two bases. From 100 to 150
        // periods with 10 more throttled it is 0.2.
        const bool back = !before.periods || !before.throttled || *after.periods < *before.periods ||
                          *after.throttled < *before.throttled;
        const std::uint64_t periods = *after.periods - (back ? 0 : *before.periods);
        const std::uint64_t throttled = *after.throttled - (back ? 0 : *before.throttled);
        l.throttled_fraction =
            periods == 0 ? 0.0 : std::min(1.0, static_cast<double>(throttled) / static_cast<double>(periods));
    }
    l.load_average = after.loadAverage;
    // The reading is a percentage: 12.5 becomes 0.125, and a negative or NaN one leaves the field
    // empty.
    if (after.pressure && *after.pressure >= 0) l.pressure = std::min(*after.pressure, 100.0) / 100.0;
    return l;
}

Measured LoadMeter::Measure(const std::optional<double>& interval, Load* load, const Waiter& wait) {
    // Written as a negated range so that NaN is refused too.
    if (interval && !(*interval >= 0 && *interval <= kMaxInterval)) return Measured::kBadInterval;
    platform::LoadSource& source = platform::Load();
    platform::LoadReading before;
    if (interval) {
        before = source.Read();
        if (!wait) {
            source.Wait(*interval);
        } else if (!wait(*interval)) {
            return Measured::kInterrupted;
        }
    }
    // Held from the reading to the store, so another thread cannot put a later reading in
    // previous_ and have this one overwrite it with an older.
    const std::lock_guard<std::mutex> lock(mutex_);
    platform::LoadReading after = source.Read();
    if (!interval) before = previous_ ? *previous_ : BootReading(after);
    *load = LoadBetween(before, after);
    // Moved only now, since LoadBetween still reads it above.
    previous_ = std::move(after);
    return Measured::kMeasured;
}

Measured ReadLoad(const std::optional<double>& interval, Load* load, const Waiter& wait) {
    static LoadMeter meter;
    return meter.Measure(interval, load, wait);
}

Load LoadSincePrevious() {
    Load load;
    // The result can be ignored: without an interval Measure neither rejects nor waits, so load is
    // filled.
    ReadLoad(std::nullopt, &load);
    return load;
}

}  // namespace hostcaps::load
