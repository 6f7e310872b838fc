// The control-group reader over fake trees: v1 and v2, nested limits, "max",
// quotas below one processor, cpusets with ranges and holes, a namespaced
// /proc/self/cgroup, and files holding garbage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <string>

#include "platform/cpu_list.h"
#include "platform/linux/cgroup/cgroup_limits.h"
#include "platform/linux/fake_files.h"

namespace hostcaps::platform::linux_cgroup {
namespace {

class FakeTree : public ::testing::Test {
protected:
    void SetUp() override { Write("sys/devices/system/cpu/online", "0-7\n"); }
    void Write(const std::string& path, const std::string& text) { files_.Write(path, text); }
    CpuLimits Read() { return CgroupLimits(root_).ReadCpuLimits(); }

    testing::FakeFiles files_;
    const std::string root_ = files_.root();
};

constexpr const char* kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
constexpr const char* kV1Mounts =
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";

TEST_F(FakeTree, V2NestedLimitsTheTightestHolds) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/outer/inner\n");
    Write("sys/fs/cgroup/outer/cpu.max", "150000 100000\n");
    Write("sys/fs/cgroup/outer/inner/cpu.max", "max 100000\n");
    Write("sys/fs/cgroup/outer/inner/cpuset.cpus.effective", "0-2,5\n");
    const CpuLimits l = Read();
    ASSERT_TRUE(l.quota);
    EXPECT_DOUBLE_EQ(*l.quota, 1.5);
    ASSERT_TRUE(l.cpuset);
    EXPECT_EQ(*l.cpuset, (std::vector<std::int32_t>{0, 1, 2, 5}));
    EXPECT_EQ(l.online.size(), 8u);
}

TEST_F(FakeTree, V2MaxAndAQuotaBelowOne) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/cpu.max", "max\n");
    EXPECT_FALSE(Read().quota);
    Write("sys/fs/cgroup/a/cpu.max", "25000 100000\n");
    EXPECT_DOUBLE_EQ(*Read().quota, 0.25);
    Write("sys/fs/cgroup/a/cpu.max", "0 100000\n");
    EXPECT_DOUBLE_EQ(*Read().quota, 0.0);
}

TEST_F(FakeTree, V1QuotaAndCpuset) {
    Write("proc/self/mountinfo", kV1Mounts);
    Write("proc/self/cgroup", "4:cpu,cpuacct:/job\n3:cpuset:/job\n0::/\n");
    Write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "350000\n");
    Write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    Write("sys/fs/cgroup/cpuset/job/cpuset.cpus", "1,3-4\n");
    Write("sys/fs/cgroup/cpuset/cpuset.cpus", "0-7\n");
    const CpuLimits l = Read();
    EXPECT_DOUBLE_EQ(*l.quota, 3.5);
    EXPECT_EQ(*l.cpuset, (std::vector<std::int32_t>{1, 3, 4}));
}

TEST_F(FakeTree, NamespacedViewIsReadAtTheMountsRoot) {
    // Inside a cgroup namespace the group is "/" and the mount's root too.
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/\n");
    Write("sys/fs/cgroup/cpu.max", "200000 100000\n");
    EXPECT_DOUBLE_EQ(*Read().quota, 2.0);
    // A container's bind mount of its own group: the path is below the root.
    Write("proc/self/mountinfo", "30 25 0:26 /kube/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    Write("proc/self/cgroup", "0::/kube/pod1/app\n");
    Write("sys/fs/cgroup/app/cpu.max", "50000 100000\n");
    EXPECT_DOUBLE_EQ(*Read().quota, 0.5);
}

TEST_F(FakeTree, GarbageIsNoLimit) {
    Write("proc/self/mountinfo", std::string(kV2Mount) + "garbage line\n\n- - -\n");
    Write("proc/self/cgroup", "0::/g\nnonsense\n");
    Write("sys/fs/cgroup/g/cpu.max", "lots 0\n");
    Write("sys/fs/cgroup/g/cpuset.cpus.effective", "3-1,x\n");
    const CpuLimits l = Read();
    EXPECT_FALSE(l.quota);
    EXPECT_FALSE(l.cpuset);
    std::optional<double> q;
    EXPECT_FALSE(ParseCpuMax("100 0", &q));
    EXPECT_FALSE(ParseCpuMax("", &q));
    EXPECT_FALSE(ParseCpuMax("-5 100000", &q));
}

TEST_F(FakeTree, ACpusetOfEveryProcessorLimitsNothing) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/all\n");
    Write("sys/fs/cgroup/all/cpuset.cpus.effective", "0-7\n");
    EXPECT_FALSE(Read().cpuset);
}

