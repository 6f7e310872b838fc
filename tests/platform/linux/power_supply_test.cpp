#include <gtest/gtest.h>

#include <sys/stat.h>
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

TEST(PowerSupplyReader, MissingFolderFails) {
    SYSTEM_POWER_STATUS s{};
    s.ACLineStatus = 7;
    EXPECT_EQ(platform::ReadPowerSupplyStatus("/nonexistent/hostcaps/power_supply", &s), 0);
    EXPECT_EQ(s.ACLineStatus, 7);
}

}  // namespace
}  // namespace hostcaps
