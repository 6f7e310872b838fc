#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/power/power_snapshot.h"
#include "platform/kernel.h"
#include "platform/linux/power_supply.h"

namespace hostcaps {
namespace {

using platform::SYSTEM_POWER_STATUS;

// An attribute value that makes the attribute a folder: it exists but cannot
// be read (EISDIR), whoever runs the test, root included.
const std::string kUnreadable = "<folder>";

// A fake power-supply folder: one sub-folder per supply with its attributes.
class FakeSupplyTree {
public:
    FakeSupplyTree() {
        char tmpl[] = "/tmp/hostcaps-power-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    ~FakeSupplyTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void Supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
        const std::string folder = root_ + "/" + name;
        mkdir(folder.c_str(), 0755);
        for (const auto& [key, value] : attributes) {
            if (value == kUnreadable) {
                mkdir((folder + "/" + key).c_str(), 0755);
                continue;
            }
            FILE* f = std::fopen((folder + "/" + key).c_str(), "w");
            std::fputs((value + "\n").c_str(), f);
            std::fclose(f);
        }
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct PowerCase {
    const char* label;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> supplies;
    int ac;
    int percent;
    std::uint32_t lifeTime;
    std::uint32_t fullLifeTime;
};

TEST(PowerSupplyReader, MapsSupplyFoldersToPowerStatus) {
    const PowerCase cases[] = {
        {"empty folder: a desktop or virtual machine", {}, 1, 255, kNone, kNone},
        {"mains online, battery charging",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Charging"},
            {"energy_now", "30000000"},
            {"energy_full", "40000000"},
            {"power_now", "10000000"}}}},
         1,
         75,
         kNone,
         kNone},
        {"mains offline, battery discharging with times",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "20000000"},
            {"energy_full", "40000000"},
            {"power_now", "10000000"}}}},
         0,
         50,
         7200,
         14400},
        {"charge counters instead of energy",
         {{"BAT1",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"charge_now", "1140000"},
            {"charge_full", "2000000"},
            {"current_now", "570000"}}}},
         0,
         57,
         7200,
         12631},
        {"two batteries together",
         {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"energy_now", "10"}, {"energy_full", "10"}}},
          {"BAT1", {{"type", "Battery"}, {"status", "Full"}, {"energy_now", "0"}, {"energy_full", "30"}}},
          {"ADP1", {{"type", "Mains"}, {"online", "1"}}}},
         1,
         25,
         kNone,
         kNone},
        {"capacity only, no line supply, not discharging: line state unknown",
         {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}, {"capacity", "42"}}}},
         255,
         42,
         kNone,
         kNone},
        {"discharging without a draw figure: no estimate",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "5"}, {"energy_full", "10"}}}},
         0,
         50,
         kNone,
         kNone},
        {"USB supply online",
         {{"usb", {{"type", "USB"}, {"online", "1"}}}, {"AC", {{"type", "Mains"}, {"online", "0"}}}},
         1,
         255,
         kNone,
         kNone},
        {"line supply without online attribute", {{"AC", {{"type", "Mains"}}}}, 255, 255, kNone, kNone},
        {"absent battery is ignored",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "90"}}}},
         1,
         255,
         kNone,
         kNone},
        {"absent battery is not read further",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", kUnreadable}}}},
         1,
         255,
         kNone,
         kNone},
        {"an entry without a type is no supply",
         {{"hidpp_battery_0", {{"uevent", ""}}}, {"AC", {{"type", "Mains"}, {"online", "0"}}}},
         0,
         255,
         kNone,
         kNone},
        // 20 Wh at 40 uW: 1.8e9 s left fits; 3.6e9 s for a full charge still
        // fits the 32 bits here (the record's signed field gives it -1); at
        // 1 uW neither fits and both are no estimate.
        {"a weak draw: long times",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "20000000"},
            {"energy_full", "40000000"},
            {"power_now", "40"}}}},
         0,
         50,
         1800000000u,
         3600000000u},
        {"a draw of 1: times past 32 bits",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "20000000"},
            {"energy_full", "40000000"},
            {"power_now", "1"}}}},
         0,
         50,
         kNone,
         kNone},
        {"finite values whose sums overflow: no figures",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "1e308"},
            {"energy_full", "1e308"},
            {"power_now", "1e308"}}},
          {"BAT1",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "1e308"},
            {"energy_full", "1e308"},
            {"power_now", "1e308"}}}},
         0,
         255,
         kNone,
         kNone},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.label);
        FakeSupplyTree tree;
        for (const auto& [name, attributes] : c.supplies) tree.Supply(name, attributes);
        SYSTEM_POWER_STATUS s{};
        ASSERT_NE(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
        EXPECT_EQ(s.ACLineStatus, c.ac);
        EXPECT_EQ(s.BatteryLifePercent, c.percent);
        EXPECT_EQ(s.BatteryLifeTime, c.lifeTime);
        EXPECT_EQ(s.BatteryFullLifeTime, c.fullLifeTime);
    }
}

