/*
 * Asks a Wayland compositor for its output size by driving libwayland-client's event queue by
 * hand. ReadWaylandMode connects the socket, sends requests and runs Pump, which dispatches events
 * to the listeners until a condition holds. The listeners share one Probe on ReadWaylandMode's
 * stack: OnGlobal binds an output, OnOutputMode stores its size and OnSyncDone counts finished
 * round trips. The proxies hold a pointer to that Probe, so they are destroyed, and the display
 * disconnected, before the function returns.
 */
#include "platform/linux/display_wayland.h"

#include <errno.h>
#include <poll.h>

#include <cstring>
#include <string>

namespace hostcaps::platform {

namespace {

constexpr std::uint32_t kDisplaySync = 0;         // wl_display.sync
constexpr std::uint32_t kDisplayGetRegistry = 1;  // wl_display.get_registry
constexpr std::uint32_t kRegistryBind = 0;        // wl_registry.bind
constexpr std::uint32_t kModeCurrent = 0x1;       // wl_output.mode flags
constexpr std::uint32_t kOutputVersion = 2;       // geometry, mode, done, scale

using Listener = void (*)(void);
// Listener tables are longer than the events of the versions bound, so that
// an event a compositor sends beyond them lands on a handler that ignores
// it.
constexpr int kListenerSlots = 16;

struct Probe {
    const WaylandApi* api = nullptr;
    WaylandProxy* registry = nullptr;
    WaylandProxy* output = nullptr;
    // Set by a listener, which has no return value to report through; Pump checks it and gives up.
    bool failed = false;
    // Counts both syncs together, so the first wait ends at 1 and the second at 2.
    unsigned syncs = 0;
    bool haveMode = false;
    std::uint32_t width = 0, height = 0;
};

void Ignore() {}

// Sends a request that creates an object and returns its proxy, null on failure. The closing
// nullptr in each call fills the new object's id argument, which the library supplies itself.
WaylandProxy* NewChild(const WaylandApi& api, WaylandProxy* parent, std::uint32_t opcode,
                       const WaylandInterface* interface) {
    if (api.marshalFlags) {
        // A child takes its parent's version, which marshalFlags must be told and
        // marshalConstructor works out by itself.
        const std::uint32_t version = api.getVersion ? api.getVersion(parent) : 0;
        return api.marshalFlags(parent, opcode, interface, version, 0, nullptr);
    }
    return api.marshalConstructor(parent, opcode, interface, nullptr);
}

void OnOutputMode(void* data, WaylandProxy*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                  std::int32_t) {
    auto* probe = static_cast<Probe*>(data);
    // An output may list several modes, and only the current one counts: flags 0x3 (current and
    // preferred) pass, 0x2 (preferred alone) does not. If the current mode is sent again, the
    // later size replaces the earlier.
    if (!(flags & kModeCurrent) || width <= 0 || height <= 0) return;
    probe->haveMode = true;
    probe->width = static_cast<std::uint32_t>(width);
    probe->height = static_cast<std::uint32_t>(height);
}

struct OutputListener {
    Listener slots[kListenerSlots];
    OutputListener() {
        for (Listener& slot : slots) slot = Ignore;
        // The slot index is the event's number in the protocol, so the order is fixed.
        slots[1] = reinterpret_cast<Listener>(OnOutputMode);  // geometry 0, mode 1, done 2, scale 3, ...
    }
};

void OnGlobal(void* data, WaylandProxy* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* probe = static_cast<Probe*>(data);
    // Once one output is bound, later ones are passed over.
    if (probe->output || probe->failed || !interface || std::strcmp(interface, "wl_output") != 0 || version == 0)
        return;
    const WaylandApi& api = *probe->api;
    // A compositor offering version 4 is bound at 2, one offering 1 at 1; asking for more than is
    // offered is a protocol error that ends the connection.
    const std::uint32_t bound = version < kOutputVersion ? version : kOutputVersion;
    // The bind request does not fix the new object's type, so the interface name and version
    // travel as arguments between the global's name and the id placeholder. Their order must match
    // the protocol's signature, as the compiler cannot check variadic arguments.
    probe->output = api.marshalFlags ? api.marshalFlags(registry, kRegistryBind, api.outputInterface, bound, 0, name,
                                                        "wl_output", bound, nullptr)
                                     : api.marshalConstructorVersioned(registry, kRegistryBind, api.outputInterface,
                                                                       bound, name, "wl_output", bound, nullptr);
    // Static because the library keeps the pointer to the table rather than a copy. Events for the
    // output are dispatched after this function has returned.
    static const OutputListener listener;
    if (!probe->output || api.addListener(probe->output, const_cast<Listener*>(listener.slots), probe) != 0)
        probe->failed = true;
}

struct RegistryListener {
    Listener slots[kListenerSlots];
    RegistryListener() {
        for (Listener& slot : slots) slot = Ignore;
        slots[0] = reinterpret_cast<Listener>(OnGlobal);  // global 0, global_remove 1
    }
};

void OnSyncDone(void* data, WaylandProxy*, std::uint32_t) { ++static_cast<Probe*>(data)->syncs; }

struct CallbackListener {
    Listener slots[kListenerSlots];
    CallbackListener() {
        for (Listener& slot : slots) slot = Ignore;
        slots[0] = reinterpret_cast<Listener>(OnSyncDone);
    }
};

// Reads and dispatches events until `done` holds; false when the
// connection fails or the deadline passes.
template <typename Done>
bool Pump(const WaylandApi& api, WaylandDisplay* display, int fd, const Deadline& deadline, Probe* probe, Done done) {
    while (!done()) {
        if (probe->failed || api.getError(display) != 0) return false;
        // Non-zero means events are already queued: they must be dispatched before a read can be
        // announced, and may themselves satisfy done. After a zero result, each path must end in
        // readEvents or cancelRead, or other readers of the display would wait for this one.
        if (api.prepareRead(display) != 0) {
            if (api.dispatchPending(display) < 0) return false;
            continue;
        }
        short events = POLLIN;
        if (api.flush(display) < 0) {
            // EAGAIN means the socket's buffer is full and requests remain unsent. Waiting for
            // POLLOUT as well lets the next turn flush the rest; without it the compositor might
            // never see the request being waited for.
            if (errno != EAGAIN) {
                api.cancelRead(display);
                return false;
            }
            events |= POLLOUT;
        }
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, deadline.RemainingMs());
        if (ready < 0 && errno == EINTR) {
            api.cancelRead(display);
            continue;
        }
        if (ready <= 0) {
            api.cancelRead(display);
            // The poll can end slightly before the deadline, so a timeout counts only once the
            // deadline itself has passed.
            if (ready == 0 && !deadline.Expired()) continue;
            return false;
        }
        // Errors and hang-ups are read too, so that readEvents takes in what is left and reports
        // the failure.
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            if (api.readEvents(display) < 0) return false;
        } else {
            // Only writable: nothing to read, so the announced read is withdrawn and the loop
            // flushes again.
            api.cancelRead(display);
        }
        if (api.dispatchPending(display) < 0) return false;
    }
    // A listener may have failed in the same dispatch that made done true.
    return !probe->failed;
}

