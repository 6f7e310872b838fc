// The library loader's policy, the same on every platform: libraries built
// into the process answer by name before the system loader is asked, every
// handle handed out is counted until it is freed, and only handles the loader
// handed out are used. Each platform supplies the raw system loader beneath
// it (SystemLoader) and the libraries it provides itself; its kernel
// services' OpenLibrary, LibrarySymbol and CloseLibrary are these. Names
// are UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel.h"

namespace hostcaps::platform {

// A built-in library's export: a name and its entry.
struct BuiltinExport {
    const char* name;
    LibraryEntry entry;
};

// Registers (or, with the same name, replaces) a built-in library whose
// exports are the table, ended by an entry with a null name. The table must
// outlive the registration. The name is compared without regard to ASCII
// case, as Windows compares file names. Returns false when the name is empty
// or too long.
bool RegisterBuiltinLibrary(const std::string& name, const BuiltinExport* exports);
// The same for the platform's own libraries: a registration already made
// under that name (a test's fake) is kept.
bool RegisterDefaultBuiltinLibrary(const std::string& name, const BuiltinExport* exports);
void UnregisterBuiltinLibrary(const std::string& name);

// Number of handles the loader has handed out and not yet had back through
// CloseLibrary, built-in and system libraries alike (tests check that nothing
// is left loaded).
std::size_t OpenLibraryCount();

// The policy itself, which the native kernel services forward to.
LibraryHandle LoaderOpenLibrary(const std::string& fileName);
LibraryEntry LoaderLibrarySymbol(LibraryHandle library, const char* exportName);
bool LoaderCloseLibrary(LibraryHandle library);

// The loader services of every native kernel: the policy above. Each
// system's kernel services derive from this and provide the rest.
class PolicyLoaderKernel : public KernelServices {
public:
    LibraryHandle OpenLibrary(const std::string& fileName) override { return LoaderOpenLibrary(fileName); }
    LibraryEntry LibrarySymbol(LibraryHandle library, const char* exportName) override {
        return LoaderLibrarySymbol(library, exportName);
    }
    bool CloseLibrary(LibraryHandle library) override { return LoaderCloseLibrary(library); }
};

// What each platform provides beneath the policy (platform/<os>/).
class SystemLoader {
public:
    virtual ~SystemLoader() = default;
    // A handle of the library at that path, or of that name (on Windows from
    // the system folder only, never beside the program; elsewhere searched as
    // the system searches), or null.
    virtual LibraryHandle Open(const std::string& fileName) = 0;
    virtual LibraryEntry Symbol(LibraryHandle library, const char* exportName) = 0;
    virtual bool Close(LibraryHandle library) = 0;
};
SystemLoader& NativeSystemLoader();
// Registers, with RegisterDefaultBuiltinLibrary, the libraries the platform
// provides itself. The loader calls it once, before its table is first used.
void RegisterPlatformBuiltinLibraries();

// File name of the feature-probe library that lies beside the module (the
// build's HOSTCAPS_PROBE_FILE_NAME): not FeatProbe.so, which Python would
// take for a module of the package.
#if defined(_WIN32)
inline constexpr char kFeatureProbeLibraryName[] = "FeatProbe.dll";
#else
inline constexpr char kFeatureProbeLibraryName[] = "FeatProbe.so.1";
#endif

// Path separators of the platform's file names, for splitting a module path
// into drive and directory. Both are accepted everywhere.
inline constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace hostcaps::platform