// A supply that is there but cannot be read, or that reports a number that
// is not finite, fails the whole status: leaving it out would read as "no
// battery, on mains" while the battery discharges.
TEST(PowerSupplyReader, UnreadableSupplyFailsAndLeavesTheStatus) {
    const std::map<std::string, std::string> discharging = {
        {"type", "Battery"},         {"status", "Discharging"}, {"present", "1"},  {"energy_now", "10000000"},
        {"energy_full", "40000000"}, {"power_now", "5000000"},  {"capacity", "25"}};
    const std::map<std::string, std::string> mains = {{"type", "Mains"}, {"online", "0"}};
    struct Case {
        const char* supply;  // "BAT0" or "AC"
        const char* attribute;
        std::string value;
    } cases[] = {
        {"BAT0", "type", kUnreadable},       {"BAT0", "present", kUnreadable},     {"BAT0", "status", kUnreadable},
        {"BAT0", "energy_now", kUnreadable}, {"BAT0", "energy_full", kUnreadable}, {"BAT0", "power_now", kUnreadable},
        {"BAT0", "capacity", kUnreadable},   {"BAT0", "charge_now", kUnreadable},  {"BAT0", "current_now", kUnreadable},
        {"BAT0", "energy_now", "nan"},       {"BAT0", "energy_full", "inf"},       {"BAT0", "power_now", "-inf"},
        {"BAT0", "capacity", "NAN"},         {"BAT0", "energy_now", "1e999"},  // past the range of a double
        {"BAT0", "present", "nan"},          {"AC", "type", kUnreadable},          {"AC", "online", kUnreadable},
        {"AC", "online", "infinity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.supply) + "/" + c.attribute + " = " + c.value);
        FakeSupplyTree tree;
        auto battery = discharging;
        auto line = mains;
        (std::string(c.supply) == "AC" ? line : battery)[c.attribute] = c.value;
        tree.Supply("AC", line);
        tree.Supply("BAT0", battery);
        SYSTEM_POWER_STATUS s{};
        s.ACLineStatus = 7;
        s.BatteryLifePercent = 8;
        s.BatteryLifeTime = 9;
        EXPECT_EQ(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
        EXPECT_EQ(s.ACLineStatus, 7);
        EXPECT_EQ(s.BatteryLifePercent, 8);
        EXPECT_EQ(s.BatteryLifeTime, 9u);
    }
    // The same tree with every attribute readable: 25 %, on battery.
    FakeSupplyTree tree;
    tree.Supply("AC", mains);
    tree.Supply("BAT0", discharging);
    SYSTEM_POWER_STATUS s{};
    ASSERT_NE(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
    EXPECT_EQ(s.ACLineStatus, 0);
    EXPECT_EQ(s.BatteryLifePercent, 25);
    EXPECT_EQ(s.BatteryLifeTime, 7200u);
}

// With no descriptor left after the folder's own, no attribute can be opened:
// a failure, not "no supply, so mains". Run in a child so that the limit does
// not reach the rest of the tests.
TEST(PowerSupplyReader, NoFreeDescriptorFails) {
    FakeSupplyTree tree;
    tree.Supply(
        "BAT0",
        {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "10000000"}, {"energy_full", "40000000"}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lowest = dup(0);  // the lowest free descriptor, which the folder will take
        close(lowest);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        SYSTEM_POWER_STATUS s{};
        s.ACLineStatus = 7;
        const int result = platform::ReadPowerSupplyStatus(tree.root(), &s);
        if (result == 0) _exit(s.ACLineStatus == 7 ? 0 : 2);
        _exit(s.ACLineStatus == 1 ? 11 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read, 11: read as on mains, 2: status written, 3: no limit set";
}

TEST(PowerSupplyReader, MissingFolderFails) {
    SYSTEM_POWER_STATUS s{};
    s.ACLineStatus = 7;
    EXPECT_EQ(platform::ReadPowerSupplyStatus("/nonexistent/hostcaps/power_supply", &s), 0);
    EXPECT_EQ(s.ACLineStatus, 7);
}

}  // namespace
}  // namespace hostcaps
