#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/power/power_facts.h"
#include "core/power/power_rules.h"
#include "core/power/power_snapshot.h"
#include "platform/kernel.h"
#include "platform/linux/sysfs/power_supply.h"

namespace hostcaps {
namespace platform {
namespace {

// The classic power status of the supplies, composed by the core's rules:
// 0, leaving status as it was, when it cannot be read.
int ReadPowerSupplyStatus(PowerSupplyFolder& folder, power::SystemPowerStatus* status) {
    PowerReading reading;
    folder.Read(&reading);
    return power::ComposeSystemPowerStatus(reading, status);
}
int ReadPowerSupplyStatus(const std::string& root, power::SystemPowerStatus* status) {
    PowerSupplyFolder folder(root);
    return ReadPowerSupplyStatus(folder, status);
}

}  // namespace
}  // namespace platform

namespace {

// An attribute value that makes the attribute a folder: it exists but cannot
// be read (EISDIR), whoever runs the test, root included.
const std::string kUnreadable = "<folder>";
// An attribute value that makes the attribute a FIFO with no writer: an open
// that blocks would wait forever.
const std::string kFifo = "<fifo>";

// A fake power-supply folder: one sub-folder per supply with its attributes.
class FakeSupplyTree {
public:
    // In /tmp, or in base (such as the memory file system of /dev/shm).
    explicit FakeSupplyTree(const std::string& base = "/tmp") {
        std::string tmpl = base + "/hostcaps-power-XXXXXX";
        root_ = mkdtemp(tmpl.data());
    }
    ~FakeSupplyTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // With uevent, the supply also gets the kernel's uevent file (every
    // attribute as POWER_SUPPLY_<NAME>=value), unless one of its attributes
    // cannot be read: the kernel's read of the uevent fails then.
    void Supply(const std::string& name, const std::map<std::string, std::string>& attributes, bool uevent = false) {
        const std::string folder = root_ + "/" + name;
        mkdir(folder.c_str(), 0755);
        std::string lines = "POWER_SUPPLY_NAME=" + name + "\n";
        for (const auto& [key, value] : attributes) {
            const std::string path = folder + "/" + key;
            if (value == kUnreadable || value == kFifo) {
                if (value == kUnreadable) mkdir(path.c_str(), 0755);
                if (value == kFifo) mkfifo(path.c_str(), 0644);
                uevent = false;
                continue;
            }
            Write(path, value + "\n");
            std::string upper;
            for (char c : key) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            lines += "POWER_SUPPLY_" + upper + "=" + value + "\n";
        }
        if (uevent && attributes.count("uevent") == 0) Write(folder + "/uevent", lines);
    }
    void Remove(const std::string& name) { std::system(("rm -rf '" + root_ + "/" + name + "'").c_str()); }
    const std::string& root() const { return root_; }

private:
    static void Write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string root_;
};

// Where the trees go: a disk file system, which may give a new folder the
// inode number of one just removed (/tmp), and one in memory as sysfs is,
// which does not (tmpfs, where there is one).
std::vector<std::string> TreeBases() {
    std::vector<std::string> bases = {"/tmp"};
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) bases.push_back("/dev/shm");
    return bases;
}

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
        // The system's batteries as one by energy (BAT1's 2.5 Ah at its
        // nominal 10 V is 25 Wh): (33 + 25) / (55 + 25) = 72.5 %; a mouse's
        // battery (scope Device) is not one of them.
        {"two system batteries and a mouse's",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Charging"},
            {"energy_now", "33000000"},
            {"energy_full", "55000000"},
            {"power_now", "11000000"}}},
          {"BAT1",
           {{"type", "Battery"},
            {"status", "Full"},
            {"charge_now", "2500000"},
            {"charge_full", "2500000"},
            {"voltage_min_design", "10000000"}}},
          {"hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "40"}}}},
         1,
         73,
         kNone,
         kNone},
        {"a mouse's battery alone: no battery",
         {{"hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "40"}}}},
         1,
         255,
         kNone,
         kNone},
        {"a line supply without online beside a discharging battery: on battery",
         {{"AC", {{"type", "Mains"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "10000000"},
            {"energy_full", "40000000"},
            {"power_now", "5000000"}}}},
         0,
         25,
         7200,
         28800},
        {"a full capacity of 0: no full-charge time",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "10000000"},
            {"energy_full", "0"},
            {"power_now", "5000000"},
            {"capacity", "50"}}}},
         0,
         50,
         7200,
         kNone},
        {"a status a later kernel may add",
         {{"BAT0", {{"type", "Battery"}, {"status", "Bypass"}, {"energy_now", "30"}, {"energy_full", "40"}}}},
         255,
         75,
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
    // Each tree as attribute files alone, and with the kernel's uevent files.
    for (const bool uevent : {false, true}) {
        for (const PowerCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (uevent ? " (uevent)" : " (attribute files)"));
            FakeSupplyTree tree;
            for (const auto& [name, attributes] : c.supplies) tree.Supply(name, attributes, uevent);
            power::SystemPowerStatus s{};
            ASSERT_NE(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
            EXPECT_EQ(s.ACLineStatus, c.ac);
            EXPECT_EQ(s.BatteryLifePercent, c.percent);
            EXPECT_EQ(s.BatteryLifeTime, c.lifeTime);
            EXPECT_EQ(s.BatteryFullLifeTime, c.fullLifeTime);
        }
    }
}

