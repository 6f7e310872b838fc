// The PDH stand-in over the Linux process source, a fake /proc tree and a
// scripted clock: the processor-time counter, statistics, following a
// process, and the registry's name table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/usage/cpu_usage.h"
#include "core/usage/perf_counter_query.h"
#include "platform/kernel.h"
#include "platform/linux/fake_proc.h"
#include "platform/linux/instance_names.h"
#include "platform/linux/process_clock.h"
#include "platform/loader.h"
#include "platform/perfdata.h"
#include "platform/standin/pdh.h"
#include "platform/wide.h"

namespace hostcaps::testing {
namespace {

using namespace usage;

using namespace platform;
namespace pdh = platform::pdh;
namespace proc = platform::proc;

constexpr std::int64_t kSecond = 10000000;  // 100 ns units

// ---------------------------------------------------------------------------
// The provider over a fake tree

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fakeNow = 1000 * kSecond;
        pdh::ProviderConfig config;
        config.procRoot = tree.Root();
        config.useCpuClock = false;
        config.monotonicNow = &FakeNow;
        scoped = std::make_unique<pdh::ScopedProviderConfig>(config);
        ASSERT_EQ(pdh::PdhOpenQuery(nullptr, 1, &query), kErrorSuccess);
    }
    void TearDown() override {
        if (query) {
            EXPECT_EQ(pdh::PdhCloseQuery(query), kErrorSuccess);
        }
    }

    PDH_HCOUNTER Add(const std::u16string& instance) {
        const std::u16string path = u"\\Process(" + instance + u")\\% Processor Time";
        PDH_HCOUNTER counter = nullptr;
        EXPECT_EQ(pdh::PdhAddCounterW(query, path.c_str(), 0, &counter), kErrorSuccess);
        return counter;
    }

    // Moves the clock on and collects.
    void CollectAt(double seconds) {
        g_fakeNow = 1000 * kSecond + static_cast<std::int64_t>(seconds * kSecond);
        ASSERT_EQ(pdh::PdhCollectQueryData(query), kErrorSuccess);
    }

    // The formatted value, or -1 with the status when it is not valid.
    LONG Value(PDH_HCOUNTER counter, DWORD format = kPdhFmtLong, DWORD* cstatus = nullptr) {
        PDH_FMT_COUNTERVALUE v{};
        const PDH_STATUS s = pdh::PdhGetFormattedCounterValue(counter, format, nullptr, &v);
        if (cstatus) *cstatus = v.CStatus;
        if (s != kErrorSuccess || v.CStatus != kPdhCstatusValidData) return -1;
        return v.longValue;
    }

    FakeProcTree tree;
    std::unique_ptr<pdh::ScopedProviderConfig> scoped;
    PDH_HQUERY query = nullptr;
};

TEST_F(ProviderTest, ProcessorTimeIsTheRateBetweenTheLastTwoCollections) {
    tree.Write(700, "worker", 'R', 0, 0);
    PDH_HCOUNTER c = Add(u"worker");
    DWORD cstatus = 0;
    EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1);  // nothing collected
    CollectAt(0);
    EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1);  // one collection: nothing to compare with
    EXPECT_NE(cstatus, kPdhCstatusValidData);

    struct Step {
        double at;            // seconds
        double user, system;  // processor seconds so far
        LONG expected;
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
        PDH_FMT_COUNTERVALUE v{};
        ASSERT_EQ(pdh::PdhGetFormattedCounterValue(c, kPdhFmtDouble | kPdhFmtNocap100, nullptr, &v), kErrorSuccess);
        EXPECT_NEAR(v.doubleValue, s.expectedNoCap, 1e-9);
    }

    PDH_RAW_COUNTER raw{};
    DWORD type = 0;
    ASSERT_EQ(pdh::PdhGetRawCounterValue(c, &type, &raw), kErrorSuccess);
    EXPECT_EQ(type, kPerf100NsecTimer);
    EXPECT_EQ(raw.CStatus, kPdhCstatusValidData);
    EXPECT_EQ(raw.FirstValue, 41 * kSecond / 10);  // 4.1 s of processor time
    EXPECT_EQ(raw.SecondValue, 1000 * kSecond + 45 * kSecond / 10);
    EXPECT_NE(raw.TimeStamp.dwHighDateTime, 0u);
}

