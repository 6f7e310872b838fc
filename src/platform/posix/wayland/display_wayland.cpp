/*
 * Asks a Wayland compositor for its outputs and turns their events into a DisplayMode or a list of
 * MonitorInfo. ReadOutputs connects, then runs two round trips through Pump: the first binds each
 * wl_output the registry announces, the second collects what those outputs report. The listener
 * callbacks run inside Pump's dispatch calls and write through raw pointers into one Probe on the
 * reader's stack, so the connection is torn down before that Probe goes. ReadWaylandMode and
 * ReadWaylandMonitors then work on the plain values left in it.
 */
#include "platform/posix/wayland/display_wayland.h"

#include <errno.h>
#include <poll.h>

#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/posix/socket_io.h"

namespace hostcaps::platform {

namespace {

// Requests are numbered from 0 within their own interface, in protocol order, which is why sync
// and bind can both be 0.
constexpr std::uint32_t kDisplaySync = 0;         // wl_display.sync
constexpr std::uint32_t kDisplayGetRegistry = 1;  // wl_display.get_registry
constexpr std::uint32_t kRegistryBind = 0;        // wl_registry.bind
constexpr std::uint32_t kModeCurrent = 0x1;       // wl_output.mode flags
constexpr std::uint32_t kOutputVersion = 4;       // geometry, mode, done, scale, name, description

using Listener = void (*)(void);
// Listener tables are longer than the events of the versions bound, so that
// an event a compositor sends beyond them lands on a handler that ignores
// it.
constexpr int kListenerSlots = 16;

// What one wl_output has reported so far. The defaults stand for events that never come: a version
// 1 output sends no scale, so it keeps 1.
struct Output {
    WaylandProxy* proxy = nullptr;
    // Set once a usable current mode has come. Without it ReadWaylandMonitors leaves the output
    // out and ReadWaylandMode gives kBroken.
    bool haveMode = false;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::int32_t refreshMhz = 0;
    std::int32_t widthMm = 0, heightMm = 0;
    std::int32_t transform = 0;
    std::int32_t scale = 1;
    std::string name;
};

struct Probe {
    const WaylandApi* api = nullptr;
    WaylandProxy* registry = nullptr;
    std::deque<Output> outputs;               // a deque: the listeners keep each output's address
    std::unordered_set<std::uint32_t> bound;  // the globals' names: each bound once
    // Callbacks have no way to return an error to the dispatcher, so they set this and Pump stops
    // on it.
    bool failed = false;
    // Sync answers received: 1 once the globals have come, 2 once the bound outputs have reported.
    unsigned syncs = 0;
};

void Ignore() {}

// Sends a request that creates an object and returns its proxy, through the flags entry point when
// the library has it, otherwise through the older constructor. The last nullptr holds the place of
// the new object's id, which libwayland fills in.
WaylandProxy* NewChild(const WaylandApi& api, WaylandProxy* parent, std::uint32_t opcode,
                       const WaylandInterface* interface) {
    if (api.marshalFlags) {
        const std::uint32_t version = api.getVersion ? api.getVersion(parent) : 0;
        return api.marshalFlags(parent, opcode, interface, version, 0, nullptr);
    }
    return api.marshalConstructor(parent, opcode, interface, nullptr);
}

// The output a listener's data points at: the probe's outputs are a
// deque, so the address stays as more come.
Output* OutputOf(void* data) { return static_cast<Output*>(data); }

void OnOutputGeometry(void* data, WaylandProxy*, std::int32_t x, std::int32_t y, std::int32_t widthMm,
                      std::int32_t heightMm, std::int32_t, const char*, const char*, std::int32_t transform) {
    Output* o = OutputOf(data);
    o->x = x;
    o->y = y;
    o->widthMm = widthMm;
    o->heightMm = heightMm;
    o->transform = transform;
}

void OnOutputMode(void* data, WaylandProxy*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                  std::int32_t refresh) {
    Output* o = OutputOf(data);
    // A mode that is not current or has no positive size changes nothing, so an earlier good one
    // stays; a later current one replaces it. The check also keeps negative sizes out of the
    // unsigned casts below.
    if (!(flags & kModeCurrent) || width <= 0 || height <= 0) return;
    o->haveMode = true;
    o->width = static_cast<std::uint32_t>(width);
    o->height = static_cast<std::uint32_t>(height);
    o->refreshMhz = refresh;
}

// Stored as sent; ReadWaylandMonitors turns a factor of 0 or less into 1.
void OnOutputScale(void* data, WaylandProxy*, std::int32_t factor) { OutputOf(data)->scale = factor; }

// Called from libwayland's C frames: nothing may be thrown through them.
void OnOutputName(void* data, WaylandProxy*, const char* name) {
    if (!name) return;
    try {
        OutputOf(data)->name = name;
    } catch (...) {
        OutputOf(data)->name.clear();  // out of memory: the output goes by its number
    }
}

// The slot index is the event's number, and libwayland calls the slot with that event's arguments,
// so each handler's signature must match its event. Slots not set here, such as done and
// description, stay with Ignore.
struct OutputListener {
    Listener slots[kListenerSlots];
    OutputListener() {
        for (Listener& slot : slots) slot = Ignore;
        // geometry 0, mode 1, done 2, scale 3, name 4, description 5
        slots[0] = reinterpret_cast<Listener>(OnOutputGeometry);
        slots[1] = reinterpret_cast<Listener>(OnOutputMode);
        slots[3] = reinterpret_cast<Listener>(OnOutputScale);
        slots[4] = reinterpret_cast<Listener>(OnOutputName);
    }
};

void OnGlobal(void* data, WaylandProxy* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* probe = static_cast<Probe*>(data);
    // Nothing is bound after the first sync has answered: a bind sent behind the second sync could
    // have its events arrive after the reading is over.
    if (probe->failed || probe->syncs > 0 || probe->outputs.size() >= kMostWaylandOutputs || !interface ||
        std::strcmp(interface, "wl_output") != 0 || version == 0)
        return;
    const WaylandApi& api = *probe->api;
    // The lower of both versions: a compositor at 3 is bound at 3 and sends no name, one at 6 is
    // bound at 4.
    const std::uint32_t bound = version < kOutputVersion ? version : kOutputVersion;
    // Called from libwayland's C frames: nothing may be thrown through them.
    try {
        if (!probe->bound.insert(name).second) return;  // announced again: bound already
        probe->outputs.emplace_back();
    } catch (...) {
        probe->failed = true;
        return;
    }
    Output& output = probe->outputs.back();
    // The bound version goes in twice: once for the new proxy and once, after the interface name,
    // as an argument of the bind request itself.
    output.proxy = api.marshalFlags ? api.marshalFlags(registry, kRegistryBind, api.outputInterface, bound, 0, name,
                                                       "wl_output", bound, nullptr)
                                    : api.marshalConstructorVersioned(registry, kRegistryBind, api.outputInterface,
                                                                      bound, name, "wl_output", bound, nullptr);
    // Static because libwayland keeps the pointer to the table rather than a copy, so it must
    // outlive each proxy that uses it.
    static const OutputListener listener;
    if (!output.proxy || api.addListener(output.proxy, const_cast<Listener*>(listener.slots), &output) != 0)
        probe->failed = true;
}

// With global_remove ignored, an output that vanishes during the reading keeps its entry and
// whatever it has reported.
struct RegistryListener {
    Listener slots[kListenerSlots];
    RegistryListener() {
        for (Listener& slot : slots) slot = Ignore;
        slots[0] = reinterpret_cast<Listener>(OnGlobal);  // global 0, global_remove 1
    }
};

// Serves both syncs; the count tells which round trip has ended.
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
    // The condition is tested before the deadline, so events already dispatched count even if the
    // time has just run out.
    while (!done()) {
        // Looked at on every round, also when events keep coming.
        if (deadline.Expired() || probe->failed || api.getError(display) != 0) return false;
        // Non-zero means events are still queued; they must be dispatched before a read can be
        // prepared. Once it returns 0, each path below has to end in readEvents or cancelRead, or
        // the prepared read stays open.
        if (api.prepareRead(display) != 0) {
            if (api.dispatchPending(display) < 0) return false;
            continue;
        }
        short events = POLLIN;
        // EAGAIN means the socket's buffer is full: the wait then also covers writability, and the
        // next round flushes the rest.
        if (api.flush(display) < 0) {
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
            if (deadline.CheckInterrupt()) return false;
            continue;
        }
        if (ready <= 0) {
            api.cancelRead(display);
            // A poll that timed out shortly before the deadline goes round again.
            if (ready == 0 && !deadline.Expired()) continue;
            return false;
        }
        // Errors and hang-ups go to readEvents as well, which reports a lost connection as a
        // failure.
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            if (api.readEvents(display) < 0) return false;
        } else {
            api.cancelRead(display);
        }
        if (api.dispatchPending(display) < 0) return false;
    }
    // A callback may have failed in the very dispatch that made the condition true.
    return !probe->failed;
}

