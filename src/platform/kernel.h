// The kernel-services seam: every operating-system call that the processor,
// power and usage code makes goes through KernelServices. The default is the
// native implementation of the build platform (Linux here); tests install a
// fake with ScopedKernel. Nothing outside platform/ includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// Wide text handed to and from the services is UTF-16 on every platform.
using WCHAR = char16_t;

using HMODULE = void*;
using HANDLE = void*;
using FARPROC = void (*)();
using DWORD_PTR = std::uintptr_t;  // affinity masks are as wide as a pointer

constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
constexpr std::uint32_t MAX_PATH = 260;

struct SYSTEM_POWER_STATUS {
    std::uint8_t ACLineStatus;         // 0 offline, 1 online, 255 unknown
    std::uint8_t BatteryFlag;
    std::uint8_t BatteryLifePercent;   // 0..100, 255 unknown
    std::uint8_t SystemStatusFlag;
    std::uint32_t BatteryLifeTime;     // seconds, all bits set: no estimate
    std::uint32_t BatteryFullLifeTime; // seconds, all bits set: no estimate
};

struct SYSTEM_INFO {
    std::uint32_t dwNumberOfProcessors;
};

class KernelServices {
public:
    virtual ~KernelServices() = default;

    // Power: non-zero on success.
    virtual int GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) = 0;

    // Library loader. GetModuleFileNameW returns the number of characters
    // written without the terminating zero; when the path does not fit, the
    // buffer holds a truncated, zero-terminated path and the result equals
    // the capacity (as on Windows).
    virtual std::uint32_t GetModuleFileNameW(HMODULE module, WCHAR* buffer, std::uint32_t capacity) = 0;
    virtual HMODULE LoadLibraryW(const WCHAR* fileName) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, const char* exportName) = 0;
    virtual int FreeLibrary(HMODULE module) = 0;

    // High-resolution counter: non-zero on success.
    virtual int QueryPerformanceFrequency(std::int64_t* frequency) = 0;
    virtual int QueryPerformanceCounter(std::int64_t* count) = 0;

    // Thread priority of the calling thread.
    virtual HANDLE GetCurrentThread() = 0;
    virtual int GetThreadPriority(HANDLE thread) = 0;
    virtual int SetThreadPriority(HANDLE thread, int priority) = 0;

    // Processors and affinity.
    virtual void GetSystemInfo(SYSTEM_INFO* info) = 0;
    virtual HANDLE GetCurrentProcess() = 0;
    virtual int GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) = 0;
    virtual int SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// The implementation of the build platform.
KernelServices& NativeKernel();

// The services in use: the native ones unless a test installed others.
KernelServices& Kernel();

// Installs services for the lifetime of the object (tests), restoring the
// previous ones afterwards.
using ScopedKernel = ScopedOverride<KernelServices>;

// Forwards every service to NativeKernel(); fakes derive from it and
// override only what they need.
class ForwardingKernel : public KernelServices {
public:
    int GetSystemPowerStatus(SYSTEM_POWER_STATUS* s) override { return NativeKernel().GetSystemPowerStatus(s); }
    std::uint32_t GetModuleFileNameW(HMODULE m, WCHAR* b, std::uint32_t c) override {
        return NativeKernel().GetModuleFileNameW(m, b, c);
    }
    HMODULE LoadLibraryW(const WCHAR* f) override { return NativeKernel().LoadLibraryW(f); }
    FARPROC GetProcAddress(HMODULE m, const char* n) override { return NativeKernel().GetProcAddress(m, n); }
    int FreeLibrary(HMODULE m) override { return NativeKernel().FreeLibrary(m); }
    int QueryPerformanceFrequency(std::int64_t* f) override { return NativeKernel().QueryPerformanceFrequency(f); }
    int QueryPerformanceCounter(std::int64_t* c) override { return NativeKernel().QueryPerformanceCounter(c); }
    HANDLE GetCurrentThread() override { return NativeKernel().GetCurrentThread(); }
    int GetThreadPriority(HANDLE t) override { return NativeKernel().GetThreadPriority(t); }
    int SetThreadPriority(HANDLE t, int p) override { return NativeKernel().SetThreadPriority(t, p); }
    void GetSystemInfo(SYSTEM_INFO* i) override { NativeKernel().GetSystemInfo(i); }
    HANDLE GetCurrentProcess() override { return NativeKernel().GetCurrentProcess(); }
    int GetProcessAffinityMask(HANDLE p, DWORD_PTR* pm, DWORD_PTR* sm) override {
        return NativeKernel().GetProcessAffinityMask(p, pm, sm);
    }
    int SetProcessAffinityMask(HANDLE p, DWORD_PTR m) override { return NativeKernel().SetProcessAffinityMask(p, m); }
    void Sleep(std::uint32_t ms) override { NativeKernel().Sleep(ms); }
};

// Libraries built into the process that LoadLibraryW answers by name before
// it asks the system loader (the performance-data provider registers itself
// as "PDH.dll" on platforms without one; tests register fakes). The name is
// compared without regard to ASCII case, as Windows compares file names.
struct BuiltinExport {
    const char* name;
    FARPROC entry;
};

// Registers (or, with the same name, replaces) a built-in library whose
// exports are the table, ended by an entry with a null name. The table must
// outlive the registration. Returns false when the name is too long.
bool RegisterBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports);
// The same for the platform's own libraries: a registration already made
// under that name (a test's fake) is kept.
bool RegisterDefaultBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports);
void UnregisterBuiltinLibrary(const WCHAR* name);

// Number of handles the loader has handed out and not yet had back through
// FreeLibrary, built-in and system libraries alike (tests check that nothing
// is left loaded).
std::size_t OpenLibraryCount();

// Records the module's own handle: the library entry calls this at load.
void SetModuleHandle(HMODULE module);
HMODULE ModuleHandle();

}  // namespace hostcaps::platform