TEST_F(ProviderTest, StatisticsOverConsecutiveRawSamples) {
    tree.Write(700, "worker", 'R', 0, 0);
    PDH_HCOUNTER c = Add(u"worker");
    PDH_RAW_COUNTER ring[4] = {};
    const double cpu[] = {0.0, 0.2, 0.6, 0.7};  // rates 20, 40, 10
    for (int i = 0; i < 4; ++i) {
        tree.Write(700, "worker", 'R', Ticks(cpu[i]), 0);
        CollectAt(i);
        ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &ring[i]), kErrorSuccess);
    }
    PDH_STATISTICS st{};
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 4, ring, &st), kErrorSuccess);
    EXPECT_EQ(st.min.longValue, 10);
    EXPECT_EQ(st.max.longValue, 40);
    EXPECT_EQ(st.mean.longValue, 23);  // 70 / 3, rounded
    EXPECT_EQ(st.mean.CStatus, kPdhCstatusValidData);
    EXPECT_EQ(st.count, 3u);

    // From the oldest entry on, wrapping at the end of the array: held as
    // [s2 s3 s0 s1] with s0 at 2, the pairs are the same three.
    PDH_RAW_COUNTER wrapped[4] = {ring[2], ring[3], ring[0], ring[1]};
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 2, 4, wrapped, &st), kErrorSuccess);
    EXPECT_EQ(st.min.longValue, 10);
    EXPECT_EQ(st.max.longValue, 40);
    EXPECT_EQ(st.mean.longValue, 23);

    // Two entries: one pair.
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 2, ring + 1, &st), kErrorSuccess);
    EXPECT_EQ(st.mean.longValue, 40);

    // Fewer than two entries, or entries out of range, fail.
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 1, ring, &st), kErrorSuccess);
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 0, ring, &st), kErrorSuccess);
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 4, 4, ring, &st), kErrorSuccess);
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 4, nullptr, &st), kErrorSuccess);
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, 0, 0, 4, ring, &st), kErrorSuccess);
}

TEST_F(ProviderTest, FollowsARestartedProcessAndNeverPairsAcrossProcesses) {
    tree.Write(700, "svc", 'R', Ticks(5.0), 0, 1000);
    tree.Write(900, "other", 'R');
    PDH_HCOUNTER c = Add(u"svc");
    CollectAt(0);
    tree.Write(700, "svc", 'R', Ticks(5.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(c), 50);
    PDH_RAW_COUNTER before{};
    ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &before), kErrorSuccess);

    // A new process of that name with a lower pid is the first of the name
    // now: the name stands for it, from its first reading (which has no
    // value), and for the other one again once it has gone.
    tree.Write(650, "svc", 'R');
    tree.Write(700, "svc", 'R', Ticks(5.6), 0, 1000);
    CollectAt(2);
    EXPECT_EQ(pdh::BoundPid(c), 650);
    EXPECT_EQ(Value(c), -1);
    tree.Remove(650);
    CollectAt(2.5);
    EXPECT_EQ(pdh::BoundPid(c), 700);
    EXPECT_EQ(Value(c), -1);

    // It exits; nothing answers to the name: reads fail, collections do not.
    tree.Write(700, "svc", 'Z', Ticks(5.6), 0, 1000);
    CollectAt(3);
    DWORD cstatus = 0;
    EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1);
    EXPECT_EQ(cstatus, kPdhCstatusNoInstance);
    PDH_RAW_COUNTER missing{};
    ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &missing), kErrorSuccess);
    EXPECT_EQ(missing.CStatus, kPdhCstatusNoInstance);
    CollectAt(4);
    EXPECT_EQ(Value(c), -1);

    // The service starts again under the old pid with a new start time: a
    // different process, followed from its first reading. (It has used more
    // processor time than its predecessor: only the binding tells them apart.)
    tree.Write(700, "svc", 'R', Ticks(6.0), 0, 5000);
    CollectAt(5);
    EXPECT_EQ(pdh::BoundPid(c), 700);
    EXPECT_EQ(Value(c), -1);  // first reading of the new process
    PDH_RAW_COUNTER after{};
    ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &after), kErrorSuccess);
    tree.Write(700, "svc", 'R', Ticks(6.3), 0, 5000);
    CollectAt(6);
    EXPECT_EQ(Value(c), 30);
    PDH_RAW_COUNTER latest{};
    ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &latest), kErrorSuccess);

    // A ring holding samples of both processes pairs only those of one.
    PDH_RAW_COUNTER ring[3] = {before, after, latest};
    PDH_STATISTICS st{};
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 3, ring, &st), kErrorSuccess);
    EXPECT_EQ(st.count, 1u);
    EXPECT_EQ(st.mean.longValue, 30);
    PDH_RAW_COUNTER unpaired[2] = {before, after};
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 2, unpaired, &st), kErrorSuccess);

    // Exit and a successor under another pid in the same collection: the
    // two readings are of different processes and give no value.
    tree.Write(700, "svc", 'Z', Ticks(6.3), 0, 5000);
    tree.Write(710, "svc", 'R', Ticks(9.0), 0, 6000);
    CollectAt(7);
    EXPECT_EQ(pdh::BoundPid(c), 710);
    EXPECT_EQ(Value(c), -1);
    tree.Write(710, "svc", 'R', Ticks(9.5), 0, 6000);
    CollectAt(8);
    EXPECT_EQ(Value(c), 50);
}

