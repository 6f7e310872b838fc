// The client libraries behind the Linux display clients, loaded at run
// time through the loader seam at the first call that needs each, and then
// kept for the process: libXau (the authority file's entries) for X,
// libwayland-client for Wayland. The X protocol itself is spoken by the
// project's own code (x_connection.h).
//
// Each library's functions are one table below, from which its members,
// lookups and reset are made. Only absence is remembered: a library that is
// not installed (or lacks a function the client must have) is not looked
// for again, but a load that failed for a passing reason (out of
// descriptors or memory) is tried again at the next call. Nothing is ever
// unloaded, by the process's holder or by any other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// The Xau header serves for types only: every function is looked up in the
// library loaded at run time.
#include <X11/Xauth.h>

#include "platform/kernel.h"

namespace hostcaps::platform {

constexpr const char* kXauLibrary = "libXau.so.6";
constexpr const char* kWaylandClientLibrary = "libwayland-client.so.0";

// X(kind, symbol, member, type): kind is kRequired (the library is of no
// use without it), kOptional, or kData (a data symbol the library must
// have).
#define HOSTCAPS_XAU_FUNCTIONS(X)                                 \
    X(kRequired, XauFileName, fileName, decltype(&::XauFileName)) \
    X(kRequired, XauReadAuth, readAuth, decltype(&::XauReadAuth)) \
    X(kRequired, XauDisposeAuth, disposeAuth, decltype(&::XauDisposeAuth))

// libwayland-client's types, opaque here.
struct WaylandProxy;
struct WaylandDisplay;
struct WaylandInterface;

// wl_proxy_marshal_flags is from libwayland 1.20 on; the two constructors
// before it: one or the other must be there.
#define HOSTCAPS_WAYLAND_FUNCTIONS(X)                                                                              \
    X(kRequired, wl_display_connect_to_fd, connectToFd, WaylandDisplay* (*)(int))                                  \
    X(kRequired, wl_display_disconnect, disconnect, void (*)(WaylandDisplay*))                                     \
    X(kRequired, wl_display_get_fd, getFd, int (*)(WaylandDisplay*))                                               \
    X(kRequired, wl_display_flush, flush, int (*)(WaylandDisplay*))                                                \
    X(kRequired, wl_display_prepare_read, prepareRead, int (*)(WaylandDisplay*))                                   \
    X(kRequired, wl_display_cancel_read, cancelRead, void (*)(WaylandDisplay*))                                    \
    X(kRequired, wl_display_read_events, readEvents, int (*)(WaylandDisplay*))                                     \
    X(kRequired, wl_display_dispatch_pending, dispatchPending, int (*)(WaylandDisplay*))                           \
    X(kRequired, wl_display_get_error, getError, int (*)(WaylandDisplay*))                                         \
    X(kRequired, wl_proxy_add_listener, addListener, int (*)(WaylandProxy*, void (**)(void), void*))               \
    X(kRequired, wl_proxy_destroy, destroy, void (*)(WaylandProxy*))                                               \
    X(kOptional, wl_proxy_get_version, getVersion, std::uint32_t (*)(WaylandProxy*))                               \
    X(kOptional, wl_proxy_marshal_flags, marshalFlags,                                                             \
      WaylandProxy* (*)(WaylandProxy*, std::uint32_t, const WaylandInterface*, std::uint32_t, std::uint32_t, ...)) \
    X(kOptional, wl_proxy_marshal_constructor, marshalConstructor,                                                 \
      WaylandProxy* (*)(WaylandProxy*, std::uint32_t, const WaylandInterface*, ...))                               \
    X(kOptional, wl_proxy_marshal_constructor_versioned, marshalConstructorVersioned,                              \
      WaylandProxy* (*)(WaylandProxy*, std::uint32_t, const WaylandInterface*, std::uint32_t, ...))                \
    X(kData, wl_registry_interface, registryInterface, const WaylandInterface*)                                    \
    X(kData, wl_output_interface, outputInterface, const WaylandInterface*)                                        \
    X(kData, wl_callback_interface, callbackInterface, const WaylandInterface*)

// A table's type as written (a function pointer's declarator included).
template <typename T>
using LibraryEntryType = T;
#define HOSTCAPS_LIBRARY_MEMBER(kind, symbol, member, type) LibraryEntryType<type> member = nullptr;

struct XauApi {
    HOSTCAPS_XAU_FUNCTIONS(HOSTCAPS_LIBRARY_MEMBER)
};

struct WaylandApi {
    HOSTCAPS_WAYLAND_FUNCTIONS(HOSTCAPS_LIBRARY_MEMBER)
};

class DisplayLibraries {
public:
    struct Names {
        std::string xau = kXauLibrary;
        std::string wayland = kWaylandClientLibrary;
    };

    explicit DisplayLibraries(Names names);
    DisplayLibraries(const DisplayLibraries&) = delete;
    DisplayLibraries& operator=(const DisplayLibraries&) = delete;
    // Nothing is unloaded: a library, once loaded, stays for the process.
    ~DisplayLibraries() = default;

    // Null when libXau is absent or could not be loaded now (X then goes
    // without authorization).
    const XauApi* Xau();
    // Null when libwayland-client is absent or could not be loaded now.
    const WaylandApi* Wayland();

private:
    enum class State { kNotLoaded, kLoaded, kAbsent };
    struct Library {
        std::string name;
        State state = State::kNotLoaded;
        LibraryHandle handle = nullptr;
        bool resolved = false;
    };
    // Loads the library unless it is loaded or known absent; false when it
    // is not loaded after the attempt.
    bool Load(Library* library);
    // Loads and resolves the library into *api once; null when it cannot be
    // had (now, or at all).
    template <typename Api>
    const Api* Get(Library* library, Api* api, bool (*resolve)(LibraryHandle, Api*));

    std::mutex lock_;
    Library xau_, wayland_;
    XauApi xauApi_;
    WaylandApi waylandApi_;
};

// The holder of the native display service, for the names above. Made on
// first use and never destroyed.
DisplayLibraries& ProcessDisplayLibraries();

}  // namespace hostcaps::platform
