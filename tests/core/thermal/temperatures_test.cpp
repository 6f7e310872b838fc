// The temperature facts from a fake thermal source: kinds, names and labels,
// plausible readings, and a sensor seen as a hwmon device and as a thermal
// zone listed once.
#include <gtest/gtest.h>

#include "core/thermal/temperatures.h"

namespace hostcaps {
namespace {

using platform::HwmonChannel;
using platform::HwmonReading;
using platform::ThermalReading;
using platform::ThermalZoneReading;

// Feeds hand-built thermal readings to the temperature code and checks the sensors that come out.
// Data takes one of two routes: through the fake, which a scoped override puts in place for
// ReadTemperatures, or straight into SensorsFromReading as a plain struct. Channel and Device
// build the hwmon half of a reading, while zones are filled in field by field. Inputs are in
// thousandths of a degree and results in degrees. The expected sensors are checked by position,
// with those from hwmon channels ahead of those from zones.
class FakeThermalSource : public platform::ThermalSource {
public:
    ThermalReading Read() override {
        // Counted so that a test can tell that one ReadTemperatures call reads the source once.
        ++reads;
        return reading;
    }
    ThermalReading reading;
    int reads = 0;
};

// Temperatures are in thousandths of a degree. A limit left out stays nullopt, which is not the
// same as a limit of 0.
HwmonChannel Channel(int index, std::optional<std::string> label, std::optional<double> input,
                     std::optional<double> max = {}, std::optional<double> crit = {}) {
    HwmonChannel c;
    c.index = index;
    c.label = std::move(label);
    c.inputMilli = input;
    c.maxMilli = max;
    c.critMilli = crit;
    return c;
}

HwmonReading Device(int number, std::string name, std::string subsystem, std::string deviceName,
                    std::vector<HwmonChannel> channels, std::string supplyType = {}) {
    HwmonReading d;
    d.number = number;
    d.name = std::move(name);
    d.subsystem = std::move(subsystem);
    d.deviceName = std::move(deviceName);
    d.supplyType = std::move(supplyType);
    d.channels = std::move(channels);
    return d;
}

// Near misses sit beside the matches: "BAT0" is a battery but "BAT" is not, and "xe" is a gpu but
// "xen" is not, so a bare prefix test would fail. The supply type counts by its value: "Battery"
// makes a battery, "USB" does not.
TEST(Temperatures, KindsOfChipsAndZones) {
    struct Case {
        const char* name;
        const char* supplyType;
        const char* kind;
    };
    const Case cases[] = {
        {"k10temp", "", "cpu"},
        {"coretemp", "", "cpu"},
        {"zenpower", "", "cpu"},
        {"x86_pkg_temp", "", "cpu"},
        {"amdgpu", "", "gpu"},
        {"nouveau", "", "gpu"},
        {"i915", "", "gpu"},
        {"xe", "", "gpu"},
        {"nvme", "", "nvme"},
        {"BAT0", "", "battery"},
        {"hidpp_battery_0", "Battery", "battery"},
        {"acpitz", "", "board"},
        {"nct6798", "", "board"},
        {"it8689", "", "board"},
        {"pch_cannonlake", "", "board"},
        {"iwlwifi_1", "", "other"},
        {"spd5118", "", "other"},
        {"BAT", "", "other"},
        {"xen", "", "other"},
        {"ucsi-source-psy-USBC000:001", "USB", "other"},
    };
    for (const Case& k : cases) EXPECT_STREQ(thermal::KindOf(k.name, k.supplyType), k.kind) << k.name;
}

TEST(Temperatures, HwmonChannelsAndZonesWithTheirMarks) {
    FakeThermalSource fake;
    // Each channel becomes a sensor of its own: two from coretemp, one from nvme, one from BAT0,
    // and the zone below makes five.
    fake.reading.hwmon = {
        Device(0, "coretemp", "platform", "coretemp.0",
               {Channel(1, "Package id 0", 54000, 84000, 100000), Channel(3, "Core 3", 51500, 84000, 100000)}),
        Device(1, "nvme", "nvme", "nvme0", {Channel(1, "Composite", 38850, 81850, 84850)}),
        Device(2, "BAT0", "power_supply", "BAT0", {Channel(1, {}, 29800)}, "Battery"),
    };
    ThermalZoneReading z;
    z.number = 1;
    z.type = "x86_pkg_temp";
    z.tempMilli = 55000;
    // The high mark has to come from the hot trip, 96000 giving 96.0, and not from the passive
    // trip at 0. Two critical trips are given so that the choice between them is tested.
    z.trips = {{"passive", 0}, {"hot", 96000}, {"critical", 105000}, {"critical", 110000}};
    fake.reading.zones = {z};
    // Must be in place before ReadTemperatures is called. It is declared after the fake, so it is
    // destroyed first and the fake outlives it.
    platform::ScopedThermalSource scoped(fake);
    const std::vector<thermal::Sensor> s = thermal::ReadTemperatures();
    EXPECT_EQ(fake.reads, 1);
    // An ASSERT, not an EXPECT: a shorter list ends the test here instead of being indexed past
    // its end below.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].name, "coretemp");
    EXPECT_EQ(s[0].label, "Package id 0");
    EXPECT_EQ(s[0].celsius, 54.0);
    EXPECT_EQ(s[0].high_c, 84.0);
    EXPECT_EQ(s[0].critical_c, 100.0);
    EXPECT_EQ(s[0].kind, "cpu");
    EXPECT_EQ(s[1].label, "Core 3");
    EXPECT_EQ(s[1].celsius, 51.5);
    EXPECT_EQ(s[2].kind, "nvme");
    // The comparison is exact, so the conversion must give the same double as the literal.
    // Dividing 84850 by 1000 does; multiplying by 0.001 may differ in the last bit.
    EXPECT_EQ(s[2].critical_c, 84.85);
    EXPECT_EQ(s[3].kind, "battery");
    EXPECT_EQ(s[3].label, std::nullopt);
    EXPECT_EQ(s[3].high_c, std::nullopt);
    EXPECT_EQ(s[4].name, "x86_pkg_temp");
    EXPECT_EQ(s[4].kind, "cpu");
    EXPECT_EQ(s[4].label, std::nullopt);
    EXPECT_EQ(s[4].high_c, 96.0);
    EXPECT_EQ(s[4].critical_c, 105.0);  // the lowest critical trip
}

TEST(Temperatures, ThermalZonesHwmonDeviceListedOnceAsTheZones) {
    ThermalReading r;
    ThermalZoneReading a, b;
    a.number = 0;
    a.type = "acpitz";
    a.tempMilli = 27800;
    a.trips = {{"critical", 119000}};
    // Copies the type and the critical trip, so this has to come before the number and temperature
    // of b are set.
    b = a;
    b.number = 1;
    b.tempMilli = 29800;
    r.zones = {a, b};
    // The thermal subsystem's hwmon device for the acpitz zones: a zone as
    // its parent (kernels now), or no parent (kernels of old).
    for (const char* subsystem : {"thermal", ""}) {
        SCOPED_TRACE(subsystem);
        // Only the hwmon list is replaced on each pass; the two zones stay. Three channels and two
        // zones go in and three sensors come out, as both acpitz channels are dropped in favour of
        // the zones.
        r.hwmon = {Device(0, "acpitz", subsystem, *subsystem ? "thermal_zone0" : "",
                          {Channel(1, {}, 27800, {}, 119000), Channel(2, {}, 29800, {}, 119000)}),
                   Device(1, "k10temp", "pci", "0000:00:18.3", {Channel(1, "Tctl", 61250)})};
        const std::vector<thermal::Sensor> s = thermal::SensorsFromReading(r);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0].name, "k10temp");
        EXPECT_EQ(s[1].name, "acpitz");
        EXPECT_EQ(s[1].kind, "board");
        EXPECT_EQ(s[1].celsius, 27.8);
        EXPECT_EQ(s[1].critical_c, 119.0);
        EXPECT_EQ(s[2].celsius, 29.8);
    }
    // A battery's zone, its hwmon mirror and its power supply's own hwmon
    // device: once, the last.
    ThermalZoneReading battery;
    battery.number = 2;
    battery.type = "BAT0";
    battery.tempMilli = 31000;
    // The copy keeps the two acpitz zones, so five entries go in: three zones and two hwmon
    // channels. The battery's three collapse into one, leaving three sensors.
    ThermalReading withBattery = r;
    withBattery.zones.push_back(battery);
    withBattery.hwmon = {Device(0, "BAT0", "thermal", "thermal_zone2", {Channel(1, {}, 31000)}),
                         Device(1, "BAT0", "power_supply", "BAT0", {Channel(1, {}, 31000)}, "Battery")};
    const std::vector<thermal::Sensor> once = thermal::SensorsFromReading(withBattery);
    ASSERT_EQ(once.size(), 3u);
    EXPECT_EQ(once[0].name, "BAT0");
    EXPECT_EQ(once[0].kind, "battery");
    EXPECT_EQ(once[1].name, "acpitz");
    // A zone whose type cannot be read mirrors no nameless hwmon device.
    ThermalReading nameless;
    // Both names are empty here, and two empty names must not count as a match, so both sensors
    // stay.
    nameless.zones = {ThermalZoneReading{}};
    nameless.hwmon = {Device(5, "", "", "", {Channel(1, {}, 30000)})};
    EXPECT_EQ(thermal::SensorsFromReading(nameless).size(), 2u);
    // A chip of that name on a device of its own is another sensor.
    r.hwmon = {Device(0, "acpitz", "platform", "PNP0C14:00", {Channel(1, {}, 30000)})};
    EXPECT_EQ(thermal::SensorsFromReading(r).size(), 3u);
}