// A ring that holds samples of a busy process and of its idle successor
// under the same name: the statistics use only the successor's.
TEST_F(ProviderTest, StatisticsUseOnlyTheLatestSamplesProcess) {
    tree.Write(700, "svc", 'R', 0, 0, 1000);
    PDH_HCOUNTER c = Add(u"svc");
    std::vector<PDH_RAW_COUNTER> ring;
    const auto take = [&](double at) {
        CollectAt(at);
        PDH_RAW_COUNTER r{};
        ASSERT_EQ(pdh::PdhGetRawCounterValue(c, nullptr, &r), kErrorSuccess);
        ring.push_back(r);
    };
    for (int i = 0; i < 5; ++i) {  // busy: 100 % between each two
        tree.Write(700, "svc", 'R', Ticks(i), 0, 1000);
        take(i);
    }
    // Replaced between two collections by an idle process of the name.
    tree.Write(700, "svc", 'Z', Ticks(4.0), 0, 1000);
    tree.Write(710, "svc", 'R', Ticks(2.0), 0, 6000);
    for (int i = 5; i < 8; ++i) take(i);
    EXPECT_EQ(pdh::BoundPid(c), 710);

    PDH_STATISTICS st{};
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 8, ring.data(), &st), kErrorSuccess);
    EXPECT_EQ(st.count, 2u);
    EXPECT_EQ(st.max.longValue, 0);
    EXPECT_EQ(st.mean.longValue, 0);
    // Held wrapped, with the oldest entry at 3: the same.
    std::vector<PDH_RAW_COUNTER> wrapped(8);
    for (int i = 0; i < 8; ++i) wrapped[(3 + i) % 8] = ring[i];
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 3, 8, wrapped.data(), &st), kErrorSuccess);
    EXPECT_EQ(st.count, 2u);
    EXPECT_EQ(st.mean.longValue, 0);
    // Up to the last sample of the busy one: its statistics alone.
    ASSERT_EQ(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 5, ring.data(), &st), kErrorSuccess);
    EXPECT_EQ(st.count, 4u);
    EXPECT_EQ(st.mean.longValue, 100);

    // The successor exits too: the latest sample belongs to no process, and
    // gives no statistics.
    tree.Write(710, "svc", 'Z', Ticks(2.0), 0, 6000);
    take(8);
    EXPECT_EQ(ring.back().CStatus, kPdhCstatusNoInstance);
    EXPECT_NE(pdh::PdhComputeCounterStatistics(c, kPdhFmtLong, 0, 9, ring.data(), &st), kErrorSuccess);
}

