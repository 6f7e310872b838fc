// Trees made to trap their reader: a FIFO with no writer, a device that
// never ends or a folder where a process's stat file or the list of online
// processors should be. The process is one that cannot be read (not listed,
// not bound, its usage -1.0), the list one that gives no processors (the
// kernel's count is used instead), and no read blocks. Each case runs in a child that an alarm ends, so that a
// reader that blocks fails the test instead of holding the suite.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/usage/cpu_usage.h"
#include "platform/linux/fake_proc.h"
#include "platform/linux/proc/proc_stat.h"
#include "platform/linux/proc/proc_time_source.h"
#include "platform/linux/proc/process_clock.h"
#include "platform/linux/sysfs/online_cpus.h"

namespace hostcaps::testing {
namespace {

namespace proc = platform::proc;

enum class Trap { kFifo, kLinkToFifo, kEndlessDevice, kFolder };

struct TrapCase {
    const char* label;
    Trap trap;
};

constexpr TrapCase kTraps[] = {
    {"a FIFO with no writer", Trap::kFifo},
    {"a link to a FIFO", Trap::kLinkToFifo},
    {"a link to /dev/zero", Trap::kEndlessDevice},
    {"a folder", Trap::kFolder},
};

// Puts the trap at dir/name.
void SetTrapAt(const std::string& dir, const std::string& name, Trap trap) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::remove(path);
    switch (trap) {
        case Trap::kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Trap::kLinkToFifo:
            ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0600), 0);
            ASSERT_EQ(symlink((path + ".fifo").c_str(), path.c_str()), 0);
            break;
        case Trap::kEndlessDevice:
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
            break;
        case Trap::kFolder:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
    }
}

// Puts the trap where pid's stat file is.
void SetTrap(const FakeProcTree& tree, int pid, Trap trap) {
    SetTrapAt(tree.Root() + "/" + std::to_string(pid), "stat", trap);
}

// Runs check in a child with SIGALRM at its default and an alarm of 10 s:
// true when the child ends by itself and check held.
void ExpectPromptAndTrue(const std::function<bool()>& check) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGALRM, SIG_DFL);
        alarm(10);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader blocked (ended by signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the trap was read as a process";
}

TEST(ProcTrap, AStatFileThatIsNotARegularFileIsAProcessThatCannotBeRead) {
    for (const TrapCase& c : kTraps) {
        SCOPED_TRACE(c.label);
        FakeProcTree tree;
        tree.Write(9, "worker");
        tree.Write(1000, "worker");
        SetTrap(tree, 700, c.trap);
        ExpectPromptAndTrue([&] {
            proc::ProcessEntry e;
            if (proc::ReadProcess(tree.Root(), 700, &e)) return false;
            const auto list = proc::ListProcesses(tree.Root());
            if (list.size() != 2 || list[0].pid != 9 || list[1].pid != 1000) return false;
            // Bound directly, as a process found a moment before would be.
            e.pid = 700;
            e.name = "worker";
            e.startTime = 1000;
            proc::ProcessClock clock;
            return !clock.Open(tree.Root(), e, false) && !clock.IsOpen();
        });
    }
}

TEST(ProcTrap, UsageOfATrappedProcessIsMinusOne) {
    for (const TrapCase& c : kTraps) {
        SCOPED_TRACE(c.label);
        FakeProcTree tree;
        SetTrap(tree, 700, c.trap);
        ExpectPromptAndTrue([&] {
            platform::proc::ProcProcessTimes times(tree.Root(), false, &FakeNow);
            platform::ScopedProcessTimes scoped(times);
            g_fakeNow = 1000 * 10000000LL;
            bool minusOne = true;
            for (const char* name : {"worker", "worker_700", "_700", "worker#0"}) {
                usage::CPUUsage usage(std::string_view{name});
                for (int i = 0; i < 3; ++i) {
                    g_fakeNow += 10000000LL;
                    minusOne = minusOne && usage.GetCPUUsage() == -1.0;
                }
            }
            return minusOne;
        });
    }
}

TEST(OnlineCpus, ListsAreReadUpToTheirFirstMalformedEntry) {
    const struct {
        const char* text;
        std::uint64_t mask;
        std::size_t count;
    } cases[] = {
        {"0\n", 0x1, 1},
        {"0-3\n", 0xf, 4},
        {"0-3,8\n", 0x10f, 5},
        {"0,2-3,5-6\n", 0x6d, 5},
        {"62-70\n", 0xc000000000000000, 9},  // processors past 63 are counted, not in the mask
        {"0-1,x,4\n", 0x3, 2},
        {"3-1\n", 0, 0},
        {"3-\n", 0, 0},
        {"", 0, 0},
        {"\n", 0, 0},
        {"99999999999999999999", 0, 0},
        {"0-99999999999999999999", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const platform::CpuList list = platform::ParseCpuList(c.text, std::string(c.text).size());
        EXPECT_EQ(list.mask, c.mask);
        EXPECT_EQ(list.count, c.count);
    }
}

TEST(OnlineCpus, ATrappedListGivesNoProcessors) {
    FakeProcTree scratch;
    const std::string path = scratch.Root() + "/online";
    std::ofstream(path) << "0-2,4\n";
    EXPECT_EQ(platform::ReadOnlineCpus(path.c_str()).mask, 0x17u);
    EXPECT_EQ(platform::ReadOnlineCpus(path.c_str()).count, 4u);
    EXPECT_EQ(platform::ReadOnlineCpus((scratch.Root() + "/missing").c_str()).count, 0u);
    for (const TrapCase& c : kTraps) {
        SCOPED_TRACE(c.label);
        SetTrapAt(scratch.Root(), "online", c.trap);
        ExpectPromptAndTrue([&] {
            const platform::CpuList list = platform::ReadOnlineCpus(path.c_str());
            return list.mask == 0 && list.count == 0;
        });
    }
    // The live list, as the kernel writes it, names this process's processors
    // at least, and as many as the C library counts.
    const platform::CpuList live = platform::ReadOnlineCpus(platform::kOnlineCpuList);
    EXPECT_EQ(live.count, static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            EXPECT_NE(live.mask & (std::uint64_t{1} << cpu), 0u) << cpu;
        }
    }
}

}  // namespace
}  // namespace hostcaps::testing
