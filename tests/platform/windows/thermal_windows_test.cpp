// The Windows thermal source: the thermal zone counters' instances made
// into zones and sensors over a fake counter reader (conversion from kelvin,
// the high-precision counter, implausible values, the instances joined and
// bounded), the instance array read over a fake PDH call, and the source itself as Wine gives it (no counter set:
// none).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/thermal/temperatures.h"
#include "platform/windows/sdk.h"
#include "platform/windows/thermal_pdh.h"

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

// A stand-in for PdhGetFormattedCounterArrayW: the instances it holds, laid
// out as PDH lays them (the items, then their names), and its faults.
struct FakeArray {
    struct Instance {
        std::wstring name;
        double value;
        DWORD status;
        bool nameless;
    };
    std::vector<Instance> instances;
    DWORD grow = 0;             // bytes more asked for at each sizing
    DWORD askFor = 0;           // bytes asked for instead of the real size
    DWORD countBeyond = 0;      // items claimed beyond those written
    ::PDH_STATUS failWith = 0;  // the result of every call
    int calls = 0;

    DWORD Needed() const {
        DWORD n = static_cast<DWORD>(instances.size() * sizeof(::PDH_FMT_COUNTERVALUE_ITEM_W));
        for (const Instance& i : instances) n += static_cast<DWORD>((i.name.size() + 1) * sizeof(wchar_t));
        return n + grow * static_cast<DWORD>(calls);
    }
};
FakeArray* g_array = nullptr;

::PDH_STATUS WINAPI FakeCounterArray(::PDH_HCOUNTER, DWORD format, DWORD* bytes, DWORD* count,
                                     ::PDH_FMT_COUNTERVALUE_ITEM_W* items) {
    FakeArray& f = *g_array;
    ++f.calls;
    if (f.failWith) return f.failWith;
    EXPECT_EQ(format, static_cast<DWORD>(PDH_FMT_DOUBLE | PDH_FMT_NOSCALE));
    const DWORD needed = f.askFor ? f.askFor : f.Needed();
    if (!items || *bytes < needed) {
        *bytes = needed;
        *count = static_cast<DWORD>(f.instances.size());
        return static_cast<::PDH_STATUS>(PDH_MORE_DATA);
    }
    auto* names = reinterpret_cast<wchar_t*>(items + f.instances.size());
    for (std::size_t i = 0; i < f.instances.size(); ++i) {
        const FakeArray::Instance& in = f.instances[i];
        std::copy(in.name.begin(), in.name.end(), names);
        names[in.name.size()] = 0;
        items[i].szName = in.nameless ? nullptr : names;
        items[i].FmtValue.CStatus = in.status;
        items[i].FmtValue.doubleValue = in.value;
        names += in.name.size() + 1;
    }
    *bytes = needed;
    *count = static_cast<DWORD>(f.instances.size()) + f.countBeyond;
    return ERROR_SUCCESS;
}

std::vector<InstanceValue> ReadFake(FakeArray& f) {
    g_array = &f;
    std::vector<InstanceValue> v = ReadCounterArray(FakeCounterArray, nullptr);
    g_array = nullptr;
    return v;
}

// The instances with a value, by name; those without one, or without a
// name, left out; a count beyond the items written read no further than the
// buffer.
TEST(ThermalWindows, CounterArrayInstancesWithValues) {
    FakeArray f;
    f.instances = {{L"\\_TZ.TZ00", 301.0, PDH_CSTATUS_VALID_DATA, false},
                   {L"\\_TZ.TZ01", 302.0, PDH_CSTATUS_NEW_DATA, false},
                   {L"\\_TZ.TZ02", 303.0, PDH_CSTATUS_INVALID_DATA, false},
                   {L"\\_TZ.TZ03", 304.0, PDH_CSTATUS_VALID_DATA, true},
                   {L"\\_TZ.\u00c9T\u00c9", 305.0, PDH_CSTATUS_VALID_DATA, false}};
    f.countBeyond = 1000000;
    const std::vector<InstanceValue> v = ReadFake(f);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].instance, "\\_TZ.TZ00");
    EXPECT_EQ(v[0].value, 301.0);
    EXPECT_EQ(v[1].instance, "\\_TZ.TZ01");
    EXPECT_EQ(v[2].instance, "\\_TZ.\xc3\x89T\xc3\x89");
    EXPECT_EQ(v[2].value, 305.0);
    EXPECT_EQ(f.calls, 2);
}

// Faults give no instances, in a bounded number of calls: a failing call,
// no instances, a size beyond the bound, a size that keeps growing.
TEST(ThermalWindows, CounterArrayFaultsGiveNone) {
    const std::vector<FakeArray::Instance> one = {{L"\\_TZ.TZ00", 301.0, PDH_CSTATUS_VALID_DATA, false}};
    struct Case {
        const char* what;
        ::PDH_STATUS failWith;
        DWORD grow, askFor;
        bool empty;
    } cases[] = {
        {"no object", static_cast<::PDH_STATUS>(PDH_CSTATUS_NO_OBJECT), 0, 0, false},
        {"no instances", 0, 0, 0, true},
        {"too large", 0, 0, kMostCounterArrayBytes + 1, false},
        {"always more", 0, 4096, 0, false},
    };
    for (const Case& c : cases) {
        FakeArray f;
        if (!c.empty) f.instances = one;
        f.failWith = c.failWith;
        f.grow = c.grow;
        f.askFor = c.askFor;
        EXPECT_TRUE(ReadFake(f).empty()) << c.what;
        EXPECT_LE(f.calls, 1 + kCounterArrayTries) << c.what;
    }
    // Growth within the slack is taken.
    FakeArray f;
    f.instances = one;
    f.grow = 16;
    EXPECT_EQ(ReadFake(f).size(), 1u);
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