// On a battery that reports no charge at all the status has nothing true to
// say about the charge: no status, not a full battery.
TEST(PowerSupplyReader, DischargingBatteryWithoutChargeFiguresIsNoStatus) {
    FakeSupplyTree tree;
    tree.Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    tree.Supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"power_now", "5000000"}});
    power::SystemPowerStatus s{};
    s.ACLineStatus = 7;
    EXPECT_EQ(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
    EXPECT_EQ(s.ACLineStatus, 7);
}

// The uevent file is the kernel's when it names its supply; one that is
// empty or cannot be read leaves the attribute files to be read.
TEST(PowerSupplyReader, UeventThatCannotBeUsedFallsBackToTheAttributeFiles) {
    const std::map<std::string, std::string> battery = {
        {"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "10000000"}, {"energy_full", "40000000"}};
    for (const std::string& uevent : {std::string(""), std::string("FOO=1"), kUnreadable, kFifo}) {
        SCOPED_TRACE("uevent = " + uevent);
        FakeSupplyTree tree;
        auto attributes = battery;
        attributes["uevent"] = uevent;
        tree.Supply("BAT0", attributes);
        power::SystemPowerStatus s{};
        ASSERT_NE(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
        EXPECT_EQ(s.ACLineStatus, 0);
        EXPECT_EQ(s.BatteryLifePercent, 25);
    }
}

// A uevent file speaks for its folder's supply only when it names that
// supply and was read whole: one naming another supply (or a name that
// merely starts with this one) and one past the reader's bound (whose later
// lines would read as absent) leave the attribute files to be read. One
// just under the bound that names its supply is used.
TEST(PowerSupplyReader, UeventOfAnotherSupplyOrCutAtTheBoundIsNotUsed) {
    const std::string figures =
        "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_ENERGY_NOW=30000000\n"
        "POWER_SUPPLY_ENERGY_FULL=40000000\nPOWER_SUPPLY_POWER_NOW=5000000\n";
    const auto padded = [](const std::string& name, std::size_t padding, const std::string& rest) {
        return "POWER_SUPPLY_NAME=" + name + "\nPOWER_SUPPLY_MODEL_NAME=" + std::string(padding, 'x') + "\n" + rest;
    };
    struct UeventCase {
        const char* label;
        std::string uevent;
        int ac, percent;
        std::uint32_t lifeTime;
    };
    const UeventCase cases[] = {
        {"another supply's name", "POWER_SUPPLY_NAME=BAT9\n" + figures, 0, 25, 7200},
        {"a name that starts with the folder's", "POWER_SUPPLY_NAME=BAT00\n" + figures, 0, 25, 7200},
        {"the name twice, another first", "POWER_SUPPLY_NAME=BAT9\nPOWER_SUPPLY_NAME=BAT0\n" + figures, 0, 25, 7200},
        {"over 8 KiB, the figures past the bound", padded("BAT0", 9000, figures), 0, 25, 7200},
        {"under 8 KiB, its own name", padded("BAT0", 7900, figures), 1, 75, kNone},
    };
    const std::map<std::string, std::string> battery = {{"type", "Battery"},
                                                        {"status", "Discharging"},
                                                        {"energy_now", "10000000"},
                                                        {"energy_full", "40000000"},
                                                        {"power_now", "5000000"}};
    for (const std::string& base : TreeBases()) {
        for (const UeventCase& c : cases) {
            SCOPED_TRACE(base + ": " + c.label);
            FakeSupplyTree tree(base);
            auto attributes = battery;
            attributes["uevent"] = c.uevent;
            tree.Supply("BAT0", attributes);
            power::SystemPowerStatus s{};
            ASSERT_NE(platform::ReadPowerSupplyStatus(tree.root(), &s), 0);
            EXPECT_EQ(s.ACLineStatus, c.ac);
            EXPECT_EQ(s.BatteryLifePercent, c.percent);
            EXPECT_EQ(s.BatteryLifeTime, c.lifeTime);
        }
    }
}

// An amount, a voltage or a percentage below zero is no reading (None), while
// a rate or a current keeps its sign (the direction of the flow): a negative
// energy gives neither a negative energy nor a negative time left.
TEST(PowerSupplyReader, NegativeAmountsAreNotReported) {
    struct NegativeCase {
        const char* label;
        std::map<std::string, std::string> changes;
        std::optional<double> energyWh, chargeMah, voltageV, powerW, charge;
        std::optional<std::int64_t> secondsLeft;
    };
    const NegativeCase cases[] = {
        {"energy now",
         {{"energy_now", "-10000000"}},
         std::nullopt,
         std::nullopt,
         12.0,
         5.0,
         std::nullopt,
         std::nullopt},
        {"charge now",
         {{"energy_now", ""}, {"charge_now", "-1000000"}},
         std::nullopt,
         std::nullopt,
         12.0,
         5.0,
         std::nullopt,
         std::nullopt},
        {"voltage", {{"voltage_now", "-12000000"}}, 10.0, std::nullopt, std::nullopt, 5.0, 0.25, 7200},
        {"capacity",
         {{"energy_now", ""}, {"capacity", "-5"}},
         std::nullopt,
         std::nullopt,
         12.0,
         5.0,
         std::nullopt,
         std::nullopt},
        {"a rate below zero keeps its size", {{"power_now", "-5000000"}}, 10.0, std::nullopt, 12.0, 5.0, 0.25, 7200},
    };
    for (const bool uevent : {false, true}) {
        for (const NegativeCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (uevent ? " (uevent)" : " (attribute files)"));
            std::map<std::string, std::string> battery = {{"type", "Battery"},        {"status", "Discharging"},
                                                          {"energy_now", "10000000"}, {"energy_full", "40000000"},
                                                          {"power_now", "5000000"},   {"voltage_now", "12000000"}};
            for (const auto& [key, value] : c.changes) {
                if (value.empty())
                    battery.erase(key);
                else
                    battery[key] = value;
            }
            FakeSupplyTree tree;
            tree.Supply("BAT0", battery, uevent);
            platform::PowerSupplyFolder folder(tree.root());
            platform::PowerReading reading;
            folder.Read(&reading);
            EXPECT_FALSE(reading.unreadable);
            ASSERT_EQ(reading.batteries.size(), 1u);
            const power::Battery b = power::BatteryFromReading(reading.batteries[0]);
            const auto expectNear = [](const char* field, const std::optional<double>& got,
                                       const std::optional<double>& want) {
                SCOPED_TRACE(field);
                ASSERT_EQ(got.has_value(), want.has_value());
                if (want) {
                    EXPECT_NEAR(*got, *want, 1e-9);
                }
            };
            expectNear("energy_wh", b.energy_wh, c.energyWh);
            expectNear("charge_mah", b.charge_mah, c.chargeMah);
            expectNear("voltage_v", b.voltage_v, c.voltageV);
            expectNear("power_w", b.power_w, c.powerW);
            expectNear("charge", b.charge, c.charge);
            EXPECT_EQ(b.seconds_left, c.secondsLeft);
        }
    }
}

// A FIFO where an attribute should be is an attribute that cannot be read:
// the read neither blocks in open() nor waits for a writer. Run in a child
// that an alarm ends, so that a reader that blocks fails the test instead of
// holding it.
TEST(PowerSupplyReader, FifoAmongTheAttributesFailsWithoutBlocking) {
    const std::map<std::string, std::string> battery = {
        {"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "10000000"}, {"energy_full", "40000000"}};
    const std::map<std::string, std::string> mains = {{"type", "Mains"}, {"online", "0"}};
    const std::pair<const char*, const char*> fifos[] = {
        {"BAT0", "status"}, {"BAT0", "type"}, {"BAT0", "energy_now"}, {"BAT0", "present"},
        {"AC", "online"},   {"AC", "type"},   {"AC", "scope"},
    };
    for (const auto& [supply, attribute] : fifos) {
        SCOPED_TRACE(std::string(supply) + "/" + attribute + " is a FIFO");
        FakeSupplyTree tree;
        auto b = battery;
        auto line = mains;
        (std::string(supply) == "AC" ? line : b)[attribute] = kFifo;
        tree.Supply("AC", line);
        tree.Supply("BAT0", b);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGALRM, SIG_DFL);
            alarm(10);
            power::SystemPowerStatus s{};
            s.ACLineStatus = 7;
            const int result = platform::ReadPowerSupplyStatus(tree.root(), &s);
            _exit(result == 0 && s.ACLineStatus == 7 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "the reader blocked (ended by signal " << WTERMSIG(status) << ")";
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "read as a status";
        }
    }
}

// The folder kept open sees supplies come and go, and a name that comes
// back as another kind of supply is that kind: on a file system that may
// give the new folder the old one's inode number (/tmp), and on one that
// does not, where the kinds are kept (tmpfs, as sysfs).
TEST(PowerSupplyReader, KeptFolderFollowsSuppliesThatComeAndGo) {
    for (const std::string& base : TreeBases()) {
        SCOPED_TRACE(base);
        FakeSupplyTree tree(base);
        tree.Supply("AC", {{"type", "Mains"}, {"online", "1"}}, true);
        platform::PowerSupplyFolder folder(tree.root());
        power::SystemPowerStatus s{};
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.ACLineStatus, 1);
        EXPECT_EQ(s.BatteryLifePercent, 255);
        tree.Supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "30"}}, true);
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.BatteryLifePercent, 30);
        tree.Remove("AC");
        tree.Supply("AC", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "50"}}, true);
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.ACLineStatus, 0);
        EXPECT_EQ(s.BatteryLifePercent, 40);
        tree.Remove("AC");
        tree.Remove("BAT0");
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.ACLineStatus, 1);
        EXPECT_EQ(s.BatteryLifePercent, 255);
    }
}

