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
#include "platform/wide.h"

namespace hostcaps::platform {
namespace {

int Answer() { return 42; }

TEST(Loader, SystemLibrariesAreCountedAndReleased) {
    KernelServices& k = NativeKernel();
    const std::size_t before = OpenLibraryCount();
    HMODULE h = k.LoadLibraryW(u"libm.so.6");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OpenLibraryCount(), before + 1);
    EXPECT_NE(k.GetProcAddress(h, "cos"), nullptr);
    EXPECT_NE(k.FreeLibrary(h), 0);
    EXPECT_EQ(OpenLibraryCount(), before);
    EXPECT_EQ(k.LoadLibraryW(u"/nonexistent/libnothing.so"), nullptr);
    int local = 0;
    EXPECT_EQ(k.GetProcAddress(&local, "cos"), nullptr);  // not a handle of the loader
    EXPECT_EQ(k.FreeLibrary(&local), 0);
    EXPECT_EQ(k.LoadLibraryW(nullptr), nullptr);
}

TEST(Loader, ModuleFileNameIsFullAndBounded) {
    KernelServices& k = NativeKernel();
    WCHAR buf[kMaxPath];
    // An address inside this test program maps back to its file.
    const std::uint32_t n = k.GetModuleFileNameW(reinterpret_cast<HMODULE>(&Answer), buf, kMaxPath);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, kMaxPath);
    const std::string path = WideToUtf8(std::u16string_view(buf, n));
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("hostcaps_platform_tests"), std::string::npos) << path;
    EXPECT_EQ(buf[n], 0);

    WCHAR small[8];
    for (auto& c : small) c = u'#';
    EXPECT_EQ(k.GetModuleFileNameW(reinterpret_cast<HMODULE>(&Answer), small, 8), 8u);
    EXPECT_EQ(small[7], 0);  // truncated, still terminated, nothing written past it
}

// A library in a folder whose name is not UTF-8: the loader opens it by the
// wide path the module path gives, and its module path names the same bytes.
TEST(Loader, PathsThatAreNotUtf8RoundTrip) {
    char pattern[] = "/tmp/hostcaps-\xff\xfe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string path = folder + "/lib\xe9\xc3t.so";
    {
        std::ifstream in(HOSTCAPS_FAKE_NVML, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    KernelServices& k = NativeKernel();
    const WideString wide = BytesToWide(path);
    HMODULE h = k.LoadLibraryW(wide.c_str());
    ASSERT_NE(h, nullptr) << path;
    const FARPROC entry = k.GetProcAddress(h, "nvmlInit_v2");
    ASSERT_NE(entry, nullptr);
    WCHAR buf[kMaxPath];
    const std::uint32_t n = k.GetModuleFileNameW(reinterpret_cast<HMODULE>(entry), buf, kMaxPath);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, kMaxPath);
    EXPECT_EQ(WideStringView(buf, n), wide);
    EXPECT_EQ(WideToBytes(WideStringView(buf, n)), path);
    EXPECT_NE(k.FreeLibrary(h), 0);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST(Timing, PerformanceCounterIsTenMegahertzAndAdvances) {
    KernelServices& k = NativeKernel();
    std::int64_t f = 0, a = 0, b = 0;
    ASSERT_TRUE(k.CounterFrequency(&f));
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
        EXPECT_EQ(sched_getcpu(), cpu);
    }
    EXPECT_FALSE(placement.MoveTo(-1));
    placement.Restore();
    cpu_set_t after;
    CPU_ZERO(&after);
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

}  // namespace
}  // namespace hostcaps::platform