// The same through CPUUsage: an idle successor reads 0, not a mean that
// decays from the busy predecessor's 1.0.
TEST_F(ProviderTest, CPUUsageAcrossARestartAveragesOnlyTheNewProcess) {
    tree.Write(700, "svc", 'R', 0, 0, 1000);
    CPUUsage usage(u"svc");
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
TEST_F(ProviderTest, PidInstanceOfAFullLengthNameEndsWithItsProcess) {
    tree.Write(700, "fifteen-bytes-x", 'R', Ticks(1.0), 0, 1000);
    PDH_HCOUNTER c = Add(u"fifteen-bytes-x_700");
    CollectAt(0);
    tree.Write(700, "fifteen-bytes-x", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(c), 50);

    tree.Write(700, "fifteen-bytes-x", 'Z', Ticks(1.5), 0, 1000);
    tree.Write(720, "fifteen-bytes-x", 'R', Ticks(3.0), 0, 2000);
    for (int i = 2; i < 5; ++i) {
        CollectAt(i);
        EXPECT_EQ(pdh::BoundPid(c), 0);
        EXPECT_EQ(Value(c), -1);
    }
    // Nor does a counter for a pid that no process of the name has.
    PDH_HCOUNTER none = Add(u"fifteen-bytes-x_999");
    for (int i = 5; i < 8; ++i) {
        CollectAt(i);
        EXPECT_EQ(pdh::BoundPid(none), 0);
        EXPECT_EQ(Value(none), -1);
    }
}

// A counter added before any process has its name: every collection reports
// the instance missing; the name is looked up again at most once per
// kAbsentLookupInterval; once the process appears its readings follow the
// usual rules: a first reading without a value, then values.
TEST_F(ProviderTest, ProcessStartedAfterItsCounterIsFound) {
    static_assert(pdh::kAbsentLookupInterval == kSecond / 2, "looked up twice a second");
    PDH_HCOUNTER c = Add(u"latecomer");
    ASSERT_NE(c, nullptr);
    DWORD cstatus = 0;
    for (double at : {0.0, 0.5, 1.0, 1.5}) {
        CollectAt(at);
        EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1) << at;
        EXPECT_EQ(cstatus, kPdhCstatusNoInstance) << at;
    }
    // It starts just after the lookup at 1.5 s: not looked for before 2.0 s.
    tree.Write(800, "latecomer", 'R', Ticks(3.0), 0, 7000);
    for (double at : {1.6, 1.8, 1.99}) {
        CollectAt(at);
        EXPECT_EQ(pdh::BoundPid(c), 0) << at;
        EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1) << at;
        EXPECT_EQ(cstatus, kPdhCstatusNoInstance) << at;
    }
    CollectAt(2.0);
    EXPECT_EQ(pdh::BoundPid(c), 800);
    EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1);  // its first reading
    EXPECT_NE(cstatus, kPdhCstatusNoInstance);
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
    EXPECT_EQ(Value(c, kPdhFmtLong, &cstatus), -1);
    EXPECT_EQ(cstatus, kPdhCstatusNoInstance);
    tree.Write(810, "latecomer", 'R', Ticks(1.0), 0, 9000);
    CollectAt(5.2);
    EXPECT_EQ(pdh::BoundPid(c), 0);
    CollectAt(5.5);
    EXPECT_EQ(pdh::BoundPid(c), 810);
}

