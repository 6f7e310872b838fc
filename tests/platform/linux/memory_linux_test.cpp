// The Linux memory and load sources over fake trees: v2 nested groups with
// max, memory.high, memory.swap.max and memory.stat; v1 with the no-limit
// value and hierarchical_memory_limit; a namespaced /proc/self/cgroup; two
// NUMA nodes with distances; huge pages of two sizes; PSI files; garbage,
// FIFOs and missing files; a process that moves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "platform/linux/cgroup/cgroup_limits.h"
#include "platform/linux/fake_files.h"
#include "platform/linux/fifo_trap.h"
#include "platform/linux/proc/memory_linux.h"

namespace hostcaps::platform::linux_memory {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// In a mountinfo line the fourth field is the folder of the file system that is mounted and the
// fifth is where it is mounted. The type follows the lone dash.
constexpr const char* kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
// A hybrid layout: each v1 controller has a hierarchy of its own, and the cgroup2 mount beside
// them has none of these controllers.
constexpr const char* kV1Mounts =
    "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
// 8 GiB in total with 4 GiB available, and 1 GiB of swap with half of it free. Tests that find no
// limit expect the 4096 MiB available here as the usable memory.
constexpr const char* kMeminfo =
    "MemTotal:        8388608 kB\nMemFree:         1048576 kB\nMemAvailable:    4194304 kB\n"
    "SwapTotal:       1048576 kB\nSwapFree:         524288 kB\n";

// Gives each test an empty fake root with a valid meminfo. A test adds files with Write, then
// either calls Read or Facts, or keeps a LinuxMemorySource of its own when it is about what
// carries over from one reading to the next.
class MemoryTree : public ::testing::Test {
protected:
    void SetUp() override { Write("proc/meminfo", kMeminfo); }
    void Write(const std::string& path, const std::string& text) { files_.Write(path, text); }
    // Makes a new source for each call, so nothing found or opened by an earlier call can affect
    // the result.
    MemoryReading Read() { return LinuxMemorySource(root_).Read(); }
    memory::Memory Facts() { return memory::MemoryFromReading(Read()); }

    testing::FakeFiles files_;
    // Initialised from files_, so it must stay declared after it.
    const std::string root_ = files_.root();
};

// The process is in the inner group with a limit of 1 GiB, but the outer group's 256 MiB is less
// and holds. Use and cache must then come from the outer group too: 100 MiB used, of which 30 MiB
// of inactive file pages can be reclaimed.
TEST_F(MemoryTree, V2NestedTheLeastLimitHoldsWithItsGroupsUseAndCache) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/outer/inner\n");
    Write("sys/fs/cgroup/outer/memory.max", "268435456\n");
    Write("sys/fs/cgroup/outer/memory.current", "104857600\n");
    Write("sys/fs/cgroup/outer/memory.stat", "anon 1\ninactive_file 31457280\nactive_file 5\n");
    Write("sys/fs/cgroup/outer/memory.swap.max", "0\n");
    Write("sys/fs/cgroup/outer/memory.high", "max\n");
    Write("sys/fs/cgroup/outer/inner/memory.max", "1073741824\n");
    Write("sys/fs/cgroup/outer/inner/memory.high", "209715200\n");
    Write("sys/fs/cgroup/outer/inner/memory.swap.max", "max\n");
    Write("sys/fs/cgroup/outer/inner/memory.current", "10485760\n");
    Write("sys/fs/cgroup/outer/inner/memory.pressure", "some avg10=2.00 avg60=0 avg300=0 total=1\n");
    Write("proc/pressure/memory", "some avg10=9.00 avg60=0.00 avg300=0.00 total=1\n");
    const MemoryReading r = Read();
    ASSERT_EQ(r.groups.size(), 3u);  // inner, outer, the mount's root
    EXPECT_TRUE(r.groups[0].v2);
    const memory::Memory m = memory::MemoryFromReading(r);
    EXPECT_EQ(m.total_bytes, 8192 * kMiB);
    EXPECT_EQ(m.available_bytes, 4096 * kMiB);
    EXPECT_EQ(m.limit_bytes, 256 * kMiB);
    EXPECT_EQ(m.used_bytes, 100 * kMiB);
    EXPECT_EQ(m.usable_bytes, 186 * kMiB);  // 256 - (100 - 30)
    EXPECT_EQ(m.limited_by, "cgroup");
    // The high mark is the least one on its own account: it comes from the inner group although
    // the hard limit comes from the outer one.
    EXPECT_EQ(m.high_bytes, 200 * kMiB);
    // Zero is a real limit, no swap at all, and differs from having no value.
    EXPECT_EQ(m.swap_limit_bytes, 0u);
    EXPECT_EQ(m.swap_total_bytes, 1024 * kMiB);
    EXPECT_EQ(m.swap_free_bytes, 512 * kMiB);
    // The file gives percent and the fact is a fraction, so avg10=2.00 becomes 0.02.
    EXPECT_DOUBLE_EQ(*m.pressure, 0.02);  // the group's, not the system's
}

