// The cpufreq reader over fake cpu folders: shared policy folders, the boost
// switches, and garbage, FIFOs, folders and missing files in attributes'
// places.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/clocks/clocks.h"
#include "platform/cpu_list.h"
#include "platform/linux/fake_files.h"
#include "platform/linux/fifo_trap.h"
#include "platform/linux/sysfs/cpufreq.h"

namespace hostcaps {
namespace {

using platform::ClockReading;
namespace fs = std::filesystem;

// A cpu folder as sysfs lays it out, with files.root() as the folder handed to ReadCpufreq. cpu0
// and cpu1 share a good policy, cpu2 has one with nothing usable in it, cpu3 has none, and cpu4
// has a good one but is missing from the online list. Each test builds its own, so files added by
// one do not reach another.
class FakeCpuTree {
public:
    FakeCpuTree() {
        files.Write("online", "0-3\n");
        // The frequencies are in kHz: 3100000 here must come out as 3100 MHz.
        Policy("policy0", {{"scaling_cur_freq", "3100000\n"},
                           {"cpuinfo_min_freq", "800000\n"},
                           {"cpuinfo_max_freq", "5400000\n"},
                           {"base_frequency", "3000000\n"},
                           {"scaling_governor", "powersave\n"}});
        Link("cpu0/cpufreq", "../cpufreq/policy0");
        Link("cpu1/cpufreq", "../cpufreq/policy0");  // one policy for both
        // Each attribute fails in its own way: letters, a FIFO, a number too long for 64 bits, a
        // folder, a governor with a space, a negative number. Both current-frequency files are
        // bad, so neither can stand in for the other.
        Policy("policy2", {{"scaling_cur_freq", "abc\n"},
                           {"cpuinfo_min_freq", "<fifo>"},
                           {"cpuinfo_max_freq", "99999999999999999999999\n"},
                           {"base_frequency", "<folder>"},
                           {"scaling_governor", "bad governor\n"},
                           {"cpuinfo_cur_freq", "-1\n"}});
        Link("cpu2/cpufreq", "../cpufreq/policy2");
        fs::create_directories(files.root() + "/cpu3");  // no cpufreq
        Policy("policy4", {{"scaling_cur_freq", "4000000\n"}});
        Link("cpu4/cpufreq", "../cpufreq/policy4");  // offline: not in the list
    }
    // The values "<fifo>" and "<folder>" are not written as text: they put a FIFO or a folder
    // where the attribute's file would be.
    void Policy(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes) {
        for (const auto& [key, value] : attributes) {
            const std::string path = files.root() + "/cpufreq/" + name + "/" + key;
            if (value == "<fifo>") {
                // mkfifo does not create missing parent folders.
                fs::create_directories(fs::path(path).parent_path());
                mkfifo(path.c_str(), 0644);
                // Kept for FinishesWithoutAWriter: a plain blocking open of a FIFO for reading
                // waits until somebody opens it for writing.
                fifos.push_back(path);
            } else if (value == "<folder>") {
                fs::create_directories(path);
            } else {
                files.Write("cpufreq/" + name + "/" + key, value);
            }
        }
    }
    // A relative target is resolved from the folder holding the link, so "../cpufreq/policy0" at
    // cpu0/cpufreq leads to cpufreq/policy0 under the root.
    void Link(const std::string& at, const std::string& target) {
        fs::create_directories(fs::path(files.root() + "/" + at).parent_path());
        fs::create_directory_symlink(target, files.root() + "/" + at);
    }
    hostcaps::testing::FakeFiles files;
    std::vector<std::string> fifos;
};

TEST(Cpufreq, EachOnlineProcessorFromItsPolicy) {
    FakeCpuTree tree;
    tree.files.Write("cpufreq/boost", "1\n");
    ClockReading r;
    EXPECT_TRUE(
        hostcaps::testing::FinishesWithoutAWriter([&] { r = platform::ReadCpufreq(tree.files.root()); }, tree.fifos));
    // cpu4 is left out although it has a policy: the online list decides. The test stops here on
    // another size, since the entries are indexed below.
    ASSERT_EQ(r.cpus.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(r.cpus[i].cpu, i);
        EXPECT_EQ(r.cpus[i].currentMhz, 3100);
        EXPECT_EQ(r.cpus[i].minMhz, 800);
        EXPECT_EQ(r.cpus[i].maxMhz, 5400);
        EXPECT_EQ(r.cpus[i].baseMhz, 3000);
        EXPECT_EQ(r.cpus[i].governor, "powersave");
    }
    const platform::CpuClockReading& bad = r.cpus[2];
    EXPECT_EQ(bad.cpu, 2);
    EXPECT_EQ(bad.currentMhz, std::nullopt);
    EXPECT_EQ(bad.minMhz, std::nullopt);
    EXPECT_EQ(bad.maxMhz, std::nullopt);
    EXPECT_EQ(bad.baseMhz, std::nullopt);
    EXPECT_EQ(bad.governor, std::nullopt);
    // A processor without cpufreq keeps its entry, with no values in it.
    EXPECT_EQ(r.cpus[3].cpu, 3);
    EXPECT_EQ(r.cpus[3].currentMhz, std::nullopt);
    EXPECT_EQ(r.boost, true);
    EXPECT_EQ(r.noTurbo, std::nullopt);
    // And as facts.
    const clocks::Clocks c = clocks::ClocksFromReading(r, nullptr);
    // Only policy0 gives usable limits, so the facts are its own; cpu2 and cpu3 neither lower nor
    // blank them.
    EXPECT_EQ(c.max_mhz, 5400);
    EXPECT_EQ(c.min_mhz, 800);
    EXPECT_EQ(c.base_mhz, 3000);
    EXPECT_EQ(c.boost, true);
}

TEST(Cpufreq, BoostSwitches) {
    struct Case {
        const char* boost;    // null: no file
        const char* noTurbo;  // null: no file
        std::optional<bool> facts;
    };
    // no_turbo is the inverse of boost: "1" there means no boost, "0" means boost. A 2 is no
    // switch position and gives no fact. In the fifth case boost is a FIFO, so the answer comes
    // from no_turbo, and false is expected.
    const Case cases[] = {{"0\n", nullptr, false},        {nullptr, "1\n", false}, {nullptr, "0\n", true},
                          {"2\n", nullptr, std::nullopt}, {"<fifo>", "1", false},  {nullptr, nullptr, std::nullopt}};
    for (const Case& k : cases) {
        FakeCpuTree tree;
        // Every tree already holds the FIFO of policy2, so the list starts from the tree's and a
        // switch's FIFO is added to it.
        std::vector<std::string> fifos = tree.fifos;
        for (const auto& [name, text] :
             {std::pair{"cpufreq/boost", k.boost}, std::pair{"intel_pstate/no_turbo", k.noTurbo}}) {
            if (!text) continue;
            if (std::string(text) == "<fifo>") {
                const std::string path = tree.files.root() + "/" + name;
                // The cpufreq folder exists already from the tree's policies. A FIFO case for
                // no_turbo would have to create intel_pstate first.
                mkfifo(path.c_str(), 0644);
                fifos.push_back(path);
            } else {
                tree.files.Write(name, text);
            }
        }
        ClockReading r;
        EXPECT_TRUE(
            hostcaps::testing::FinishesWithoutAWriter([&] { r = platform::ReadCpufreq(tree.files.root()); }, fifos));
        EXPECT_EQ(clocks::ClocksFromReading(r, nullptr).boost, k.facts)
            << (k.boost ? k.boost : "-") << " " << (k.noTurbo ? k.noTurbo : "-");
    }
}

TEST(Cpufreq, NoOnlineListOrNoFolderNoProcessors) {
    FakeCpuTree tree;
    // Replaces the tree's "0-3". The cpu folders are still there, but processors are not guessed
    // from them.
    tree.files.Write("online", "garbage\n");
    EXPECT_TRUE(platform::ReadCpufreq(tree.files.root()).cpus.empty());
    EXPECT_TRUE(platform::ReadCpufreq("/nonexistent/hostcaps/cpu").cpus.empty());
}

TEST(Cpufreq, Parsers) {
    EXPECT_EQ(platform::ParseKhz("3100000"), 3100);
    // The fraction is kept, and the comparison is exact: 800001 divided by 1000 rounds to the same
    // double as the literal.
    EXPECT_EQ(platform::ParseKhz("800001"), 800.001);
    // Digits only, without sign, exponent, prefix or blanks. The last one fits an unsigned 64-bit
    // number but not a signed one, and is refused too.
    for (const char* bad : {"", "-1", "1e6", "0x10", " 5", "5 ", "12345678901234567890"})
        EXPECT_EQ(platform::ParseKhz(bad), std::nullopt) << bad;
    EXPECT_EQ(platform::ParseSwitch("1"), true);
    EXPECT_EQ(platform::ParseSwitch("0"), false);
    for (const char* bad : {"", "01", "yes", "-1"}) EXPECT_EQ(platform::ParseSwitch(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace hostcaps

namespace hostcaps {
namespace {

// Without cpufreq (virtual machines mostly) the clock now is the kernel's
// "cpu MHz" of /proc/cpuinfo.
TEST(Cpufreq, WithoutPoliciesTheClockOfCpuinfo) {
    hostcaps::testing::FakeFiles files;
    // Processor 3 is left out so that position and number differ: the fourth entry is processor 4,
    // and must get 4100 from its own block, not the 1000.5 of the fourth block.
    files.Write("cpu/online", "0-2,4\n");
    files.Write("cpu/cpu0/online", "1\n");
    files.Write("cpuinfo",
                "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2596.122\n\n"
                "processor\t: 1\ncpu MHz\t\t: 3000\ncpu MHz\t\t: 9\n\n"
                "processor\t: 2\ncpu MHz\t\t: 1.2.3\n\n"
                "processor\t: 3\ncpu MHz\t\t: 1000.5\n\n"
                "processor\t: 4\ncpu MHz\t\t: 4100.000\n");
    const ClockReading r = platform::ReadCpufreq(files.root() + "/cpu", files.root() + "/cpuinfo");
    ASSERT_EQ(r.cpus.size(), 4u);
    EXPECT_EQ(r.cpus[0].currentMhz, 2596.122);
    EXPECT_EQ(r.cpus[1].currentMhz, 3000);  // the first figure
    EXPECT_EQ(r.cpus[2].currentMhz, std::nullopt);
    EXPECT_EQ(r.cpus[3].cpu, 4);
    EXPECT_EQ(r.cpus[3].currentMhz, 4100);
    for (const auto& cpu : r.cpus) EXPECT_EQ(cpu.maxMhz, std::nullopt);
    // Not read where a processor has cpufreq.
    FakeCpuTree tree;
    // cpu3 has no cpufreq, but cpu0 has: one policy is enough for cpuinfo to be left alone, so
    // 1234 must not appear.
    tree.files.Write("cpuinfo", "processor : 3\ncpu MHz : 1234\n");
    const ClockReading withPolicies = platform::ReadCpufreq(tree.files.root(), tree.files.root() + "/cpuinfo");
    EXPECT_EQ(withPolicies.cpus[3].currentMhz, std::nullopt);
    // A FIFO in its place is not waited for.
    const std::string fifo = files.root() + "/fifo";
    mkfifo(fifo.c_str(), 0644);
    ClockReading none;
    // Uses the folder without policies, since only there is cpuinfo consulted at all.
    EXPECT_TRUE(hostcaps::testing::FinishesWithoutAWriter(
        [&] { none = platform::ReadCpufreq(files.root() + "/cpu", fifo); }, {fifo}));
    EXPECT_EQ(none.cpus[0].currentMhz, std::nullopt);
}

// This machine's own folders: one reading per online processor.
TEST(Cpufreq, ThisMachinesOnlineProcessors) {
    std::vector<std::int32_t> online;
    std::ifstream list("/sys/devices/system/cpu/online");
    std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(platform::ParseCpuList(text, &online));
    const ClockReading r = platform::NativeClockSource().Read();
    // The readings come in the order of the online list, which the loop below relies on.
    ASSERT_EQ(r.cpus.size(), online.size());
    for (std::size_t i = 0; i < online.size(); ++i) EXPECT_EQ(r.cpus[i].cpu, online[i]);
    // Without cpufreq, each has the clock /proc/cpuinfo gives (x86 does).
    std::ifstream cpuinfo("/proc/cpuinfo");
    const std::string info((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
    // Checked only where cpuinfo has the line, as not every architecture's does.
    if (access("/sys/devices/system/cpu/cpu0/cpufreq", F_OK) != 0 && info.find("cpu MHz") != std::string::npos) {
        // A missing clock counts as 0 and so fails here too.
        for (const auto& cpu : r.cpus) EXPECT_GT(cpu.currentMhz.value_or(0), 0) << cpu.cpu;
    }
}

}  // namespace
}  // namespace hostcaps
