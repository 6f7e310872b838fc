// The parts of the seam that do not depend on the operating system: which
// services are in use, the module's own handle and the table of built-in
// libraries that the loader consults first.
#include "platform/kernel.h"

#include <list>
#include <mutex>

#include "platform/loader_builtin.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {
HMODULE g_moduleHandle = nullptr;

struct BuiltinTable {
    std::mutex lock;
    std::list<BuiltinLibrary> libraries;  // nodes are never erased: handles point at them
};

BuiltinTable& Builtins() {
    static BuiltinTable table;
    return table;
}
}  // namespace

KernelServices& Kernel() { return ScopedKernel::InUse(NativeKernel()); }

void SetModuleHandle(HMODULE module) { g_moduleHandle = module; }
HMODULE ModuleHandle() { return g_moduleHandle; }

namespace {
bool Register(const WCHAR* name, const BuiltinExport* exports, bool replace) {
    const std::size_t len = WideLength(name, kBuiltinNameCapacity);
    if (len == 0 || len >= kBuiltinNameCapacity) return false;
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    for (BuiltinLibrary& lib : t.libraries) {
        if (WideEqualsIgnoreAsciiCase(lib.name, std::u16string_view(name, len))) {
            if (replace || !lib.registered) {
                lib.exports = exports;
                lib.registered = true;
            }
            return true;
        }
    }
    t.libraries.push_back(BuiltinLibrary{WideString(name, len), exports, true, 0});
    return true;
}
}  // namespace

bool RegisterBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports) { return Register(name, exports, true); }

bool RegisterDefaultBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports) {
    return Register(name, exports, false);
}

void UnregisterBuiltinLibrary(const WCHAR* name) {
    const std::size_t len = WideLength(name, kBuiltinNameCapacity);
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    for (BuiltinLibrary& lib : t.libraries) {
        if (WideEqualsIgnoreAsciiCase(lib.name, std::u16string_view(name, len))) lib.registered = false;
    }
}

BuiltinLibrary* FindBuiltinLibrary(const WCHAR* name) {
    const std::size_t len = WideLength(name, kBuiltinNameCapacity);
    if (len >= kBuiltinNameCapacity) return nullptr;
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    for (BuiltinLibrary& lib : t.libraries) {
        if (lib.registered && WideEqualsIgnoreAsciiCase(lib.name, std::u16string_view(name, len))) return &lib;
    }
    return nullptr;
}

bool IsBuiltinLibrary(const void* handle) {
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const BuiltinLibrary& lib : t.libraries) {
        if (&lib == handle) return true;
    }
    return false;
}

FARPROC FindBuiltinExport(const BuiltinLibrary& lib, const char* exportName) {
    if (!lib.exports || !exportName) return nullptr;
    for (const BuiltinExport* e = lib.exports; e->name; ++e) {
        const char* a = e->name;
        const char* b = exportName;
        while (*a && *a == *b) { ++a; ++b; }
        if (*a == 0 && *b == 0) return e->entry;
    }
    return nullptr;
}

std::size_t BuiltinOpenCount() {
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    std::size_t n = 0;
    for (const BuiltinLibrary& lib : t.libraries) n += lib.openCount;
    return n;
}

}  // namespace hostcaps::platform