TEST_F(MemoryTree, V1NoLimitValueIsNoneAndTheHierarchicalLimitHolds) {
    Write("proc/self/mountinfo", kV1Mounts);
    Write("proc/self/cgroup", "4:memory:/job\n2:cpuacct:/\n1:cpu:/\n0::/\n");
    // This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4 KiB page, which v1
    // shows for a group without a limit.
    Write("sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n");
    Write("sys/fs/cgroup/memory/job/memory.usage_in_bytes", "52428800\n");
    // Two cache counters are present, and total_inactive_file, which includes the groups below, is
    // the one to subtract: 10 MiB here against a single byte in inactive_file.
    Write("sys/fs/cgroup/memory/job/memory.stat",
          "inactive_file 1\nhierarchical_memory_limit 9223372036854771712\ntotal_inactive_file 10485760\n");
    Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
    memory::Memory m = Facts();
    EXPECT_FALSE(m.limit_bytes);
    // Use is reported only together with a limit, so it is empty although usage_in_bytes holds 50
    // MiB.
    EXPECT_FALSE(m.used_bytes);
    EXPECT_EQ(m.usable_bytes, 4096 * kMiB);
    EXPECT_EQ(m.limited_by, "physical");
    // A limit set above the view (the host's group of a container) shows
    // in hierarchical_memory_limit only.
    Write("sys/fs/cgroup/memory/job/memory.stat",
          "inactive_file 1\nhierarchical_memory_limit 268435456\ntotal_inactive_file 10485760\n");
    m = Facts();
    EXPECT_EQ(m.limit_bytes, 256 * kMiB);
    EXPECT_EQ(m.used_bytes, 50 * kMiB);
    EXPECT_EQ(m.usable_bytes, 216 * kMiB);  // 256 - (50 - 10)
}

TEST_F(MemoryTree, V1ChainsToTheHierarchysRootHoldEveryLimitOnTheWayUp) {
    // The chain reaches the hierarchy's own root (release_agent): every
    // ancestor's limit is in sight, the root takes none, and the least one
    // holds with its group's use and cache.
    Write("proc/self/mountinfo", kV1Mounts);
    Write("proc/self/cgroup", "4:memory:/outer/inner\n2:cpuacct:/\n1:cpu:/\n0::/\n");
    // v1 has this file only in the root folder of a hierarchy, so its presence tells that no
    // ancestor is hidden above the mount.
    Write("sys/fs/cgroup/memory/release_agent", "");
    // At 1 MiB this would be the least value of the chain, so reading it as a limit would show at
    // once in limit_bytes.
    Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "1048576\n");  // not the root's to set
    Write("sys/fs/cgroup/memory/outer/memory.limit_in_bytes", "268435456\n");
    Write("sys/fs/cgroup/memory/outer/memory.usage_in_bytes", "104857600\n");
    Write("sys/fs/cgroup/memory/outer/memory.stat", "total_inactive_file 31457280\n");
    Write("sys/fs/cgroup/memory/outer/inner/memory.limit_in_bytes", "9223372036854771712\n");
    Write("sys/fs/cgroup/memory/outer/inner/memory.usage_in_bytes", "10485760\n");
    // The inner group repeats the outer limit in this line, but the group it comes from is the
    // outer one. Expecting 100 MiB of use rather than the inner group's 10 MiB checks that the
    // right group is found.
    Write("sys/fs/cgroup/memory/outer/inner/memory.stat",
          "hierarchical_memory_limit 268435456\ntotal_inactive_file 0\n");
    LinuxMemorySource source(root_);
    memory::Memory m = memory::MemoryFromReading(source.Read());
    EXPECT_EQ(m.limit_bytes, 256 * kMiB);
    EXPECT_EQ(m.used_bytes, 100 * kMiB);
    EXPECT_EQ(m.usable_bytes, 186 * kMiB);  // 256 - (100 - 30)
    // No limit anywhere: none, and the host's memory holds.
    Write("sys/fs/cgroup/memory/outer/memory.limit_in_bytes", "9223372036854771712\n");
    // The inner memory.stat still says 268435456. No limit is expected all the same, because with
    // the hierarchy's root in sight the limits of the groups themselves decide.
    m = memory::MemoryFromReading(source.Read());
    EXPECT_FALSE(m.limit_bytes);
    EXPECT_FALSE(m.used_bytes);
    EXPECT_EQ(m.usable_bytes, 4096 * kMiB);
    EXPECT_EQ(m.limited_by, "physical");
}

