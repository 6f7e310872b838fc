// CPUUsage's rules over a scripted process-time source: the rate between
// readings, the ring of 20, what empties it, and the names measured.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/usage/cpu_usage.h"

namespace hostcaps::testing {
namespace {

using namespace usage;
using platform::ProcessTimeReading;

constexpr std::int64_t kSecond = 10000000;  // 100 ns units

// Sources that hand out the scripted readings, in turn, to every source
// opened; an exhausted script reads as no process.
class ScriptedTimes final : public platform::ProcessTimes {
public:
    std::unique_ptr<platform::ProcessTimeSource> Open(std::string_view instance) override {
        opened.emplace_back(instance);
        return std::make_unique<Source>(*this);
    }
    // A reading of process `process` at `at` seconds with `cpu` processor seconds.
    void Add(double at, double cpu, std::uint32_t process = 1, bool valid = true) {
        ProcessTimeReading r;
        r.valid = valid;
        r.time = static_cast<std::int64_t>(at * kSecond);
        r.processorTime = static_cast<std::int64_t>(cpu * kSecond);
        r.process = process;
        script.push_back(r);
    }
    std::deque<ProcessTimeReading> script;
    std::vector<std::string> opened;

private:
    struct Source final : platform::ProcessTimeSource {
        explicit Source(ScriptedTimes& owner) : owner(owner) {}
        ProcessTimeReading Read() override {
            if (owner.script.empty()) return {};
            const ProcessTimeReading r = owner.script.front();
            owner.script.pop_front();
            return r;
        }
        ScriptedTimes& owner;
    };
};

class CPUUsageTest : public ::testing::Test {
protected:
    ScriptedTimes times;
    platform::ScopedProcessTimes scoped{times};
};

// The value is a whole percent times the single-precision 0.01: a mean of
// 50 gives 0.4999999888241291, as the classic interface always gave it.
TEST_F(CPUUsageTest, TheMeanOfTheRingsRatesInWholePercents) {
    struct Step {
        double at, cpu;
        double expected;
    } steps[] = {
        {0.0, 0.00, -1.0},                 // nothing to compare with
        {1.0, 0.25, 0.24999999441206455},  // the latest rate alone: 25
        {2.0, 1.00, 0.7499999832361937},   // the ring's first reading is the second: 75
        {3.0, 4.00, 0.8799999803304672},   // 75 and 100 (300 capped): 87.5 -> 88
        {3.5, 4.00, 0.5799999870359898},   // 75, 100, 0: 58.33 -> 58
    };
    for (const Step& s : steps) times.Add(s.at, s.cpu);
    CPUUsage usage(std::string_view{"worker"});
    EXPECT_TRUE(usage.Measures());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        EXPECT_NEAR(usage.GetCPUUsage(), s.expected, 1e-7);
    }
    EXPECT_EQ(times.opened, std::vector<std::string>{"worker"});
}

// Read: the rate since the previous Read alone, in processors and not
// capped, with a baseline of its own that GetCPUUsage's readings between
// two Reads leave alone (and the other way round).
TEST_F(CPUUsageTest, ReadIsTheLatestRateSinceTheLastReadUncapped) {
    CPUUsage usage(std::string_view{"worker"});
    const struct {
        bool read;  // Read, else GetCPUUsage
        double at, cpu;
        std::optional<double> expected;
    } steps[] = {
        {true, 0.0, 0.0, std::nullopt},  // Read's first: no baseline
        {false, 0.5, 0.5, -1.0},         // GetCPUUsage's first
        {false, 1.0, 1.0, 0.9999999776482582},
        {true, 1.0, 4.0, 4.0},                  // since Read at 0: 4 processors over a second
        {false, 1.5, 4.0, 0.9999999776482582},  // the ring: 100 (capped) and 100 (600 capped)
        {true, 3.0, 4.0, 0.0},
        {true, 3.0, 4.0, std::nullopt},  // no time passed: no rate
        {true, 4.0, 5.0, 1.0},           // since the reading at 3.0, its baseline
        {true, 5.0, 5.5, 0.5},
        {true, 6.0, 6.0, std::nullopt},  // another process
    };
    for (const auto& s : steps) times.Add(s.at, s.cpu, &s == &steps[9] ? 2 : 1);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        if (!s.read) {
            EXPECT_NEAR(usage.GetCPUUsage(), *s.expected, 1e-7);
            continue;
        }
        const std::optional<double> value = usage.Read();
        ASSERT_EQ(value.has_value(), s.expected.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *s.expected);
        }
    }
}

