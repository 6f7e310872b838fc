// The power rules every power source's readings go through: on mains or
// not, a battery's charge, rate and time, and the system's batteries as one
// status.
#include <gtest/gtest.h>

#include "core/power/power_rules.h"

namespace hostcaps::power {
namespace {

using namespace platform;

BatteryReading Battery(BatteryStatus status) {
    BatteryReading b;
    b.name = "BAT0";
    b.status = status;
    return b;
}

TEST(PowerPolicy, OnMainsFromTheLineAndTheBatteries) {
    const BatteryReading charging = Battery(BatteryStatus::kCharging);
    const BatteryReading discharging = Battery(BatteryStatus::kDischarging);
    const BatteryReading full = Battery(BatteryStatus::kFull);
    const struct {
        const char* label;
        LineState line;
        std::vector<BatteryReading> batteries;
        std::optional<bool> onMains;
    } cases[] = {
        {"a line supply online", LineState::kOnline, {discharging}, true},
        {"line supplies offline", LineState::kOffline, {full}, false},
        {"a discharging battery beside a line of unknown state", LineState::kUnknown, {discharging}, false},
        {"a discharging battery and no line supply", LineState::kNoLineSupply, {full, discharging}, false},
        {"a charging battery and no line supply", LineState::kNoLineSupply, {charging}, true},
        {"a full battery and no line supply", LineState::kNoLineSupply, {full}, std::nullopt},
        {"a line of unknown state alone", LineState::kUnknown, {}, std::nullopt},
        {"no supply at all: a desktop or virtual machine", LineState::kNoLineSupply, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PowerReading r;
        r.supplies = true;
        r.line = c.line;
        r.batteries = c.batteries;
        EXPECT_EQ(OnMains(r), c.onMains);
    }
}

TEST(PowerPolicy, ChargeRateAndTimeOfOneBattery) {
    BatteryReading b = Battery(BatteryStatus::kDischarging);
    EXPECT_EQ(BatteryCharge(b), std::nullopt);
    EXPECT_EQ(BatteryPowerUw(b), std::nullopt);
    EXPECT_EQ(BatterySecondsLeft(b), std::nullopt);
    b.percent = 130;  // a driver's figure past full is full
    EXPECT_EQ(BatteryCharge(b), 1.0);
    b.chargeUah = 1000000;
    b.fullUah = 0;  // a full capacity of 0 is no figure: the percentage holds
    EXPECT_EQ(BatteryCharge(b), 1.0);
    b.fullUah = 4000000;
    EXPECT_EQ(BatteryCharge(b), 0.25);
    b.currentUa = -500000;  // some drivers sign the current
    b.voltageUv = 12000000;
    EXPECT_EQ(BatteryPowerUw(b), 6000000.0);
    EXPECT_EQ(BatterySecondsLeft(b), 7200.0);  // 1 Ah at 0.5 A
    b.status = BatteryStatus::kCharging;
    EXPECT_EQ(BatterySecondsLeft(b), 21600.0);  // 3 Ah to go at 0.5 A
    b.energyUwh = 30000000;
    b.fullUwh = 40000000;
    b.powerUw = 20000000;
    EXPECT_EQ(BatteryCharge(b), 0.75);         // energy first
    EXPECT_EQ(BatterySecondsLeft(b), 1800.0);  // 10 Wh at 20 W
    b.status = BatteryStatus::kFull;
    EXPECT_EQ(BatterySecondsLeft(b), std::nullopt);
    b.status = BatteryStatus::kDischarging;
    b.secondsLeft = 999;  // the system's own estimate wins while discharging
    EXPECT_EQ(BatterySecondsLeft(b), 999.0);
    b.powerUw = 0;
    b.secondsLeft.reset();
    EXPECT_EQ(BatterySecondsLeft(b), std::nullopt);  // no rate: no time
    // Energy from charge at the nominal voltage, else the present one.
    BatteryReading c = Battery(BatteryStatus::kFull);
    c.chargeUah = 2000000;
    c.fullUah = 2500000;
    c.voltageUv = 12000000;
    EXPECT_EQ(BatteryEnergyNowUwh(c), 24000000.0);
    c.designVoltageUv = 10000000;
    EXPECT_EQ(BatteryEnergyFullUwh(c), 25000000.0);
}

TEST(PowerPolicy, StatusOfAReadingThatIsNoStatus) {
    SystemPowerStatus s{};
    s.ACLineStatus = 7;
    PowerReading r;
    EXPECT_EQ(ComposeSystemPowerStatus(r, &s), 0);  // nothing listed
    r.supplies = true;
    r.unreadable = true;
    EXPECT_EQ(ComposeSystemPowerStatus(r, &s), 0);
    r.unreadable = false;
    r.batteries.push_back(Battery(BatteryStatus::kDischarging));  // on battery, no charge figure
    EXPECT_EQ(ComposeSystemPowerStatus(r, &s), 0);
    EXPECT_EQ(s.ACLineStatus, 7);
    r.line = LineState::kOnline;  // on mains it is the status's own unknown
    ASSERT_NE(ComposeSystemPowerStatus(r, &s), 0);
    EXPECT_EQ(s.ACLineStatus, 1);
    EXPECT_EQ(s.BatteryLifePercent, 255);
}

}  // namespace
}  // namespace hostcaps::power
