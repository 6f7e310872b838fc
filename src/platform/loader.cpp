// The loader policy over each platform's raw system loader: the table of
// built-in libraries consulted first, and the count of open handles.
#include "platform/loader.h"

#include <list>
#include <map>
#include <mutex>

#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// Counts room for a terminator: Register takes names of 1 to 259 units, and Load passes anything
// longer straight to the system loader.
constexpr std::size_t kBuiltinNameCapacity = 260;

struct BuiltinLibrary {
    WideString name;
    const BuiltinExport* exports;
    bool registered;
    std::size_t openCount;  // handles handed out and not yet freed
};

// Holds both kinds of library under one lock: built-in nodes, whose own addresses are their
// handles, and a count per system handle. Load tries the built-in table first; Symbol and Free
// then tell from the handle's value which side it belongs to.
class LoaderState {
public:
    static LoaderState& Get() {
        static LoaderState state;
        return state;
    }

    // Looks up unregistered nodes too, so a name that comes back reuses its node, and handles from
    // before stay valid with their count. True also covers the case where an existing registration
    // was kept.
    bool Register(const WCHAR* name, const BuiltinExport* exports, bool replace) {
        const std::size_t len = WideLength(name, kBuiltinNameCapacity);
        if (len == 0 || len >= kBuiltinNameCapacity) return false;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Find(name, len, false)) {
            if (replace || !lib->registered) {
                lib->exports = exports;
                lib->registered = true;
            }
            return true;
        }
        builtins_.push_back(BuiltinLibrary{WideString(name, len), exports, true, 0});
        return true;
    }

    // Only hides the name from later loads. The node and its export table stay in use by handles
    // already given out, since Builtin ignores the flag.
    void Unregister(const WCHAR* name) {
        const std::size_t len = WideLength(name, kBuiltinNameCapacity);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Find(name, len, false)) lib->registered = false;
    }

    HMODULE Load(const WCHAR* fileName) {
        if (!fileName) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const std::size_t len = WideLength(fileName, kBuiltinNameCapacity);
        if (len < kBuiltinNameCapacity) {
            if (BuiltinLibrary* lib = Find(fileName, len, true)) {
                // Loading the same name twice gives the same handle with a count of 2, so it takes
                // two calls to Free.
                ++lib->openCount;
                return reinterpret_cast<HMODULE>(lib);
            }
        }
        HMODULE handle = NativeSystemLoader().Open(fileName);
        if (handle) ++systemOpen_[handle];
        return handle;
    }

    FARPROC Symbol(HMODULE module, const char* exportName) {
        if (!module || !exportName) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Builtin(module)) return BuiltinSymbol(*lib, exportName);
        // A handle that is not counted here never reaches the system loader.
        if (systemOpen_.find(module) == systemOpen_.end()) return nullptr;
        return NativeSystemLoader().Symbol(module, exportName);
    }

    BOOL Free(HMODULE module) {
        if (!module) return 0;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Builtin(module)) {
            if (lib->openCount == 0) return 0;
            --lib->openCount;
            return 1;
        }
        auto it = systemOpen_.find(module);
        if (it == systemOpen_.end()) return 0;
        // The entry goes with its last count: after two loads, the second Free erases it and a
        // third returns 0 without calling Close. The count drops whatever Close then returns.
        if (--it->second == 0) systemOpen_.erase(it);
        return NativeSystemLoader().Close(module) ? 1 : 0;
    }

    // Adds up loads, not distinct libraries: one library loaded twice and another once give 3.
    std::size_t OpenCount() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        std::size_t n = 0;
        for (const auto& kv : systemOpen_) n += kv.second;
        for (const BuiltinLibrary& lib : builtins_) n += lib.openCount;
        return n;
    }

private:
    LoaderState() = default;

    // The platform's own libraries are registered before the table is first
    // read or written, whoever comes first (a test's fake or a load).
    void EnsurePlatformLibraries() {
        if (platformRegistered_) return;
        // Set before the call because registering comes back through Find to this method; set
        // afterwards, it would recurse without end.
        platformRegistered_ = true;
        RegisterPlatformBuiltinLibraries();
    }

    // Callers hold the lock. Load passes registeredOnly as true, so an unregistered name falls
    // through to the system loader.
    BuiltinLibrary* Find(const WCHAR* name, std::size_t len, bool registeredOnly) {
        EnsurePlatformLibraries();
        for (BuiltinLibrary& lib : builtins_) {
            if (registeredOnly && !lib.registered) continue;
            if (WideEqualsIgnoreAsciiCase(lib.name, WideStringView(name, len))) return &lib;
        }
        return nullptr;
    }

    // The node a handle names, when it is one of the table's; nodes are
    // never erased, so their addresses serve as module handles.
    BuiltinLibrary* Builtin(HMODULE handle) {
        for (BuiltinLibrary& lib : builtins_)
            if (reinterpret_cast<HMODULE>(&lib) == handle) return &lib;
        return nullptr;
    }

    static FARPROC BuiltinSymbol(const BuiltinLibrary& lib, const char* exportName) {
        if (!lib.exports) return nullptr;
        for (const BuiltinExport* e = lib.exports; e->name; ++e) {
            const char* a = e->name;
            const char* b = exportName;
            // Compares case-sensitively and to the end of both names: "Open" against "OpenEx"
            // stops with only one string finished, so it is no match.
            while (*a && *a == *b) {
                ++a;
                ++b;
            }
            if (*a == 0 && *b == 0) return e->entry;
        }
        return nullptr;
    }

    // Recursive: registering the platform's libraries happens inside a
    // locked lookup and registers through the same lock.
    std::recursive_mutex lock_;
    bool platformRegistered_ = false;
    // A list because adding a node leaves the others where they are; a vector could move them and
    // break handles already given out.
    std::list<BuiltinLibrary> builtins_;
    std::map<HMODULE, std::size_t> systemOpen_;
};

}  // namespace

bool RegisterBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports) {
    return LoaderState::Get().Register(name, exports, true);
}

bool RegisterDefaultBuiltinLibrary(const WCHAR* name, const BuiltinExport* exports) {
    return LoaderState::Get().Register(name, exports, false);
}

void UnregisterBuiltinLibrary(const WCHAR* name) { LoaderState::Get().Unregister(name); }

std::size_t OpenLibraryCount() { return LoaderState::Get().OpenCount(); }

HMODULE LoaderLoadLibrary(const WCHAR* fileName) { return LoaderState::Get().Load(fileName); }
FARPROC LoaderGetProcAddress(HMODULE module, const char* exportName) {
    return LoaderState::Get().Symbol(module, exportName);
}
BOOL LoaderFreeLibrary(HMODULE module) { return LoaderState::Get().Free(module); }

}  // namespace hostcaps::platform