// One reader kept across calls, as the module keeps it: what changes is
// read afresh, and the files are found anew only when the group, the mounts
// or a v2 folder's controllers change, or after a fork.
TEST_F(FakeTree, AKeptReaderSeesEveryChange) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/cgroup.controllers", "cpuset\n");
    Write("sys/fs/cgroup/a/cpu.max", "200000 100000\n");
    Write("sys/fs/cgroup/b/cgroup.controllers", "cpu\n");
    Write("sys/fs/cgroup/b/cpu.max", "50000 100000\n");
    CgroupLimits reader(root_);
    EXPECT_DOUBLE_EQ(*reader.ReadCpuLimits().quota, 2.0);
    EXPECT_DOUBLE_EQ(*reader.ReadCpuLimits().quota, 2.0);
    EXPECT_EQ(reader.Rebuilds(), 1);
    // A limit changed in place: read afresh without finding the files again.
    Write("sys/fs/cgroup/a/cpu.max", "300000 100000\n");
    EXPECT_DOUBLE_EQ(*reader.ReadCpuLimits().quota, 3.0);
    EXPECT_EQ(reader.Rebuilds(), 1);
    // A file that comes with a controller enabled.
    Write("sys/fs/cgroup/a/cpuset.cpus.effective", "1-2\n");
    EXPECT_FALSE(reader.ReadCpuLimits().cpuset);  // not looked for: the controllers are the same
    Write("sys/fs/cgroup/a/cgroup.controllers", "cpu cpuset\n");
    EXPECT_EQ(reader.ReadCpuLimits().cpuset, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(reader.Rebuilds(), 2);
    // The process moved to another group.
    Write("proc/self/cgroup", "0::/b\n");
    CpuLimits l = reader.ReadCpuLimits();
    EXPECT_DOUBLE_EQ(*l.quota, 0.5);
    EXPECT_FALSE(l.cpuset);
    EXPECT_EQ(reader.Rebuilds(), 3);
    // Another mount table: the hierarchy is mounted elsewhere.
    Write("proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
    Write("sys/fs/cgroup/unified/b/cpu.max", "max 100000\n");
    EXPECT_FALSE(reader.ReadCpuLimits().quota);
    EXPECT_EQ(reader.Rebuilds(), 4);
    // Processors going offline are seen at once.
    Write("sys/devices/system/cpu/online", "0-3\n");
    EXPECT_EQ(reader.ReadCpuLimits().online.size(), 4u);
    // A child of the process finds its own files (its /proc/self is not its
    // parent's).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        reader.ReadCpuLimits();
        _exit(reader.Rebuilds() == 5 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reader.Rebuilds(), 4);
}

// A program that closes descriptors it did not open (as a daemon closing
// them all) and opens others under their numbers: the reader sees that its
// descriptors no longer name its files, finds them again, and never closes
// the program's.
TEST_F(FakeTree, DescriptorsTheProgramClosedAndReusedAreNotUsed) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/a\n");
    Write("sys/fs/cgroup/a/cpu.max", "200000 100000\n");
    Write("other", "not a limit\n");
    CgroupLimits reader(root_);
    EXPECT_DOUBLE_EQ(*reader.ReadCpuLimits().quota, 2.0);
    // Close the reader's descriptors (those on files of the fake tree), and
    // open the program's own file in their place.
    std::vector<int> closed;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target).rfind(root_ + "/", 0) == 0 && std::string(target) != root_ + "/other") {
            close(fd);
            closed.push_back(fd);
        }
    }
    ASSERT_FALSE(closed.empty());
    std::vector<int> mine;
    for (std::size_t i = 0; i < closed.size(); ++i) mine.push_back(open((root_ + "/other").c_str(), O_RDONLY));
    EXPECT_EQ(mine.front(), closed.front());  // the lowest number is reused
    EXPECT_DOUBLE_EQ(*reader.ReadCpuLimits().quota, 2.0);
    EXPECT_EQ(reader.Rebuilds(), 2);
    for (int fd : mine) {
        char text[16] = {};
        // Still open, still the program's file: the reader let go of the
        // numbers without closing them.
        EXPECT_EQ(pread(fd, text, sizeof text - 1, 0), 12) << fd;
        close(fd);
    }
}

