// The Linux process-time source over a fake /proc tree and a scripted
// clock: the readings of the process an instance name stands for at each
// reading, following it, and CPUUsage over it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/usage/cpu_usage.h"
#include "core/usage/named_process.h"
#include "platform/linux/fake_proc.h"
#include "platform/linux/proc/proc_time_source.h"

namespace hostcaps::testing {
namespace {

using namespace usage;
using platform::ProcessTimeReading;
namespace proc = platform::proc;

constexpr std::int64_t kSecond = 10000000;  // 100 ns units

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override { g_fakeNow = 1000 * kSecond; }

    struct Counter {
        std::unique_ptr<platform::ProcessTimeSource> source;
        ProcessTimeReading previous, current;
    };

    int Add(std::string_view instance) {
        counters.push_back(Counter{usage::OpenProcessTime(times, instance), {}, {}});
        return static_cast<int>(counters.size()) - 1;
    }

    // Moves the clock on and reads every source.
    void CollectAt(double seconds) {
        g_fakeNow = 1000 * kSecond + static_cast<std::int64_t>(seconds * kSecond);
        for (Counter& c : counters) {
            c.previous = c.current;
            c.current = c.source->Read();
        }
    }

    // The whole percent between the last two readings, or -1.
    int Value(int c) const {
        double percent = 0.0;
        if (!usage::Rate(counters[c].previous, counters[c].current, &percent)) return -1;
        return static_cast<int>(std::llround(percent > 100.0 ? 100.0 : percent));
    }
    bool Missing(int c) const { return !counters[c].current.valid; }
    int BoundPid(int c) const { return counters[c].current.pid; }

