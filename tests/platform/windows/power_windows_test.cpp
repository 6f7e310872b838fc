// The Windows power source: what each of its calls returns turned into
// readings (over fakes of the SDK's structures), and the source itself as
// Wine reports it.
#include <gtest/gtest.h>

#include "core/power/power_facts.h"
#include "platform/power_source.h"
#include "platform/windows/power_parse.h"

namespace hostcaps::platform {
namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

BATTERY_INFORMATION Information(ULONG capabilities, ULONG designed, ULONG full, ULONG cycles) {
    BATTERY_INFORMATION info{};
    info.Capabilities = capabilities;
    info.DesignedCapacity = designed;
    info.FullChargedCapacity = full;
    info.CycleCount = cycles;
    return info;
}

BATTERY_STATUS Status(ULONG state, ULONG capacity, ULONG voltage, LONG rate) {
    BATTERY_STATUS status{};
    status.PowerState = state;
    status.Capacity = capacity;
    status.Voltage = voltage;
    status.Rate = rate;
    return status;
}

TEST(WindowsPowerParse, LineAndSaverOfTheSystemStatus) {
    ::SYSTEM_POWER_STATUS s{};
    EXPECT_EQ(LineOfStatus(s), LineState::kOffline);
    s.ACLineStatus = 1;
    EXPECT_EQ(LineOfStatus(s), LineState::kOnline);
    s.ACLineStatus = 255;
    EXPECT_EQ(LineOfStatus(s), LineState::kUnknown);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&s);
    EXPECT_EQ(SaverOfStatus(s), false);
    bytes[3] = 1;  // SystemStatusFlag: battery saver on
    EXPECT_EQ(SaverOfStatus(s), true);
    bytes[3] = 9;
    EXPECT_EQ(SaverOfStatus(s), std::nullopt);
}

TEST(WindowsPowerParse, BatteryOfTheClassDriversQueries) {
    BatteryReading b;
    // Discharging at 15 W, 40 of 50 Wh (55 designed), 11.1 V, 2 h left.
    ASSERT_TRUE(BatteryOfQueries("BAT0", Information(BATTERY_SYSTEM_BATTERY, 55000, 50000, 321),
                                 Status(BATTERY_DISCHARGING, 40000, 11100, -15000), 7200, &b));
    power::Battery facts = power::BatteryFromReading(b);
    EXPECT_EQ(facts.name, "BAT0");
    EXPECT_EQ(facts.state, "discharging");
    EXPECT_DOUBLE_EQ(*facts.charge, 0.8);
    EXPECT_DOUBLE_EQ(*facts.energy_wh, 40.0);
    EXPECT_DOUBLE_EQ(*facts.full_wh, 50.0);
    EXPECT_DOUBLE_EQ(*facts.design_wh, 55.0);
    EXPECT_DOUBLE_EQ(*facts.power_w, 15.0);
    EXPECT_DOUBLE_EQ(*facts.voltage_v, 11.1);
    EXPECT_EQ(facts.seconds_left, 7200);  // the system's own estimate
    EXPECT_EQ(facts.cycle_count, 321);
    // Charging at 30 W, 20 Wh to go: 40 min; no estimate of the system's.
    ASSERT_TRUE(
        BatteryOfQueries("BAT0", Information(BATTERY_SYSTEM_BATTERY, 0, 50000, 0),
                         Status(BATTERY_POWER_ON_LINE | BATTERY_CHARGING, 30000, BATTERY_UNKNOWN_VOLTAGE, 30000),
                         BATTERY_UNKNOWN_TIME, &b));
    facts = power::BatteryFromReading(b);
    EXPECT_EQ(facts.state, "charging");
    EXPECT_EQ(facts.seconds_left, 2400);
    EXPECT_EQ(facts.design_wh, std::nullopt);
    EXPECT_EQ(facts.health, std::nullopt);
    EXPECT_EQ(facts.voltage_v, std::nullopt);
    EXPECT_EQ(facts.cycle_count, std::nullopt);  // 0: not counted
    // On line, not charging: full at full capacity, else held (a threshold).
    ASSERT_TRUE(BatteryOfQueries("BAT1", Information(BATTERY_SYSTEM_BATTERY, 0, 50000, 0),
                                 Status(BATTERY_POWER_ON_LINE, 50000, 12000, 0), BATTERY_UNKNOWN_TIME, &b));
    EXPECT_EQ(b.status, BatteryStatus::kFull);
    ASSERT_TRUE(BatteryOfQueries("BAT1", Information(BATTERY_SYSTEM_BATTERY, 0, 50000, 0),
                                 Status(BATTERY_POWER_ON_LINE, 40000, 12000, 0), BATTERY_UNKNOWN_TIME, &b));
    EXPECT_EQ(b.status, BatteryStatus::kNotCharging);
    // Unknown capacity and rate: no figures.
    ASSERT_TRUE(BatteryOfQueries("BAT0", Information(BATTERY_SYSTEM_BATTERY, 0, 0, 0),
                                 Status(BATTERY_DISCHARGING, BATTERY_UNKNOWN_CAPACITY, BATTERY_UNKNOWN_VOLTAGE,
                                        static_cast<LONG>(BATTERY_UNKNOWN_RATE)),
                                 BATTERY_UNKNOWN_TIME, &b));
    facts = power::BatteryFromReading(b);
    EXPECT_EQ(facts.charge, std::nullopt);
    EXPECT_EQ(facts.energy_wh, std::nullopt);
    EXPECT_EQ(facts.power_w, std::nullopt);
    EXPECT_EQ(facts.seconds_left, std::nullopt);
    // Relative capacity: a charge, no energy.
    ASSERT_TRUE(BatteryOfQueries("BAT0", Information(BATTERY_SYSTEM_BATTERY | BATTERY_CAPACITY_RELATIVE, 100, 100, 0),
                                 Status(BATTERY_DISCHARGING, 35, BATTERY_UNKNOWN_VOLTAGE, -1), BATTERY_UNKNOWN_TIME,
                                 &b));
    facts = power::BatteryFromReading(b);
    EXPECT_DOUBLE_EQ(*facts.charge, 0.35);
    EXPECT_EQ(facts.energy_wh, std::nullopt);
    EXPECT_EQ(facts.power_w, std::nullopt);
    // A UPS or a device's own battery is not the system's.
    EXPECT_FALSE(BatteryOfQueries("UPS", Information(0, 0, 50000, 0), Status(BATTERY_DISCHARGING, 1, 1, -1),
                                  BATTERY_UNKNOWN_TIME, &b));
}

