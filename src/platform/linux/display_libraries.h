// The client libraries behind the Linux display stand-ins, loaded at run
// time through the loader seam at the first call that needs each, and then
// kept for the process: libxcb (with libxcb-randr and libXau) for X,
// libwayland-client for Wayland.
//
// Only absence is remembered: a library that is not installed (or lacks a
// function the stand-in must have) is not looked for again, but a load that
// failed for a passing reason (out of descriptors or memory) is tried again
// at the next call. Nothing is ever unloaded, by the process's holder or by
// any other.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The XCB and Xau headers serve for types only: every function is looked up
// in the libraries loaded at run time.
#include <X11/Xauth.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include "platform/types.h"

namespace hostcaps::platform {

constexpr const char* kXcbLibrary = "libxcb.so.1";
constexpr const char* kXcbRandrLibrary = "libxcb-randr.so.0";
constexpr const char* kXauLibrary = "libXau.so.6";
constexpr const char* kWaylandClientLibrary = "libwayland-client.so.0";

struct XcbApi {
    decltype(&::xcb_connect_to_fd) connectToFd = nullptr;
    decltype(&::xcb_disconnect) disconnect = nullptr;
    decltype(&::xcb_connection_has_error) hasError = nullptr;
    decltype(&::xcb_get_file_descriptor) fileDescriptor = nullptr;
    decltype(&::xcb_flush) flush = nullptr;
    decltype(&::xcb_poll_for_reply) pollForReply = nullptr;
    decltype(&::xcb_poll_for_event) pollForEvent = nullptr;
    decltype(&::xcb_prefetch_extension_data) prefetchExtension = nullptr;
    decltype(&::xcb_get_extension_data) extensionData = nullptr;

    // RandR: all of them, or none (hasRandr false).
    bool hasRandr = false;
    xcb_extension_t* randrId = nullptr;
    decltype(&::xcb_randr_query_version) randrQueryVersion = nullptr;
    decltype(&::xcb_randr_get_screen_resources_current) randrResourcesCurrent = nullptr;
    decltype(&::xcb_randr_get_screen_resources) randrResources = nullptr;
    decltype(&::xcb_randr_get_output_primary) randrOutputPrimary = nullptr;
    decltype(&::xcb_randr_get_output_info) randrOutputInfo = nullptr;
    decltype(&::xcb_randr_get_crtc_info) randrCrtcInfo = nullptr;

    // Xau: both, or none (no authorization is sent).
    decltype(&::XauGetBestAuthByAddr) getBestAuthByAddr = nullptr;
    decltype(&::XauDisposeAuth) disposeAuth = nullptr;
};

// libwayland-client's types, opaque here, and the functions used.
struct WaylandProxy;
struct WaylandDisplay;
struct WaylandInterface;

struct WaylandApi {
    WaylandDisplay* (*connectToFd)(int fd) = nullptr;
    void (*disconnect)(WaylandDisplay*) = nullptr;
    int (*getFd)(WaylandDisplay*) = nullptr;
    int (*flush)(WaylandDisplay*) = nullptr;
    int (*prepareRead)(WaylandDisplay*) = nullptr;
    void (*cancelRead)(WaylandDisplay*) = nullptr;
    int (*readEvents)(WaylandDisplay*) = nullptr;
    int (*dispatchPending)(WaylandDisplay*) = nullptr;
    int (*getError)(WaylandDisplay*) = nullptr;
    // From libwayland 1.20 on; marshalConstructor(Versioned) before it.
    WaylandProxy* (*marshalFlags)(WaylandProxy*, std::uint32_t opcode, const WaylandInterface*, std::uint32_t version,
                                  std::uint32_t flags, ...) = nullptr;
    WaylandProxy* (*marshalConstructor)(WaylandProxy*, std::uint32_t opcode, const WaylandInterface*, ...) = nullptr;
    WaylandProxy* (*marshalConstructorVersioned)(WaylandProxy*, std::uint32_t opcode, const WaylandInterface*,
                                                 std::uint32_t version, ...) = nullptr;
    int (*addListener)(WaylandProxy*, void (**listener)(void), void* data) = nullptr;
    void (*destroy)(WaylandProxy*) = nullptr;
    std::uint32_t (*getVersion)(WaylandProxy*) = nullptr;  // optional
    const WaylandInterface* registryInterface = nullptr;
    const WaylandInterface* outputInterface = nullptr;
    const WaylandInterface* callbackInterface = nullptr;
};

class DisplayLibraries {
public:
    struct Names {
        std::string xcb = kXcbLibrary;
        std::string xcbRandr = kXcbRandrLibrary;
        std::string xau = kXauLibrary;
        std::string wayland = kWaylandClientLibrary;
    };

    explicit DisplayLibraries(Names names);
    DisplayLibraries(const DisplayLibraries&) = delete;
    DisplayLibraries& operator=(const DisplayLibraries&) = delete;
    // Nothing is unloaded: a library, once loaded, stays for the process.
    ~DisplayLibraries() = default;

    // Null when libxcb is absent or could not be loaded now. Without
    // libxcb-randr the result has no RandR functions; libXau is optional.
    // A passing failure of libxcb-randr also gives null (tried again later).
    const XcbApi* Xcb();
    // Null when libwayland-client is absent or could not be loaded now.
    const WaylandApi* Wayland();

private:
    enum class State { kNotLoaded, kLoaded, kAbsent };
    struct Library {
        std::string name;
        State state = State::kNotLoaded;
        HMODULE handle = nullptr;
    };
    // Loads the library unless it is loaded or known absent; false when it
    // is not loaded after the attempt.
    bool Load(Library* library);

    std::mutex lock_;
    Library xcb_, xcbRandr_, xau_, wayland_;
    bool xcbResolved_ = false, randrResolved_ = false, xauResolved_ = false, waylandResolved_ = false;
    XcbApi xcbApi_;
    WaylandApi waylandApi_;
};

// The holder of the native display service, for the names above. Made on
// first use and never destroyed.
DisplayLibraries& ProcessDisplayLibraries();

}  // namespace hostcaps::platform
