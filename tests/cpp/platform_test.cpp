/*
 * Checks the loader, clock, thread priority, CPU affinity and UTF-8/UTF-16 conversion against the
 * real host, mostly through the function table that NativeKernel() returns. Much of what the tests
 * touch belongs to the whole process or thread: the built-in library names, the open-library
 * count, the scheduling settings and the affinity mask. A test therefore reads a starting value,
 * compares against it, and puts back what it changed. Built-in names are registered, loaded, freed
 * and then unregistered, in that order.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/kernel.h"
#include "platform/wide.h"

namespace hostcaps::platform {
namespace {

// Plays two parts: an export whose result of 42 proves the right function was found, and an
// address known to lie inside the test program.
int Answer() { return 42; }

TEST(Loader, BuiltinLibrariesAnswerByNameIgnoringCase) {
    // A pair of nulls closes the table. The array stays in scope until the name is unregistered at
    // the end of the test.
    const BuiltinExport exports[] = {{"Answer", reinterpret_cast<FARPROC>(&Answer)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary(u"Fake.dll", exports));
    KernelServices& k = NativeKernel();
    // Libraries opened elsewhere in the process may already be counted, so the checks use the
    // difference and not an absolute number.
    const std::size_t before = OpenLibraryCount();
    HMODULE h = k.LoadLibraryW(u"FAKE.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OpenLibraryCount(), before + 1);
    FARPROC f = k.GetProcAddress(h, "Answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), 42);
    EXPECT_EQ(k.GetProcAddress(h, "answer"), nullptr);  // export names are exact
    EXPECT_EQ(k.GetProcAddress(h, "Missing"), nullptr);
    EXPECT_NE(k.FreeLibrary(h), 0);
    EXPECT_EQ(OpenLibraryCount(), before);
    EXPECT_EQ(k.FreeLibrary(h), 0);  // nothing left to free
    UnregisterBuiltinLibrary(u"Fake.dll");
    EXPECT_EQ(k.LoadLibraryW(u"Fake.dll"), nullptr);
}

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
    // The address of a local variable is a valid, non-null pointer that LoadLibraryW did not
    // return, so both calls must recognise handles and not just test for null.
    int local = 0;
    EXPECT_EQ(k.GetProcAddress(&local, "cos"), nullptr);  // not a handle of the loader
    EXPECT_EQ(k.FreeLibrary(&local), 0);
    EXPECT_EQ(k.LoadLibraryW(nullptr), nullptr);
}

TEST(Loader, ModuleFileNameIsFullAndBounded) {
    KernelServices& k = NativeKernel();
    WCHAR buf[MAX_PATH];
    // An address inside this test program maps back to its file.
    const std::uint32_t n = k.GetModuleFileNameW(reinterpret_cast<HMODULE>(&Answer), buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    // A result equal to the buffer size means truncation, as the 8-unit case below shows, so a
    // smaller one proves that the whole path fitted. The count leaves out the terminator, which is
    // why buf[n] must be zero.
    ASSERT_LT(n, MAX_PATH);
    const std::string path = WideToUtf8(std::u16string_view(buf, n));
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("hostcaps_tests"), std::string::npos) << path;
    EXPECT_EQ(buf[n], 0);

    WCHAR small[8];
    // The filler makes the final zero meaningful: it can only have been written by the call.
    for (auto& c : small) c = u'#';
    EXPECT_EQ(k.GetModuleFileNameW(reinterpret_cast<HMODULE>(&Answer), small, 8), 8u);
    EXPECT_EQ(small[7], 0);  // truncated, still terminated, nothing written past it
}

TEST(Timing, PerformanceCounterIsTenMegahertzAndAdvances) {
    KernelServices& k = NativeKernel();
    std::int64_t f = 0, a = 0, b = 0;
    ASSERT_NE(k.QueryPerformanceFrequency(&f), 0);
    EXPECT_EQ(f, 10000000);
    ASSERT_NE(k.QueryPerformanceCounter(&a), 0);
    usleep(2000);
    ASSERT_NE(k.QueryPerformanceCounter(&b), 0);
    // The sleep is 2000 microseconds, or 2,000,000 ns, which makes 20,000 ticks. Only a lower
    // bound is tested because a sleep may overrun.
    EXPECT_GE(b - a, 20000);  // at least 2 ms in 100 ns units
}

// Linux spreads a thread's priority over these three values, so restoring it exactly means that
// all three match.
struct SchedSnapshot {
    int policy;
    int rtPriority;
    int nice;
};

// Uses the kernel's thread id, not the process id, because Linux keeps policy and nice value per
// thread.
SchedSnapshot ReadSched() {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    sched_param p{};
    sched_getparam(tid, &p);
    return {sched_getscheduler(tid), p.sched_priority, getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
}

TEST(ThreadPriority, TimeCriticalIsRaisedAndTheSavedPriorityRestoredExactly) {
    KernelServices& k = NativeKernel();
    HANDLE t = k.GetCurrentThread();
    const SchedSnapshot before = ReadSched();
    const int saved = k.GetThreadPriority(t);
    ASSERT_NE(saved, THREAD_PRIORITY_ERROR_RETURN);
    // The result is not checked, since an unprivileged process may be refused.
    k.SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL);
    const SchedSnapshot raised = ReadSched();
    // Real-time where permitted, else a lower nice value, else unchanged.
    EXPECT_TRUE(raised.policy == SCHED_FIFO || raised.nice <= before.nice);
    k.SetThreadPriority(t, saved);
    const SchedSnapshot after = ReadSched();
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.rtPriority, before.rtPriority);
    EXPECT_EQ(after.nice, before.nice);
}

TEST(Affinity, MasksAreReadAndRestored) {
    KernelServices& k = NativeKernel();
    HANDLE p = k.GetCurrentProcess();
    DWORD_PTR process = 0, system = 0;
    ASSERT_NE(k.GetProcessAffinityMask(p, &process, &system), 0);
    EXPECT_NE(process, 0u);
    // No process bit may lie outside the system mask: 0110 within 1111 leaves 0, while 10000 would
    // leave a bit over.
    EXPECT_EQ(process & ~system, 0u);
    SYSTEM_INFO info{};
    k.GetSystemInfo(&info);
    EXPECT_EQ(static_cast<long>(info.dwNumberOfProcessors), sysconf(_SC_NPROCESSORS_ONLN));

    // Isolates the lowest set bit. For 1100 the complement plus one ends in 0100, and the AND
    // gives 0100.
    DWORD_PTR lowest = process & (~process + 1);
    ASSERT_NE(k.SetProcessAffinityMask(p, lowest), 0);
    k.Sleep(0);
    // Bit n stands for CPU n, so the count of trailing zeros is the expected CPU number: 0100
    // gives 2.
    EXPECT_EQ(sched_getcpu(), __builtin_ctzll(lowest));
    EXPECT_EQ(k.SetProcessAffinityMask(p, 0), 0);  // an empty mask is refused
    ASSERT_NE(k.SetProcessAffinityMask(p, process), 0);
    DWORD_PTR again = 0, system2 = 0;
    ASSERT_NE(k.GetProcessAffinityMask(p, &again, &system2), 0);
    EXPECT_EQ(again, process);
}

TEST(WideText, Utf8RoundTripsAndBadBytesBecomeReplacement) {
    const std::string samples[] = {"", "PDH.dll", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80 smile"};
    for (const std::string& s : samples) EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
    EXPECT_EQ(Utf8ToWide("\xf0\x9f\x98\x80").size(), 2u);  // a surrogate pair
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(Utf8ToWide("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xc3"), u"\uFFFD");  // cut short
    EXPECT_EQ(WideToUtf8(u"\xD800x"), "\xef\xbf\xbdx");  // lone surrogate
    EXPECT_TRUE(WideEqualsIgnoreAsciiCase(u"PDH.dll", u"pdh.DLL"));
    EXPECT_FALSE(WideEqualsIgnoreAsciiCase(u"PDH.dll", u"PDH.dl"));
}

}  // namespace
}  // namespace hostcaps::platform

namespace hostcaps::platform {
namespace {

// Returns something other than 42, so the result of a call tells which registration supplied the
// export.
int Other() { return 7; }

TEST(Loader, PlatformDefaultsDoNotReplaceARegistrationMadeFirst) {
    const BuiltinExport fake[] = {{"Answer", reinterpret_cast<FARPROC>(&Answer)}, {nullptr, nullptr}};
    const BuiltinExport real[] = {{"Answer", reinterpret_cast<FARPROC>(&Other)}, {nullptr, nullptr}};
    ASSERT_TRUE(RegisterBuiltinLibrary(u"Order.dll", fake));
    // Registering the default succeeds even though the name is taken, here in another letter case;
    // the earlier table stays in force.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary(u"order.dll", real));
    HMODULE h = NativeKernel().LoadLibraryW(u"Order.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().GetProcAddress(h, "Answer"))(), 42);
    NativeKernel().FreeLibrary(h);
    UnregisterBuiltinLibrary(u"Order.dll");
    // With nothing registered, the default takes the name.
    ASSERT_TRUE(RegisterDefaultBuiltinLibrary(u"Order.dll", real));
    h = NativeKernel().LoadLibraryW(u"Order.dll");
    EXPECT_EQ(reinterpret_cast<int (*)()>(NativeKernel().GetProcAddress(h, "Answer"))(), 7);
    NativeKernel().FreeLibrary(h);
    UnregisterBuiltinLibrary(u"Order.dll");
}

}  // namespace
}  // namespace hostcaps::platform
