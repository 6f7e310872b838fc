/*
 * Runs the native kernel services and thread placement against the real system: the dynamic
 * loader, the clock and the scheduler. Each test obtains the shared service object and compares
 * its answers with what the system itself reports. Tests that change the state of the process or
 * thread record it first, and check at the end that it is back as it was. Saving must therefore
 * come before raising or moving, and restoring before the last comparison.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/thread_placement.h"

namespace hostcaps::platform {
namespace {

// Its address is what matters: a place known to lie inside this program's own file.
int Answer() { return 42; }

TEST(Loader, SystemLibrariesAreCountedAndReleased) {
    KernelServices& k = NativeKernel();
    // The count is compared with its earlier value, not with zero, since other code in the process
    // may hold libraries open.
    const std::size_t before = OpenLibraryCount();
    LibraryHandle h = k.OpenLibrary("libm.so.6");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OpenLibraryCount(), before + 1);
    EXPECT_NE(k.LibrarySymbol(h, "cos"), nullptr);
    EXPECT_TRUE(k.CloseLibrary(h));
    EXPECT_EQ(OpenLibraryCount(), before);
    EXPECT_EQ(k.OpenLibrary("/nonexistent/libnothing.so"), nullptr);
    // The address of a local variable is a non-null value that no loader ever handed out, so both
    // calls must recognise it as foreign.
    int local = 0;
    const auto notOurs = reinterpret_cast<LibraryHandle>(&local);
    EXPECT_EQ(k.LibrarySymbol(notOurs, "cos"), nullptr);  // not a handle of the loader
    EXPECT_FALSE(k.CloseLibrary(notOurs));
    EXPECT_EQ(k.OpenLibrary(""), nullptr);
}

TEST(Loader, ModulePathIsFull) {
    KernelServices& k = NativeKernel();
    // An address inside this test program maps back to its file.
    const std::string path = k.ModulePath(reinterpret_cast<const void*>(&Answer));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("hostcaps_platform_tests"), std::string::npos) << path;
}

// A library in a folder whose name is not UTF-8: the loader opens it by its
// bytes, and its module path names the same bytes.
TEST(Loader, PathsThatAreNotUtf8RoundTrip) {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array. The
    // bytes 0xFF and 0xFE occur in no UTF-8 text.
    char pattern[] = "/tmp/hostcaps-\xff\xfe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string path = folder + "/lib\xe9\xc3t.so";
    {
        // The block closes both streams, which flushes the copy to disk before the loader opens
        // it.
        std::ifstream in(HOSTCAPS_FAKE_NVML, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    KernelServices& k = NativeKernel();
    LibraryHandle h = k.OpenLibrary(path);
    ASSERT_NE(h, nullptr) << path;
    // A symbol defined in the copied library gives an address inside it, from which ModulePath
    // must find the path again byte for byte.
    const LibraryEntry entry = k.LibrarySymbol(h, "nvmlInit_v2");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(k.ModulePath(reinterpret_cast<const void*>(entry)), path);
    EXPECT_TRUE(k.CloseLibrary(h));
    // rmdir removes only empty folders, so the file goes first.
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST(Timing, PerformanceCounterIsTenMegahertzAndAdvances) {
    KernelServices& k = NativeKernel();
    std::int64_t f = 0, a = 0, b = 0;
    ASSERT_TRUE(k.CounterFrequency(&f));
    // At 10 MHz one count is 100 ns, so the sleep of 2000 microseconds below is 20000 counts. Only
    // the lower bound is checked, as a sleep may last longer.
    EXPECT_EQ(f, 10000000);
    ASSERT_TRUE(k.ReadCounter(&a));
    usleep(2000);
    ASSERT_TRUE(k.ReadCounter(&b));
    EXPECT_GE(b - a, 20000);  // at least 2 ms in 100 ns units
}

struct SchedSnapshot {
    int policy;
    int rtPriority;
    int nice;
};

// Reads the calling thread's own values. On Linux the nice value belongs to a thread, so
// getpriority is given the thread id.
SchedSnapshot ReadSched() {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    sched_param p{};
    sched_getparam(tid, &p);
    return {sched_getscheduler(tid), p.sched_priority, getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
}

TEST(ThreadPriority, TimeCriticalIsRaisedAndTheSavedPriorityRestoredExactly) {
    KernelServices& k = NativeKernel();
    const SchedSnapshot before = ReadSched();
    ASSERT_TRUE(k.SaveThreadPriority());
    k.RaiseThreadPriority();
    const SchedSnapshot raised = ReadSched();
    // Real-time where permitted, else a lower nice value, else unchanged.
    EXPECT_TRUE(raised.policy == SCHED_FIFO || raised.nice <= before.nice);
    k.RestoreThreadPriority();
    const SchedSnapshot after = ReadSched();
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.rtPriority, before.rtPriority);
    EXPECT_EQ(after.nice, before.nice);
}

// Every processor the thread may run on, each reached in turn, and the
// affinity as it was afterwards (the whole set, however large).
TEST(ThreadPlacement, EveryAllowedProcessorIsReachedAndTheAffinityRestored) {
    ThreadPlacement& placement = NativeThreadPlacement();
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<std::int32_t> cpus;
    bool everyOnline = false;
    ASSERT_TRUE(placement.Allowed(&cpus, &everyOnline));
    // Equal counts, membership of each entry and strictly rising order together prove that the
    // list is exactly the affinity set, without duplicates.
    ASSERT_EQ(cpus.size(), static_cast<std::size_t>(CPU_COUNT(&before)));
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        EXPECT_TRUE(CPU_ISSET(cpus[i], &before)) << cpus[i];
        if (i > 0) {
            EXPECT_LT(cpus[i - 1], cpus[i]);
        }
    }
    EXPECT_EQ(everyOnline, static_cast<long>(cpus.size()) == sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(static_cast<long>(placement.ProcessorCount()), sysconf(_SC_NPROCESSORS_ONLN));
    for (const std::int32_t cpu : cpus) {
        ASSERT_TRUE(placement.MoveTo(cpu));
        // The thread must already be running on the processor when MoveTo returns, not merely be
        // allowed to.
        EXPECT_EQ(sched_getcpu(), cpu);
    }
    // A refused move comes before Restore, so the affinity must come back in spite of it.
    EXPECT_FALSE(placement.MoveTo(-1));
    placement.Restore();
    cpu_set_t after;
    CPU_ZERO(&after);
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

}  // namespace
}  // namespace hostcaps::platform
