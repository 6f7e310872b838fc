// The library loader's policy, the same on every platform: libraries built
// into the process answer by name before the system loader is asked, every
// handle handed out is counted until it is freed, and only handles the loader
// handed out are used. Each platform supplies the raw system loader beneath
// it (SystemLoader) and the libraries it provides itself; its kernel
// services' LoadLibraryW, GetProcAddress and FreeLibrary are these.
#pragma once

#include <cstddef>

#include "platform/kernel.h"
#include "platform/types.h"

namespace hostcaps::platform {

// A built-in library's export: a name and its entry.
struct BuiltinExport {
    const char* name;
    FARPROC entry;
};

// Registers (or, with the same name, replaces) a built-in library whose
// exports are the table, ended by an entry with a null name. The table must
// outlive the registration. The name is compared without regard to ASCII
// case, as Windows compares file names. Returns false when the name is empty
// or too long.
bool RegisterBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports);
// The same for the platform's own libraries: a registration already made
// under that name (a test's fake) is kept.
bool RegisterDefaultBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports);
void UnregisterBuiltinLibrary(const WCHAR* name);

// Number of handles the loader has handed out and not yet had back through
// FreeLibrary, built-in and system libraries alike (tests check that nothing
// is left loaded).
std::size_t OpenLibraryCount();

// The policy itself, which the native kernel services forward to.
HMODULE LoaderLoadLibrary(const WCHAR* fileName);
FARPROC LoaderGetProcAddress(HMODULE module, const char* exportName);
BOOL LoaderFreeLibrary(HMODULE module);

// The loader services of every native kernel: the policy above. Each
// system's kernel services derive from this and provide the rest.
class PolicyLoaderKernel : public KernelServices {
public:
    HMODULE LoadLibraryW(const WCHAR* fileName) override { return LoaderLoadLibrary(fileName); }
    FARPROC GetProcAddress(HMODULE module, const char* exportName) override {
        return LoaderGetProcAddress(module, exportName);
    }
    BOOL FreeLibrary(HMODULE module) override { return LoaderFreeLibrary(module); }
};

// What each platform provides beneath the policy (platform/<os>/).
class SystemLoader {
public:
    virtual ~SystemLoader() = default;
    // A handle of the library at that path, or of that name (on Windows from
    // the system folder only, never beside the program; elsewhere searched as
    // the system searches), or null.
    virtual HMODULE Open(const WCHAR* fileName) = 0;
    virtual FARPROC Symbol(HMODULE module, const char* exportName) = 0;
    virtual bool Close(HMODULE module) = 0;
};
SystemLoader& NativeSystemLoader();
// Registers, with RegisterDefaultBuiltinLibrary, the libraries the platform
// provides itself. The loader calls it once, before its table is first used.
void RegisterPlatformBuiltinLibraries();

// File name of the feature-probe library that lies beside the module (the
// build's HOSTCAPS_PROBE_FILE_NAME): not FeatProbe.so, which Python would
// take for a module of the package.
#if defined(_WIN32)
inline constexpr WCHAR kFeatureProbeLibraryName[] = HOSTCAPS_W("FeatProbe.dll");
#else
inline constexpr WCHAR kFeatureProbeLibraryName[] = HOSTCAPS_W("FeatProbe.so.1");
#endif

// Path separators of the platform's file names, for splitting a module path
// into drive and directory. Both are accepted everywhere.
inline constexpr bool IsPathSeparator(WCHAR c) { return c == HOSTCAPS_W('\\') || c == HOSTCAPS_W('/'); }

}  // namespace hostcaps::platform
