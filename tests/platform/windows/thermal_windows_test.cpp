// The Windows thermal source: the thermal zone counters' instances made
// into zones and sensors over a fake counter reader (conversion from kelvin,
// the high-precision counter, implausible values, the instances joined and
// bounded), and the source itself as Wine gives it (no counter set: none).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/thermal/temperatures.h"
#include "platform/windows/sdk.h"
#include "platform/windows/thermal_zones.h"

namespace hostcaps::platform {
namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class FakeCounterReader : public ThermalCounterReader {
public:
    std::vector<ZoneCounters> Read() override {
        ++reads;
        return zones;
    }
    std::vector<ZoneCounters> zones;
    int reads = 0;
};

ZoneCounters Zone(std::string name, std::optional<double> k, std::optional<double> tenths = {}) {
    return {std::move(name), k, tenths};
}

// Each instance's reading: kelvin, the tenths where plausible, and values
// that are no temperature.
TEST(ThermalWindows, ReadingsFromKelvinAndTenths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> kelvin, tenths, milli;
    } cases[] = {
        {300, {}, 26850},     // whole kelvins
        {300, 3012, 28050},   // the tenths win
        {300, 0, 26850},      // tenths of nothing: the whole kelvins
        {300, -5, 26850},     // below 0 K
        {300, 50010, 26850},  // above 500 K
        {300, nan, 26850},    //
        {{}, 2982, 25050},    // the tenths alone
        {0, {}, {}},          // 0 K: no reading
        {-1, {}, {}},         //
        {501, {}, {}},        //
        {500, {}, 226850},    // the bound itself
        {inf, {}, {}},        //
        {nan, -inf, {}},      //
        {{}, {}, {}},         // neither counter
    };
    for (const Case& c : cases) {
        const ThermalReading r = ZonesFromCounters({Zone("\\_TZ.TZ00", c.kelvin, c.tenths)});
        ASSERT_EQ(r.zones.size(), 1u);
        ASSERT_EQ(r.zones[0].tempMilli.has_value(), c.milli.has_value())
            << c.kelvin.value_or(-99) << " " << c.tenths.value_or(-99);
        if (c.milli) {
            EXPECT_NEAR(*r.zones[0].tempMilli, *c.milli, 1e-6);
        }
        EXPECT_TRUE(r.zones[0].trips.empty());
        EXPECT_TRUE(r.hwmon.empty());
    }
}

// The sensors over the source: one per instance, named by it, board unless
// the instance names the processor, no marks; a nameless or garbage name
// falls back to the zone's number.
TEST(ThermalWindows, SensorsOnePerInstance) {
    FakeCounterReader reader;
    reader.zones = {Zone("\\_TZ.TZ00", 301.5), Zone("\\_TZ.CPUZ", 330), Zone("\\_TZ.TZ01", -3), Zone("", 310),
                    Zone("cpu0", 320),         Zone("\\_TZ.XCPU", 320)};
    CounterThermalSource source(reader);
    ScopedThermalSource scoped(source);
    const std::vector<thermal::Sensor> s = thermal::ReadTemperatures();
    EXPECT_EQ(reader.reads, 1);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].name, "\\_TZ.TZ00");
    EXPECT_EQ(s[0].kind, "board");
    ASSERT_TRUE(s[0].celsius);
    EXPECT_NEAR(*s[0].celsius, 28.35, 1e-9);
    EXPECT_EQ(s[1].kind, "cpu");
    EXPECT_NEAR(s[1].celsius.value_or(0), 56.85, 1e-9);
    EXPECT_EQ(s[2].kind, "board");
    EXPECT_FALSE(s[2].celsius);
    EXPECT_EQ(s[3].name, "thermal_zone3");
    EXPECT_EQ(s[4].kind, "cpu");
    EXPECT_EQ(s[5].kind, "board");  // "CPU" only at the start of the last part
    for (const thermal::Sensor& x : s) {
        EXPECT_FALSE(x.label);
        EXPECT_FALSE(x.high_c);
        EXPECT_FALSE(x.critical_c);
    }
}

// The two counters joined by instance: in the first's order, each name
// once, instances of the second alone after them, and bounded.
TEST(ThermalWindows, CountersJoinedByInstanceAndBounded) {
    const std::vector<ZoneCounters> z =
        JoinZoneCounters({{"A", 300}, {"B", 310}, {"A", 999}}, {{"B", 3105}, {"C", 3200}, {"B", 1}});
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].instance, "A");
    EXPECT_EQ(z[0].kelvin, 300);
    EXPECT_FALSE(z[0].tenthsOfKelvin);
    EXPECT_EQ(z[1].instance, "B");
    EXPECT_EQ(z[1].tenthsOfKelvin, 3105);
    EXPECT_EQ(z[2].instance, "C");
    EXPECT_FALSE(z[2].kelvin);
    EXPECT_EQ(z[2].tenthsOfKelvin, 3200);

    std::vector<InstanceValue> many;
    std::vector<ZoneCounters> manyZones;
    for (int i = 0; i < 1000; ++i) {
        many.push_back({"Z" + std::to_string(i), 300});
        manyZones.push_back(Zone("Z" + std::to_string(i), 300));
    }
    EXPECT_EQ(JoinZoneCounters(many, many).size(), kMostThermalZones);
    EXPECT_EQ(JoinZoneCounters({}, many).size(), kMostThermalZones);
    EXPECT_EQ(ZonesFromCounters(manyZones).zones.size(), kMostThermalZones);
}

// The native source: Wine has no thermal zone counters, so no sensors,
// read after read; on Windows every zone it lists is named and plausible.
TEST(ThermalWindows, NativeSourceReadsWithoutError) {
    for (int i = 0; i < 3; ++i) {
        const ThermalReading r = NativeThermalSource().Read();
        EXPECT_TRUE(r.hwmon.empty());
        if (UnderWine()) {
            EXPECT_TRUE(r.zones.empty());
        } else {
            for (const ThermalZoneReading& z : r.zones) {
                EXPECT_FALSE(z.type.empty());
                if (z.tempMilli) {
                    EXPECT_LE(*z.tempMilli, (kMostKelvin - 273.15) * 1000.0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace hostcaps::platform
