// The kernel-services seam: every operating-system call that the processor
// code makes goes through KernelServices. The default is the
// native implementation of the build platform (platform/linux or
// platform/windows); tests install a fake with ScopedKernel. Nothing outside
// platform/<os>/ includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// A library the loader opened (platform/loader.h): opaque, null for none.
struct LoadedLibrary;
using LibraryHandle = LoadedLibrary*;
// The address of a library's export, cast to its own type by the caller.
using LibraryEntry = void (*)();

class KernelServices {
public:
    virtual ~KernelServices() = default;

    // Libraries. Names and paths are UTF-8 (bytes that are not UTF-8 stand
    // for themselves); the system's own form is made at the system call.
    // ModulePath gives the full path of the module that holds the address
    // (null: the program), empty when there is none.
    virtual std::string ModulePath(const void* module) = 0;
    virtual LibraryHandle OpenLibrary(const std::string& fileName) = 0;
    virtual LibraryEntry LibrarySymbol(LibraryHandle library, const char* exportName) = 0;
    virtual bool CloseLibrary(LibraryHandle library) = 0;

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
    std::string ModulePath(const void* m) override { return NativeKernel().ModulePath(m); }
    LibraryHandle OpenLibrary(const std::string& f) override { return NativeKernel().OpenLibrary(f); }
    LibraryEntry LibrarySymbol(LibraryHandle l, const char* n) override { return NativeKernel().LibrarySymbol(l, n); }
    bool CloseLibrary(LibraryHandle l) override { return NativeKernel().CloseLibrary(l); }
    bool CounterFrequency(std::int64_t* f) override { return NativeKernel().CounterFrequency(f); }
    bool ReadCounter(std::int64_t* c) override { return NativeKernel().ReadCounter(c); }
    bool SaveThreadPriority() override { return NativeKernel().SaveThreadPriority(); }
    void RaiseThreadPriority() override { NativeKernel().RaiseThreadPriority(); }
    void RestoreThreadPriority() override { NativeKernel().RestoreThreadPriority(); }
};

// Records an address inside the module itself (its handle on Windows): the
// library entry calls this at load (platform/library_entry.h).
void SetOwnModule(const void* module);
const void* OwnModule();

}  // namespace hostcaps::platform
