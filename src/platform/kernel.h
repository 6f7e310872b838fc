// The kernel-services seam: every operating-system call that the processor
// code makes goes through KernelServices. The default is the
// native implementation of the build platform (platform/linux or
// platform/windows); tests install a fake with ScopedKernel. Nothing outside
// platform/<os>/ includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scoped_override.h"
#include "platform/types.h"

namespace hostcaps::platform {

HOSTCAPS_SEAM_CONSTANT(int, kThreadPriorityTimeCritical, THREAD_PRIORITY_TIME_CRITICAL, 15)
HOSTCAPS_SEAM_CONSTANT(int, kThreadPriorityErrorReturn, THREAD_PRIORITY_ERROR_RETURN, 0x7FFFFFFF)
HOSTCAPS_SEAM_CONSTANT(DWORD, kMaxPath, MAX_PATH, 260)

class KernelServices {
public:
    virtual ~KernelServices() = default;

    // Library loader. GetModuleFileNameW returns the number of characters
    // written without the terminating zero; when the path does not fit, the
    // buffer holds a truncated, zero-terminated path and the result equals
    // the capacity (as on Windows).
    virtual DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD capacity) = 0;
    virtual HMODULE LoadLibraryW(const WCHAR* fileName) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, const char* exportName) = 0;
    virtual BOOL FreeLibrary(HMODULE module) = 0;

    // High-resolution counter: non-zero on success.
    virtual int QueryPerformanceFrequency(std::int64_t* frequency) = 0;
    virtual int QueryPerformanceCounter(std::int64_t* count) = 0;

    // Thread priority of the calling thread.
    virtual HANDLE GetCurrentThread() = 0;
    virtual int GetThreadPriority(HANDLE thread) = 0;
    virtual int SetThreadPriority(HANDLE thread, int priority) = 0;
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
    DWORD GetModuleFileNameW(HMODULE m, WCHAR* b, DWORD c) override {
        return NativeKernel().GetModuleFileNameW(m, b, c);
    }
    HMODULE LoadLibraryW(const WCHAR* f) override { return NativeKernel().LoadLibraryW(f); }
    FARPROC GetProcAddress(HMODULE m, const char* n) override { return NativeKernel().GetProcAddress(m, n); }
    BOOL FreeLibrary(HMODULE m) override { return NativeKernel().FreeLibrary(m); }
    int QueryPerformanceFrequency(std::int64_t* f) override { return NativeKernel().QueryPerformanceFrequency(f); }
    int QueryPerformanceCounter(std::int64_t* c) override { return NativeKernel().QueryPerformanceCounter(c); }
    HANDLE GetCurrentThread() override { return NativeKernel().GetCurrentThread(); }
    int GetThreadPriority(HANDLE t) override { return NativeKernel().GetThreadPriority(t); }
    int SetThreadPriority(HANDLE t, int p) override { return NativeKernel().SetThreadPriority(t, p); }
};

// Records the module's own handle: the library entry calls this at load.
void SetModuleHandle(HMODULE module);
HMODULE ModuleHandle();

}  // namespace hostcaps::platform