TEST_F(MemoryTree, NamespacedGroupsAreReadAtTheMountAndPathsMatchWholeNames) {
    // The mount's root is the group: the group's files are at the mount point.
    Write("proc/self/mountinfo", "30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    Write("proc/self/cgroup", "0::/docker/abc\n");
    Write("sys/fs/cgroup/memory.max", "536870912\n");
    Write("sys/fs/cgroup/memory.current", "0\n");
    EXPECT_EQ(Facts().limit_bytes, 512 * kMiB);
    // A cgroup namespace: the process's group reads "/".
    Write("proc/self/cgroup", "0::/\n");
    EXPECT_EQ(Facts().limit_bytes, 512 * kMiB);
    // "/docker/abcd" is not below "/docker/abc": the mount does not show
    // the group, and neither d/x nor the mount's group (another one) is
    // read, as usable_cpus() reads the same discovery.
    Write("proc/self/cgroup", "0::/docker/abcd/x\n");
    // Cutting the text "/docker/abc" off "/docker/abcd/x" would leave "d/x". The limit of one byte
    // placed there would give such a mistake away.
    Write("sys/fs/cgroup/d/x/memory.max", "1\n");
    const MemoryReading r = Read();
    // The reading has no groups at all, rather than falling back to the group at the mount point.
    EXPECT_TRUE(r.groups.empty());
    EXPECT_FALSE(memory::MemoryFromReading(r).limit_bytes);
}

// One source is kept through all three readings, so whatever it holds on to must neither hide a
// changed value nor keep it in the group the process has left.
TEST_F(MemoryTree, AMovedProcessIsFoundInItsNewGroup) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/memory.max", "1048576\n");
    Write("sys/fs/cgroup/b/memory.max", "2097152\n");
    LinuxMemorySource source(root_);
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 1 * kMiB);
    Write("sys/fs/cgroup/a/memory.max", "3145728\n");  // read afresh
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 3 * kMiB);
    Write("proc/self/cgroup", "0::/b\n");
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 2 * kMiB);
}

TEST_F(MemoryTree, AFileReplacedIsReadAnew) {
    // A kept descriptor of a file removed (a group gone, a file put in its
    // place) no longer names the file of that path.
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/memory.max", "1048576\n");
    LinuxMemorySource source(root_);
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 1 * kMiB);
    const std::string path = root_ + "/sys/fs/cgroup/a/memory.max";
    // Unlinking and writing again puts a different file at the same path. A descriptor still open
    // on the old one would go on reading 1 MiB.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Write("sys/fs/cgroup/a/memory.max", "2097152\n");
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 2 * kMiB);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A FIFO now stands where the limit was. The source must neither wait on it nor repeat the
    // value it read before.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(memory::MemoryFromReading(source.Read()).limit_bytes);
}