TEST_F(CPUUsageTest, ExactValuesOfTheClassicScale) {
    const struct {
        double cpu;
        double expected;
    } cases[] = {{0.5, 0.4999999888241291},    {1.0, 0.9999999776482582},     {0.0, 0.0},
                 {0.01, 0.009999999776482582}, {0.005, 0.009999999776482582}, {0.0049, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        times.script.clear();
        times.Add(0.0, 0.0);
        times.Add(1.0, c.cpu);
        CPUUsage usage(std::string_view{"w"});
        EXPECT_EQ(usage.GetCPUUsage(), -1.0);
        EXPECT_EQ(usage.GetCPUUsage(), c.expected);
    }
}

// Twenty readings in the ring: the 19 rates between them; the oldest goes as
// each new one comes. (The first reading with a rate is the ring's first:
// the reading before it is not in the ring.)
TEST_F(CPUUsageTest, TheRingHoldsTwentyReadings) {
    double cpu = 0.0;
    times.Add(0.0, cpu);
    for (int i = 1; i <= 20; ++i) times.Add(i, cpu += 1.0);  // 100 percent
    for (int i = 21; i <= 40; ++i) times.Add(i, cpu);        // idle
    CPUUsage usage(std::string_view{"w"});
    EXPECT_EQ(usage.GetCPUUsage(), -1.0);
    double value = 0.0;
    for (int i = 1; i <= 20; ++i) value = usage.GetCPUUsage();
    EXPECT_EQ(value, 0.9999999776482582);
    // Reading 21 is idle: the ring's 19 rates are 18 busy ones and this one.
    value = usage.GetCPUUsage();
    EXPECT_EQ(value, static_cast<double>(95) * static_cast<double>(0.01f));  // 1800/19 = 94.7
    for (int i = 22; i <= 38; ++i) value = usage.GetCPUUsage();
    EXPECT_EQ(value, static_cast<double>(5) * static_cast<double>(0.01f));  // one busy of 19: 5.3
    EXPECT_EQ(usage.GetCPUUsage(), 0.0);  // reading 39: the ring from reading 20 on, all idle
}

// A reading without a rate empties the ring: what it held may be of
// another process of the name.
TEST_F(CPUUsageTest, AReadingWithoutARateEmptiesTheRing) {
    const struct {
        const char* what;
        ProcessTimeReading breaking;
    } cases[] = {
        {"no process", ProcessTimeReading{false, 0, 3 * kSecond, 1}},
        {"another process", ProcessTimeReading{true, 0, 3 * kSecond, 2}},
        {"time standing still", ProcessTimeReading{true, 2 * kSecond, 2 * kSecond, 1}},
        {"processor time going back", ProcessTimeReading{true, kSecond / 2, 3 * kSecond, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        times.script.clear();
        times.Add(0.0, 0.0);
        times.Add(1.0, 1.0);  // 100
        times.Add(2.0, 2.0);  // 100
        times.script.push_back(c.breaking);
        const ProcessTimeReading b = c.breaking;
        const double at = b.time / static_cast<double>(kSecond);
        const double cpu = b.processorTime / static_cast<double>(kSecond);
        times.Add(at + 1.0, cpu + 0.2, b.process);  // 20 percent from now on
        times.Add(at + 2.0, cpu + 0.4, b.process);
        CPUUsage usage(std::string_view{"w"});
        usage.GetCPUUsage();
        usage.GetCPUUsage();
        EXPECT_EQ(usage.GetCPUUsage(), 0.9999999776482582);
        EXPECT_EQ(usage.GetCPUUsage(), -1.0);
        // The reading after one of no process has nothing to pair with either.
        EXPECT_NEAR(usage.GetCPUUsage(), b.valid ? 0.2 : -1.0, 1e-7);
        EXPECT_NEAR(usage.GetCPUUsage(), 0.2, 1e-7);  // none of the 100s of before
    }
}

// No name, an empty one or one beyond the classic counter path's room
// measures nothing and never asks the source; 996 UTF-16 units still fit.
TEST_F(CPUUsageTest, NamesThatMeasureNothing) {
    const std::string fits(996, 'a');
    const std::string beyond(997, 'a');
    std::string wide;  // 498 characters beyond U+FFFF: 996 units
    for (int i = 0; i < 498; ++i) wide += "\xF0\x9F\x98\x80";
    const std::string wideBeyond = wide + "a";
    const struct {
        std::optional<std::string_view> name;
        bool measures;
    } cases[] = {{std::nullopt, false}, {std::string_view{}, false}, {fits, true},          {beyond, false},
                 {wide, true},          {wideBeyond, false},         {"\xED\xA0\x80", true}};
    for (const auto& c : cases) {
        times.opened.clear();
        CPUUsage usage(c.name);
        EXPECT_EQ(usage.Measures(), c.measures);
        EXPECT_EQ(times.opened.size(), c.measures ? 1u : 0u);
        if (!c.measures) {
            EXPECT_EQ(usage.GetCPUUsage(), -1.0);
        }
    }
    EXPECT_EQ(Utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xB2\x80"), 6u);
}

}  // namespace
}  // namespace hostcaps::testing
