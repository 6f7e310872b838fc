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

    // A monotonic high-resolution counter, in ticks of its own frequency
    // (ticks a second): false when it cannot be read.
    virtual bool CounterFrequency(std::int64_t* ticksPerSecond) = 0;
    virtual bool ReadCounter(std::int64_t* ticks) = 0;

    // The calling thread's priority around a measurement. SaveThreadPriority
    // reads it (false when it cannot be read: the caller then leaves it
    // alone); RaiseThreadPriority raises it as far as the process may;
    // RestoreThreadPriority puts back exactly what was saved last.
    virtual bool SaveThreadPriority() = 0;
    virtual void RaiseThreadPriority() = 0;
    virtual void RestoreThreadPriority() = 0;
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
    bool CounterFrequency(std::int64_t* f) override { return NativeKernel().CounterFrequency(f); }
    bool ReadCounter(std::int64_t* c) override { return NativeKernel().ReadCounter(c); }
    bool SaveThreadPriority() override { return NativeKernel().SaveThreadPriority(); }
    void RaiseThreadPriority() override { NativeKernel().RaiseThreadPriority(); }
    void RestoreThreadPriority() override { NativeKernel().RestoreThreadPriority(); }
};

// Records the module's own handle: the library entry calls this at load.
void SetModuleHandle(HMODULE module);
HMODULE ModuleHandle();

}  // namespace hostcaps::platform