// A zone whose system gives its kind (Windows' ACPI thermal zones, named
// "\\_TZ.TZ00") keeps that kind; a zone without one is kinded by its type.
TEST(Temperatures, ZoneKindGivenBySystemWinsOverItsType) {
    ThermalZoneReading given, byType;
    given.type = "\\_TZ.TZ00";
    given.kind = "board";
    given.tempMilli = 40000;
    byType.number = 1;
    byType.type = "x86_pkg_temp";
    ThermalReading r;
    r.zones = {given, byType};
    const std::vector<thermal::Sensor> s = thermal::SensorsFromReading(r);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "\\_TZ.TZ00");
    EXPECT_EQ(s[0].kind, "board");
    EXPECT_EQ(s[1].kind, "cpu");
}

// A bad field costs only that field, never the sensor: seven channels and one zone still give
// eight sensors.
TEST(Temperatures, GarbageNamesLabelsAndReadings) {
    ThermalReading r;
    // The newline makes the chip name unusable, so the device number supplies "hwmon4". In channel
    // 1 the label only needs trimming, while its maximum of -300000 would be -300 degrees, below
    // absolute zero.
    r.hwmon = {Device(4, "bad\nname", "pci", "x",
                      {Channel(1, "  Tctl \t", 1e12, -300000, 1e300), Channel(2, std::string("a\0b", 3), -40000),
                       Channel(3, std::string(65, 'x'), {}), Channel(4, "\xff\xfe", 20000),
                       Channel(5, "caf\xc3\xa9", 20000), Channel(6, "\xc0\xaf", 20000), Channel(7, "", 20000)})};
    ThermalZoneReading z;
    z.number = 7;
    z.type = "";
    // NaN compares false with everything, so a range check that only rejects values below or above
    // its bounds would let it through.
    z.tempMilli = std::numeric_limits<double>::quiet_NaN();
    z.trips = {{"critical", 2e9}};
    r.zones = {z};
    const std::vector<thermal::Sensor> s = thermal::SensorsFromReading(r);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0].name, "hwmon4");
    EXPECT_EQ(s[0].kind, "other");
    EXPECT_EQ(s[0].label, "Tctl");
    EXPECT_EQ(s[0].celsius, std::nullopt);
    EXPECT_EQ(s[0].high_c, std::nullopt);
    EXPECT_EQ(s[0].critical_c, std::nullopt);
    // The string is built with an explicit length of 3 to keep its NUL byte; from the bare literal
    // it would end at "a", a valid label.
    EXPECT_EQ(s[1].label, std::nullopt);
    // Below zero is still plausible: -40000 is kept as -40.0.
    EXPECT_EQ(s[1].celsius, -40.0);
    EXPECT_EQ(s[2].label, std::nullopt);  // too long
    EXPECT_EQ(s[2].celsius, std::nullopt);
    EXPECT_EQ(s[3].label, std::nullopt);  // not UTF-8
    EXPECT_EQ(s[4].label, "caf\xc3\xa9");
    // These two bytes have the shape of a two-byte character but encode "/", which UTF-8 allows
    // only as one byte. Checking lead and continuation bits alone would accept them.
    EXPECT_EQ(s[5].label, std::nullopt);  // an overlong form
    EXPECT_EQ(s[6].label, std::nullopt);
    EXPECT_EQ(s[7].name, "thermal_zone7");
    EXPECT_EQ(s[7].celsius, std::nullopt);
    EXPECT_EQ(s[7].critical_c, std::nullopt);
}