// The descriptors open in this process, by what they refer to.
std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> open;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) open[fd] = std::string(target, static_cast<std::size_t>(n));
    }
    return open;
}

// Each read sees a line going offline and a battery's figures changing, its
// files rewritten in place as the kernel's are (and the kept uevent files
// read again), and leaves no descriptor behind once the supplies are gone
// and the folder with them.
TEST(PowerSupplyReader, KeptFolderSeesEveryChangeAndLeavesNoDescriptor) {
    for (const std::string& base : TreeBases()) {
        SCOPED_TRACE(base);
        const std::map<int, std::string> before = OpenDescriptors();
        FakeSupplyTree tree(base);
        {
            platform::PowerSupplyFolder folder(tree.root());
            tree.Supply("AC", {{"type", "Mains"}, {"online", "1"}}, true);
            tree.Supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "30"}}, true);
            power::SystemPowerStatus s{};
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            EXPECT_EQ(s.ACLineStatus, 1);
            EXPECT_EQ(s.BatteryLifePercent, 30);
            tree.Supply("AC", {{"type", "Mains"}, {"online", "0"}}, true);
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            EXPECT_EQ(s.ACLineStatus, 0);
            tree.Supply("BAT0",
                        {{"type", "Battery"},
                         {"status", "Discharging"},
                         {"energy_now", "10000000"},
                         {"energy_full", "40000000"},
                         {"power_now", "5000000"}},
                        true);
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            EXPECT_EQ(s.BatteryLifePercent, 25);
            EXPECT_EQ(s.BatteryLifeTime, 7200u);
            tree.Remove("AC");
            tree.Remove("BAT0");
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            EXPECT_EQ(s.ACLineStatus, 1);
            EXPECT_EQ(s.BatteryLifePercent, 255);
            EXPECT_EQ(OpenDescriptors().size(), before.size() + 1);  // the folder's own
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

