// The Windows kernel services themselves (run under Wine here): the counter,
// priority, affinity, the module path, power, and the probe library found
// beside the module only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu/cpu_snapshot.h"
#include "core/power/power_snapshot.h"
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/power_source.h"
#include "platform/thread_placement.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {
namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

WideString ExePath() {
    WCHAR buffer[1024];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 1024);
    return WideString(buffer, n);
}

WideString DirectoryOf(const WideString& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

// The seam spells HKEY_PERFORMANCE_DATA's value itself.
TEST(WindowsRegistry, PerformanceDataKeyIsTheSdks) { EXPECT_EQ(PerformanceDataKey(), HKEY_PERFORMANCE_DATA); }

TEST(WindowsKernel, CounterRunsAtItsFrequency) {
    KernelServices& k = NativeKernel();
    std::int64_t frequency = 0, first = 0, second = 0;
    ASSERT_TRUE(k.CounterFrequency(&frequency));
    if (UnderWine()) {
        EXPECT_EQ(frequency, 10000000);
    }
    EXPECT_GT(frequency, 0);
    ASSERT_TRUE(k.ReadCounter(&first));
    ::Sleep(20);
    ASSERT_TRUE(k.ReadCounter(&second));
    // At least the 20 ms slept, counted at that rate.
    EXPECT_GE(second - first, frequency / 50);
}

TEST(WindowsKernel, PriorityRaisedAndRestoredExactly) {
    KernelServices& k = NativeKernel();
    for (int start : {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL}) {
        SCOPED_TRACE(start);
        ASSERT_NE(::SetThreadPriority(::GetCurrentThread(), start), 0);
        ASSERT_TRUE(k.SaveThreadPriority());
        k.RaiseThreadPriority();
        EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
        k.RestoreThreadPriority();
        EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), start);
    }
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST(WindowsPlacement, TheWalkReachesEachProcessorAndRestoresTheMask) {
    ThreadPlacement& placement = NativeThreadPlacement();
    ASSERT_GE(placement.ProcessorCount(), 1u);
    const HANDLE process = ::GetCurrentProcess();
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_NE(::GetProcessAffinityMask(process, &processMask, &systemMask), 0);
    std::vector<std::int32_t> cpus;
    bool everyOnline = false;
    ASSERT_TRUE(placement.Allowed(&cpus, &everyOnline));
    EXPECT_EQ(everyOnline, processMask == systemMask);
    int moved = 0;
    for (const std::int32_t cpu : cpus) {
        const DWORD_PTR one = DWORD_PTR{1} << cpu;
        EXPECT_TRUE(processMask & one) << cpu;
        ASSERT_TRUE(placement.MoveTo(cpu)) << cpu;
        DWORD_PTR now = 0, system = 0;
        ASSERT_NE(::GetProcessAffinityMask(process, &now, &system), 0);
        EXPECT_EQ(now, one);
        ++moved;
    }
    EXPECT_GE(moved, 1);
    placement.Restore();
    DWORD_PTR after = 0, system = 0;
    ASSERT_NE(::GetProcessAffinityMask(process, &after, &system), 0);
    EXPECT_EQ(after, processMask);
}

// The module path is the system's own, whole, as UTF-8: also one longer
// than the classic 260-character buffer (the limit is the caller's).
TEST(WindowsKernel, ModulePathIsTheSystemsWhole) {
    EXPECT_EQ(NativeKernel().ModulePath(nullptr), WideToBytes(ExePath()));
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    WCHAR buffer[1024];
    const DWORD n = ::GetModuleFileNameW(kernel32, buffer, 1024);
    EXPECT_EQ(NativeKernel().ModulePath(kernel32), WideToBytes(WideStringView(buffer, n)));
}

TEST(WindowsKernel, PowerAsTheSystemReportsIt) {
    const PowerReading reading = NativePowerSource().ReadSupplies();
    ASSERT_TRUE(reading.status);
    const PowerStatusReading status = *reading.status;
    PowerState* record = power::SnapshotPowerState();
    ASSERT_NE(record, nullptr);
    if (!UnderWine()) GTEST_SKIP() << "the figures are Wine's";
    // Wine: on mains, no battery.
    EXPECT_EQ(status.ACLineStatus, 1);
    EXPECT_EQ(status.BatteryFlag, 128);
    EXPECT_EQ(status.BatteryLifePercent, 255);
    EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
    EXPECT_EQ(status.BatteryFullLifeTime, 0xFFFFFFFFu);
    EXPECT_EQ(record->useAC, 1);
    EXPECT_EQ(record->BatteryLifePercent, 1.0f);
    EXPECT_EQ(record->BatteryLifeTime, -1);
    EXPECT_EQ(record->BatteryFullLifeTime, -1);
}

