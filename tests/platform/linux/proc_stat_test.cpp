// The stat file's fields and the list of processes over a fake /proc tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/fake_proc.h"
#include "platform/linux/proc/proc_stat.h"

namespace hostcaps::testing {
namespace {

namespace proc = platform::proc;

TEST(InstanceNames, ListIsInPidOrderAndParsesOddNames) {
    FakeProcTree tree;
    // Pids go in as 42, 9, 1000, and sorting them as text would give 1000, 42, 9, so only numeric
    // order passes. The name itself holds ") (", which breaks a parser that stops at the first
    // closing parenthesis.
    tree.Write(42, "x) (y");
    tree.Write(9, "nine");
    tree.Write(1000, "k");
    // A directory whose name is not a number must not be listed as a process.
    std::filesystem::create_directories(tree.Root() + "/self");
    std::filesystem::create_directories(tree.Root() + "/77");  // no stat file: skipped
    const auto list = proc::ListProcesses(tree.Root());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pid, 9);
    EXPECT_EQ(list[1].pid, 42);
    EXPECT_EQ(list[1].name, "x) (y");
    EXPECT_EQ(list[2].pid, 1000);
    EXPECT_TRUE(proc::ListProcesses(tree.Root() + "/missing").empty());
}

TEST(InstanceNames, StatParsing) {
    // The name ends at the last ')', giving "a b)". Counting the pid as field 1, utime is field
    // 14, stime 15 and the start time 22.
    const std::string good = "12 (a b)) R 1 12 12 0 -1 0 0 0 0 0 345 67 0 0 20 0 1 0 8901 0 0";
    proc::StatFields f;
    ASSERT_TRUE(proc::ParseStat(good.data(), good.size(), &f));
    EXPECT_EQ(f.pid, 12);
    EXPECT_EQ(std::string(f.name, f.nameLength), "a b)");
    EXPECT_EQ(f.state, 'R');
    EXPECT_EQ(f.utime, 345u);
    EXPECT_EQ(f.stime, 67u);
    EXPECT_EQ(f.startTime, 8901u);
    // In turn: empty, unclosed name, no pid, nothing after utime, and a letter inside utime.
    for (const std::string& bad : {std::string(""), std::string("12 (a"), std::string("(a) R 1"),
                                   std::string("12 (a) R 1 12 12 0 -1 0 0 0 0 0 345"),  // cut short
                                   std::string("12 (a) R 1 12 12 0 -1 0 0 0 0 0 3x5 67 0 0 20 0 1 0 8901")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(proc::ParseStat(bad.data(), bad.size(), &f));
    }
}

}  // namespace
}  // namespace hostcaps::testing