TEST(Temperatures, HottestOfEachKindInTheKindsOrder) {
    auto sensor = [](const char* name, std::optional<double> c, const char* kind) {
        thermal::Sensor s;
        s.name = name;
        s.celsius = c;
        s.kind = kind;
        return s;
    };
    // The board sensor comes first here but last in the result, so the order is not that of first
    // appearance. The only gpu sensor has no reading, so its kind is left out.
    const std::vector<thermal::Sensor> all = {
        sensor("acpitz", 27.8, "board"), sensor("k10temp", 61.25, "cpu"),       sensor("nvme", 38.85, "nvme"),
        sensor("k10temp", 70.5, "cpu"),  sensor("amdgpu", std::nullopt, "gpu"), sensor("acpitz", 29.8, "board"),
    };
    std::vector<std::pair<std::string, double>> got;
    // Dereferencing celsius relies on the result holding only sensors that have a reading.
    for (const thermal::Sensor& s : thermal::HottestOfEachKind(all)) got.emplace_back(s.kind, *s.celsius);
    const std::vector<std::pair<std::string, double>> expected = {{"cpu", 70.5}, {"nvme", 38.85}, {"board", 29.8}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(thermal::HottestOfEachKind({}).empty());
}

}  // namespace
}  // namespace hostcaps
