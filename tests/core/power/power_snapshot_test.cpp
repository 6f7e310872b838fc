/*
 * Runs power snapshots against a fake power source and checks the one record they fill for the
 * whole process. A snapshot takes the system's own status when the reading has one and otherwise
 * works from the supplies and batteries; a reading that lists nothing gives a null pointer and
 * leaves the record alone. That record outlives each test, so a test must take a snapshot, or copy
 * the record, before it relies on its fields. Each test installs its fake through a scoped object
 * declared after it, which therefore goes first.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/power/power_snapshot.h"
#include "platform/power_source.h"

namespace hostcaps {
namespace {

using hostcaps::power::BatteryFraction;
using hostcaps::power::ProcessPowerState;
using hostcaps::power::SnapshotPowerState;

using SYSTEM_POWER_STATUS = platform::PowerStatusReading;

// All 32 bits set. In either time field of the status it comes out as -1 in the record.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A source with the system's own status (as Windows keeps one), or, when it
// fails, with nothing listed; or the supplies of `composed`.
class FakePower : public platform::PowerSource {
public:
    // The order decides which test setup counts: `composed` hides both `succeed` and `status`, and
    // a false `succeed` hides `status`. The early return leaves `supplies` unset, which is what
    // makes the snapshot fail.
    platform::PowerReading Read() override {
        ++calls;
        if (composed) return *composed;
        platform::PowerReading r;
        if (!succeed) return r;
        r.supplies = true;
        r.status = status;
        return r;
    }
    SYSTEM_POWER_STATUS status{};
    bool succeed = true;
    std::optional<platform::PowerReading> composed;
    int calls = 0;
};

// The row for 10 tells a product from a quotient: 10 times 0.01f is 0.09999999403953552, while 10
// / 100 in single precision would be 0.10000000149011612. Figures past 100 are held at 1, so 255
// reads as full.
TEST(PowerSnapshot, BatteryFractionIsTheSinglePrecisionProduct) {
    const struct {
        unsigned n;
        double expected;
    } cases[] = {
        {0, 0.0},
        {10, 0.099999994039535522},
        {50, 0.5},
        {57, 0.5699999928474426},
        {99, 0.9899999499320984},
        {100, 1.0},
        {101, 1.0},
        {255, 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<double>(BatteryFraction(c.n)), c.expected) << c.n;
}

TEST(PowerSnapshot, CopiesStatusIntoTheProcessWideRecord) {
    FakePower fake;
    platform::ScopedPowerSource scope(fake);
    const struct {
        std::uint8_t ac;
        std::uint8_t percent;
        std::uint32_t life, full;
        int useAC;
        std::int32_t lifeRead, fullRead;
    } cases[] = {
        {0, 57, 3600, 7200, 0, 3600, 7200},
        {1, 100, kNone, kNone, 1, -1, -1},
        // Times that do not fit the signed field read as no estimate instead
        // of wrapping (3600000000 would read -694967296).
        {255, 255, 0x7FFFFFFFu, 0x80000000u, 1, 0x7FFFFFFF, -1},
        {0, 50, 1800000000u, 3600000000u, 0, 1800000000, -1},
        {0, 50, 0xFFFFFFFEu, 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        fake.status = SYSTEM_POWER_STATUS{c.ac, 0, c.percent, 0, c.life, c.full};
        PowerState* p = SnapshotPowerState();
        // The pointer is compared with the record's own address, so a snapshot that filled some
        // other object would fail here even with the right values.
        ASSERT_EQ(p, ProcessPowerState());
        EXPECT_EQ(p->useAC, c.useAC);
        EXPECT_EQ(p->BatteryLifePercent, BatteryFraction(c.percent));
        EXPECT_EQ(p->BatteryLifeTime, c.lifeRead);
        EXPECT_EQ(p->BatteryFullLifeTime, c.fullRead);
    }
}

TEST(PowerSnapshot, FailureLeavesTheRecordAsItWas) {
    FakePower fake;
    platform::ScopedPowerSource scope(fake);
    fake.status = SYSTEM_POWER_STATUS{0, 42, 100, 200, 0, 0};
    ASSERT_NE(SnapshotPowerState(), nullptr);
    // A copy, not the pointer: the pointer leads to the very record the next snapshot could
    // change, and comparing that with itself would prove nothing.
    const PowerState before = *ProcessPowerState();
    fake.succeed = false;
    fake.status = SYSTEM_POWER_STATUS{1, 99, 1, 2, 0, 0};
    EXPECT_EQ(SnapshotPowerState(), nullptr);
    EXPECT_EQ(ProcessPowerState()->useAC, before.useAC);
    EXPECT_EQ(ProcessPowerState()->BatteryLifePercent, before.BatteryLifePercent);
    EXPECT_EQ(ProcessPowerState()->BatteryLifeTime, before.BatteryLifeTime);
    EXPECT_EQ(ProcessPowerState()->BatteryFullLifeTime, before.BatteryFullLifeTime);
}

// Without a status of the system's own, the record is the one the power
// rules compose of the supplies and batteries, the rules power() follows.
TEST(PowerSnapshot, ComposedOfTheSuppliesWhereTheSystemKeepsNoStatus) {
    FakePower fake;
    platform::ScopedPowerSource scope(fake);
    platform::PowerReading mainsOnly;
    mainsOnly.supplies = true;
    mainsOnly.line = platform::LineState::kNoLineSupply;  // a desktop: no supply, no battery
    platform::PowerReading battery;
    battery.supplies = true;
    battery.line = platform::LineState::kOffline;
    platform::BatteryReading b;
    // 30 of 40 Wh is 75 percent. At 10 W the 30 Wh last 3 hours, 10800 s, and a full 40 Wh would
    // last 4 hours, 14400 s.
    b.status = platform::BatteryStatus::kDischarging;
    b.energyUwh = 30e6;
    b.fullUwh = 40e6;
    b.powerUw = 10e6;
    battery.batteries.push_back(b);
    platform::PowerReading unlisted;  // the supplies could not be listed
    const struct {
        const platform::PowerReading& reading;
        bool answers;
        int useAC;
        unsigned percent;
        std::int32_t life, full;
    } cases[] = {
        {mainsOnly, true, 1, 255, -1, -1},
        {battery, true, 0, 75, 10800, 14400},
        {unlisted, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        fake.composed = c.reading;
        PowerState* p = SnapshotPowerState();
        ASSERT_EQ(p != nullptr, c.answers);
        // Only the unlisted row gets here with null. Its zeros are fillers and are not compared,
        // since the record still holds the battery row's values.
        if (!p) continue;
        EXPECT_EQ(p->useAC, c.useAC);
        EXPECT_EQ(p->BatteryLifePercent, BatteryFraction(c.percent));
        EXPECT_EQ(p->BatteryLifeTime, c.life);
        EXPECT_EQ(p->BatteryFullLifeTime, c.full);
    }
}

}  // namespace
}  // namespace hostcaps
