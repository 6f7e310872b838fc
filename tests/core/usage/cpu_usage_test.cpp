/*
 * Tests the reading of one process's CPU share through a fake performance-counter library. The
 * fixture supplies the fake library, the registry and the count of libraries open beforehand.
 * Constructing a CPUUsage loads the library, opens a query and adds a counter for the named
 * process; each GetCPUUsage then collects, reads, samples and averages. A step that fails makes
 * the result -1.0, except for the statistics, and the destructor has to release whatever
 * construction got hold of.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "core/usage/cpu_usage.h"
#include "platform/loader.h"
#include "platform/wide.h"
#include "support/fake_pdh.h"

namespace hostcaps::testing {

using namespace usage;

using namespace platform;
namespace {

using CPUUsageTest = FakePdhTest;

// The fake's answers in the order one GetCPUUsage call meets them, then the result. A row spoils
// one answer and leaves the others good, so its result can be traced to that step.
struct UsageCase {
    const char* what;
    PDH_STATUS collect;
    PDH_STATUS formattedStatus;
    DWORD formattedCStatus;
    LONG current;
    PDH_STATUS raw;
    PDH_STATUS stats;
    DWORD meanCStatus;
    LONG mean;
    double expected;
};

// The percentage is multiplied in double by the single-precision 0.01, which is
// 0.009999999776482582; 50 therefore gives 0.4999999888241291 and not 0.5. If the statistics call
// fails, the current value is used instead (25 gives about 0.25). If the call works but the mean
// is marked invalid, the result is 0.0, not -1.0.
TEST_F(CPUUsageTest, UsageArithmetic) {
    const PDH_STATUS ok = kErrorSuccess;
    const PDH_STATUS bad = PdhResult(kPdhInvalidData);
    const UsageCase cases[] = {
        {"mean 50", ok, ok, 0, 70, ok, ok, 0, 50, 0.4999999888241291},
        {"mean 100", ok, ok, 0, 70, ok, ok, 0, 100, 0.9999999776482582},
        {"mean 0", ok, ok, 0, 70, ok, ok, 0, 0, 0.0},
        {"mean 1", ok, ok, 0, 70, ok, ok, 0, 1, 0.009999999776482582},
        {"statistics fail: current 25", ok, ok, 0, 25, ok, bad, 0, 50, 0.24999999441206455},
        {"mean not valid", ok, ok, 0, 70, ok, ok, kPdhCstatusInvalidData, 50, 0.0},
        {"collection fails", bad, ok, 0, 70, ok, ok, 0, 50, -1.0},
        {"formatted CStatus 1", ok, ok, kPdhCstatusNewData, 70, ok, ok, 0, 50, -1.0},
        {"formatted call fails", ok, bad, 0, 70, ok, ok, 0, 50, -1.0},
        {"raw sample fails", ok, ok, 0, 70, bad, ok, 0, 50, -1.0},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before construction, since the constructor already adds its counter to the
        // fake.
        Fake() = FakePdh{};
        CPUUsage usage(HOSTCAPS_W("worker"));
        ASSERT_EQ(usage.CounterId(), 0);
        Fake().collectStatus = c.collect;
        Fake().formattedStatus = c.formattedStatus;
        Fake().formattedCStatus = c.formattedCStatus;
        Fake().formattedValue = c.current;
        Fake().rawStatus = c.raw;
        Fake().statsStatus = c.stats;
        Fake().stats.mean.CStatus = c.meanCStatus;
        Fake().stats.mean.longValue = c.mean;
        EXPECT_EQ(usage.GetCPUUsage(), c.expected);  // exactly
    }
}

// Each call runs every step once. The second call's statistics cover two samples, so the raw
// sample has to be stored before the statistics are computed.
TEST_F(CPUUsageTest, OneCallIsCollectFormattedRawStatistics) {
    CPUUsage usage(HOSTCAPS_W("worker"));
    Fake().formattedValue = 30;
    Fake().stats.mean.longValue = 30;
    usage.GetCPUUsage();
    usage.GetCPUUsage();
    EXPECT_EQ(Fake().collects, 2);
    EXPECT_EQ(Fake().formattedReads, 2);
    EXPECT_EQ(Fake().rawReads, 2);
    EXPECT_EQ(Fake().statsCalls, 2);
    EXPECT_EQ(Fake().statsCount, 2u);  // this call's sample is in the ring
}

TEST_F(CPUUsageTest, ConstructionAddsTheCounterAndDestructionReleasesEverything) {
    // Needed when a derived object is deleted through a CPUUsage pointer.
    static_assert(std::has_virtual_destructor<CPUUsage>::value, "freed through its virtual destructor");
    {
        CPUUsage usage(HOSTCAPS_W("svc_42"));
        EXPECT_EQ(usage.CounterId(), 0);
        EXPECT_EQ(hostcaps::platform::WideString(usage.ProcessName()), HOSTCAPS_W("svc_42"));
        ASSERT_EQ(Fake().addedPaths.size(), 1u);
        EXPECT_EQ(Fake().addedPaths[0], HOSTCAPS_W("\\Process(svc_42)\\% Processor Time"));
        EXPECT_EQ(OpenLibraryCount(), openBefore + 1);
    }
    // The block above has run the destructor: the counter is removed, the query closed, and the
    // registry closed as well.
    EXPECT_EQ(Fake().removed.size(), 1u);
    EXPECT_TRUE(Fake().live.empty());
    EXPECT_EQ(Fake().closes, 1);
    EXPECT_EQ(registry.closes, 1);
}

// A constructor that throws does not get its own destructor run, so the query opened before the
// failure has to be released by members that are already built.
TEST_F(CPUUsageTest, MemoryRunningOutDuringConstructionLeavesNothingOpen) {
    Fake().addThrows = true;
    EXPECT_THROW(CPUUsage usage(HOSTCAPS_W("worker")), std::bad_alloc);
    EXPECT_EQ(Fake().opens, 1);
    EXPECT_EQ(Fake().closes, 1);  // and the library is freed (checked at the end of each test)
}

// A refused counter leaves the id at -1, and later calls stop before reading a formatted value.
// The query itself was opened, so it is still closed once, with no counter to remove.
TEST_F(CPUUsageTest, RefusedCounterMeasuresNothing) {
    Fake().addStatus = PdhResult(kPdhCstatusNoInstance);
    auto usage = std::make_unique<CPUUsage>(HOSTCAPS_W("nothing-by-this-name"));
    EXPECT_EQ(usage->CounterId(), -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(usage->GetCPUUsage(), -1.0);
    EXPECT_EQ(Fake().formattedReads, 0);
    usage.reset();
    EXPECT_TRUE(Fake().removed.empty());
    EXPECT_EQ(Fake().closes, 1);
}

TEST_F(CPUUsageTest, WithoutTheLibraryEveryCallFailsAndNothingIsLeftLoaded) {
    RemoveLibrary();
    auto usage = std::make_unique<CPUUsage>(HOSTCAPS_W("worker"));
    // The id stays 0 without a library, so 0 alone does not show that measuring works. Only a
    // refused name or counter gives -1 in these tests.
    EXPECT_EQ(usage->CounterId(), 0);
    EXPECT_EQ(usage->ProcessName()[0], 0);  // not copied
    for (int i = 0; i < 3; ++i) EXPECT_EQ(usage->GetCPUUsage(), -1.0);
    usage.reset();
}

TEST_F(CPUUsageTest, MissingEntryPointOrFailedOpenMeasuresNothing) {
    // The null entry is the round with every export present and a failing open. Its cast gives the
    // list one element type; a bare nullptr would not match the strings.
    for (const char* missing : {"PdhCollectQueryData", "PdhRemoveCounter", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(missing ? missing : "open fails");
        Fake() = FakePdh{};
        UseExports(FakeExports(missing));
        if (!missing) Fake().openStatus = PdhResult(kPdhInvalidArgument);
        {
            CPUUsage usage(HOSTCAPS_W("worker"));
            EXPECT_EQ(usage.CounterId(), 0);
            EXPECT_EQ(usage.GetCPUUsage(), -1.0);
            // The library stays loaded while the object lives, even though it cannot be used, and
            // is given back by the destructor.
            EXPECT_EQ(OpenLibraryCount(), openBefore + 1);
        }
        EXPECT_EQ(OpenLibraryCount(), openBefore);
        EXPECT_EQ(Fake().collects + Fake().closes, 0);
        EXPECT_TRUE(Fake().addedPaths.empty());
    }
}

// The name field holds 1024 characters with the closing zero, so 1023 is the longest name
// accepted. Null and longer names are refused outright and not shortened, because a cut name could
// match another process.
TEST_F(CPUUsageTest, NullOrOverlongNameIsRefused) {
    hostcaps::platform::WideString longest(1023, HOSTCAPS_W('n'));
    hostcaps::platform::WideString tooLong(1024, HOSTCAPS_W('n'));
    hostcaps::platform::WideString wayTooLong(5000, HOSTCAPS_W('n'));
    {
        CPUUsage none(nullptr);
        EXPECT_EQ(none.CounterId(), -1);
        EXPECT_EQ(none.GetCPUUsage(), -1.0);
    }
    for (const hostcaps::platform::WideString* name : {&tooLong, &wayTooLong}) {
        CPUUsage usage(name->c_str());
        EXPECT_EQ(usage.CounterId(), -1);
        EXPECT_EQ(usage.ProcessName()[0], 0);
        EXPECT_EQ(usage.GetCPUUsage(), -1.0);
    }
    EXPECT_TRUE(Fake().addedPaths.empty());
    // The refusal comes before the registry's name table is asked for.
    EXPECT_EQ(registry.sizeQueries, 0);

    // 1023 characters fit the name field, though not a counter path.
    CPUUsage usage(longest.c_str());
    EXPECT_EQ(hostcaps::platform::WideString(usage.ProcessName()), longest);
    // The name is kept although the counter is refused: 1023 characters plus the 27 around them
    // exceed the path's 1024.
    EXPECT_EQ(usage.CounterId(), -1);
    EXPECT_TRUE(Fake().addedPaths.empty());
}

}  // namespace
}  // namespace hostcaps::testing