// A kept descriptor the program closed, whose number another file took, is
// neither read as the supply's file nor closed: the supply's own file is
// opened again, and the other file stays open after the supply has gone.
TEST(PowerSupplyReader, KeptDescriptorTakenByAnotherFileIsLeftAlone) {
    for (const std::string& base : TreeBases()) {
        SCOPED_TRACE(base);
        FakeSupplyTree tree(base);
        tree.Supply("AC", {{"type", "Mains"}, {"online", "1"}}, true);
        platform::PowerSupplyFolder folder(tree.root());
        power::SystemPowerStatus s{};
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.ACLineStatus, 1);
        int kept = -1;
        for (const auto& [fd, target] : OpenDescriptors()) {
            if (target == tree.root() + "/AC/uevent") kept = fd;
        }
        if (kept < 0) continue;  // not kept on this file system
        // Another supply's uevent, offline, in the kept descriptor's place
        // (a uevent names its supply).
        const std::string other = tree.root() + "-other";
        FILE* f = std::fopen(other.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("POWER_SUPPLY_NAME=ADP1\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n", f);
        std::fclose(f);
        const int taken = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(taken, 0);
        ASSERT_EQ(dup2(taken, kept), kept);
        close(taken);
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_EQ(s.ACLineStatus, 1);
        tree.Remove("AC");
        ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
        EXPECT_NE(fcntl(kept, F_GETFD), -1) << "the other file's descriptor was closed";
        EXPECT_EQ(OpenDescriptors()[kept], other);
        close(kept);
        unlink(other.c_str());
    }
}

