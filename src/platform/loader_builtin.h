// Internal to platform/: the built-in library table behind LoadLibraryW.
#pragma once

#include "platform/kernel.h"
#include "platform/wide.h"

namespace hostcaps::platform {

constexpr std::size_t kBuiltinNameCapacity = 260;

struct BuiltinLibrary {
    WideString name;
    const BuiltinExport* exports;
    bool registered;
    std::size_t openCount;  // handles handed out and not yet freed
};

// A registered library of that name, or null. The node stays valid for the
// life of the process, so its address serves as the module handle.
BuiltinLibrary* FindBuiltinLibrary(const WCHAR* name);
bool IsBuiltinLibrary(const void* handle);
FARPROC FindBuiltinExport(const BuiltinLibrary& lib, const char* exportName);
std::size_t BuiltinOpenCount();

}  // namespace hostcaps::platform