// The real loader, with the module's path given by the seam: the probe
// library is loaded from the module's folder, and never from the current
// folder or PATH, which both hold one.
class ModuleAt final : public ForwardingKernel {
public:
    explicit ModuleAt(const WideString& path) : path_(WideToBytes(path)) {}
    std::string ModulePath(const void*) override { return path_; }

private:
    std::string path_;
};

TEST(WindowsKernel, ProbeLibraryFoundBesideTheModuleOnly) {
    const WideString exeDir = DirectoryOf(ExePath());
    // The build copies FeatProbe.dll beside this program; an empty folder
    // stands for a module without one.
    WCHAR temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const WideString empty = WideString(temp) + L"hostcaps-no-probe\\";
    ::CreateDirectoryW(empty.c_str(), nullptr);

    WCHAR oldDir[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, oldDir);
    ASSERT_NE(::SetCurrentDirectoryW(exeDir.c_str()), 0);
    WCHAR oldPath[8192];
    const DWORD oldPathLength = ::GetEnvironmentVariableW(L"PATH", oldPath, 8192);
    ::SetEnvironmentVariableW(L"PATH", (exeDir + L";" + WideString(oldPath, oldPathLength)).c_str());

    const std::size_t openBefore = OpenLibraryCount();
    struct Case {
        const char* what;
        WideString module;
        int capability;
    };
    const Case cases[] = {
        {"beside the module", exeDir + L"_hostcaps.pyd", 1},
        {"module in a folder without it", empty + L"_hostcaps.pyd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleAt kernel(c.module);
        ScopedKernel scope(kernel);
        CPUState* state = cpu::SnapshotCPUState();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->bCapability, c.capability);
        if (c.capability) {
            EXPECT_EQ(state->bMMX_Supported, 1);  // every x86-64 and every processor Wine runs on
        }
    }
    EXPECT_EQ(OpenLibraryCount(), openBefore);

    ::SetCurrentDirectoryW(oldDir);
    ::SetEnvironmentVariableW(L"PATH", WideString(oldPath, oldPathLength).c_str());
    ::RemoveDirectoryW(empty.c_str());
}

#if defined(__i386__)
// Calls fn with the stack `offset` bytes below a 16-byte boundary at the
// call, as a caller built for the 32-bit Windows ABI (which promises 4-byte
// alignment only, as MSVC-built Python does) may call the module.
extern "C" void HostcapsCallWithStackOffset(void (*fn)(), unsigned offset);
asm(".text\n"
    ".globl _HostcapsCallWithStackOffset\n"
    "_HostcapsCallWithStackOffset:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 8(%ebp), %eax\n"
    "    movl 12(%ebp), %ecx\n"
    "    andl $-16, %esp\n"
    "    subl %ecx, %esp\n"
    "    call *%eax\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

std::int32_t g_dazSeen = -1;
void SnapshotDaz() { g_dazSeen = cpu::SnapshotCPUState()->bDAZ_Supported; }

// The feature probe's FXSAVE area is 16-byte aligned whatever the caller's
// stack: the DAZ flag reads the same from every stack alignment.
TEST(WindowsKernel, ProbeReadsTheSameFlagsFromAnyCallerStackAlignment) {
    const WideString exeDir = DirectoryOf(ExePath());
    ModuleAt kernel(exeDir + L"_hostcaps.pyd");
    ScopedKernel scope(kernel);
    HostcapsCallWithStackOffset(&SnapshotDaz, 0);
    const std::int32_t aligned = g_dazSeen;
    ASSERT_EQ(cpu::ProcessCPUState()->bCapability, 1);
    for (unsigned offset : {4u, 8u, 12u}) {
        SCOPED_TRACE(offset);
        g_dazSeen = -1;
        HostcapsCallWithStackOffset(&SnapshotDaz, offset);
        EXPECT_EQ(g_dazSeen, aligned);
    }
}
#endif

}  // namespace
}  // namespace hostcaps::platform