    FakeProcTree tree;
    proc::ProcProcessTimes times{tree.Root(), false, &FakeNow};
    platform::ScopedProcessTimes scoped{times};
    std::vector<Counter> counters;
};

TEST_F(SourceTest, ProcessorTimeIsTheRateBetweenTheLastTwoCollections) {
    tree.Write(700, "worker", 'R', 0, 0);
    const int c = Add("worker");
    EXPECT_EQ(Value(c), -1);  // nothing collected
    CollectAt(0);
    EXPECT_EQ(Value(c), -1);  // one collection: nothing to compare with

    struct Step {
        double at;            // seconds
        double user, system;  // processor seconds so far
        int expected;
        double expectedNoCap;
    } steps[] = {
        {1.0, 0.30, 0.20, 50, 50.0},    // user and system both count
        {2.0, 0.30, 0.20, 0, 0.0},      // idle
        {2.5, 0.55, 0.20, 50, 50.0},    // a half-second interval
        {3.5, 2.55, 1.20, 100, 300.0},  // three processors: capped unless NOCAP100
        {4.5, 2.90, 1.20, 35, 35.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        tree.Write(700, "worker", 'R', Ticks(s.user), Ticks(s.system));
        CollectAt(s.at);
        EXPECT_EQ(Value(c), s.expected);
        double percent = 0.0;
        ASSERT_TRUE(usage::Rate(counters[c].previous, counters[c].current, &percent));
        EXPECT_NEAR(percent, s.expectedNoCap, 1e-9);
    }

    const ProcessTimeReading& r = counters[c].current;
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.processorTime, 41 * kSecond / 10);  // 4.1 s of processor time
    EXPECT_EQ(r.time, 1000 * kSecond + 45 * kSecond / 10);
    EXPECT_EQ(r.pid, 700);
}

TEST_F(SourceTest, FollowsARestartedProcessAndNeverPairsAcrossProcesses) {
    tree.Write(700, "svc", 'R', Ticks(5.0), 0, 1000);
    tree.Write(900, "other", 'R');
    const int c = Add("svc");
    CollectAt(0);
    tree.Write(700, "svc", 'R', Ticks(5.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(c), 50);
    const std::uint32_t before = counters[c].current.process;

    // A new process of that name with a lower pid is the first of the name
    // now: the name stands for it, from its first reading (which has no
    // value), and for the other one again once it has gone.
    tree.Write(650, "svc", 'R');
    tree.Write(700, "svc", 'R', Ticks(5.6), 0, 1000);
    CollectAt(2);
    EXPECT_EQ(BoundPid(c), 650);
    EXPECT_EQ(Value(c), -1);
    tree.Remove(650);
    CollectAt(2.5);
    EXPECT_EQ(BoundPid(c), 700);
    EXPECT_EQ(Value(c), -1);

    // It exits; nothing answers to the name: reads fail, collections do not.
    tree.Write(700, "svc", 'Z', Ticks(5.6), 0, 1000);
    CollectAt(3);
    EXPECT_EQ(Value(c), -1);
    EXPECT_TRUE(Missing(c));
    CollectAt(4);
    EXPECT_EQ(Value(c), -1);

    // The service starts again under the old pid with a new start time: a
    // different process, followed from its first reading. (It has used more
    // processor time than its predecessor: only the binding tells them apart.)
    tree.Write(700, "svc", 'R', Ticks(6.0), 0, 5000);
    CollectAt(5);
    EXPECT_EQ(BoundPid(c), 700);
    EXPECT_EQ(Value(c), -1);  // first reading of the new process
    tree.Write(700, "svc", 'R', Ticks(6.3), 0, 5000);
    CollectAt(6);
    EXPECT_EQ(Value(c), 30);
    EXPECT_NE(counters[c].current.process, before);  // told apart by the binding alone

    // Exit and a successor under another pid in the same collection: the
    // two readings are of different processes and give no value.
    tree.Write(700, "svc", 'Z', Ticks(6.3), 0, 5000);
    tree.Write(710, "svc", 'R', Ticks(9.0), 0, 6000);
    CollectAt(7);
    EXPECT_EQ(BoundPid(c), 710);
    EXPECT_EQ(Value(c), -1);
    tree.Write(710, "svc", 'R', Ticks(9.5), 0, 6000);
    CollectAt(8);
    EXPECT_EQ(Value(c), 50);
}

// The same through CPUUsage: an idle successor reads 0, not a mean that
// decays from the busy predecessor's 1.0.
TEST_F(SourceTest, CPUUsageAcrossARestartAveragesOnlyTheNewProcess) {
    tree.Write(700, "svc", 'R', 0, 0, 1000);
    CPUUsage usage(std::string_view{"svc"});
    std::vector<double> readings;
    for (int i = 0; i < 12; ++i) {
        if (i < 6) {
            tree.Write(700, "svc", 'R', Ticks(i), 0, 1000);
        } else {
            tree.Write(700, "svc", 'Z', Ticks(5.0), 0, 1000);
            tree.Write(710, "svc", 'R', Ticks(2.0), 0, 6000);
        }
        g_fakeNow = 1000 * kSecond + i * kSecond;
        readings.push_back(usage.GetCPUUsage());
    }
    const double one = 0.9999999776482582;
    const std::vector<double> expected = {-1.0, one, one, one, one, one, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(readings, expected);
}

// "name_<pid>" of a name of the kernel's full 15 bytes, as CPUUsage.for_pid
// makes it: when that process exits, another process of the name is not
// taken up.
TEST_F(SourceTest, PidInstanceOfAFullLengthNameEndsWithItsProcess) {
    tree.Write(700, "fifteen-bytes-x", 'R', Ticks(1.0), 0, 1000);
    const int c = Add("fifteen-bytes-x_700");
    CollectAt(0);
    tree.Write(700, "fifteen-bytes-x", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(c), 50);

    tree.Write(700, "fifteen-bytes-x", 'Z', Ticks(1.5), 0, 1000);
    tree.Write(720, "fifteen-bytes-x", 'R', Ticks(3.0), 0, 2000);
    for (int i = 2; i < 5; ++i) {
        CollectAt(i);
        EXPECT_EQ(BoundPid(c), 0);
        EXPECT_EQ(Value(c), -1);
    }
    // Nor does a counter for a pid that no process of the name has.
    const int none = Add("fifteen-bytes-x_999");
    for (int i = 5; i < 8; ++i) {
        CollectAt(i);
        EXPECT_EQ(BoundPid(none), 0);
        EXPECT_EQ(Value(none), -1);
    }
}

// A counter added before any process has its name: every collection reports
// the instance missing; the name is looked up again at most once per
// kAbsentLookupInterval; once the process appears its readings follow the
// usual rules: a first reading without a value, then values.
TEST_F(SourceTest, ProcessStartedAfterItsCounterIsFound) {
    static_assert(usage::kAbsentLookupInterval == kSecond / 2, "looked up twice a second");
    const int c = Add("latecomer");
    for (double at : {0.0, 0.5, 1.0, 1.5}) {
        CollectAt(at);
        EXPECT_EQ(Value(c), -1) << at;
        EXPECT_TRUE(Missing(c)) << at;
    }
    // It starts just after the lookup at 1.5 s: not looked for before 2.0 s.
    tree.Write(800, "latecomer", 'R', Ticks(3.0), 0, 7000);
    for (double at : {1.6, 1.8, 1.99}) {
        CollectAt(at);
        EXPECT_EQ(BoundPid(c), 0) << at;
        EXPECT_EQ(Value(c), -1) << at;
        EXPECT_TRUE(Missing(c)) << at;
    }
    CollectAt(2.0);
    EXPECT_EQ(BoundPid(c), 800);
    EXPECT_EQ(Value(c), -1);  // its first reading
    EXPECT_FALSE(Missing(c));
    tree.Write(800, "latecomer", 'R', Ticks(3.4), 0, 7000);
    CollectAt(3.0);
    EXPECT_EQ(Value(c), 40);
    tree.Write(800, "latecomer", 'R', Ticks(3.5), 0, 7000);
    CollectAt(4.0);
    EXPECT_EQ(Value(c), 10);

    // It exits: looked up again at once (a successor may be there already),
    // then at the same bounded rate.
    tree.Write(800, "latecomer", 'Z', Ticks(3.5), 0, 7000);
    CollectAt(5.0);
    EXPECT_EQ(Value(c), -1);
    EXPECT_TRUE(Missing(c));
    tree.Write(810, "latecomer", 'R', Ticks(1.0), 0, 9000);
    CollectAt(5.2);
    EXPECT_EQ(BoundPid(c), 0);
    CollectAt(5.5);
    EXPECT_EQ(BoundPid(c), 810);
}

// Through CPUUsage, as "--watch latecomer" reads it.
TEST_F(SourceTest, CPUUsageOfALatecomer) {
    CPUUsage usage(std::string_view{"latecomer"});
    EXPECT_TRUE(usage.Measures());
    g_fakeNow = 1000 * kSecond;
    std::vector<double> readings;
    for (int i = 0; i < 8; ++i) {
        if (i == 3) tree.Write(800, "latecomer", 'R', 0, 0, 7000);
        if (i > 3) tree.Write(800, "latecomer", 'R', Ticks(0.5 * (i - 3)), 0, 7000);
        readings.push_back(usage.GetCPUUsage());
        g_fakeNow += kSecond;
    }
    const std::vector<double> expected = {
        -1.0, -1.0, -1.0, -1.0, 0.4999999888241291, 0.4999999888241291, 0.4999999888241291, 0.4999999888241291};
    EXPECT_EQ(readings, expected);
}

TEST_F(SourceTest, PidTakenOverByAnotherProcessIsNotTheBoundOne) {
    tree.Write(700, "svc", 'R', Ticks(5.0), 0, 1000);
    const int c = Add("svc");
    CollectAt(0);
    // Same pid and name, another start time: the old process is gone.
    tree.Write(700, "svc", 'R', Ticks(6.0), 0, 2000);
    CollectAt(1);
    EXPECT_EQ(Value(c), -1);
    tree.Write(700, "svc", 'R', Ticks(6.5), 0, 2000);
    CollectAt(2);
    EXPECT_EQ(Value(c), 50);
}

// An instance name means what it means at each reading: a process that
// takes another name (prctl, or a write to /proc/<pid>/comm) is no longer
// the one of its old name, with or without its pid; the name of its own
// stands for it. Taking the old name again, it is that name's again, from a
// first reading without a value.
TEST_F(SourceTest, AProcessThatTakesAnotherNameIsNoLongerMeasuredUnderTheOld) {
    tree.Write(700, "svc", 'R', Ticks(1.0), 0, 1000);
    const int byName = Add("svc");
    const int byPid = Add("svc_700");
    const int byNew = Add("renamed");
    CollectAt(0);
    tree.Write(700, "svc", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(byName), 50);
    EXPECT_EQ(Value(byPid), 50);
    EXPECT_EQ(BoundPid(byNew), 0);

    tree.Write(700, "renamed", 'R', Ticks(2.0), 0, 1000);
    for (double at : {2.0, 2.5, 3.0}) {
        SCOPED_TRACE(at);
        tree.Write(700, "renamed", 'R', Ticks(at), 0, 1000);
        CollectAt(at);
        EXPECT_EQ(Value(byName), -1);
        EXPECT_TRUE(Missing(byName));
        EXPECT_EQ(BoundPid(byName), 0);
        EXPECT_EQ(Value(byPid), -1);
        EXPECT_EQ(BoundPid(byPid), 0);
        EXPECT_EQ(BoundPid(byNew), 700);
    }
    EXPECT_EQ(Value(byNew), 100);

    tree.Write(700, "svc", 'R', Ticks(3.2), 0, 1000);
    CollectAt(3.5);  // both looked up again: half a second since the last
    EXPECT_EQ(BoundPid(byName), 700);
    EXPECT_EQ(Value(byName), -1);
    EXPECT_EQ(BoundPid(byNew), 0);
    tree.Write(700, "svc", 'R', Ticks(3.7), 0, 1000);
    CollectAt(4.5);
    EXPECT_EQ(Value(byName), 50);
    EXPECT_EQ(Value(byPid), 50);
}

// "name#1" is the second process of the name at each reading: once the
// first has gone the one it measured is "name", and "name#1" nobody, until
// another process of the name comes after it.
TEST_F(SourceTest, ANumberCountsTheProcessesOfTheNameAtEachReading) {
    tree.Write(600, "twin", 'R', 0, 0, 1000);
    tree.Write(602, "twin", 'R', Ticks(1.0), 0, 1100);
    const int second = Add("twin#1");
    const int first = Add("twin");
    CollectAt(0);
    tree.Write(602, "twin", 'R', Ticks(1.5), 0, 1100);
    CollectAt(1);
    EXPECT_EQ(BoundPid(second), 602);
    EXPECT_EQ(Value(second), 50);
    EXPECT_EQ(BoundPid(first), 600);

    tree.Write(600, "twin", 'Z', 0, 0, 1000);
    tree.Write(602, "twin", 'R', Ticks(2.0), 0, 1100);
    CollectAt(2);
    EXPECT_EQ(BoundPid(second), 0);
    EXPECT_EQ(Value(second), -1);
    EXPECT_EQ(BoundPid(first), 602);
    EXPECT_EQ(Value(first), -1);  // its first reading as "twin"
    tree.Write(602, "twin", 'R', Ticks(2.5), 0, 1100);
    CollectAt(3);
    EXPECT_EQ(Value(first), 50);
    EXPECT_EQ(Value(second), -1);

    tree.Write(610, "twin", 'R', 0, 0, 1200);
    CollectAt(4);
    EXPECT_EQ(BoundPid(second), 610);
    EXPECT_EQ(BoundPid(first), 602);
}

// "_<pid>", as CPUUsage.for_pid makes it: the process of that pid whatever
// it calls itself (right after a fork a child still has its parent's name,
// then takes its program's), until it ends; a later process given the pid
// is never measured.
TEST_F(SourceTest, APidAloneFollowsItsProcessWhateverItsNameUntilItEnds) {
    tree.Write(700, "python3", 'R', Ticks(1.0), 0, 1000);
    const int c = Add("_700");
    CollectAt(0);
    tree.Write(700, "sleep", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(BoundPid(c), 700);
    EXPECT_EQ(Value(c), 50);
    tree.Write(700, "other", 'R', Ticks(1.6), 0, 1000);
    CollectAt(2);
    EXPECT_EQ(Value(c), 10);

    tree.Write(700, "other", 'Z', Ticks(1.6), 0, 1000);
    CollectAt(3);
    EXPECT_EQ(Value(c), -1);
    tree.Write(700, "python3", 'R', Ticks(5.0), 0, 4000);  // the pid handed out again
    for (double at : {3.5, 4.0, 5.0, 6.0}) {
        CollectAt(at);
        EXPECT_EQ(BoundPid(c), 0) << at;
        EXPECT_EQ(Value(c), -1) << at;
    }
    // A counter of a pid that no process has yet finds it when it comes.
    const int later = Add("_720");
    CollectAt(7);
    EXPECT_EQ(BoundPid(later), 0);
    tree.Write(720, "late", 'R', 0, 0, 5000);
    CollectAt(8);
    EXPECT_EQ(BoundPid(later), 720);
}

// The whole road over the provider: CPUUsage of a process in the fake tree.
TEST_F(SourceTest, CPUUsageOverTheProvider) {
    tree.Write(700, "worker", 'R', 0, 0);
    CPUUsage usage(std::string_view{"worker"});
    ASSERT_TRUE(usage.Measures());
    g_fakeNow = 1000 * kSecond;
    EXPECT_EQ(usage.GetCPUUsage(), -1.0);  // the first reading has nothing before it
    struct Step {
        double at, cpu, expected;
    } steps[] = {
        {1.0, 0.5, 0.4999999888241291},   // one sample in the ring: the current value
        {2.0, 0.8, 0.29999999329447746},  // the ring's one pair: 30
        {3.0, 1.0, 0.24999999441206455},  // mean of 30 and 20
    };
    for (const Step& s : steps) {
        tree.Write(700, "worker", 'R', Ticks(s.cpu), 0);
        g_fakeNow = 1000 * kSecond + static_cast<std::int64_t>(s.at * kSecond);
        EXPECT_EQ(usage.GetCPUUsage(), s.expected) << s.at;
    }
    tree.Write(700, "worker", 'Z', Ticks(1.0), 0);
    g_fakeNow += kSecond;
    EXPECT_EQ(usage.GetCPUUsage(), -1.0);
    EXPECT_EQ(usage.GetCPUUsage(), -1.0);

    CPUUsage nobody(std::string_view{"nobody"});
    EXPECT_TRUE(nobody.Measures());  // added: a process of that name may start later
    EXPECT_EQ(nobody.GetCPUUsage(), -1.0);
    EXPECT_EQ(nobody.GetCPUUsage(), -1.0);
}

}  // namespace
}  // namespace hostcaps::testing
