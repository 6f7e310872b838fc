/*
 * Loads the X11 and Wayland client libraries at run time and fills tables of their entry points.
 * Xcb and Wayland each load what they need under one mutex, look the functions up into a scratch
 * table, and hand out a pointer to the member table only once it is settled. A failure that may
 * pass leaves a library open to another try at the next call, while any other marks it absent for
 * good. RandR and Xau are extras: without them the xcb table is still handed out.
 */
#include "platform/linux/display_libraries.h"

#include <errno.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/kernel.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// The slot is written even when the lookup fails, and is null then. The bytes are copied because
// FARPROC and the slot are unrelated function pointer types.
template <typename Fn>
bool Resolve(HMODULE library, const char* name, Fn* slot) {
    const FARPROC entry = NativeKernel().GetProcAddress(library, name);
    static_assert(sizeof entry == sizeof *slot, "function pointers differ in size");
    std::memcpy(slot, &entry, sizeof *slot);
    return entry != nullptr;
}

// A data symbol (an interface description, an extension id).
template <typename T>
bool ResolveData(HMODULE library, const char* name, T** slot) {
    const FARPROC entry = NativeKernel().GetProcAddress(library, name);
    void* address = nullptr;
    static_assert(sizeof entry == sizeof address, "function and data pointers differ in size");
    std::memcpy(&address, &entry, sizeof address);
    *slot = static_cast<T*>(address);
    return address != nullptr;
}

// Shortages and interruptions, which say nothing about whether the library exists.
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
    // dlerror clears the message as it returns it, so it is fetched once and searched for each
    // error's text.
    if (const char* message = dlerror()) {
        for (int e : {EMFILE, ENFILE, ENOMEM})
            if (std::strstr(message, std::strerror(e))) return true;
    }
    // If the probe opens, descriptors are available and the failure is put down to the library. If
    // it fails, its own errno decides.
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return PassingError(errno);
    close(probe);
    return false;
}

// The call stands before "&& ok" so that every lookup runs even after one has failed; the result
// is true only if all succeeded. The other Resolve functions follow the same pattern.
bool ResolveXcb(HMODULE lib, XcbApi* api) {
    bool ok = Resolve(lib, "xcb_connect_to_fd", &api->connectToFd);
    ok = Resolve(lib, "xcb_disconnect", &api->disconnect) && ok;
    ok = Resolve(lib, "xcb_connection_has_error", &api->hasError) && ok;
    ok = Resolve(lib, "xcb_get_file_descriptor", &api->fileDescriptor) && ok;
    ok = Resolve(lib, "xcb_flush", &api->flush) && ok;
    ok = Resolve(lib, "xcb_poll_for_reply", &api->pollForReply) && ok;
    ok = Resolve(lib, "xcb_poll_for_event", &api->pollForEvent) && ok;
    ok = Resolve(lib, "xcb_prefetch_extension_data", &api->prefetchExtension) && ok;
    ok = Resolve(lib, "xcb_get_extension_data", &api->extensionData) && ok;
    return ok;
}

bool ResolveRandr(HMODULE lib, XcbApi* api) {
    bool ok = ResolveData(lib, "xcb_randr_id", &api->randrId);
    ok = Resolve(lib, "xcb_randr_query_version", &api->randrQueryVersion) && ok;
    ok = Resolve(lib, "xcb_randr_get_screen_resources_current", &api->randrResourcesCurrent) && ok;
    ok = Resolve(lib, "xcb_randr_get_screen_resources", &api->randrResources) && ok;
    ok = Resolve(lib, "xcb_randr_get_output_primary", &api->randrOutputPrimary) && ok;
    ok = Resolve(lib, "xcb_randr_get_output_info", &api->randrOutputInfo) && ok;
    ok = Resolve(lib, "xcb_randr_get_crtc_info", &api->randrCrtcInfo) && ok;
    return ok;
}

bool ResolveXau(HMODULE lib, XcbApi* api) {
    bool ok = Resolve(lib, "XauGetBestAuthByAddr", &api->getBestAuthByAddr);
    ok = Resolve(lib, "XauDisposeAuth", &api->disposeAuth) && ok;
    return ok;
}

bool ResolveWayland(HMODULE lib, WaylandApi* api) {
    bool ok = Resolve(lib, "wl_display_connect_to_fd", &api->connectToFd);
    ok = Resolve(lib, "wl_display_disconnect", &api->disconnect) && ok;
    ok = Resolve(lib, "wl_display_get_fd", &api->getFd) && ok;
    ok = Resolve(lib, "wl_display_flush", &api->flush) && ok;
    ok = Resolve(lib, "wl_display_prepare_read", &api->prepareRead) && ok;
    ok = Resolve(lib, "wl_display_cancel_read", &api->cancelRead) && ok;
    ok = Resolve(lib, "wl_display_read_events", &api->readEvents) && ok;
    ok = Resolve(lib, "wl_display_dispatch_pending", &api->dispatchPending) && ok;
    ok = Resolve(lib, "wl_display_get_error", &api->getError) && ok;
    ok = Resolve(lib, "wl_proxy_add_listener", &api->addListener) && ok;
    ok = Resolve(lib, "wl_proxy_destroy", &api->destroy) && ok;
    // The result is ignored on purpose: a library without this function is still accepted, and the
    // slot is then null.
    Resolve(lib, "wl_proxy_get_version", &api->getVersion);
    const bool flags = Resolve(lib, "wl_proxy_marshal_flags", &api->marshalFlags);
    const bool constructors = Resolve(lib, "wl_proxy_marshal_constructor", &api->marshalConstructor) &&
                              Resolve(lib, "wl_proxy_marshal_constructor_versioned", &api->marshalConstructorVersioned);
    // Requests can be sent through either the flags function or the pair of constructors, so one
    // of the two ways is enough. The slots of the other may be null, and a caller has to check
    // which it got.
    ok = (flags || constructors) && ok;
    ok = ResolveData(lib, "wl_registry_interface", &api->registryInterface) && ok;
    ok = ResolveData(lib, "wl_output_interface", &api->outputInterface) && ok;
    ok = ResolveData(lib, "wl_callback_interface", &api->callbackInterface) && ok;
    return ok;
}

}  // namespace

