// The power facts from a fake power source, and their JSON.
#include <gtest/gtest.h>

#include "core/power/power_facts.h"
#include "core/report/fields.h"
#include "core/report/report.h"
#include "core/report/report_json.h"
#include "platform/power_source.h"

namespace hostcaps {
namespace {

// Hands back whatever the test last put in `reading` and counts the calls. Both are public, so a
// test can change the answer between two reads and still see that each one came through here.
class FakePowerSource : public platform::PowerSource {
public:
    platform::PowerReading Read() override {
        ++reads;
        return reading;
    }
    platform::PowerReading reading;
    int reads = 0;
};

// BAT0 reports in energy and BAT1 in charge, so one reading takes both ways through the
// conversion. The figures are in millionths: 37800000 uWh comes out as 37.8 Wh, 2500000 uAh as
// 2500 mAh.
platform::PowerReading TwoBatteries() {
    platform::PowerReading r;
    r.supplies = true;
    r.line = platform::LineState::kOnline;
    platform::BatteryReading a;
    a.name = "BAT0";
    a.status = platform::BatteryStatus::kCharging;
    a.energyUwh = 37800000;
    a.fullUwh = 60000000;
    a.designUwh = 66000000;
    // The rate behind the time left while charging: (60000000 - 37800000) / 18457000 is about
    // 1.2028 hours, which is the 4330 seconds expected below.
    a.powerUw = 18457000;
    a.voltageUv = 12600000;
    a.cycleCount = 412;
    platform::BatteryReading b;
    b.name = "BAT1";
    b.status = platform::BatteryStatus::kFull;
    // With no voltage, current or power set here, neither energy nor a rate can be worked out for
    // this battery, so those facts stay empty while its health still follows from the two
    // capacities.
    b.chargeUah = 2500000;
    b.fullUah = 2500000;
    b.designUah = 3000000;
    r.batteries = {a, b};
    r.profile = "balanced";
    r.profiles = {"low-power", "balanced", "performance"};
    r.saver = false;
    r.throttled = false;
    return r;
}

TEST(PowerFacts, EachReadAsksTheSourceAfresh) {
    FakePowerSource fake;
    fake.reading = TwoBatteries();
    platform::ScopedPowerSource scoped(fake);
    power::PowerFacts f = power::ReadPowerFacts();
    EXPECT_EQ(fake.reads, 1);
    ASSERT_EQ(f.batteries.size(), 2u);
    EXPECT_EQ(f.on_mains, true);
    // This reference and the one to the second battery point into f.batteries. The second read
    // assigns f anew, so neither may be used after it.
    const power::Battery& a = f.batteries[0];
    EXPECT_EQ(a.name, "BAT0");
    EXPECT_EQ(a.state, "charging");
    EXPECT_DOUBLE_EQ(*a.charge, 0.63);
    EXPECT_DOUBLE_EQ(*a.energy_wh, 37.8);
    EXPECT_DOUBLE_EQ(*a.full_wh, 60.0);
    EXPECT_DOUBLE_EQ(*a.design_wh, 66.0);
    EXPECT_EQ(a.charge_mah, std::nullopt);
    EXPECT_DOUBLE_EQ(*a.power_w, 18.457);
    EXPECT_EQ(a.seconds_left, 4330);
    EXPECT_DOUBLE_EQ(*a.health, 60.0 / 66.0);
    EXPECT_EQ(a.cycle_count, 412);
    const power::Battery& b = f.batteries[1];
    EXPECT_EQ(b.state, "full");
    EXPECT_EQ(b.energy_wh, std::nullopt);  // reported in charge only
    EXPECT_DOUBLE_EQ(*b.full_mah, 2500.0);
    EXPECT_DOUBLE_EQ(*b.health, 2500.0 / 3000.0);
    EXPECT_EQ(b.seconds_left, std::nullopt);
    EXPECT_EQ(b.power_w, std::nullopt);
    fake.reading.batteries.clear();
    // The line still says online in this reading. An unlisted set of supplies outweighs it, and
    // the mains fact becomes unknown instead of true.
    fake.reading.supplies = false;
    f = power::ReadPowerFacts();
    EXPECT_EQ(fake.reads, 2);
    EXPECT_TRUE(f.batteries.empty());
    EXPECT_EQ(f.on_mains, std::nullopt);  // nothing could be listed
}

TEST(PowerFacts, JsonAsThePackageWritesIt) {
    platform::PowerReading r = TwoBatteries();
    r.batteries.resize(1);
    r.batteries[0].name = "B\xff";  // not UTF-8: shown as \xNN, as the package decodes it
    r.throttled.reset();
    EXPECT_EQ(report::JsonText(report::FactOf(power::FactsFromReading(r))),
              "{\"on_mains\": true, \"batteries\": [{\"name\": \"B\\\\xff\", \"state\": \"charging\", "
              "\"charge\": 0.63, \"energy_wh\": 37.8, \"full_wh\": 60.0, \"design_wh\": 66.0, \"charge_mah\": null, "
              "\"full_mah\": null, \"design_mah\": null, \"power_w\": 18.457, \"voltage_v\": 12.6, "
              "\"seconds_left\": 4330, \"health\": 0.9090909090909091, \"cycle_count\": 412}], \"saver\": false, "
              "\"profile\": \"balanced\", \"profiles\": [\"low-power\", \"balanced\", \"performance\"], "
              "\"throttled\": null}");
    // Facts with nothing read keep the full set of keys: single values are null, but the two lists
    // are empty lists, not null.
    EXPECT_EQ(report::JsonText(report::FactOf(power::PowerFacts{})),
              "{\"on_mains\": null, \"batteries\": [], \"saver\": null, \"profile\": null, \"profiles\": [], "
              "\"throttled\": null}");
}

// The report's "power" is the facts alone, the record under "classic"
// with its own field names; each is null where it cannot be read.
TEST(PowerFacts, ReportPowerIsTheFactsAndTheRecordIsClassic) {
    const std::string facts = report::JsonText(report::FactOf(power::PowerFacts{}));
    // The record says mains and half charge while the facts are blank, so a value leaking from one
    // into the other would change the text compared.
    PowerState record{1, 0.5f, 60, -1};
    report::ReportParts parts;
    parts.power = record;
    parts.powerFacts = power::PowerFacts{};
    const report::Fact both = report::ReportFact(parts);
    EXPECT_EQ(report::JsonText(*both.Find("power")), facts);
    EXPECT_EQ(report::JsonText(*both.Find("classic")->Find("PowerState")),
              "{\"useAC\": 1, \"BatteryLifePercent\": 0.5, \"BatteryLifeTime\": 60, \"BatteryFullLifeTime\": -1}");
    parts.power.reset();
    const report::Fact alone = report::ReportFact(parts);
    EXPECT_EQ(report::JsonText(*alone.Find("power")), facts);
    EXPECT_TRUE(alone.Find("classic")->Find("PowerState")->IsNull());
    parts.power = record;
    // The mirror of the step before: a record alone must not fill "power", which turns null as a
    // whole and not into an object of nulls.
    parts.powerFacts.reset();
    EXPECT_TRUE(report::ReportFact(parts).Find("power")->IsNull());
}

}  // namespace
}  // namespace hostcaps