TEST_F(MemoryTree, UsableCpusMemoryAndLoadShareOneDiscovery) {
    // One reading of the mount table and /proc/self/cgroup serves all three;
    // a move that one of them finds has the others open their files again.
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/devices/system/cpu/online", "0-7\n");
    Write("proc/stat", "cpu  1 0 1 8 0 0 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0 0 0\n");
    for (const char* group : {"a", "b"}) {
        // Group a has 1 MiB and a quota of one processor, and group b has twice both, so each
        // value tells which group it was read from.
        const bool a = group[0] == 'a';
        Write(std::string("sys/fs/cgroup/") + group + "/memory.max", a ? "1048576\n" : "2097152\n");
        Write(std::string("sys/fs/cgroup/") + group + "/cpu.max", a ? "100000 100000\n" : "200000 100000\n");
    }
    // The three readers share this object, and the count from Finds() shows how often the
    // discovery was really carried out.
    const auto shared = std::make_shared<linux_cgroup::SharedDiscovery>(root_);
    linux_cgroup::CgroupLimits cpus(shared);
    LinuxMemorySource memory(shared);
    LinuxLoadSource load(shared);
    EXPECT_EQ(memory::MemoryFromReading(memory.Read()).limit_bytes, 1 * kMiB);
    EXPECT_DOUBLE_EQ(*cpus.ReadCpuLimits().quota, 1.0);
    EXPECT_DOUBLE_EQ(*load.Read().quota, 1.0);
    // Three readers have read by now, and only the first of them needed a discovery.
    EXPECT_EQ(shared->discovery.Finds(), 1);
    Write("proc/self/cgroup", "0::/b\n");
    EXPECT_EQ(memory::MemoryFromReading(memory.Read()).limit_bytes, 2 * kMiB);  // finds the move
    EXPECT_EQ(shared->discovery.Finds(), 2);
    ASSERT_TRUE(cpus.ReadCpuLimits().quota);
    // 200000 / 100000 gives two processors, the quota of group b. The memory source noticed the
    // move, so this reader must see that the shared discovery has changed although it did not make
    // the new one itself.
    EXPECT_DOUBLE_EQ(*cpus.ReadCpuLimits().quota, 2.0);  // nothing new to it, but found anew by another
    EXPECT_DOUBLE_EQ(*load.Read().quota, 2.0);
    EXPECT_EQ(shared->discovery.Finds(), 2);
}