// The compositor handles requests in order, so the sync's answer comes after the events that
// earlier requests caused. The callback is stored even when adding its listener fails, so that the
// caller can destroy it.
bool AddSync(const WaylandApi& api, WaylandDisplay* display, Probe* probe, WaylandProxy** callback) {
    static const CallbackListener listener;
    *callback = NewChild(api, reinterpret_cast<WaylandProxy*>(display), kDisplaySync, api.callbackInterface);
    return *callback && api.addListener(*callback, const_cast<Listener*>(listener.slots), probe) == 0;
}

}  // namespace

// For example "wayland-0" with "/run/user/1000" gives "/run/user/1000/wayland-0". An absolute
// display name is used as it stands; a relative runtime directory gives an empty path.
std::string WaylandSocketPath(const char* waylandDisplay, const char* runtimeDir) {
    if (!waylandDisplay || !*waylandDisplay) return std::string();
    if (waylandDisplay[0] == '/') return waylandDisplay;
    if (!runtimeDir || runtimeDir[0] != '/') return std::string();
    return std::string(runtimeDir) + "/" + waylandDisplay;
}

namespace {

// Both round trips: *probe holds every output's state afterwards.
MonitorStatus ReadOutputs(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                          DisplayLibraries& libraries, Probe* probe) {
    const std::string path = WaylandSocketPath(waylandDisplay, runtimeDir);
    if (path.empty()) return MonitorStatus::kNoDisplay;
    const WaylandApi* api = libraries.Wayland();
    if (!api) return MonitorStatus::kNoLibrary;
    ScopedFd socket(ConnectUnix(path, false, deadline));
    if (socket.get() < 0) {
        // Asked before Expired(), so that an interrupted call is reported as interrupted and not
        // as timed out.
        if (deadline.interrupted()) return MonitorStatus::kInterrupted;
        return deadline.Expired() ? MonitorStatus::kTimedOut : MonitorStatus::kUnreachable;
    }
    // The number is kept for poll only; after release() the display owns the descriptor, and it
    // stays valid until disconnect.
    const int fd = socket.get();
    WaylandDisplay* display = api->connectToFd(socket.release());  // owns the socket, also on failure
    if (!display) return MonitorStatus::kBroken;

    probe->api = api;
    // Null until created, so the clean-up below works wherever the chain of steps stopped.
    WaylandProxy* first = nullptr;
    WaylandProxy* second = nullptr;
    static const RegistryListener registryListener;
    probe->registry =
        NewChild(*api, reinterpret_cast<WaylandProxy*>(display), kDisplayGetRegistry, api->registryInterface);
    bool ok = probe->registry &&
              api->addListener(probe->registry, const_cast<Listener*>(registryListener.slots), probe) == 0 &&
              AddSync(*api, display, probe, &first) &&
              Pump(*api, display, fd, deadline, probe, [&] { return probe->syncs >= 1; });
    // The globals have come and the outputs are bound: their events come
    // before the second sync's.
    ok = ok && !probe->outputs.empty() && AddSync(*api, display, probe, &second) &&
         Pump(*api, display, fd, deadline, probe, [&] { return probe->syncs >= 2; });
    // Runs after success and failure alike. Proxies go before the display they belong to, and
    // disconnect closes the socket. The pointers left in the probe are stale from here on; callers
    // read only its plain values.
    for (WaylandProxy* proxy : {second, first})
        if (proxy) api->destroy(proxy);
    for (Output& o : probe->outputs)
        if (o.proxy) api->destroy(o.proxy);
    if (probe->registry) api->destroy(probe->registry);
    api->disconnect(display);
    if (!ok) return FailureOf(deadline);
    return MonitorStatus::kAnswered;
}

// Degrees of a wl_output transform (the flipped ones turn as well).
std::uint32_t TransformDegrees(std::int32_t transform) {
    // Values 4 to 7 are the flipped forms of 0 to 3, so the low two bits give the quarter turns: 5
    // & 3 is 1, hence 90 degrees. Values outside the range count as not turned.
    return transform >= 0 && transform <= 7 ? static_cast<std::uint32_t>(transform & 3) * 90 : 0;
}

}  // namespace