DisplayLibraries::DisplayLibraries(Names names) {
    xcb_.name = std::move(names.xcb);
    xcbRandr_.name = std::move(names.xcbRandr);
    xau_.name = std::move(names.xau);
    wayland_.name = std::move(names.wayland);
}

// Call with lock_ held. After a false return the state tells the outcomes apart: kAbsent is final,
// anything else means that a later call may try again.
bool DisplayLibraries::Load(Library* library) {
    if (library->state == State::kLoaded) return true;
    if (library->state == State::kAbsent || library->name.empty()) return false;
    const WideString name = Utf8ToWide(library->name);
    // Cleared first so that an older error is not taken for this load's reason, and saved right
    // after the call before anything else can overwrite it.
    errno = 0;
    HMODULE handle = NativeKernel().LoadLibraryW(name.c_str());
    const int error = errno;
    if (handle) {
        library->handle = handle;
        library->state = State::kLoaded;
        return true;
    }
    if (!PassingFailure(error)) library->state = State::kAbsent;
    return false;
}

// A null result may be temporary, so a caller may ask again later. The steps already finished are
// remembered in the three resolved flags, and the next call goes on from the first open one.
const XcbApi* DisplayLibraries::Xcb() {
    std::lock_guard<std::mutex> guard(lock_);
    if (xcb_.state == State::kAbsent) return nullptr;
    if (!xcbResolved_) {
        if (!Load(&xcb_)) return nullptr;
        // Filled apart from the member, so a library that lacks a function leaves no half-filled
        // table behind.
        XcbApi api;
        if (!ResolveXcb(xcb_.handle, &api)) {
            xcb_.state = State::kAbsent;  // not the libxcb the stand-in needs; kept loaded all the same
            return nullptr;
        }
        xcbApi_ = api;
        xcbResolved_ = true;
    }
    // RandR and Xau are decided (loaded, or absent) before the first result
    // is handed out; from then on the functions never change.
    if (!randrResolved_) {
        if (Load(&xcbRandr_)) {
            XcbApi randr;
            if (ResolveRandr(xcbRandr_.handle, &randr)) {
                // Copied field by field, since assigning the whole table would wipe the core
                // functions set above. hasRandr is set only when every RandR function was found.
                xcbApi_.randrId = randr.randrId;
                xcbApi_.randrQueryVersion = randr.randrQueryVersion;
                xcbApi_.randrResourcesCurrent = randr.randrResourcesCurrent;
                xcbApi_.randrResources = randr.randrResources;
                xcbApi_.randrOutputPrimary = randr.randrOutputPrimary;
                xcbApi_.randrOutputInfo = randr.randrOutputInfo;
                xcbApi_.randrCrtcInfo = randr.randrCrtcInfo;
                xcbApi_.hasRandr = true;
            }
            // Set even when functions were missing: the library is there, and asking it again
            // would give the same answer.
            randrResolved_ = true;
        } else if (xcbRandr_.state == State::kAbsent) {
            randrResolved_ = true;
        } else {
            // The core functions are ready, but handing them out now would let the table change
            // under its user once RandR loads later. The same holds for Xau below.
            return nullptr;
        }
    }
    if (!xauResolved_) {
        if (Load(&xau_)) {
            XcbApi xau;
            if (ResolveXau(xau_.handle, &xau)) {
                // Both functions are taken or neither, so an entry that was obtained can also be
                // disposed of.
                xcbApi_.getBestAuthByAddr = xau.getBestAuthByAddr;
                xcbApi_.disposeAuth = xau.disposeAuth;
            }
            xauResolved_ = true;
        } else if (xau_.state == State::kAbsent) {
            xauResolved_ = true;
        } else {
            return nullptr;
        }
    }
    return &xcbApi_;
}

const WaylandApi* DisplayLibraries::Wayland() {
    std::lock_guard<std::mutex> guard(lock_);
    // No separate check for absence is needed, because Load refuses a library in that state.
    if (!waylandResolved_) {
        if (!Load(&wayland_)) return nullptr;
        WaylandApi api;
        if (!ResolveWayland(wayland_.handle, &api)) {
            // The library lacks a required function, so this stops later calls from loading and
            // searching it again.
            wayland_.state = State::kAbsent;
            return nullptr;
        }
        waylandApi_ = api;
        waylandResolved_ = true;
    }
    return &waylandApi_;
}

// The tables returned by Xcb and Wayland live inside this object, so their pointers stay valid
// until the process ends.
DisplayLibraries& ProcessDisplayLibraries() {
    // Never destroyed: other clients of these libraries may still run while
    // the process ends.
    static DisplayLibraries* const libraries = new DisplayLibraries(DisplayLibraries::Names{});
    return *libraries;
}

}  // namespace hostcaps::platform