TEST_F(MemoryTree, AMountTablePastItsBoundLeavesWhatIsUsableUnknown) {
    // The cgroup2 line follows more than kMaxProcFile bytes of other mounts, so it lies beyond
    // what is read of the table.
    std::string huge;
    const std::string filler = "100 25 0:100 / /run/containers/overlay/merged rw - tmpfs tmpfs rw,size=65536k\n";
    while (huge.size() <= linux_cgroup::kMaxProcFile) huge += filler;
    Write("proc/self/mountinfo", huge + kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/memory.max", "1048576\n");
    Write("sys/fs/cgroup/a/memory.current", "0\n");
    LinuxMemorySource source(root_);
    MemoryReading r = source.Read();
    // An incomplete reading differs from one without groups: a limit may exist that was not seen.
    // Giving the host's memory as usable could then be far too much.
    EXPECT_FALSE(r.groupsComplete);
    EXPECT_FALSE(memory::MemoryFromReading(r).usable_bytes);  // not the host's 4 GiB
    Write("proc/self/mountinfo", kV2Mount);
    // The same source recovers once the table is small enough, so the failure is not remembered.
    r = source.Read();
    EXPECT_TRUE(r.groupsComplete);
    EXPECT_EQ(memory::MemoryFromReading(r).usable_bytes, 1 * kMiB);
}

// The first reading finds no memory.max. The same source must notice it later, when the list in
// cgroup.controllers has changed as well, instead of holding on to the file's absence.
TEST_F(MemoryTree, AV2GroupWhoseControllersChangeIsReadAnew) {
    // memory.max appears when the parent enables the memory controller.
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/cgroup.controllers", "cpu\n");
    Write("sys/fs/cgroup/a/memory.current", "0\n");
    LinuxMemorySource source(root_);
    EXPECT_FALSE(memory::MemoryFromReading(source.Read()).limit_bytes);
    Write("sys/fs/cgroup/a/memory.max", "1048576\n");
    Write("sys/fs/cgroup/a/cgroup.controllers", "cpu memory\n");
    EXPECT_EQ(memory::MemoryFromReading(source.Read()).limit_bytes, 1 * kMiB);
}

// Covers the facts about the whole machine, without any cgroup files. The expected values follow
// the units of each file: sizes in kB, processor lists as ranges, and pressure in percent.
TEST_F(MemoryTree, NodesHugePagesTransparentHugePagesAndSystemPressure) {
    Write("sys/devices/system/node/online", "0-1\n");
    Write("sys/devices/system/node/node0/meminfo",
          "Node 0 MemTotal:  4194304 kB\nNode 0 MemFree:   1048576 kB\nNode 0 MemUsed: 3145728 kB\n");
    Write("sys/devices/system/node/node0/cpulist", "0-3\n");
    Write("sys/devices/system/node/node0/distance", "10 21\n");
    Write("sys/devices/system/node/node1/meminfo", "Node 1 MemTotal:  2097152 kB\nNode 1 MemFree: 0 kB\n");
    Write("sys/devices/system/node/node1/cpulist", "4-5,7\n");
    Write("sys/devices/system/node/node1/distance", "21 10\n");
    Write("sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages", "2\n");
    Write("sys/kernel/mm/hugepages/hugepages-1048576kB/free_hugepages", "1\n");
    Write("sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages", "512\n");
    Write("sys/kernel/mm/hugepages/hugepages-2048kB/free_hugepages", "garbage\n");
    // The name holds no size, so the folder must be skipped, leaving two sizes.
    Write("sys/kernel/mm/hugepages/not-a-size/nr_hugepages", "1\n");
    Write("sys/kernel/mm/transparent_hugepage/enabled", "always [madvise] never\n");
    Write("proc/pressure/memory", "some avg10=9.00 avg60=0.00 avg300=0.00 total=1\n");
    const memory::Memory m = Facts();
    ASSERT_EQ(m.numa_nodes.size(), 2u);
    EXPECT_EQ(m.numa_nodes[0].total_bytes, 4096 * kMiB);
    EXPECT_EQ(m.numa_nodes[0].free_bytes, 1024 * kMiB);
    EXPECT_EQ(m.numa_nodes[0].cpus, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(m.numa_nodes[1].node, 1);
    // "4-5,7" is a range and a single number, so 6 is not in the list.
    EXPECT_EQ(m.numa_nodes[1].cpus, (std::vector<std::int32_t>{4, 5, 7}));
    EXPECT_EQ(m.numa_nodes[1].distances, (std::vector<std::int32_t>{21, 10}));
    // Zero free memory is a value read from the file and must not be confused with a missing one.
    EXPECT_EQ(m.numa_nodes[1].free_bytes, 0u);
    ASSERT_EQ(m.huge_pages.size(), 2u);
    // Sizes come in ascending order. By folder name hugepages-1048576kB would come first.
    EXPECT_EQ(m.huge_pages[0].size, 2 * kMiB);
    EXPECT_EQ(m.huge_pages[0].total, 512u);
    // One unreadable counter empties only its own field, and the total of 512 beside it stays.
    EXPECT_FALSE(m.huge_pages[0].free);
    EXPECT_EQ(m.huge_pages[1].size, 1024 * kMiB);
    EXPECT_EQ(m.huge_pages[1].free, 1u);
    EXPECT_EQ(m.transparent_huge_pages, "madvise");
    EXPECT_DOUBLE_EQ(*m.pressure, 0.09);
    EXPECT_FALSE(m.limit_bytes);  // no mountinfo, no group
}

TEST_F(MemoryTree, DefaultHugePagesFromMeminfoAndDistancesReadAgainWhenNodesChange) {
    // meminfo's HugePages_Total and HugePages_Free are the default size's
    // counters; the other sizes are read in sysfs.
    Write("proc/meminfo", std::string(kMeminfo) + "HugePages_Total: 8\nHugePages_Free: 6\nHugepagesize: 2048 kB\n");
    // Garbage for the default size in sysfs does no harm, as its counters are taken from meminfo:
    // 8 in total and 6 free.
    Write("sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages", "garbage\n");
    Write("sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages", "2\n");
    Write("sys/kernel/mm/hugepages/hugepages-1048576kB/free_hugepages", "1\n");
    Write("sys/devices/system/node/online", "0\n");
    Write("sys/devices/system/node/node0/distance", "10\n");
    // The source is kept over the change of nodes, so distances remembered from the first reading
    // would show as a single column in the second.
    LinuxMemorySource source(root_);
    memory::Memory m = memory::MemoryFromReading(source.Read());
    ASSERT_EQ(m.huge_pages.size(), 2u);
    EXPECT_EQ(m.huge_pages[0].total, 8u);
    EXPECT_EQ(m.huge_pages[0].free, 6u);
    EXPECT_EQ(m.huge_pages[1].total, 2u);
    ASSERT_EQ(m.numa_nodes.size(), 1u);
    EXPECT_EQ(m.numa_nodes[0].distances, (std::vector<std::int32_t>{10}));
    // A node added: every node's distances gain its column.
    Write("sys/devices/system/node/online", "0-1\n");
    Write("sys/devices/system/node/node0/distance", "10 20\n");
    Write("sys/devices/system/node/node1/distance", "20 10\n");
    m = memory::MemoryFromReading(source.Read());
    ASSERT_EQ(m.numa_nodes.size(), 2u);
    EXPECT_EQ(m.numa_nodes[0].distances, (std::vector<std::int32_t>{10, 20}));
    EXPECT_EQ(m.numa_nodes[1].distances, (std::vector<std::int32_t>{20, 10}));
}

TEST_F(MemoryTree, HugetlbOfTheDefaultPoolAloneLeavesTheOtherSizesEmpty) {
    // Hugetlb counts the pools of every size: when it is the default size's
    // pool, the other sizes hold none (their sysfs files are not read: a
    // kernel's say the same); when it is more, they are read.
    struct Case {
        const char* hugetlb;
        std::uint64_t total, free;
    };
    // Eight pages of 2048 kB make 16384 kB, so in the first case the default pool is all there is.
    // Two pages of 1048576 kB add 2097152 kB, which makes the 2113536 kB of the second.
    for (const Case& c : {Case{"16384 kB", 0, 0}, Case{"2113536 kB", 2, 1}}) {
        Write("proc/meminfo", std::string(kMeminfo) + "HugePages_Total: 8\nHugePages_Free: 6\nHugepagesize: 2048 kB\n" +
                                  "Hugetlb: " + c.hugetlb + "\n");
        Write("sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages", "8\n");
        // The file says 2 in both cases. The first case expects 0, which shows that the answer
        // came from the sum in meminfo and not from here.
        Write("sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages", "2\n");
        Write("sys/kernel/mm/hugepages/hugepages-1048576kB/free_hugepages", "1\n");
        const memory::Memory m = Facts();
        ASSERT_EQ(m.huge_pages.size(), 2u) << c.hugetlb;
        EXPECT_EQ(m.huge_pages[0].total, 8u) << c.hugetlb;
        EXPECT_EQ(m.huge_pages[0].free, 6u) << c.hugetlb;
        EXPECT_EQ(m.huge_pages[1].total, c.total) << c.hugetlb;
        EXPECT_EQ(m.huge_pages[1].free, c.free) << c.hugetlb;
    }
}

TEST_F(MemoryTree, GarbageMissingFilesAndFifosLeaveTheirFieldsEmpty) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/g\n");
    // Replaces the meminfo of SetUp, so neither the total nor the available memory can be known.
    Write("proc/meminfo", "MemTotal: lots\n");
    Write("sys/fs/cgroup/g/memory.max", "unlimited-ish\n");  // garbage: no limit
    Write("sys/fs/cgroup/g/memory.current", "12\n");
    Write("sys/kernel/mm/transparent_hugepage/enabled", "[sometimes]\n");
    Write("sys/devices/system/node/online", "0\n");  // node0's files missing
    memory::Memory m = Facts();
    EXPECT_FALSE(m.total_bytes);
    EXPECT_FALSE(m.available_bytes);
    EXPECT_FALSE(m.limit_bytes);
    // With no limit and no available memory there is nothing to derive a usable amount from, so
    // the field is empty and not zero.
    EXPECT_FALSE(m.usable_bytes);
    EXPECT_FALSE(m.transparent_huge_pages);
    // The node is listed as online, so it stays in the result with empty fields.
    ASSERT_EQ(m.numa_nodes.size(), 1u);
    EXPECT_FALSE(m.numa_nodes[0].total_bytes);

    // FIFOs where the files should be: read as absent, without blocking.
    std::vector<std::string> fifos;
    for (const char* path : {"sys/fs/cgroup/g/memory.high", "sys/fs/cgroup/g/memory.stat", "proc/pressure/memory",
                             "sys/devices/system/node/node0/meminfo"}) {
        const std::string full = root_ + "/" + path;
        // mkfifo fails on a path that exists, so the file is written for the sake of its folders,
        // removed, and replaced by the FIFO.
        Write(path, "");  // its folders
        ::unlink(full.c_str());
        ASSERT_EQ(::mkfifo(full.c_str(), 0600), 0);
        fifos.push_back(full);
    }
    ::unlink((root_ + "/sys/fs/cgroup/g/memory.max").c_str());
    ASSERT_EQ(::mkfifo((root_ + "/sys/fs/cgroup/g/memory.max").c_str(), 0600), 0);
    fifos.push_back(root_ + "/sys/fs/cgroup/g/memory.max");
    // The lambda assigns to the outer m, so the checks below see what was read while the FIFOs had
    // no writer.
    EXPECT_TRUE(testing::FinishesWithoutAWriter([&] { m = Facts(); }, fifos));
    EXPECT_FALSE(m.limit_bytes);
    EXPECT_FALSE(m.high_bytes);
    // The group has no pressure file of its own, and the system's is a FIFO, so no value is left
    // to take.
    EXPECT_FALSE(m.pressure);
}

// The process's group has no quota and the outer one allows half a processor. Usage comes from the
// process's own group, while the period counts come from the group whose quota holds.
TEST_F(MemoryTree, LoadV2UsageQuotaThrottlingAndPressure) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/outer/inner\n");
    // The columns are user, nice, system, idle, iowait, irq, softirq and steal, then guest times.
    // Busy is 10 + 0 + 10 = 20 and idle is 70 + 10 = 80.
    Write("proc/stat", "cpu  10 0 10 70 10 0 0 0 0 0\ncpu0 5 0 5 35 5 0 0 0 0 0\ncpu1 5 0 5 35 5 0 0 0 0 0\n");
    Write("proc/loadavg", "0.50 0.25 0.10 1/100 200\n");
    Write("sys/fs/cgroup/outer/inner/cpu.max", "max 100000\n");
    Write("sys/fs/cgroup/outer/inner/cpu.stat", "usage_usec 2000\nnr_periods 40\nnr_throttled 1\n");
    Write("sys/fs/cgroup/outer/inner/cpu.pressure", "some avg10=4.00 avg60=0 avg300=0 total=1\n");
    Write("sys/fs/cgroup/outer/cpu.max", "50000 100000\n");
    Write("sys/fs/cgroup/outer/cpu.stat", "usage_usec 9000\nnr_periods 80\nnr_throttled 20\n");
    const LoadReading r = LinuxLoadSource(root_).Read();
    ASSERT_TRUE(r.total);
    EXPECT_EQ(r.total->busy, 20u);
    EXPECT_EQ(r.total->idle, 80u);  // iowait counts idle
    EXPECT_EQ(r.total->steal, 0u);
    EXPECT_EQ(r.perCpu.size(), 2u);
    // The inner group's 2000 microseconds in nanoseconds, not the outer group's 9000 microseconds.
    EXPECT_EQ(r.groupUsageNs, 2000000u);  // the process's own group
    // 50000 / 100000 from the outer group, since "max" in the inner one sets no quota.
    EXPECT_DOUBLE_EQ(*r.quota, 0.5);
    EXPECT_EQ(r.periods, 80u);  // the tightest quota's group
    EXPECT_EQ(r.throttled, 20u);
    // The reading keeps the percent of the file. This differs from the memory facts above, where
    // pressure is already a fraction.
    EXPECT_DOUBLE_EQ(*r.pressure, 4.0);
    EXPECT_DOUBLE_EQ((*r.loadAverage)[0], 0.5);
}

