// The provider on the live /proc of this machine: the CPU-time clock, exit
// of a bound process, and CPUUsage of this test process, which must cost no
// allocation per reading.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "core/usage/cpu_usage.h"
#include "platform/linux/proc/process_clock.h"
#include "support/emulation.h"

// Every allocation of this test program is counted.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements below pair malloc with free; GCC cannot see that every
// pointer operator delete gets came from these operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace hostcaps::testing {
namespace {

using hostcaps::usage::CPUUsage;

using namespace platform;
namespace proc = platform::proc;

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Burns processor time on this thread for that many seconds of it.
void Spin(double seconds) {
    const double until = ThreadSeconds() + seconds;
    volatile unsigned sink = 0;
    while (ThreadSeconds() < until) {
        for (int i = 0; i < 1000; ++i) sink = sink + static_cast<unsigned>(i);
    }
}

// The kernel's own accounting of this process (user and system time of all
// its threads, getrusage) and the monotonic time, in seconds.
struct Accounting {
    double cpu;
    double wall;
};
Accounting Account() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(r.ru_utime) + seconds(r.ru_stime), static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9};
}

std::string OwnInstanceName() {
    std::ifstream in("/proc/self/comm");
    std::string comm;
    std::getline(in, comm);
    return comm + "_" + std::to_string(getpid());
}

TEST(LiveProc, CpuClockHasFineResolutionAndAgreesWithTheStatFile) {
    HOSTCAPS_SKIP_UNDER_EMULATOR("its /proc/self/stat is made up, with no processor times");
    proc::ProcessEntry self;
    ASSERT_TRUE(proc::ReadProcess(proc::kProcRoot, getpid(), &self));
    proc::ProcessClock fine, ticks;
    ASSERT_TRUE(fine.Open(proc::kProcRoot, self, true));
    ASSERT_TRUE(fine.UsesCpuClock());
    ASSERT_TRUE(ticks.Open(proc::kProcRoot, self, false));
    EXPECT_FALSE(ticks.UsesCpuClock());

    std::int64_t a = 0, b = 0;
    ASSERT_TRUE(fine.Read(&a));
    do {
        ASSERT_TRUE(fine.Read(&b));
    } while (b == a);
    EXPECT_LT(b - a, 10000) << "advanced by " << (b - a) * 100 << " ns, not finer than a 1 ms";

    Spin(0.05);
    std::int64_t f = 0, t = 0;
    ASSERT_TRUE(fine.Read(&f));
    ASSERT_TRUE(ticks.Read(&t));
    const std::int64_t tick = 10000000 / proc::TicksPerSecond();
    EXPECT_NEAR(static_cast<double>(f), static_cast<double>(t), 3.0 * tick);
}

TEST(LiveProc, ExitedProcessIsNoLongerRead) {
    for (bool useClock : {true, false}) {
        SCOPED_TRACE(useClock ? "CPU-time clock" : "stat file");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) pause();
        }
        proc::ProcessEntry e;
        ASSERT_TRUE(proc::ReadProcess(proc::kProcRoot, child, &e));
        proc::ProcessClock clock;
        ASSERT_TRUE(clock.Open(proc::kProcRoot, e, useClock));
        std::int64_t v = 0;
        EXPECT_TRUE(clock.Read(&v));

        kill(child, SIGKILL);
        // Not yet reaped: a zombie, which no longer counts as the process.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
        EXPECT_FALSE(clock.Read(&v));
        proc::ProcessClock late;
        EXPECT_FALSE(late.Open(proc::kProcRoot, e, useClock));

        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_FALSE(clock.Read(&v));
    }
}

TEST(LiveProc, UsageOfThisProcessWithoutAllocation) {
    HOSTCAPS_SKIP_UNDER_EMULATOR("its /proc/self/stat is made up, with no processor times");
    const std::string name = OwnInstanceName();
    CPUUsage usage(std::string_view{name});
    ASSERT_TRUE(usage.Measures());
    EXPECT_EQ(usage.GetCPUUsage(), -1.0);
    // The spinning thread asks for one processor; what it got on this
    // machine (less when other processes keep the processors busy) is what
    // the kernel accounts over each reading's span. The value is the mean
    // of the readings the ring holds, within their whole percents: the
    // first reading without a value starts the ring again, so the ring's
    // first rate is that of the second reading.
    constexpr int kReadings = 4;
    Accounting last = Account();
    double value = -1.0;
    double shares = 0.0;
    for (int i = 0; i < kReadings; ++i) {
        Spin(0.03);
        value = usage.GetCPUUsage();
        const Accounting now = Account();
        if (i > 0) shares += (now.cpu - last.cpu) / (now.wall - last.wall);
        last = now;
    }
    EXPECT_NEAR(value, shares / (kReadings - 1), 0.05);
    EXPECT_GE(value, 0.0);
    EXPECT_LE(value, 1.0);

    const long before = g_allocations.load();
    for (int i = 0; i < 50; ++i) usage.GetCPUUsage();
    EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace
}  // namespace hostcaps::testing
