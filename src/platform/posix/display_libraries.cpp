#include "platform/posix/display_libraries.h"

#include <errno.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/kernel.h"

namespace hostcaps::platform {

namespace {

bool PassingError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR;
}

// Whether a failed load may succeed later: the loader could not open the
// file for want of descriptors or memory. Anything else (the file is not
// there, is not a library, ...) is taken as absence. The loader does not
// always leave its reason in errno; its message (in this thread's last
// loader error) tells it too, and a process that is out of descriptors now
// cannot open even /dev/null.
bool PassingFailure(int error) {
    if (PassingError(error)) return true;
    if (const char* message = dlerror()) {
        for (int e : {EMFILE, ENFILE, ENOMEM})
            if (std::strstr(message, std::strerror(e))) return true;
    }
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return PassingError(errno);
    close(probe);
    return false;
}

enum Kind { kRequired, kOptional, kData };

// One symbol of a table into its member; false when a symbol the kind
// requires is missing.
template <typename T>
bool ResolveEntry(LibraryHandle library, const char* name, Kind kind, T* slot) {
    const LibraryEntry entry = NativeKernel().LibrarySymbol(library, name);
    static_assert(sizeof entry == sizeof *slot, "function and data pointers differ in size");
    std::memcpy(slot, &entry, sizeof *slot);
    return entry != nullptr || kind == kOptional;
}

#define HOSTCAPS_RESOLVE_ENTRY(kind, symbol, member, type) \
    ok = ResolveEntry(library, #symbol, kind, &api->member) && ok;

bool ResolveXau(LibraryHandle library, XauApi* api) {
    bool ok = true;
    HOSTCAPS_XAU_FUNCTIONS(HOSTCAPS_RESOLVE_ENTRY)
    return ok;
}

bool ResolveWayland(LibraryHandle library, WaylandApi* api) {
    bool ok = true;
    HOSTCAPS_WAYLAND_FUNCTIONS(HOSTCAPS_RESOLVE_ENTRY)
    return ok && (api->marshalFlags || (api->marshalConstructor && api->marshalConstructorVersioned));
}

#undef HOSTCAPS_RESOLVE_ENTRY

}  // namespace

DisplayLibraries::DisplayLibraries(Names names) {
    xau_.name = std::move(names.xau);
    wayland_.name = std::move(names.wayland);
}

bool DisplayLibraries::Load(Library* library) {
    if (library->state == State::kLoaded) return true;
    if (library->state == State::kAbsent || library->name.empty()) return false;
    errno = 0;
    LibraryHandle handle = NativeKernel().OpenLibrary(library->name);
    const int error = errno;
    if (handle) {
        library->handle = handle;
        library->state = State::kLoaded;
        return true;
    }
    if (!PassingFailure(error)) library->state = State::kAbsent;
    return false;
}

template <typename Api>
const Api* DisplayLibraries::Get(Library* library, Api* api, bool (*resolve)(LibraryHandle, Api*)) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!library->resolved) {
        if (!Load(library)) return nullptr;
        Api resolved;
        if (!resolve(library->handle, &resolved)) {
            library->state = State::kAbsent;  // not the library the client needs; kept loaded all the same
            *api = Api{};
            return nullptr;
        }
        *api = resolved;
        library->resolved = true;
    }
    return api;
}

const XauApi* DisplayLibraries::Xau() { return Get(&xau_, &xauApi_, ResolveXau); }

const WaylandApi* DisplayLibraries::Wayland() { return Get(&wayland_, &waylandApi_, ResolveWayland); }

DisplayLibraries& ProcessDisplayLibraries() {
    // Never destroyed: other clients of these libraries may still run while
    // the process ends.
    static DisplayLibraries* const libraries = new DisplayLibraries(DisplayLibraries::Names{});
    return *libraries;
}

}  // namespace hostcaps::platform
