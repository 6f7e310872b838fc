// The Linux power source over fake trees: the platform profile and the
// thermal throttle counters (the supplies are power_supply_test.cpp's).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/linux/sysfs/platform_profile.h"
#include "platform/linux/sysfs/power_linux.h"
#include "platform/linux/sysfs/throttle_counters.h"

namespace hostcaps::platform {
namespace {

// A folder of files: {relative path: text}; text "<fifo>" makes a FIFO.
class FakeFolder {
public:
    // The folder is ready when the constructor returns, so a reader can be given root() at once.
    // An empty map leaves an existing but empty folder, not a missing one.
    explicit FakeFolder(const std::map<std::string, std::string>& files) {
        char tmpl[] = "/tmp/hostcaps-power-linux-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. The
        // result points into that array and is copied into root_ before it goes out of scope.
        root_ = mkdtemp(tmpl);
        for (const auto& [path, text] : files) Write(path, text);
    }
    ~FakeFolder() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    // Also called in mid-test to change a file: fopen with "w" truncates and rewrites an existing
    // one under the same path. Parent folders are made first, so a nested path such as
    // cpu0/topology/physical_package_id needs no setup.
    void Write(const std::string& path, const std::string& text) {
        const std::string full = root_ + "/" + path;
        std::system(("mkdir -p \"$(dirname '" + full + "')\"").c_str());
        // Returns before the fopen below, which would wait for a reader when it opened a FIFO for
        // writing.
        if (text == "<fifo>") {
            mkfifo(full.c_str(), 0644);
            return;
        }
        FILE* f = std::fopen(full.c_str(), "w");
        // The newline is added here, so the text "" gives a file of one newline, not a file of no
        // bytes.
        std::fputs((text + "\n").c_str(), f);
        std::fclose(f);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

TEST(PlatformProfile, ProfileChoicesAndSaver) {
    const struct {
        std::map<std::string, std::string> files;
        std::optional<std::string> profile;
        std::vector<std::string> profiles;
        // nullopt means no profile was read; false means one was read and it is not a saving one.
        // Of the profiles below, low-power and quiet give true.
        std::optional<bool> saver;
    } cases[] = {
        {{}, std::nullopt, {}, std::nullopt},
        {{{"platform_profile", "low-power"}, {"platform_profile_choices", "low-power balanced performance"}},
         "low-power",
         {"low-power", "balanced", "performance"},
         true},
        {{{"platform_profile", "quiet"}}, "quiet", {}, true},
        {{{"platform_profile", "cool"}}, "cool", {}, false},
        {{{"platform_profile", "balanced"}}, "balanced", {}, false},
        {{{"platform_profile", "balanced-performance"}}, "balanced-performance", {}, false},
        {{{"platform_profile", "performance"}}, "performance", {}, false},
        {{{"platform_profile", "custom"}, {"platform_profile_choices", "  custom\tquiet  "}},
         "custom",
         {"custom", "quiet"},
         false},
        {{{"platform_profile", ""}}, std::nullopt, {}, std::nullopt},
        // A FIFO neither blocks nor reads.
        {{{"platform_profile", "<fifo>"}, {"platform_profile_choices", "<fifo>"}}, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeFolder acpi(c.files);
        PowerReading r;
        ReadPlatformProfile(acpi.root(), &r);
        EXPECT_EQ(r.profile, c.profile);
        EXPECT_EQ(r.profiles, c.profiles);
        EXPECT_EQ(r.saver, c.saver);
    }
}

// The choices are read once while the profile stays; again after it went.
TEST(PlatformProfile, ChoicesReadOnceWhileTheProfileStays) {
    FakeFolder acpi(std::map<std::string, std::string>{{"platform_profile", "balanced"},
                                                       {"platform_profile_choices", "low-power balanced"}});
    // One object serves all the reads below, since the choices are kept in it from one read to the
    // next.
    PlatformProfile profile(acpi.root());
    PowerReading r;
    profile.Read(&r);
    EXPECT_EQ(r.profiles, (std::vector<std::string>{"low-power", "balanced"}));
    acpi.Write("platform_profile", "low-power");
    // Changed while the profile file still exists: the next read must still give the first list,
    // which shows that this file was not read again.
    acpi.Write("platform_profile_choices", "quiet");
    // Starts from an empty reading, so that what is checked comes from this read and not from the
    // one before.
    r = PowerReading{};
    profile.Read(&r);
    EXPECT_EQ(r.profile, "low-power");
    EXPECT_EQ(r.saver, true);
    EXPECT_EQ(r.profiles, (std::vector<std::string>{"low-power", "balanced"}));
    // Only the profile goes. The choices file still holds "quiet", yet the read must report no
    // choices without a profile.
    std::system(("rm '" + acpi.root() + "/platform_profile'").c_str());
    r = PowerReading{};
    profile.Read(&r);
    EXPECT_EQ(r.profile, std::nullopt);
    EXPECT_TRUE(r.profiles.empty());
    acpi.Write("platform_profile", "quiet");
    r = PowerReading{};
    profile.Read(&r);
    EXPECT_EQ(r.profiles, (std::vector<std::string>{"quiet"}));
}

// Four processors in two packages: cpu / 2 gives 0, 0, 1, 1, so cpu0 and cpu1 report the first
// count and cpu2 and cpu3 the second.
std::map<std::string, std::string> TwoPackages(const std::string& first, const std::string& second) {
    std::map<std::string, std::string> files;
    const char* counts[] = {first.c_str(), first.c_str(), second.c_str(), second.c_str()};
    for (int cpu = 0; cpu < 4; ++cpu) {
        const std::string folder = "cpu" + std::to_string(cpu);
        files[folder + "/topology/physical_package_id"] = std::to_string(cpu / 2);
        files[folder + "/thermal_throttle/package_throttle_count"] = counts[cpu];
    }
    files["cpufreq/policy0/scaling_cur_freq"] = "1000";  // not a processor folder
    return files;
}

TEST(ThrottleCounters, OnePerPackage) {
    FakeFolder cpus(TwoPackages("3", "5"));
    ThrottleCounters counters(cpus.root());
    // Four files give two figures: processors that share a package are counted once, not as {3, 3,
    // 5, 5}.
    EXPECT_EQ(counters.Sample(), (std::vector<std::uint64_t>{3, 5}));
    FakeFolder none(std::map<std::string, std::string>{{"cpu0/topology/physical_package_id", "0"}});
    // Packages without a counter give no sample at all, rather than an empty list.
    EXPECT_EQ(ThrottleCounters(none.root()).Sample(), std::nullopt);
    // The first package still reads as 3, but one bad count voids the whole sample.
    FakeFolder garbage(TwoPackages("3", "many"));
    EXPECT_EQ(ThrottleCounters(garbage.root()).Sample(), std::nullopt);
    FakeFolder fifo(TwoPackages("3", "<fifo>"));
    EXPECT_EQ(ThrottleCounters(fifo.root()).Sample(), std::nullopt);
}

// The times are passed in by hand, in seconds, so the gaps between calls need no sleeping.
TEST(ThrottleWatch, CountersThatRiseAndThatStay) {
    FakeFolder cpus(TwoPackages("3", "5"));
    ThrottleWatch watch(cpus.root());
    watch.Begin(100.0);
    EXPECT_EQ(watch.End(100.0), false);  // the first call: two samples within it, the same
    // Package 1 goes from 5 to 6 through cpu2 alone; cpu3 still says 5.
    cpus.Write("cpu2/thermal_throttle/package_throttle_count", "6");
    watch.Begin(101.0);
    EXPECT_EQ(watch.End(101.0), true);  // rose since the last call, a second ago
    watch.Begin(102.0);
    EXPECT_EQ(watch.End(102.0), false);  // stayed
    // This rise from 3 to 4 falls in the 98 second gap after the last call. The fresh sample
    // already holds 4 and End finds 4 again, so the old rise is not reported as present
    // throttling.
    cpus.Write("cpu0/thermal_throttle/package_throttle_count", "4");
    watch.Begin(200.0);  // the last sample is too old: a fresh one at the start of this call
    EXPECT_EQ(watch.End(200.0), false);
    FakeFolder none(std::map<std::string, std::string>{});
    ThrottleWatch unknown(none.root());
    unknown.Begin(1.0);
    // Without counters the answer is unknown, not false.
    EXPECT_EQ(unknown.End(1.0), std::nullopt);
}

TEST(LinuxPowerSource, ReadsSuppliesProfileAndThrottling) {
    // The mouse's battery has the scope Device, so BAT0 must be the only battery in the reading.
    FakeFolder supplies({{"AC/type", "Mains"},
                         {"AC/online", "0"},
                         {"BAT0/type", "Battery"},
                         {"BAT0/status", "Discharging"},
                         {"BAT0/capacity", "40"},
                         {"mouse/type", "Battery"},
                         {"mouse/scope", "Device"}});
    FakeFolder acpi(std::map<std::string, std::string>{{"platform_profile", "quiet"}});
    FakeFolder cpus(TwoPackages("1", "1"));
    // Declared before the source that is built on it, so it is destroyed after it.
    PowerSupplyFolder folder(supplies.root());
    LinuxPowerSource source(folder, acpi.root(), cpus.root());
    const PowerReading r = source.Read();
    EXPECT_TRUE(r.supplies);
    EXPECT_FALSE(r.unreadable);
    EXPECT_EQ(r.line, LineState::kOffline);
    ASSERT_EQ(r.batteries.size(), 1u);
    EXPECT_EQ(r.batteries[0].name, "BAT0");
    EXPECT_EQ(r.batteries[0].percent, 40.0);
    EXPECT_EQ(r.profile, "quiet");
    EXPECT_EQ(r.saver, true);
    // A single Read is enough for a definite false: the counters exist and do not rise during it.
    EXPECT_EQ(r.throttled, false);
}

}  // namespace
}  // namespace hostcaps::platform
