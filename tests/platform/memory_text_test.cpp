// The parsers of Linux's memory and load texts: the real files' forms, and
// text that is cut short, out of range or not of the form.
#include <gtest/gtest.h>

#include "platform/memory_text.h"

namespace hostcaps::platform::memory_text {
namespace {

// Sizes in kB come back as bytes, while the HugePages_ counts come back as they stand. The free
// count of 17 exceeds the total of 0, so the parser takes each line by itself and does not weigh
// one against another.
TEST(MemoryText, Meminfo) {
    const Meminfo m = ParseMeminfo(
        "MemTotal:       131811516 kB\n"
        "MemFree:        100000000 kB\n"
        "MemAvailable:   120000000 kB\n"
        "HugePages_Total:       0\n"
        "HugePages_Free:       17\n"
        "Hugepagesize:       2048 kB\n"
        "SwapTotal:        2097148 kB\n"
        "SwapFree:               0 kB\n");
    EXPECT_EQ(m.hugePagesTotal, 0u);
    EXPECT_EQ(m.hugePagesFree, 17u);
    EXPECT_EQ(m.hugePageSize, 2048u * 1024);
    // The ull matters: 131811516 * 1024 is 134974992384, which would wrap in 32-bit unsigned
    // arithmetic before the comparison.
    EXPECT_EQ(m.total, 131811516ull * 1024);
    EXPECT_EQ(m.free, 100000000ull * 1024);
    EXPECT_EQ(m.available, 120000000ull * 1024);
    EXPECT_EQ(m.swapTotal, 2097148ull * 1024);
    EXPECT_EQ(m.swapFree, 0u);
}

TEST(MemoryText, MeminfoGarbageIsUnknown) {
    const Meminfo m = ParseMeminfo(
        "MemTotal: 12 MB\n"                     // not kB
        "MemAvailable: -5 kB\n"                 // no sign
        "SwapTotal: 99999999999999999999 kB\n"  // too large
        "SwapFree: 18014398509481984 kB\n"      // bytes beyond 64 bits
        "MemFree: 7 kB extra\n"
        "HugePages_Total: 3 kB\n"  // a count, not a size
        "HugePages_Free: x\n"
        "Hugepagesize: 2048\n");
    EXPECT_FALSE(m.total);
    EXPECT_FALSE(m.available);
    EXPECT_FALSE(m.swapTotal);
    // 18014398509481984 is 2^54 and fits 64 bits, but times 1024 it is 2^64, which would wrap to
    // 0. The overflow check must therefore cover the product, not just the digits.
    EXPECT_FALSE(m.swapFree);
    EXPECT_FALSE(m.hugePagesTotal);
    EXPECT_FALSE(m.hugePagesFree);
    // A size without its kB unit is refused, the reverse of HugePages_Total, which is refused
    // because it has one.
    EXPECT_FALSE(m.hugePageSize);
    EXPECT_FALSE(m.free);
    EXPECT_FALSE(ParseMeminfo("MemTotal:").total);
    EXPECT_FALSE(ParseMeminfo("").total);
}

TEST(MemoryText, NodeMeminfoReadsItsOwnNode) {
    const std::string text =
        "Node 1 MemTotal:       65536 kB\n"
        "Node 1 MemFree:        1024 kB\n"
        "Node 1 MemUsed:        64512 kB\n";
    // The node number is part of the match: the same text gives values for node 1 and none for
    // node 0.
    NodeMeminfo m = ParseNodeMeminfo(text, 1);
    EXPECT_EQ(m.total, 65536u * 1024);
    EXPECT_EQ(m.free, 1024u * 1024);
    m = ParseNodeMeminfo(text, 0);
    EXPECT_FALSE(m.total);
    // A node that is not a number must not be read as node 0.
    EXPECT_FALSE(ParseNodeMeminfo("Node x MemTotal: 1 kB\n", 0).total);
}

TEST(MemoryText, StatValues) {
    const std::string v1 =
        "cache 100\ninactive_file 4096\nhierarchical_memory_limit 9223372036854771712\n"
        "total_inactive_file 8192\n";
    EXPECT_EQ(StatValue(v1, "inactive_file"), 4096u);
    // The key has to match from the start of its line, so inactive_file and total_inactive_file
    // keep their own values, 4096 and 8192.
    EXPECT_EQ(StatValue(v1, "total_inactive_file"), 8192u);
    EXPECT_EQ(StatValue(v1, "hierarchical_memory_limit"), 9223372036854771712ull);
    EXPECT_FALSE(StatValue(v1, "inactive"));  // a key's prefix is not the key
    EXPECT_FALSE(StatValue("inactive_file x\n", "inactive_file"));
    EXPECT_FALSE(StatValue("inactive_file 1 2\n", "inactive_file"));
    // The last line counts even without a newline at its end.
    EXPECT_EQ(StatValue("usage_usec 12\nnr_periods 3\nnr_throttled 1", "nr_throttled"), 1u);
}

TEST(MemoryText, Limits) {
    EXPECT_EQ(ParseLimit("max\n").kind, Limit::kMax);
    EXPECT_EQ(ParseLimit("-1\n").kind, Limit::kMax);
    const Limit l = ParseLimit("268435456\n");
    EXPECT_EQ(l.kind, Limit::kValue);
    EXPECT_EQ(l.value, 268435456u);
    // The whole text must fit the form: "maximum" is not max, -2 does not pass as -1, and empty
    // text is garbage rather than no limit. The last number is beyond 64 bits.
    for (const char* garbage : {"", "\n", "maximum", "12k", "0x10", "-2", "1 2", "99999999999999999999"})
        EXPECT_EQ(ParseLimit(garbage).kind, Limit::kGarbage) << garbage;
}

TEST(MemoryText, Pressure) {
    const std::string text =
        "some avg10=1.50 avg60=0.00 avg300=0.00 total=10\n"
        "full avg10=0.25 avg60=0.00 avg300=0.00 total=5\n";
    EXPECT_DOUBLE_EQ(*PressureAvg10(text, "some"), 1.5);
    EXPECT_DOUBLE_EQ(*PressureAvg10(text, "full"), 0.25);
    // Refused here are a missing number, a point with no digit after it, a line without avg10, and
    // a share above 100 percent.
    for (const char* bad : {"some avg10=\n", "some avg10=1.\n", "some avg60=1.00\n", "some avg10=101.00\n",
                            "some avg10=nan\n", "some\n", ""})
        EXPECT_FALSE(PressureAvg10(bad, "some")) << bad;
}

TEST(MemoryText, ProcStat) {
    const std::string text =
        "cpu  10 1 5 100 4 1 1 2 0 0\n"
        "cpu0 5 0 3 50 2 0 1 1 0 0\n"
        "cpu1 5 1 2 50 2 1 0 1 0 0\n"
        "intr 1 2 3\n"
        "cpu2 1 1 1 1\n";  // past the cpu lines: not read
    CpuTimes total;
    std::vector<CpuTimes> per;
    ASSERT_TRUE(ParseProcStat(text, &total, &per));
    EXPECT_EQ(total.user, 10u);
    EXPECT_EQ(total.steal, 2u);
    EXPECT_TRUE(total.hasSteal);
    ASSERT_EQ(per.size(), 2u);
    EXPECT_EQ(per[1].cpu, 1);
    // irq is the sixth column, 1 for cpu1 but 0 for cpu0, so a shifted column or a swapped
    // processor would show.
    EXPECT_EQ(per[1].irq, 1u);
    // An old kernel's four columns: no steal.
    ASSERT_TRUE(ParseProcStat("cpu 1 2 3 4\ncpu0 1 2 3 4\n", &total, &per));
    // total still holds true from the first call, so the parser has to clear the flag itself.
    EXPECT_FALSE(total.hasSteal);
    EXPECT_FALSE(ParseProcStat("cpu 1 2 3\n", &total, &per));
    EXPECT_FALSE(ParseProcStat("cpu 1 2 x 4\n", &total, &per));
    EXPECT_FALSE(ParseProcStat("", &total, &per));
    // A malformed processor line is left out, the others kept.
    ASSERT_TRUE(ParseProcStat("cpu 1 2 3 4\ncpuX 1 2 3 4\ncpu99999999 1 2 3 4\ncpu3 1 2 3 4\n", &total, &per));
    // per is reused, so a size of 1 also shows that entries of earlier calls do not stay. 99999999
    // would fit an int, so the parser's bound on processor numbers is lower than the type's.
    ASSERT_EQ(per.size(), 1u);
    EXPECT_EQ(per[0].cpu, 3);
}

TEST(MemoryText, BracketedModeDistancesSizesLoadAverage) {
    EXPECT_EQ(BracketedMode("always [madvise] never\n"), "madvise");
    EXPECT_EQ(BracketedMode("[always] madvise never"), "always");
    EXPECT_FALSE(BracketedMode("always madvise never"));
    // Brackets alone are not enough: the word inside must be a mode the parser knows.
    EXPECT_FALSE(BracketedMode("always [sometimes] never"));
    EXPECT_FALSE(BracketedMode("[never"));

    std::vector<std::int32_t> d;
    ASSERT_TRUE(ParseDistances("10 21\n", &d));
    EXPECT_EQ(d, (std::vector<std::int32_t>{10, 21}));
    EXPECT_FALSE(ParseDistances("10 x\n", &d));
    // 256 is one more than a byte can hold.
    EXPECT_FALSE(ParseDistances("10 256", &d));

    EXPECT_EQ(HugePageSize("hugepages-2048kB"), 2048u * 1024);
    EXPECT_EQ(HugePageSize("hugepages-1048576kB"), 1024u * 1024 * 1024);
    // Prefix, number and unit are all required, and a page size of zero is refused, so a caller
    // never gets 0 to divide by.
    for (const char* bad : {"hugepages-kB", "hugepages-0kB", "hugepages-2048", "huge-2048kB", "hugepages--1kB"})
        EXPECT_FALSE(HugePageSize(bad)) << bad;

    const auto avg = ParseLoadAverage("0.50 1.25 3.00 2/345 6789\n");
    ASSERT_TRUE(avg);
    // The middle figure is the five-minute average; checking it catches a swapped order.
    EXPECT_DOUBLE_EQ((*avg)[1], 1.25);
    EXPECT_FALSE(ParseLoadAverage("0.50 1.25\n"));
}

}  // namespace
}  // namespace hostcaps::platform::memory_text
