// The sysfs topology and cache source over fake trees: cores and packages
// from the sibling lists (and the older names of those files), processors
// missing from the lists, a hole in the processors online, the hybrid event
// sources' kinds, cache instances counted once by their shared lists, and
// cache folders that hold garbage.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/fake_files.h"
#include "platform/linux/sysfs/sysfs_topology.h"

namespace hostcaps::platform::linux_sysfs {
namespace {

class FakeSysfs : public ::testing::Test {
protected:
    void Cpu(int n, const std::string& file, const std::string& text) {
        files_.Write("cpu/cpu" + std::to_string(n) + "/" + file, text);
    }
    void Cache(int n, int index, const char* level, const char* type, const char* size, const char* shared) {
        const std::string folder = "cache/index" + std::to_string(index) + "/";
        Cpu(n, folder + "level", level);
        Cpu(n, folder + "type", type);
        Cpu(n, folder + "size", size);
        Cpu(n, folder + "shared_cpu_list", shared);
        Cpu(n, folder + "coherency_line_size", "64\n");
        Cpu(n, folder + "ways_of_associativity", "8\n");
    }
    SysfsTopology Source() { return SysfsTopology(files_.root() + "/cpu", files_.root() + "/devices"); }

    testing::FakeFiles files_;
};

TEST_F(FakeSysfs, CoresPackagesAndKinds) {
    files_.Write("cpu/online", "0-3,6\n");  // 4 and 5 offline
    for (int n : {0, 1}) Cpu(n, "topology/core_cpus_list", "0-1\n");
    for (int n : {2, 3}) Cpu(n, "topology/thread_siblings_list", "2-3\n");  // the older name
    for (int n : {0, 1, 2, 3}) {
        Cpu(n, "topology/package_cpus_list", "0-3\n");
        Cpu(n, "topology/physical_package_id", "0\n");
    }
    Cpu(6, "topology/core_cpus_list", "6\n");
    Cpu(6, "topology/core_siblings_list", "6\n");  // the older name of the package's list
    Cpu(6, "topology/physical_package_id", "1\n");
    files_.Write("devices/cpu_core/cpus", "0-3\n");
    files_.Write("devices/cpu_atom/cpus", "6,7\n");  // 7 is not online
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(Source().ReadTopology(&cpus));
    ASSERT_EQ(cpus.size(), 5u);
    EXPECT_EQ(cpus[0].core, cpus[1].core);
    EXPECT_EQ(cpus[2].core, cpus[3].core);
    EXPECT_NE(cpus[1].core, cpus[2].core);
    EXPECT_EQ(cpus[4].cpu, 6);
    EXPECT_EQ(cpus[3].package, 0);
    EXPECT_EQ(cpus[4].package, 1);
    EXPECT_EQ(cpus[0].kind, CoreClass::Performance);
    EXPECT_EQ(cpus[4].kind, CoreClass::Efficiency);
}

TEST_F(FakeSysfs, ProcessorsWithoutTopologyFilesAreCoresOfTheirOwn) {
    files_.Write("cpu/online", "0-2\n");
    Cpu(0, "topology/core_cpus_list", "0-9\n");  // names processors that are not online
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(Source().ReadTopology(&cpus));
    ASSERT_EQ(cpus.size(), 3u);
    EXPECT_EQ(cpus[0].core, cpus[1].core);  // listed by processor 0
    EXPECT_EQ(cpus[0].kind, CoreClass::Unknown);
    files_.Write("cpu/online", "garbage\n");
    EXPECT_FALSE(Source().ReadTopology(&cpus));
}

TEST_F(FakeSysfs, CacheInstancesOnceEachAndGarbageLeftOut) {
    files_.Write("cpu/online", "0-3\n");
    for (int n = 0; n < 4; ++n) {
        const std::string core = n < 2 ? "0-1\n" : "2-3\n";
        Cache(n, 0, "1\n", "Data\n", "48K\n", core.c_str());
        Cache(n, 1, "2\n", "Unified\n", "2048K\n", core.c_str());
        Cache(n, 2, "3\n", "Unified\n", "32M\n", "0-3\n");
    }
    Cache(3, 3, "9\n", "Unified\n", "1M\n", "3\n");    // a level no cache has
    Cache(3, 4, "4\n", "Unified\n", "lots\n", "3\n");  // a size that is no size
    std::vector<CacheInstance> caches;
    ASSERT_TRUE(Source().ReadCaches(&caches));
    int l1 = 0, l2 = 0, l3 = 0;
    for (const CacheInstance& c : caches) {
        if (c.level == 1) ++l1;
        if (c.level == 2) ++l2;
        if (c.level == 3) {
            ++l3;
            EXPECT_EQ(c.size, 32u << 20);
            EXPECT_EQ(c.cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
        }
        if (c.level == 1) {
            EXPECT_EQ(c.type, CacheType::Data);
            EXPECT_EQ(c.lineSize, 64u);
            EXPECT_EQ(c.ways, 8u);
        }
        EXPECT_NE(c.level, 9);
    }
    EXPECT_EQ(l1, 2);
    EXPECT_EQ(l2, 2);
    EXPECT_EQ(l3, 1);
}

// Hostile trees: an online list of 65,536 processors with one cpu folder is
// one processor (read at once, not in seconds); event sources of both kinds
// naming the same processors name no kind; ways that are no number are
// unknown, not 0 (fully associative).
TEST_F(FakeSysfs, HostileTopologyAndCaches) {
    files_.Write("cpu/online", "0-65535\n");
    Cpu(0, "topology/core_cpus_list", "0\n");
    Cpu(0, "topology/package_cpus_list", "0\n");
    Cpu(0, "topology/physical_package_id", "0\n");
    Cache(0, 0, "1\n", "Data\n", "48K\n", "0\n");
    Cpu(0, "cache/index0/ways_of_associativity", "garbage\n");
    files_.Write("devices/cpu_core/cpus", "0-65535\n");
    files_.Write("devices/cpu_atom/cpus", "0-65535\n");
    const auto start = std::chrono::steady_clock::now();
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(Source().ReadTopology(&cpus));
    std::vector<CacheInstance> caches;
    ASSERT_TRUE(Source().ReadCaches(&caches));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(cpus[0].kind, CoreClass::Unknown);
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_EQ(caches[0].ways, kUnknownWays);
    // Each processor online was opened for its files before (2 s here);
    // without folders there is nothing to open.
    RecordProperty("seconds", std::to_string(seconds));
}

// A list of any length the kernel writes: 8,192 processors each apart.
TEST_F(FakeSysfs, ALongOnlineListIsRead) {
    std::string list;
    for (int n = 0; n < 16384; n += 2) list += (list.empty() ? "" : ",") + std::to_string(n);
    ASSERT_GT(list.size(), 40000u);
    files_.Write("cpu/online", list + "\n");
    for (int n : {0, 2, 16382}) Cpu(n, "topology/core_cpus_list", std::to_string(n) + "\n");
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(Source().ReadTopology(&cpus));
    ASSERT_EQ(cpus.size(), 3u);
    EXPECT_EQ(cpus[2].cpu, 16382);
}

TEST(CacheSize, SysfsForms) {
    const std::pair<const char*, std::uint64_t> good[] = {
        {"32K", 32768}, {"1024K\n", 1048576}, {"16M", 16777216}, {"1G", 1073741824}, {"12345", 12345},
    };
    for (const auto& [text, bytes] : good) {
        std::uint64_t got = 0;
        EXPECT_TRUE(ParseCacheSize(text, &got)) << text;
        EXPECT_EQ(got, bytes) << text;
    }
    for (const char* bad :
         {"", "K", "12X", "-1K", "1.5M", "99999999999999999K", "999999999999G", "4294967296K", "65G"}) {
        std::uint64_t got = 0;
        EXPECT_FALSE(ParseCacheSize(bad, &got)) << bad;
    }
}

}  // namespace
}  // namespace hostcaps::platform::linux_sysfs