// Through CPUUsage, as "--watch latecomer" reads it.
TEST_F(ProviderTest, CPUUsageOfALatecomer) {
    CPUUsage usage(u"latecomer");
    EXPECT_EQ(usage.CounterId(), 0);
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

TEST_F(ProviderTest, PidTakenOverByAnotherProcessIsNotTheBoundOne) {
    tree.Write(700, "svc", 'R', Ticks(5.0), 0, 1000);
    PDH_HCOUNTER c = Add(u"svc");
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
TEST_F(ProviderTest, AProcessThatTakesAnotherNameIsNoLongerMeasuredUnderTheOld) {
    tree.Write(700, "svc", 'R', Ticks(1.0), 0, 1000);
    PDH_HCOUNTER byName = Add(u"svc");
    PDH_HCOUNTER byPid = Add(u"svc_700");
    PDH_HCOUNTER byNew = Add(u"renamed");
    CollectAt(0);
    tree.Write(700, "svc", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(Value(byName), 50);
    EXPECT_EQ(Value(byPid), 50);
    EXPECT_EQ(pdh::BoundPid(byNew), 0);

    tree.Write(700, "renamed", 'R', Ticks(2.0), 0, 1000);
    for (double at : {2.0, 2.5, 3.0}) {
        SCOPED_TRACE(at);
        tree.Write(700, "renamed", 'R', Ticks(at), 0, 1000);
        CollectAt(at);
        DWORD cstatus = 0;
        EXPECT_EQ(Value(byName, kPdhFmtLong, &cstatus), -1);
        EXPECT_EQ(cstatus, kPdhCstatusNoInstance);
        EXPECT_EQ(pdh::BoundPid(byName), 0);
        EXPECT_EQ(Value(byPid), -1);
        EXPECT_EQ(pdh::BoundPid(byPid), 0);
        EXPECT_EQ(pdh::BoundPid(byNew), 700);
    }
    EXPECT_EQ(Value(byNew), 100);

    tree.Write(700, "svc", 'R', Ticks(3.2), 0, 1000);
    CollectAt(3.5);  // both looked up again: half a second since the last
    EXPECT_EQ(pdh::BoundPid(byName), 700);
    EXPECT_EQ(Value(byName), -1);
    EXPECT_EQ(pdh::BoundPid(byNew), 0);
    tree.Write(700, "svc", 'R', Ticks(3.7), 0, 1000);
    CollectAt(4.5);
    EXPECT_EQ(Value(byName), 50);
    EXPECT_EQ(Value(byPid), 50);
}

// "name#1" is the second process of the name at each reading: once the
// first has gone the one it measured is "name", and "name#1" nobody, until
// another process of the name comes after it.
TEST_F(ProviderTest, ANumberCountsTheProcessesOfTheNameAtEachReading) {
    tree.Write(600, "twin", 'R', 0, 0, 1000);
    tree.Write(602, "twin", 'R', Ticks(1.0), 0, 1100);
    PDH_HCOUNTER second = Add(u"twin#1");
    PDH_HCOUNTER first = Add(u"twin");
    CollectAt(0);
    tree.Write(602, "twin", 'R', Ticks(1.5), 0, 1100);
    CollectAt(1);
    EXPECT_EQ(pdh::BoundPid(second), 602);
    EXPECT_EQ(Value(second), 50);
    EXPECT_EQ(pdh::BoundPid(first), 600);

    tree.Write(600, "twin", 'Z', 0, 0, 1000);
    tree.Write(602, "twin", 'R', Ticks(2.0), 0, 1100);
    CollectAt(2);
    EXPECT_EQ(pdh::BoundPid(second), 0);
    EXPECT_EQ(Value(second), -1);
    EXPECT_EQ(pdh::BoundPid(first), 602);
    EXPECT_EQ(Value(first), -1);  // its first reading as "twin"
    tree.Write(602, "twin", 'R', Ticks(2.5), 0, 1100);
    CollectAt(3);
    EXPECT_EQ(Value(first), 50);
    EXPECT_EQ(Value(second), -1);

    tree.Write(610, "twin", 'R', 0, 0, 1200);
    CollectAt(4);
    EXPECT_EQ(pdh::BoundPid(second), 610);
    EXPECT_EQ(pdh::BoundPid(first), 602);
}

// "_<pid>", as CPUUsage.for_pid makes it: the process of that pid whatever
// it calls itself (right after a fork a child still has its parent's name,
// then takes its program's), until it ends; a later process given the pid
// is never measured.
TEST_F(ProviderTest, APidAloneFollowsItsProcessWhateverItsNameUntilItEnds) {
    tree.Write(700, "python3", 'R', Ticks(1.0), 0, 1000);
    PDH_HCOUNTER c = Add(u"_700");
    CollectAt(0);
    tree.Write(700, "sleep", 'R', Ticks(1.5), 0, 1000);
    CollectAt(1);
    EXPECT_EQ(pdh::BoundPid(c), 700);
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
        EXPECT_EQ(pdh::BoundPid(c), 0) << at;
        EXPECT_EQ(Value(c), -1) << at;
    }
    // A counter of a pid that no process has yet finds it when it comes.
    PDH_HCOUNTER later = Add(u"_720");
    CollectAt(7);
    EXPECT_EQ(pdh::BoundPid(later), 0);
    tree.Write(720, "late", 'R', 0, 0, 5000);
    CollectAt(8);
    EXPECT_EQ(pdh::BoundPid(later), 720);
}

TEST_F(ProviderTest, AddCounterChecksThePath) {
    tree.Write(700, "worker");
    tree.Write(701, "a\\b(c)");
    struct Case {
        std::u16string path;
        DWORD status;
    } cases[] = {
        {u"\\Process(worker)\\% Processor Time", 0},
        {u"\\process(worker)\\% processor time", 0},
        {u"\\Process(a\\b(c))\\% Processor Time", 0},
        {u"\\Process(worker_700)\\% Processor Time", 0},
        // Names no process has (yet) are added, as PDH adds them; only a
        // path without an instance name is refused.
        {u"\\Process(nobody)\\% Processor Time", 0},
        {u"\\Process(worker_701)\\% Processor Time", 0},
        {u"\\Process()\\% Processor Time", kPdhCstatusNoInstance},
        {u"\\Process\\% Processor Time", kPdhCstatusNoInstance},
        {u"\\Processor(worker)\\% Processor Time", kPdhCstatusNoObject},
        {u"\\Process(worker)\\% User Time", kPdhCstatusNoCounter},
        {u"Process(worker)\\% Processor Time", kPdhCstatusBadCountername},
        {u"\\Process(worker\\% Processor Time", kPdhCstatusBadCountername},
        {u"\\Process(worker)\\", kPdhCstatusBadCountername},
        {u"\\\\otherhost\\Process(worker)\\% Processor Time", kPdhCstatusNoMachine},
        {u"", kPdhCstatusBadCountername},
        {u"\\Process(" + std::u16string(3000, u'w') + u")\\% Processor Time", kPdhCstatusBadCountername},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path.substr(0, 60)));
        PDH_HCOUNTER counter = nullptr;
        EXPECT_EQ(pdh::PdhAddCounterW(query, c.path.c_str(), 0, &counter), PdhResult(c.status));
        EXPECT_EQ(counter != nullptr, c.status == 0);
        if (counter) {
            EXPECT_EQ(pdh::PdhRemoveCounter(counter), kErrorSuccess);
        }
    }
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(pdh::PdhAddCounterW(query, nullptr, 0, &counter), PdhResult(kPdhInvalidArgument));
    EXPECT_EQ(pdh::PdhAddCounterW(nullptr, u"\\Process(worker)\\% Processor Time", 0, &counter),
              PdhResult(kPdhInvalidHandle));
}

