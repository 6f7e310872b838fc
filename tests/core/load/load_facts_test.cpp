// The load fractions over readings: since boot at the first call, since the
// previous one after, over an interval; counters that went back; steal,
// throttling with and without a quota; the group in processors.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "core/load/load_facts.h"

namespace hostcaps::load {
namespace {

using platform::CpuTimesReading;
using platform::LoadReading;

// Without a third argument the steal time is unknown, which is not the same as zero.
CpuTimesReading Times(std::uint64_t busy, std::uint64_t idle, std::optional<std::uint64_t> steal = {}) {
    CpuTimesReading t;
    t.busy = busy;
    t.idle = idle;
    t.steal = steal;
    return t;
}

// Steal is a tenth of the busy ticks, in whole numbers: 400 gives 40 and 30 gives 3. Of the two
// processors one is only ever busy and the other only ever idle, so their fractions are easy to
// tell apart.
LoadReading Reading(std::uint64_t busy, std::uint64_t idle, std::int64_t atNs) {
    LoadReading r;
    r.total = Times(busy, idle, busy / 10);
    r.perCpu = {Times(busy, 0), Times(0, idle)};
    r.sinceBootNs = atNs;
    return r;
}

// The fractions come from differences: 300 busy and 200 idle ticks give 300/500, and steal is 40 -
// 10 = 30 over the same 500. Throttling is 7 - 2 = 5 out of 30 - 10 = 20 periods.
TEST(LoadFractions, BetweenTwoReadings) {
    LoadReading a = Reading(100, 300, 1000000000);
    LoadReading b = Reading(400, 500, 3000000000);
    a.groupUsageNs = 1000000000;
    b.groupUsageNs = 4000000000;  // 3 s of CPU over 2 s: 1.5 processors
    a.periods = 10;
    a.throttled = 2;
    b.periods = 30;
    b.throttled = 7;
    b.loadAverage = std::array<double, 3>{1.0, 0.5, 0.25};
    // The source gives pressure in percent and the result is a fraction, so 25 becomes 0.25. Load
    // average, pressure and quota are set only in the later reading, because they are states and
    // not counters.
    b.pressure = 25.0;
    b.quota = 2.0;
    const Load l = LoadBetween(a, b);
    EXPECT_DOUBLE_EQ(*l.busy, 300.0 / 500.0);
    ASSERT_EQ(l.per_cpu.size(), 2u);
    EXPECT_DOUBLE_EQ(l.per_cpu[0], 1.0);
    EXPECT_DOUBLE_EQ(l.per_cpu[1], 0.0);
    EXPECT_DOUBLE_EQ(*l.steal, 30.0 / 500.0);
    EXPECT_DOUBLE_EQ(*l.group_busy, 1.5);
    EXPECT_DOUBLE_EQ(*l.group_quota, 2.0);
    EXPECT_DOUBLE_EQ(*l.throttled_fraction, 5.0 / 20.0);
    EXPECT_EQ((*l.load_average)[2], 0.25);
    EXPECT_DOUBLE_EQ(*l.pressure, 0.25);
}

// Two equal readings would make every fraction 0/0. The processor's own becomes 0, the group's
// stays unknown, and throttling is unknown until a quota gives it a meaning.
TEST(LoadFractions, NoQuotaNoThrottlingAndNothingElapsedIsIdle) {
    LoadReading a = Reading(100, 300, 5);
    a.periods = 10;
    a.throttled = 2;
    LoadReading b = a;
    Load l = LoadBetween(a, b);
    EXPECT_FALSE(l.throttled_fraction);
    EXPECT_FALSE(l.group_quota);
    EXPECT_DOUBLE_EQ(*l.busy, 0.0);  // no tick between them, as psutil reads it
    EXPECT_FALSE(l.group_busy);      // no time between them, no group reading
    b.quota = 0.5;
    l = LoadBetween(a, b);
    EXPECT_DOUBLE_EQ(*l.throttled_fraction, 0.0);  // no period ran out
}

// An unsigned difference would wrap when a counter falls, so the new value is taken as the
// difference: 30 busy and 70 idle give 0.3. The third processor has no earlier reading and also
// counts from zero, 1 of 2.
TEST(LoadFractions, CountersThatWentBackCountFromZero) {
    const LoadReading a = Reading(1000, 1000, 10);
    LoadReading b = Reading(30, 70, 20);
    b.perCpu.push_back(Times(1, 1));  // a processor came online
    const Load l = LoadBetween(a, b);
    EXPECT_DOUBLE_EQ(*l.busy, 0.3);
    ASSERT_EQ(l.per_cpu.size(), 3u);
    EXPECT_DOUBLE_EQ(l.per_cpu[2], 0.5);
    EXPECT_DOUBLE_EQ(*l.steal, 3.0 / 100.0);
}

// Missing totals give absent values and not zeros. The second half has totals but no steal, and
// then only steal is unknown.
TEST(LoadFractions, WithoutStealOrTotalsThoseAreUnknown) {
    LoadReading a;
    LoadReading b;
    const Load l = LoadBetween(a, b);
    EXPECT_FALSE(l.busy);
    EXPECT_FALSE(l.steal);
    EXPECT_TRUE(l.per_cpu.empty());
    a.total = Times(1, 1);
    b.total = Times(2, 2);
    EXPECT_FALSE(LoadBetween(a, b).steal);
}

// Gives the readings in order and repeats the last one from then on, so a test must supply at
// least one. Wait returns at once and only notes the time asked for.
class FakeLoad final : public platform::LoadSource {
public:
    LoadReading Read() override {
        LoadReading r = readings.front();
        if (readings.size() > 1) readings.pop_front();
        return r;
    }
    void Wait(double seconds) override { waited.push_back(seconds); }
    std::deque<LoadReading> readings;
    std::vector<double> waited;
};

// The first call has no base, so it counts from zero: 100 of 400 ticks are busy. The second has
// 100 more busy ticks and no idle ones, which gives 1.0. Neither call waits, as no interval is
// passed.
TEST(LoadMeter, TheFirstCallCountsSinceBootThenSinceThePreviousOne) {
    FakeLoad source;
    LoadReading first = Reading(100, 300, 4000000000);
    first.groupUsageNs = 2000000000;
    source.readings = {first, Reading(200, 300, 5000000000)};
    const platform::ScopedLoadSource scopedLoad(source);
    LoadMeter meter;
    Load l;
    ASSERT_EQ(Measured::kMeasured, meter.Measure(std::nullopt, &l));
    EXPECT_DOUBLE_EQ(*l.busy, 0.25);
    EXPECT_DOUBLE_EQ(*l.group_busy, 0.5);  // 2 s of CPU in 4 s since boot
    ASSERT_EQ(Measured::kMeasured, meter.Measure(std::nullopt, &l));
    EXPECT_DOUBLE_EQ(*l.busy, 1.0);
    EXPECT_TRUE(source.waited.empty());
}

// One call with an interval takes two readings with the wait between them: 50 busy and 50 idle
// ticks give 0.5. The next call starts from the second reading and finds only idle ticks. From the
// first reading it would be 50 of 200, or 0.25.
TEST(LoadMeter, AnIntervalIsMeasuredThenAndBecomesTheBase) {
    FakeLoad source;
    source.readings = {Reading(100, 100, 1), Reading(150, 150, 2), Reading(150, 250, 3)};
    for (LoadReading& r : source.readings) r.quota = 0.5;
    const platform::ScopedLoadSource scopedLoad(source);
    LoadMeter meter;
    Load l;
    ASSERT_EQ(Measured::kMeasured, meter.Measure(0.25, &l));
    EXPECT_EQ(source.waited, std::vector<double>{0.25});
    EXPECT_DOUBLE_EQ(*l.busy, 0.5);
    EXPECT_DOUBLE_EQ(*l.group_quota, 0.5);
    ASSERT_EQ(Measured::kMeasured, meter.Measure(std::nullopt, &l));
    EXPECT_DOUBLE_EQ(*l.busy, 0.0);
}

// The interval is checked before any waiting. NaN needs care, because every ordered comparison
// with it is false and a plain range test could let it pass.
TEST(LoadMeter, RefusesABadInterval) {
    FakeLoad source;
    source.readings = {Reading(1, 1, 1)};
    const platform::ScopedLoadSource scoped(source);
    LoadMeter meter;
    Load l;
    for (double bad : {-1.0, std::nan(""), 1e300, kMaxInterval * 2})
        EXPECT_EQ(meter.Measure(bad, &l), Measured::kBadInterval) << bad;
    EXPECT_TRUE(source.waited.empty());
}

TEST(LoadMeter, AnInterruptedWaitMeasuresNothingAndKeepsTheBase) {
    FakeLoad source;
    source.readings = {Reading(100, 100, 1), Reading(900, 900, 2), Reading(200, 200, 3)};
    const platform::ScopedLoadSource scoped(source);
    LoadMeter meter;
    Load l;
    ASSERT_EQ(Measured::kMeasured, meter.Measure(std::nullopt, &l));  // base: 100/100
    double asked = 0;
    // The optional third argument is a wait function that gets the interval in seconds. Returning
    // false ends the measurement with kInterrupted.
    EXPECT_EQ(Measured::kInterrupted, meter.Measure(2.5, &l, [&](double s) {
        asked = s;
        return false;
    }));
    EXPECT_EQ(asked, 2.5);
    EXPECT_TRUE(source.waited.empty());  // the caller's wait, not the source's
    ASSERT_EQ(Measured::kMeasured, meter.Measure(std::nullopt, &l));
    EXPECT_DOUBLE_EQ(*l.busy, 0.5);  // from the base of the first call, not the interrupted one's
}

}  // namespace
}  // namespace hostcaps::load