// A mount table of a busy node (3,000 other mounts, over 256 KiB) is read
// whole; one past the bound is said to be cut, not read as "no limit".
TEST_F(FakeTree, ALargeMountTableIsReadWholeAndOnePastTheBoundIsSaid) {
    std::string mounts;
    for (int i = 0; i < 3000; ++i)
        mounts += std::to_string(100 + i) + " 25 0:" + std::to_string(100 + i) + " / /run/containers/overlay-" +
                  std::to_string(i) + "/merged rw,relatime shared:" + std::to_string(i) +
                  " - tmpfs tmpfs rw,size=65536k,mode=755,inode64\n";
    ASSERT_GT(mounts.size(), 256u * 1024);
    Write("proc/self/mountinfo", mounts + kV2Mount);
    Write("proc/self/cgroup", "0::/job\n");
    Write("sys/fs/cgroup/job/cpu.max", "100000 100000\n");
    CpuLimits l = Read();
    ASSERT_TRUE(l.quota);
    EXPECT_DOUBLE_EQ(*l.quota, 1.0);
    EXPECT_TRUE(l.groupsComplete);
    // Past the bound: the limits are not known, and that is said.
    std::string huge;
    while (huge.size() <= kMaxProcFile) huge += mounts;
    Write("proc/self/mountinfo", huge + kV2Mount);
    CgroupLimits reader(root_);
    l = reader.ReadCpuLimits();
    EXPECT_FALSE(l.quota);
    EXPECT_FALSE(l.groupsComplete);
    Write("proc/self/mountinfo", kV2Mount);
    l = reader.ReadCpuLimits();
    EXPECT_TRUE(l.groupsComplete);
    ASSERT_TRUE(l.quota);
}

// Lists of any length the kernel writes: 8,192 processors each apart.
TEST_F(FakeTree, ALongCpusetIsRead) {
    std::string list;
    std::vector<std::int32_t> expected;
    for (std::int32_t n = 0; n < 16384; n += 2) {
        list += (list.empty() ? "" : ",") + std::to_string(n);
        expected.push_back(n);
    }
    ASSERT_GT(list.size(), 40000u);
    Write("sys/devices/system/cpu/online", "0-16383\n");
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/wide\n");
    Write("sys/fs/cgroup/wide/cpuset.cpus.effective", list + "\n");
    const CpuLimits l = Read();
    EXPECT_EQ(l.online.size(), 16384u);
    ASSERT_TRUE(l.cpuset);
    EXPECT_EQ(*l.cpuset, expected);
}