TEST_F(ProviderTest, HandlesAreCheckedAndReleased) {
    tree.Write(700, "worker");
    EXPECT_EQ(pdh::PdhCollectQueryData(query), PdhResult(kPdhNoData));  // no counters yet
    PDH_HCOUNTER c = Add(u"worker");
    EXPECT_EQ(pdh::PdhRemoveCounter(c), kErrorSuccess);
    EXPECT_EQ(pdh::PdhRemoveCounter(c), PdhResult(kPdhInvalidHandle));
    PDH_FMT_COUNTERVALUE v{};
    EXPECT_EQ(pdh::PdhGetFormattedCounterValue(c, kPdhFmtLong, nullptr, &v), PdhResult(kPdhInvalidHandle));
    int local = 0;
    EXPECT_EQ(pdh::PdhCollectQueryData(&local), PdhResult(kPdhInvalidHandle));

    // Closing a query releases its counters.
    PDH_HCOUNTER d = Add(u"worker");
    ASSERT_EQ(pdh::PdhCloseQuery(query), kErrorSuccess);
    EXPECT_EQ(pdh::PdhRemoveCounter(d), PdhResult(kPdhInvalidHandle));
    EXPECT_EQ(pdh::PdhCloseQuery(query), PdhResult(kPdhInvalidHandle));
    query = nullptr;
    EXPECT_EQ(pdh::PdhOpenQuery(u"C:\\logs\\perf.blg", 1, &query), PdhResult(kPdhInvalidArgument));
    query = nullptr;
}