MonitorStatus ReadWaylandMode(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                              DisplayLibraries& libraries, DisplayMode* mode) {
    Probe probe;
    const MonitorStatus answer = ReadOutputs(waylandDisplay, runtimeDir, deadline, libraries, &probe);
    if (answer != MonitorStatus::kAnswered) return answer;
    // kAnswered implies at least one output, since ReadOutputs fails on an empty list.
    const Output& first = probe.outputs.front();
    if (!first.haveMode) return MonitorStatus::kBroken;
    // The mode's own size, not swapped for a turned output as ReadWaylandMonitors does.
    mode->width = first.width;
    mode->height = first.height;
    mode->bitsPerPixel = 32;
    mode->redMask = 0x00FF0000u;
    mode->greenMask = 0x0000FF00u;
    mode->blueMask = 0x000000FFu;
    mode->paletted = false;
    return MonitorStatus::kAnswered;
}

MonitorStatus ReadWaylandMonitors(const char* waylandDisplay, const char* runtimeDir, const Deadline& deadline,
                                  DisplayLibraries& libraries, std::vector<MonitorInfo>* monitors) {
    Probe probe;
    const MonitorStatus answer = ReadOutputs(waylandDisplay, runtimeDir, deadline, libraries, &probe);
    if (answer != MonitorStatus::kAnswered) return answer;
    // Cleared only after an answer: on failure the caller's list stays as it was. It can end up
    // empty with kAnswered when no output has a current mode.
    monitors->clear();
    for (const Output& o : probe.outputs) {
        if (!o.haveMode) continue;
        MonitorInfo m;
        // The fallback number counts the monitors listed so far: if the second of three unnamed
        // outputs has no mode, the third becomes "wl_output 1".
        m.name = o.name.empty() ? "wl_output " + std::to_string(monitors->size()) : o.name;
        m.x = o.x;
        m.y = o.y;
        m.rotation = TransformDegrees(o.transform);
        const bool turned = m.rotation == 90 || m.rotation == 270;
        // A 1920x1080 mode turned by 90 degrees takes up 1080x1920 of the desktop.
        m.width = turned ? o.height : o.width;
        m.height = turned ? o.width : o.height;
        // Thousandths of a hertz to hertz: 59940 gives 59.94. 0 stands for a rate that was not
        // given.
        m.refreshHz = o.refreshMhz > 0 ? o.refreshMhz / 1000.0 : 0;
        m.widthMm = o.widthMm > 0 ? static_cast<std::uint32_t>(o.widthMm) : 0;
        m.heightMm = o.heightMm > 0 ? static_cast<std::uint32_t>(o.heightMm) : 0;
        m.scale = o.scale > 0 ? o.scale : 1;
        m.bitsPerPixel = 32;
        monitors->push_back(std::move(m));
    }
    return MonitorStatus::kAnswered;
}

}  // namespace hostcaps::platform