TEST(WindowsPowerParse, ProfileOfTheActiveScheme) {
    const ::GUID saver = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};
    const ::GUID balanced = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
    const ::GUID high = {0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}};
    const ::GUID own = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(ProfileOfScheme(saver, "Power saver"), "low-power");
    EXPECT_EQ(ProfileOfScheme(balanced, ""), "balanced");
    EXPECT_EQ(ProfileOfScheme(high, "High performance"), "performance");
    EXPECT_EQ(ProfileOfScheme(own, "Gaming"), "Gaming");
    EXPECT_EQ(ProfileOfScheme(own, ""), "{12345678-9abc-def0-0102-030405060708}");
}

TEST(WindowsPowerParse, ThrottledWhenALimitIsBelowTheMaximum) {
    ProcessorPowerInformation p[2] = {{0, 3000, 3000, 3000, 1, 0}, {1, 3000, 1200, 3000, 1, 0}};
    EXPECT_EQ(ThrottledOf(p, 2), false);  // a low clock at the full limit is idle, not held back
    p[1].MhzLimit = 2000;
    EXPECT_EQ(ThrottledOf(p, 2), true);
    EXPECT_EQ(ThrottledOf(p, 0), std::nullopt);
    ProcessorPowerInformation none[1] = {{0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(ThrottledOf(none, 1), std::nullopt);
}

// What the source reads on this system. Wine reports mains, no battery,
// battery saver off, no active scheme (its PowerGetActiveScheme has none to
// give) and every processor at its full limit.
TEST(WindowsPowerSource, AsTheSystemReportsIt) {
    const PowerReading r = NativePowerSource().Read();
    const power::PowerFacts f = power::FactsFromReading(r);
    std::printf("on_mains %d, batteries %u, saver %d, profile %s, throttled %d\n", f.on_mains ? int(*f.on_mains) : -1,
                unsigned(f.batteries.size()), f.saver ? int(*f.saver) : -1, f.profile ? f.profile->c_str() : "(none)",
                f.throttled ? int(*f.throttled) : -1);
    EXPECT_TRUE(r.supplies);
    if (UnderWine()) {
        EXPECT_EQ(f.on_mains, true);
        EXPECT_TRUE(f.batteries.empty());
        EXPECT_EQ(f.saver, false);
        EXPECT_EQ(f.profile, std::nullopt);
        EXPECT_EQ(f.throttled, false);
    }
    // A second read gives the same kind of answer (the libraries are kept).
    EXPECT_EQ(power::FactsFromReading(NativePowerSource().Read()).batteries.size(), f.batteries.size());
}

}  // namespace
}  // namespace hostcaps::platform