TEST(ProviderNames, LookupByIndex) {
    WCHAR buffer[2048];
    DWORD size = 2048;
    ASSERT_EQ(pdh::PdhLookupPerfNameByIndexW(nullptr, 230, buffer, &size), kErrorSuccess);
    EXPECT_EQ(std::u16string(buffer), u"Process");
    size = 2048;
    ASSERT_EQ(pdh::PdhLookupPerfNameByIndexW(nullptr, 6, buffer, &size), kErrorSuccess);
    EXPECT_EQ(std::u16string(buffer), u"% Processor Time");
    EXPECT_EQ(size, 17u);
    size = 2048;
    EXPECT_NE(pdh::PdhLookupPerfNameByIndexW(nullptr, 0xFFFFFFFFu, buffer, &size), kErrorSuccess);
    buffer[0] = u'#';
    size = 7;  // "Process" needs 8 with its zero
    EXPECT_EQ(pdh::PdhLookupPerfNameByIndexW(nullptr, 230, buffer, &size), PdhResult(kPdhMoreData));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer[0], u'#');
    size = 2048;
    EXPECT_EQ(pdh::PdhLookupPerfNameByIndexW(u"otherhost", 230, buffer, &size), PdhResult(kPdhCstatusNoMachine));
    EXPECT_EQ(pdh::PdhLookupPerfNameByIndexW(nullptr, 230, buffer, nullptr), PdhResult(kPdhInvalidArgument));
}

TEST(ProviderNames, RegistryGivesTheNameTable) {
    RegistryServices& reg = NativeRegistry();
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_EQ(reg.RegQueryValueExW(PerformanceDataKey(), u"Counter 009", nullptr, &type, nullptr, &size),
              kErrorSuccess);
    EXPECT_EQ(type, kRegMultiSz);
    ASSERT_GT(size, 0u);
    std::vector<WCHAR> data(size / 2);
    DWORD small = size - 2;
    EXPECT_EQ(reg.RegQueryValueExW(PerformanceDataKey(), u"Counter 009", nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &small),
              kErrorMoreData);
    EXPECT_EQ(small, size);
    DWORD read = size;
    ASSERT_EQ(reg.RegQueryValueExW(PerformanceDataKey(), u"Counter 009", nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &read),
              kErrorSuccess);
    EXPECT_EQ(read, size);
    EXPECT_EQ(data.back(), 0);  // ends with the empty string
    EXPECT_EQ(data[data.size() - 2], 0);
    std::int32_t object = 0, counter = 0;
    FindProcessTimeIndexes(data.data(), read, &object, &counter);
    EXPECT_EQ(object, 230);
    EXPECT_EQ(counter, 6);

    EXPECT_EQ(reg.RegQueryValueExW(PerformanceDataKey(), u"Help 009", nullptr, &type, nullptr, &size),
              kErrorFileNotFound);
    EXPECT_EQ(reg.RegQueryValueExW(reinterpret_cast<HKEY>(std::uintptr_t{0x80000001}), u"Counter 009", nullptr, &type,
                                   nullptr, &size),
              kErrorInvalidHandle);
    EXPECT_EQ(reg.RegCloseKey(PerformanceDataKey()), kErrorSuccess);
}

TEST(ProviderNames, LoaderAnswersPdhDllWithTheNineEntryPoints) {
    KernelServices& k = NativeKernel();
    const std::size_t before = OpenLibraryCount();
    HMODULE h = k.LoadLibraryW(u"PDH.dll");
    ASSERT_NE(h, nullptr);
    for (const char* name : {"PdhOpenQuery", "PdhCloseQuery", "PdhAddCounterW", "PdhRemoveCounter",
                             "PdhCollectQueryData", "PdhGetFormattedCounterValue", "PdhGetRawCounterValue",
                             "PdhComputeCounterStatistics", "PdhLookupPerfNameByIndexW"}) {
        EXPECT_NE(k.GetProcAddress(h, name), nullptr) << name;
    }
    EXPECT_EQ(k.GetProcAddress(h, "PdhOpenQueryA"), nullptr);
    k.FreeLibrary(h);
    EXPECT_EQ(OpenLibraryCount(), before);
}

// The whole road over the provider: CPUUsage of a process in the fake tree.
TEST_F(ProviderTest, CPUUsageOverTheProvider) {
    tree.Write(700, "worker", 'R', 0, 0);
    CPUUsage usage(u"worker");
    ASSERT_EQ(usage.CounterId(), 0);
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

    CPUUsage nobody(u"nobody");
    EXPECT_EQ(nobody.CounterId(), 0);  // added: a process of that name may start later
    EXPECT_EQ(nobody.GetCPUUsage(), -1.0);
    EXPECT_EQ(nobody.GetCPUUsage(), -1.0);
}

}  // namespace
}  // namespace hostcaps::testing