// The same for the folder's own descriptor: in its place another folder (a
// listing not of this folder's) or a file is neither listed as the folder,
// nor moved, nor closed; the folder is opened again.
TEST(PowerSupplyReader, FolderDescriptorTakenByAnotherFileIsLeftAlone) {
    for (const std::string& base : TreeBases()) {
        for (const bool folderInPlace : {true, false}) {
            SCOPED_TRACE(base + (folderInPlace ? ": another folder" : ": a file"));
            FakeSupplyTree tree(base), other(base);
            tree.Supply("AC", {{"type", "Mains"}, {"online", "0"}}, true);
            other.Supply("BAT9", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "10"}}, true);
            const std::string file = other.root() + "/BAT9/capacity";
            platform::PowerSupplyFolder folder(tree.root());
            power::SystemPowerStatus s{};
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            int kept = -1;
            for (const auto& [fd, target] : OpenDescriptors()) {
                if (target == tree.root()) kept = fd;
            }
            ASSERT_GE(kept, 0);
            const int taken = folderInPlace ? open(other.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                            : open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(taken, 0);
            ASSERT_EQ(dup2(taken, kept), kept);
            close(taken);
            if (!folderInPlace) {
                ASSERT_EQ(lseek(kept, 1, SEEK_SET), 1);
            }
            for (int pass = 0; pass < 2; ++pass) {
                s = {};
                ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
                EXPECT_EQ(s.ACLineStatus, 0);
                EXPECT_EQ(s.BatteryLifePercent, 255);  // not BAT9's 10 %
            }
            EXPECT_EQ(OpenDescriptors()[kept], folderInPlace ? other.root() : file) << "closed";
            if (!folderInPlace) {
                EXPECT_EQ(lseek(kept, 0, SEEK_CUR), 1) << "moved";
            }
            close(kept);
        }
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
        power::SystemPowerStatus s{};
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
    power::SystemPowerStatus s{};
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
        power::SystemPowerStatus s{};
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

// A folder whose listing takes several reads of the kept buffer is listed
// whole, on a disk file system and on one in memory.
TEST(PowerSupplyReader, LongListingIsReadWhole) {
    for (const std::string& base : TreeBases()) {
        SCOPED_TRACE(base);
        FakeSupplyTree tree(base);
        char name[80];
        for (int i = 0; i < 600; ++i) {  // about 54 KiB of entries
            std::snprintf(name, sizeof name, "not-a-supply-but-a-folder-with-a-name-of-sixty-four-bytes-%04d", i);
            mkdir((tree.root() + "/" + name).c_str(), 0755);
        }
        tree.Supply("zz_BAT9", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "33"}}, true);
        platform::PowerSupplyFolder folder(tree.root());
        for (int pass = 0; pass < 2; ++pass) {  // the second over the kept folder
            power::SystemPowerStatus s{};
            ASSERT_NE(platform::ReadPowerSupplyStatus(folder, &s), 0);
            EXPECT_EQ(s.ACLineStatus, 0);
            EXPECT_EQ(s.BatteryLifePercent, 33);
        }
    }
}

TEST(PowerSupplyReader, MissingFolderFails) {
    power::SystemPowerStatus s{};
    s.ACLineStatus = 7;
    EXPECT_EQ(platform::ReadPowerSupplyStatus("/nonexistent/hostcaps/power_supply", &s), 0);
    EXPECT_EQ(s.ACLineStatus, 7);
}

}  // namespace
}  // namespace hostcaps