// Every level of the path is read, however deep; the mount's root matches
// the group's path at a component's end only.
TEST_F(FakeTree, EveryLevelIsReadAndTheMountRootMatchesWholeComponents) {
    std::string path;
    for (int i = 0; i < 100; ++i) path += "/l" + std::to_string(i);
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::" + path + "\n");
    Write("sys/fs/cgroup/l0/cpu.max", "50000 100000\n");
    Write("sys/fs/cgroup" + path + "/cpu.max", "max 100000\n");
    ASSERT_TRUE(Read().quota);
    EXPECT_DOUBLE_EQ(*Read().quota, 0.5);
    // A mount showing /a/b does not show the group /a/bc.
    Write("proc/self/mountinfo", "30 25 0:26 /a/b /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    Write("proc/self/cgroup", "0::/a/bc\n");
    Write("sys/fs/cgroupc/cpu.max", "10000 100000\n");
    Write("sys/fs/cgroup/cpu.max", "20000 100000\n");
    EXPECT_FALSE(Read().quota);
    Write("proc/self/cgroup", "0::/a/b/c\n");
    Write("sys/fs/cgroup/c/cpu.max", "30000 100000\n");
    ASSERT_TRUE(Read().quota);
    EXPECT_DOUBLE_EQ(*Read().quota, 0.2);
}

// An online list that cannot be read (missing, a FIFO, garbage, empty) is
// said to be unknown, never read as no processors.
TEST_F(FakeTree, AnOnlineListThatCannotBeReadIsUnknown) {
    Write("proc/self/mountinfo", kV2Mount);
    Write("proc/self/cgroup", "0::/\n");
    EXPECT_TRUE(Read().onlineKnown);
    const std::string online = root_ + "/sys/devices/system/cpu/online";
    for (const char* garbage : {"garbage\n", "", "0-3,\n"}) {
        Write("sys/devices/system/cpu/online", garbage);
        const CpuLimits l = Read();
        EXPECT_FALSE(l.onlineKnown) << garbage;
        EXPECT_TRUE(l.online.empty());
    }
    ASSERT_EQ(unlink(online.c_str()), 0);
    EXPECT_FALSE(Read().onlineKnown);
    ASSERT_EQ(mkfifo(online.c_str(), 0600), 0);
    EXPECT_FALSE(Read().onlineKnown);
    unlink(online.c_str());
}

// The native reader on this machine: found once, read at each call. (A
// mount elsewhere on the shared machine finds them again, rightly: the
// bound leaves room for a few.)
TEST(NativeCgroupLimits, FoundOnceReadEachCall) {
    CgroupLimits reader;
    const CpuLimits first = reader.ReadCpuLimits();
    for (int i = 0; i < 50; ++i) {
        const CpuLimits again = reader.ReadCpuLimits();
        EXPECT_EQ(first.quota, again.quota);
    }
    EXPECT_LE(reader.Rebuilds(), 5);
    EXPECT_FALSE(first.online.empty());
    EXPECT_FALSE(first.affinity.empty());
}

// The native reader's descriptors (procfs and sysfs, checked together by
// one epoll set) closed by the program, the set's too, and others opened
// under their numbers (a file, an epoll set of the program's): the reader
// finds its files again and neither reads nor closes the program's.
TEST(NativeCgroupLimits, DescriptorsAndTheWatchClosedAndReused) {
    CgroupLimits reader;
    const CpuLimits first = reader.ReadCpuLimits();
    EXPECT_EQ(reader.Rebuilds(), 1);
    std::vector<int> closed;
    bool watchClosed = false;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        const std::string t(target);
        const bool ours = t == "/sys/devices/system/cpu/online" || t.find("/mountinfo") != std::string::npos ||
                          t.find("/cgroup") != std::string::npos || t == "anon_inode:[eventpoll]";
        if (!ours) continue;
        watchClosed = watchClosed || t == "anon_inode:[eventpoll]";
        close(fd);
        closed.push_back(fd);
    }
    ASSERT_TRUE(watchClosed);
    std::vector<int> mine;
    for (std::size_t i = 0; i < closed.size(); ++i)
        mine.push_back(i == 0 ? epoll_create1(EPOLL_CLOEXEC) : open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    const CpuLimits again = reader.ReadCpuLimits();
    EXPECT_EQ(again.online, first.online);
    EXPECT_EQ(again.quota, first.quota);
    EXPECT_EQ(again.cpuset, first.cpuset);
    EXPECT_EQ(reader.Rebuilds(), 2);
    reader.ReadCpuLimits();
    EXPECT_EQ(reader.Rebuilds(), 2);
    for (int fd : mine) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;  // still open: the program's
        close(fd);
    }
}