// On failure *callback may still hold a proxy, which the caller must destroy.
bool AddSync(const WaylandApi& api, WaylandDisplay* display, Probe* probe, WaylandProxy** callback) {
    static const CallbackListener listener;
    *callback = NewChild(api, reinterpret_cast<WaylandProxy*>(display), kDisplaySync, api.callbackInterface);
    return *callback && api.addListener(*callback, const_cast<Listener*>(listener.slots), probe) == 0;
}

}  // namespace

// "wayland-0" with "/run/user/1000" gives "/run/user/1000/wayland-0"; an absolute name is used as
// it is, and the directory is then ignored. A relative directory gives an empty path.
std::string WaylandSocketPath(const char* waylandDisplay, const char* runtimeDir) {
    if (!waylandDisplay || !*waylandDisplay) return std::string();
    if (waylandDisplay[0] == '/') return waylandDisplay;
    if (!runtimeDir || runtimeDir[0] != '/') return std::string();
    return std::string(runtimeDir) + "/" + waylandDisplay;
}

DisplayQuery ReadWaylandMode(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                             DisplayLibraries& libraries, DisplayMode* mode) {
    const std::string path = WaylandSocketPath(waylandDisplay, runtimeDir);
    if (path.empty()) return DisplayQuery::kNoDisplay;
    const WaylandApi* api = libraries.Wayland();
    if (!api) return DisplayQuery::kNoLibrary;
    ScopedFd socket(ConnectUnix(path, false, deadline));
    if (socket.get() < 0) return deadline.Expired() ? DisplayQuery::kTimedOut : DisplayQuery::kUnreachable;
    // Noted before release() empties the holder, since Pump polls this descriptor.
    const int fd = socket.get();
    WaylandDisplay* display = api->connectToFd(socket.release());  // owns the socket, also on failure
    if (!display) return DisplayQuery::kBroken;

    Probe probe;
    probe.api = api;
    WaylandProxy* first = nullptr;
    WaylandProxy* second = nullptr;
    static const RegistryListener registryListener;
    probe.registry =
        NewChild(*api, reinterpret_cast<WaylandProxy*>(display), kDisplayGetRegistry, api->registryInterface);
    // Each step runs only if the one before succeeded, so proxies not reached stay null and the
    // clean-up skips them.
    bool ok = probe.registry &&
              api->addListener(probe.registry, const_cast<Listener*>(registryListener.slots), &probe) == 0 &&
              AddSync(*api, display, &probe, &first) &&
              Pump(*api, display, fd, deadline, &probe, [&] { return probe.syncs >= 1; });
    // The globals have come; the output, when there is one, is bound: its
    // events come before the second sync's.
    ok = ok && probe.output && AddSync(*api, display, &probe, &second) &&
         Pump(*api, display, fd, deadline, &probe, [&] { return probe.syncs >= 2; }) && probe.haveMode;
    // Taken before the clean-up, so that time spent there cannot turn a broken connection into a
    // timeout. A compositor without an output also ends as kBroken if time remains.
    const bool timedOut = !ok && deadline.Expired();
    // Proxies go before the display, since disconnecting frees what they rely on.
    for (WaylandProxy* proxy : {second, first, probe.output, probe.registry})
        if (proxy) api->destroy(proxy);
    api->disconnect(display);
    if (!ok) return timedOut ? DisplayQuery::kTimedOut : DisplayQuery::kBroken;

    // The caller's mode is written only on success.
    mode->width = probe.width;
    mode->height = probe.height;
    mode->bitsPerPixel = 32;
    mode->redMask = 0x00FF0000u;
    mode->greenMask = 0x0000FF00u;
    mode->blueMask = 0x000000FFu;
    mode->paletted = false;
    return DisplayQuery::kAnswered;
}

}  // namespace hostcaps::platform
