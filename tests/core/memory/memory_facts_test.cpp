// The memory rules over readings: the least limit on the way up, v1's
// no-limit value, hierarchical_memory_limit, the reclaimable file cache,
// which limit sets usable_bytes, job objects, pressure.
#include <gtest/gtest.h>

#include "core/memory/memory_facts.h"

namespace hostcaps::memory {
namespace {

using platform::GroupMemoryReading;
using platform::MemoryReading;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kV1None = 9223372036854771712ull;

MemoryReading Host() {
    MemoryReading r;
    r.total = 16384 * kMiB;
    r.available = 8192 * kMiB;
    r.swapTotal = 2048 * kMiB;
    r.swapFree = 1024 * kMiB;
    return r;
}

GroupMemoryReading Group(bool v2, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> current = {},
                         std::optional<std::uint64_t> inactive = {}) {
    GroupMemoryReading g;
    g.v2 = v2;
    g.limit = limit;
    g.current = current;
    g.inactiveFile = inactive;
    return g;
}

TEST(MemoryRules, V1NoLimitIsTheLargestSignedNumberRoundedDownToAPage) {
    EXPECT_EQ(V1NoLimit(4096), kV1None);
    EXPECT_EQ(V1NoLimit(65536), 9223372036854710272ull);
}

TEST(MemoryRules, WithoutGroupsThePhysicalMemoryHolds) {
    const Memory m = MemoryFromReading(Host());
    EXPECT_EQ(m.total_bytes, 16384 * kMiB);
    EXPECT_EQ(m.usable_bytes, 8192 * kMiB);
    EXPECT_EQ(m.limited_by, "physical");
    EXPECT_FALSE(m.limit_bytes);
    EXPECT_FALSE(m.used_bytes);
    EXPECT_EQ(m.swap_free_bytes, 1024 * kMiB);
}

// One case per rule: the groups from the process's up, and what follows.
struct Case {
    const char* name;
    std::vector<GroupMemoryReading> groups;
    std::optional<std::uint64_t> limit, used, usable;
    const char* limitedBy;
};

class LimitCases : public ::testing::TestWithParam<Case> {};

TEST_P(LimitCases, TheLeastLimitOnTheWayUpHolds) {
    MemoryReading r = Host();
    r.groups = GetParam().groups;
    const Memory m = MemoryFromReading(r);
    EXPECT_EQ(m.limit_bytes, GetParam().limit);
    EXPECT_EQ(m.used_bytes, GetParam().used);
    EXPECT_EQ(m.usable_bytes, GetParam().usable);
    EXPECT_EQ(m.limited_by, GetParam().limitedBy);
}

GroupMemoryReading V1WithHierarchy(std::optional<std::uint64_t> limit, std::uint64_t hierarchical,
                                   std::uint64_t current) {
    GroupMemoryReading g = Group(false, limit, current, 0);
    g.hierarchicalLimit = hierarchical;
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, LimitCases,
    ::testing::Values(
        // The parent's 256 MiB holds over the child's 1 GiB; usage and cache are the parent's.
        Case{"v2_nested",
             {Group(true, 1024 * kMiB, 10 * kMiB, 0), Group(true, 256 * kMiB, 100 * kMiB, 30 * kMiB)},
             256 * kMiB,
             100 * kMiB,
             186 * kMiB,
             "cgroup"},
        // v1's no-limit value at every level is no limit at all.
        Case{"v1_none",
             {Group(false, kV1None, 50 * kMiB, 0), Group(false, kV1None, 60 * kMiB, 0)},
             std::nullopt,
             std::nullopt,
             8192 * kMiB,
             "physical"},
        // A limit above what is available leaves the physical memory in charge.
        Case{"loose",
             {Group(true, 64 * 1024 * kMiB, 1024 * kMiB, 0)},
             64 * 1024 * kMiB,
             1024 * kMiB,
             8192 * kMiB,
             "physical"},
        // More used than the limit (cache counted) gives 0, never a wrap.
        Case{"over", {Group(true, 100 * kMiB, 150 * kMiB, 10 * kMiB)}, 100 * kMiB, 150 * kMiB, 0, "cgroup"},
        // Inactive file cache larger than the usage counts as all of it.
        Case{"cache", {Group(true, 100 * kMiB, 40 * kMiB, 90 * kMiB)}, 100 * kMiB, 40 * kMiB, 100 * kMiB, "cgroup"},
        // Unknown usage: the limit is known, what is left of it is not.
        Case{"unknown_use", {Group(true, 100 * kMiB)}, 100 * kMiB, std::nullopt, std::nullopt, "cgroup"},
        // hierarchical_memory_limit of an ancestor out of sight holds.
        Case{"hierarchical",
             {V1WithHierarchy(kV1None, 512 * kMiB, 12 * kMiB)},
             512 * kMiB,
             12 * kMiB,
             500 * kMiB,
             "cgroup"},
        Case{"hierarchical_none",
             {V1WithHierarchy(kV1None, kV1None, 12 * kMiB)},
             std::nullopt,
             std::nullopt,
             8192 * kMiB,
             "physical"},
        // Equal limits: the nearest group is the one charged.
        Case{"tie",
             {Group(true, 200 * kMiB, 20 * kMiB, 0), Group(true, 200 * kMiB, 150 * kMiB, 0)},
             200 * kMiB,
             20 * kMiB,
             180 * kMiB,
             "cgroup"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(MemoryRules, GroupsNotAllFoundLeaveWhatIsUsableUnknown) {
    // A mount table past its bound: a limit may be missing, so neither the
    // host's memory nor a group found is said to be what holds.
    for (const bool withGroup : {false, true}) {
        MemoryReading r = Host();
        if (withGroup) r.groups = {Group(true, 256 * kMiB, 10 * kMiB, 0)};
        r.groupsComplete = false;
        const Memory m = MemoryFromReading(r);
        EXPECT_FALSE(m.usable_bytes) << withGroup;
        EXPECT_EQ(m.limited_by, "cgroup") << withGroup;
        EXPECT_EQ(m.total_bytes, 16384 * kMiB);
    }
}

TEST(MemoryRules, HighAndSwapLimitsAreTheLeastOnTheWayUp) {
    MemoryReading r = Host();
    GroupMemoryReading inner = Group(true, std::nullopt);
    inner.high = 300 * kMiB;
    inner.swapMax = 0;
    GroupMemoryReading outer = Group(true, std::nullopt);
    outer.high = 200 * kMiB;
    outer.swapMax = 50 * kMiB;
    r.groups = {inner, outer};
    const Memory m = MemoryFromReading(r);
    EXPECT_EQ(m.high_bytes, 200 * kMiB);
    EXPECT_EQ(m.swap_limit_bytes, 0u);
    EXPECT_FALSE(m.limit_bytes);
}

TEST(MemoryRules, TheJobsTighterLimitHoldsWithWhatItCharges) {
    MemoryReading r = Host();
    platform::JobMemoryReading job;
    job.processLimit = 512 * kMiB;
    job.processUsed = 100 * kMiB;
    job.jobLimit = 2048 * kMiB;
    job.jobUsed = 1900 * kMiB;
    r.job = job;
    const Memory m = MemoryFromReading(r);
    EXPECT_EQ(m.limit_bytes, 512 * kMiB);
    EXPECT_EQ(m.used_bytes, 100 * kMiB);
    // The job's own limit leaves 148 MiB, but the process's limit is the
    // one reported: the least limit holds, with its own usage.
    EXPECT_EQ(m.usable_bytes, 412 * kMiB);
    EXPECT_EQ(m.limited_by, "job");
}

TEST(MemoryRules, PressureIsTheGroupsElseTheSystems) {
    MemoryReading r = Host();
    r.pressure = 12.5;
    EXPECT_DOUBLE_EQ(*MemoryFromReading(r).pressure, 0.125);
    GroupMemoryReading g = Group(true, std::nullopt);
    g.pressure = 50.0;
    r.groups = {g};
    EXPECT_DOUBLE_EQ(*MemoryFromReading(r).pressure, 0.5);
    r.groups[0].pressure.reset();
    r.pressure.reset();
    EXPECT_FALSE(MemoryFromReading(r).pressure);
}

TEST(MemoryRules, UnknownAvailableLeavesTheGroupsHeadroom) {
    MemoryReading r;
    r.groups = {Group(false, 256 * kMiB, 56 * kMiB, 6 * kMiB)};
    const Memory m = MemoryFromReading(r);
    EXPECT_FALSE(m.total_bytes);
    EXPECT_EQ(m.usable_bytes, 206 * kMiB);
    EXPECT_EQ(m.limited_by, "cgroup");
    r.groups.clear();
    EXPECT_FALSE(MemoryFromReading(r).usable_bytes);
}

class FakeMemory final : public platform::MemorySource {
public:
    MemoryReading Read() override {
        ++reads;
        return reading;
    }
    MemoryReading reading;
    int reads = 0;
};

TEST(MemoryRules, ReadMemoryReadsTheSourceInUseAfreshEachCall) {
    FakeMemory fake;
    fake.reading = Host();
    const platform::ScopedMemorySource scoped(fake);
    EXPECT_EQ(ReadMemory().available_bytes, 8192 * kMiB);
    fake.reading.available = 1;
    EXPECT_EQ(ReadMemory().available_bytes, 1u);
    EXPECT_EQ(fake.reads, 2);
}

}  // namespace
}  // namespace hostcaps::memory
