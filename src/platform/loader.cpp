// The loader policy over each platform's raw system loader: the table of
// built-in libraries consulted first, and the count of open handles.
#include "platform/loader.h"

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/utf8.h"

namespace hostcaps::platform {

namespace {

// Counts room for a terminator: Register takes names of 1 to 259 units, and Load passes anything
// longer straight to the system loader.
constexpr std::size_t kBuiltinNameCapacity = 260;

struct BuiltinLibrary {
    std::string name;
    const BuiltinExport* exports;
    bool registered;
    std::size_t openCount;  // handles handed out and not yet freed
};

class LoaderState {
public:
    static LoaderState& Get() {
        static LoaderState state;
        return state;
    }

    bool Register(const std::string& name, const BuiltinExport* exports, bool replace) {
        const std::size_t units = Utf16UnitCount(name);
        if (units == 0 || units >= kBuiltinNameCapacity) return false;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Find(name, false)) {
            if (replace || !lib->registered) {
                lib->exports = exports;
                lib->registered = true;
            }
            return true;
        }
        builtins_.push_back(BuiltinLibrary{name, exports, true, 0});
        return true;
    }

    void Unregister(const std::string& name) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Find(name, false)) lib->registered = false;
    }

    LibraryHandle Load(const std::string& fileName) {
        // A name cut at its first zero, as the system would read it.
        const std::string name(fileName.c_str());
        if (name.empty()) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (Utf16UnitCount(name) < kBuiltinNameCapacity) {
            if (BuiltinLibrary* lib = Find(name, true)) {
                ++lib->openCount;
                return reinterpret_cast<LibraryHandle>(lib);
            }
        }
        LibraryHandle handle = NativeSystemLoader().Open(name);
        if (handle) ++systemOpen_[handle];
        return handle;
    }

    LibraryEntry Symbol(LibraryHandle module, const char* exportName) {
        if (!module || !exportName) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Builtin(module)) return BuiltinSymbol(*lib, exportName);
        if (systemOpen_.find(module) == systemOpen_.end()) return nullptr;
        return NativeSystemLoader().Symbol(module, exportName);
    }

    bool Free(LibraryHandle module) {
        if (!module) return false;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (BuiltinLibrary* lib = Builtin(module)) {
            if (lib->openCount == 0) return false;
            --lib->openCount;
            return true;
        }
        auto it = systemOpen_.find(module);
        if (it == systemOpen_.end()) return false;
        if (--it->second == 0) systemOpen_.erase(it);
        return NativeSystemLoader().Close(module);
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

    BuiltinLibrary* Find(const std::string& name, bool registeredOnly) {
        EnsurePlatformLibraries();
        for (BuiltinLibrary& lib : builtins_) {
            if (registeredOnly && !lib.registered) continue;
            if (EqualsIgnoreAsciiCase(lib.name, name)) return &lib;
        }
        return nullptr;
    }

    // The node a handle names, when it is one of the table's; nodes are
    // never erased, so their addresses serve as module handles.
    BuiltinLibrary* Builtin(LibraryHandle handle) {
        for (BuiltinLibrary& lib : builtins_)
            if (reinterpret_cast<LibraryHandle>(&lib) == handle) return &lib;
        return nullptr;
    }

    static LibraryEntry BuiltinSymbol(const BuiltinLibrary& lib, const char* exportName) {
        if (!lib.exports) return nullptr;
        for (const BuiltinExport* e = lib.exports; e->name; ++e) {
            const char* a = e->name;
            const char* b = exportName;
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
    std::list<BuiltinLibrary> builtins_;
    std::map<LibraryHandle, std::size_t> systemOpen_;
};

}  // namespace

bool RegisterBuiltinLibrary(const std::string& name, const BuiltinExport* exports) {
    return LoaderState::Get().Register(name, exports, true);
}

bool RegisterDefaultBuiltinLibrary(const std::string& name, const BuiltinExport* exports) {
    return LoaderState::Get().Register(name, exports, false);
}

void UnregisterBuiltinLibrary(const std::string& name) { LoaderState::Get().Unregister(name); }

std::size_t OpenLibraryCount() { return LoaderState::Get().OpenCount(); }

LibraryHandle LoaderOpenLibrary(const std::string& fileName) { return LoaderState::Get().Load(fileName); }
LibraryEntry LoaderLibrarySymbol(LibraryHandle library, const char* exportName) {
    return LoaderState::Get().Symbol(library, exportName);
}
bool LoaderCloseLibrary(LibraryHandle library) { return LoaderState::Get().Free(library); }

}  // namespace hostcaps::platform