// Usage and quota are in two separate v1 hierarchies, so each path in /proc/self/cgroup must be
// joined with the mount of its own controller.
TEST_F(MemoryTree, LoadV1CpuacctAndCfsQuota) {
    Write("proc/self/mountinfo", kV1Mounts);
    Write("proc/self/cgroup", "4:memory:/\n2:cpuacct:/job\n1:cpu:/job\n0::/\n");
    Write("proc/stat", "cpu  1 2 3 4\n");
    Write("proc/pressure/cpu", "some avg10=1.00 avg60=0 avg300=0 total=1\n");
    Write("sys/fs/cgroup/cpuacct/job/cpuacct.usage", "123456789\n");
    Write("sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "50000\n");
    Write("sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n");
    Write("sys/fs/cgroup/cpu/job/cpu.stat", "nr_periods 10\nnr_throttled 4\nthrottled_time 5\n");
    Write("sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n");
    Write("sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n");
    Write("sys/fs/cgroup/cpu/cpu.stat", "nr_periods 0\nnr_throttled 0\n");
    const LoadReading r = LinuxLoadSource(root_).Read();
    ASSERT_TRUE(r.total);
    // A column that is not there gives no value. Zero would claim that no time was stolen.
    EXPECT_FALSE(r.total->steal);  // four columns
    EXPECT_EQ(r.groupUsageNs, 123456789u);
    EXPECT_DOUBLE_EQ(*r.quota, 0.5);  // -1 above it: none
    EXPECT_EQ(r.periods, 10u);
    EXPECT_EQ(r.throttled, 4u);
    EXPECT_DOUBLE_EQ(*r.pressure, 1.0);  // the system's: v1 has no group pressure
    // No proc/loadavg was written, and the rest of the reading is unaffected by that.
    EXPECT_FALSE(r.loadAverage);
}

// Checks both sides of the size handling: a file that outgrows the first buffer must be read to
// its end, and a file beyond the bound must give nothing, not a part of its values.
TEST_F(MemoryTree, LargeFilesAreReadWholeAndTooLargeOnesNotAtAll) {
    // /proc/stat of 1000 processors is larger than the first buffer.
    std::string stat = "cpu  1000 0 0 3000 0 0 0 0 0 0\n";
    for (int cpu = 0; cpu < 1000; ++cpu) stat += "cpu" + std::to_string(cpu) + " 1 0 0 3 0 0 0 0 0 0\n";
    stat += "intr 1\n";
    Write("proc/stat", stat);
    const LoadReading r = LinuxLoadSource(root_).Read();
    ASSERT_EQ(r.perCpu.size(), 1000u);
    // The last processor's line is checked because a reading cut short would lose it first.
    EXPECT_EQ(r.perCpu[999].idle, 3u);
    // A meminfo beyond any the kernel writes is not read at all.
    Write("proc/meminfo", std::string(kMeminfo) + std::string(70 * 1024, ' ') + "\n");
    // The padding comes after the valid lines, so MemTotal stands well within the first bytes.
    // Expecting no total shows that an oversized file is refused as a whole, not parsed as far as
    // it was read.
    EXPECT_FALSE(Read().total);
}

// Uses the default root, the live system, so it checks only what holds on any Linux machine or can
// be compared with sysconf.
TEST(LinuxSources, TheRealMachineReadsWithoutFaults) {
    LinuxMemorySource memory;
    const memory::Memory m = memory::MemoryFromReading(memory.Read());
    ASSERT_TRUE(m.total_bytes);
    EXPECT_GT(*m.total_bytes, 0u);
    EXPECT_EQ(m.page_size, static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    LinuxLoadSource load;
    const LoadReading r = load.Read();
    ASSERT_TRUE(r.total);
    EXPECT_EQ(r.perCpu.size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_TRUE(r.sinceBootNs);
}

}  // namespace
}  // namespace hostcaps::platform::linux_memory