// After a fork the child holds the same files: the parent's reader must not
// take a file of the program under the number of one it kept for its own
// (the epoll set still sees the child's), so it finds its files anew.
TEST(NativeCgroupLimits, AParentAfterAForkDoesNotReadAFileUnderItsNumber) {
    CgroupLimits reader;
    const CpuLimits first = reader.ReadCpuLimits();
    int online = -1;
    for (int fd = 3; fd < 1024 && online < 0; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/sys/devices/system/cpu/online") online = fd;
    }
    ASSERT_GE(online, 0);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        close(gate[1]);
        (void)!read(gate[0], &c, 1);  // holds the parent's files until the parent is done
        _exit(0);
    }
    close(gate[0]);
    testing::FakeFiles files;
    files.Write("online", "0\n");
    close(online);
    ASSERT_EQ(open((files.root() + "/online").c_str(), O_RDONLY | O_CLOEXEC), online);
    const CpuLimits after = reader.ReadCpuLimits();
    close(gate[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(after.online, first.online);
    char text[8] = {};
    EXPECT_EQ(pread(online, text, sizeof text - 1, 0), 2);  // the program's file, still open
    close(online);
}

// A change of the real mount table is seen through the watch (POLLPRI of
// mountinfo), in a private mount namespace of a child.
TEST(NativeCgroupLimits, AMountIsSeen) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        CgroupLimits reader;
        reader.ReadCpuLimits();
        reader.ReadCpuLimits();
        if (reader.Rebuilds() != 1) _exit(1);
        char folder[] = "/tmp/hostcaps-mount-XXXXXX";
        if (!mkdtemp(folder) || mount("none", folder, "tmpfs", 0, nullptr) != 0) _exit(77);
        reader.ReadCpuLimits();
        const int rebuilds = reader.Rebuilds();
        umount(folder);
        rmdir(folder);
        _exit(rebuilds == 2 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real mount table of a busy node, streamed from procfs: 3,000 mounts
// (over 256 KiB) before a cgroup2 mount, in a child's private namespace.
TEST(NativeCgroupDiscovery, AMountTableOfThousandsIsReadWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    char folder[] = "/tmp/hostcaps-mounts-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string many = std::string(folder) + "/many";
    const std::string hierarchy = std::string(folder) + "/cgroup2";
    ASSERT_EQ(mkdir(many.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(hierarchy.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        for (int i = 0; i < 3000; ++i)
            if (mount("none", many.c_str(), "tmpfs", 0, "size=4k") != 0) _exit(77);
        if (mount("none", hierarchy.c_str(), "cgroup2", 0, nullptr) != 0) _exit(77);
        FILE* f = std::fopen("/proc/self/mountinfo", "r");
        std::size_t size = 0;
        for (int c; f && (c = std::fgetc(f)) != EOF;) ++size;
        if (f) std::fclose(f);
        if (size <= 256 * 1024) _exit(3);
        CgroupDiscovery discovery;
        discovery.Refresh();
        if (!discovery.Complete() || discovery.Cut()) _exit(4);
        bool found = false;
        for (const GroupChain& chain : discovery.Chains(nullptr)) found = found || chain.folders.back() == hierarchy;
        _exit(found ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    rmdir(many.c_str());
    rmdir(hierarchy.c_str());
    rmdir(folder);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CpuList, RangesHolesAndRefusals) {
    std::vector<std::int32_t> cpus;
    ASSERT_TRUE(ParseCpuList("0-2,5,7-8\n", &cpus));
    EXPECT_EQ(cpus, (std::vector<std::int32_t>{0, 1, 2, 5, 7, 8}));
    ASSERT_TRUE(ParseCpuList("\n", &cpus));
    EXPECT_TRUE(cpus.empty());
    for (const char* bad : {"1-", "-1", "3-1", "a", "1,,2", "1,", "0-4294967295", "99999999"})
        EXPECT_FALSE(ParseCpuList(bad, &cpus)) << bad;
}

}  // namespace
}  // namespace hostcaps::platform::linux_cgroup
