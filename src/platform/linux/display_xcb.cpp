#include "platform/linux/display_xcb.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x_display_name.h"
#include "platform/linux/x_wire.h"

namespace hostcaps::platform {

namespace {

// At most this many outputs and CRTCs are asked about (real servers have a
// handful; a server that lists more is not followed further).
constexpr std::size_t kMostAsked = 256;

constexpr std::uint8_t kTrueColor = 4;
constexpr std::uint8_t kDirectColor = 5;

DisplayQuery Failure(const Deadline& deadline) {
    return deadline.Expired() ? DisplayQuery::kTimedOut : DisplayQuery::kBroken;
}

int ConnectX(const XDisplayName& name, const Deadline& deadline) {
    if (!name.local) return ConnectTcp(name.host, XTcpPort(name.display), name.numericIpv6, deadline);
    const int fd = ConnectUnix("/tmp/.X11-unix/X" + std::to_string(name.display), true, deadline);
    if (fd >= 0 || !name.tcpFallback || deadline.Expired()) return fd;
    return ConnectTcp("localhost", XTcpPort(name.display), false, deadline);
}

// The authorization X keeps for the address the socket is connected to
// (libxcb's rules): a local socket, or TCP to 127.0.0.1 or ::1, is the
// host's name in the local family; other addresses are themselves.
void FindAuthorization(const XcbApi& api, int fd, int display, std::string* name, std::string* data) {
    if (!api.getBestAuthByAddr || !api.disposeAuth) return;
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        length = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_UNIX) return;
    }
    constexpr unsigned kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256;
    unsigned family = kFamilyLocal;
    const char* address = nullptr;
    unsigned addressLength = 0;
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr_t v4;
            std::memcpy(&v4, bytes + 12, sizeof v4);
            if (v4 != htonl(INADDR_LOOPBACK)) {
                family = kFamilyInternet;
                address = bytes + 12;
                addressLength = 4;
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            family = kFamilyInternet6;
            address = bytes;
            addressLength = 16;
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (in4->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            family = kFamilyInternet;
            address = reinterpret_cast<const char*>(&in4->sin_addr);
            addressLength = 4;
        }
    } else if (peer.ss_family != AF_UNIX) {
        return;
    }
    char host[256];
    if (family == kFamilyLocal) {
        if (gethostname(host, sizeof host) != 0) return;
        host[sizeof host - 1] = '\0';
        address = host;
        addressLength = static_cast<unsigned>(std::strlen(host));
    }
    const std::string number = std::to_string(display);
    char cookie[] = "MIT-MAGIC-COOKIE-1";
    char* types[] = {cookie};
    const int typeLengths[] = {static_cast<int>(sizeof cookie - 1)};
    // libXau keeps the authority file's name in a buffer of its own that it
    // frees and makes anew on each call: one caller at a time.
    static std::mutex xauLock;
    std::lock_guard<std::mutex> guard(xauLock);
    Xauth* auth = api.getBestAuthByAddr(family, addressLength, address, static_cast<unsigned>(number.size()),
                                        number.c_str(), 1, types, typeLengths);
    if (!auth) return;
    name->assign(auth->name, auth->name_length);
    data->assign(auth->data, auth->data_length);
    api.disposeAuth(auth);
}

// Hands a connection whose set-up is done to libxcb: libxcb makes its own
// set-up over one end of a socket pair, on which the checked reply waits
// already, and the server's socket then takes the place of that end, so that
// libxcb never reads a set-up from the server itself. The pair keeps record
// boundaries and the reply waits as two records, its 8-byte header and the
// rest: libxcb looks for input before it writes its own set-up request, and
// takes in at that point only the header, which is too short to be read as
// anything but the start of the set-up.
//
// The RANDR extension's query went to the server with the set-up request;
// libxcb sends its own (the same request, sequence number 1) into the pair
// before the swap, so that its count of requests and its cache of the
// extension both match what the server answers. The server's socket goes to
// libxcb on success.
xcb_connection_t* HandOver(const XcbApi& api, ScopedFd* server, const std::vector<std::uint8_t>& setup) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    ScopedFd ours(pair[1]);
    const int room = 2 * static_cast<int>(setup.size()) + 65536;
    setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const std::size_t header = 8;
    if (send(ours.get(), setup.data(), header, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(header) ||
        send(ours.get(), setup.data() + header, setup.size() - header, MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(setup.size() - header)) {
        close(pair[0]);
        return nullptr;
    }
    xcb_connection_t* c = api.connectToFd(pair[0], nullptr);  // owns pair[0] from here on
    if (!c) return nullptr;
    if (!api.hasError(c) && api.hasRandr) {
        api.prefetchExtension(c, api.randrId);
        api.flush(c);
    }
    ours.reset();
    if (api.hasError(c)) {
        api.disconnect(c);
        return nullptr;
    }
    if (dup3(server->get(), api.fileDescriptor(c), O_CLOEXEC) < 0) {
        api.disconnect(c);
        return nullptr;
    }
    server->reset();
    return c;
}

// A reply or an error of one request, freed with the object.
struct Reply {
    void* data = nullptr;
    xcb_generic_error_t* error = nullptr;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        std::free(data);
        std::free(error);
    }
    std::size_t size() const { return XReplySize(data); }
};

class Session {
public:
    Session(const XcbApi& api, xcb_connection_t* c, const Deadline& deadline)
        : api_(api), c_(c), fd_(api.fileDescriptor(c)), deadline_(deadline) {}

    bool Flush() { return !api_.hasError(c_) && api_.flush(c_) > 0; }

    // Waits for the reply (or error) of the request; false when the
    // connection broke, the deadline passed or the request was passed over
    // without either (a reply of a later sequence number came first).
    bool Await(unsigned int sequence, Reply* out) {
        for (;;) {
            if (Poll(sequence, out)) return out->data || out->error;
            if (api_.hasError(c_)) return false;
            // libxcb reads what has come when its event queue is empty;
            // events (none asked for) are dropped.
            while (xcb_generic_event_t* event = api_.pollForEvent(c_)) {
                std::free(event);
                if (deadline_.Expired()) return false;
            }
            if (api_.hasError(c_)) return false;
            if (Poll(sequence, out)) return out->data || out->error;
            if (deadline_.Expired() || !WaitReadable(fd_, deadline_)) return false;
        }
    }

    // Waits until `bytes` bytes that libxcb has not read yet have come, so
    // that libxcb finds a whole reply when it reads; false when the
    // connection closed or the deadline passed.
    bool AwaitBytes(std::size_t bytes) {
        std::uint8_t peek[64];
        bool closed = false;
        for (;;) {
            const ssize_t n = recv(fd_, peek, bytes, MSG_PEEK | MSG_DONTWAIT);
            if (n >= static_cast<ssize_t>(bytes)) return true;
            if (n == 0 || closed || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
            const int ready = poll(&p, 1, deadline_.RemainingMs());
            if (ready < 0 && errno != EINTR) return false;
            if (ready == 0 && deadline_.Expired()) return false;
            // The peer has closed: what is there is all that will come.
            if (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) closed = true;
            if (!closed && n > 0) {
                // Part of it is there: poll() would report the same again.
                const timespec pause{0, 50000};
                nanosleep(&pause, nullptr);
            }
        }
    }

    const XcbApi& api() const { return api_; }
    xcb_connection_t* connection() const { return c_; }

private:
    bool Poll(unsigned int sequence, Reply* out) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!api_.pollForReply(c_, sequence, &reply, &error)) return false;
        out->data = reply;
        out->error = error;
        return true;
    }

    const XcbApi& api_;
    xcb_connection_t* c_;
    int fd_;
    const Deadline& deadline_;
};

// The RandR mode into width and height when RandR knows one (they stay as
// they are otherwise). False when the connection broke, the server sent a
// reply that does not hold what it claims, or the deadline passed.
bool ReadRandrMode(Session& s, std::uint32_t root, std::uint32_t* width, std::uint32_t* height) {
    const XcbApi& api = s.api();
    xcb_connection_t* c = s.connection();

    // The extension's reply (32 bytes) follows the set-up's: libxcb reads it
    // once it is all there. Null: the query went unanswered (a reply of
    // another number came instead).
    if (!s.AwaitBytes(32)) return false;
    const xcb_query_extension_reply_t* extension = api.extensionData(c, api.randrId);
    if (api.hasError(c) || !extension) return false;
    if (!extension->present) return true;

    // Round trip 1: version, current resources (1.3), primary output (1.3).
    const unsigned int versionRequest = api.randrQueryVersion(c, 1, 6).sequence;
    const unsigned int resourcesRequest = api.randrResourcesCurrent(c, root).sequence;
    const unsigned int primaryRequest = api.randrOutputPrimary(c, root).sequence;
    Reply version, resources, primary;
    if (!s.Flush() || !s.Await(versionRequest, &version)) return false;
    if (!version.data) return true;  // refused: no RandR to speak of
    std::uint32_t major = 0, minor = 0;
    if (!ParseRandrVersion(version.data, version.size(), &major, &minor)) return false;
    if (major < 1 || (major == 1 && minor < 2)) return true;
    if (!s.Await(resourcesRequest, &resources) || !s.Await(primaryRequest, &primary)) return false;

    RandrResources res;
    if (resources.data) {
        if (!ParseRandrResources(resources.data, resources.size(), &res)) return false;
    } else {
        // A 1.2 server: the older request (which probes the outputs).
        const unsigned int older = api.randrResources(c, root).sequence;
        Reply olderResources;
        if (!s.Flush() || !s.Await(older, &olderResources)) return false;
        if (!olderResources.data) return true;
        if (!ParseRandrResources(olderResources.data, olderResources.size(), &res)) return false;
    }
    std::uint32_t primaryOutput = 0;
    if (primary.data && !ParseRandrOutputPrimary(primary.data, primary.size(), &primaryOutput)) return false;

    // Round trip 2: every output and every CRTC.
    std::vector<RandrOutputAnswer> outputs(std::min(res.outputs.size(), kMostAsked));
    std::vector<RandrCrtcAnswer> crtcs(std::min(res.crtcs.size(), kMostAsked));
    std::vector<unsigned int> outputRequests, crtcRequests;
    outputRequests.reserve(outputs.size());
    crtcRequests.reserve(crtcs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        outputs[i].id = res.outputs[i];
        outputRequests.push_back(api.randrOutputInfo(c, outputs[i].id, res.configTimestamp).sequence);
    }
    for (std::size_t i = 0; i < crtcs.size(); ++i) {
        crtcs[i].id = res.crtcs[i];
        crtcRequests.push_back(api.randrCrtcInfo(c, crtcs[i].id, res.configTimestamp).sequence);
    }
    if (!s.Flush()) return false;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Reply info;
        if (!s.Await(outputRequests[i], &info)) return false;
        if (info.data && !(outputs[i].answered = ParseRandrOutputInfo(info.data, info.size(), &outputs[i].info)))
            return false;
    }
    for (std::size_t i = 0; i < crtcs.size(); ++i) {
        Reply info;
        if (!s.Await(crtcRequests[i], &info)) return false;
        if (info.data && !(crtcs[i].answered = ParseRandrCrtcInfo(info.data, info.size(), &crtcs[i].info)))
            return false;
    }
    ChooseRandrMode(primaryOutput, outputs, crtcs, width, height);
    return true;
}

DisplayMode ModeOfScreen(const XScreenFacts& facts) {
    DisplayMode mode;
    mode.width = facts.width;
    mode.height = facts.height;
    std::uint32_t bits = facts.bitsPerPixel;
    const std::uint32_t depth = facts.rootDepth;
    if (bits == 0 && depth > 0) {
        // No format listed for the depth: the smallest unit that holds it.
        bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;
    }
    mode.bitsPerPixel = bits;
    if (facts.visualClass == kTrueColor || facts.visualClass == kDirectColor) {
        mode.redMask = facts.redMask;
        mode.greenMask = facts.greenMask;
        mode.blueMask = facts.blueMask;
    } else if (bits == 8) {
        mode.paletted = true;
    }
    return mode;
}

}  // namespace

DisplayQuery ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                       DisplayMode* mode) {
    XDisplayName name;
    if (!displayName || !ParseXDisplayName(displayName, &name)) return DisplayQuery::kNoDisplay;
    const XcbApi* api = libraries.Xcb();
    if (!api) return DisplayQuery::kNoLibrary;

    ScopedFd server(ConnectX(name, deadline));
    if (server.get() < 0) return deadline.Expired() ? DisplayQuery::kTimedOut : DisplayQuery::kUnreachable;

    // The set-up, exchanged here against the deadline.
    std::string authName, authData;
    FindAuthorization(*api, server.get(), name.display, &authName, &authData);
    std::vector<std::uint8_t> request = XSetupRequest(authName, authData);
    if (api->hasRandr) {
        const std::vector<std::uint8_t> query = XQueryExtensionRequest("RANDR");
        request.insert(request.end(), query.begin(), query.end());
    }
    std::uint8_t header[8];
    if (!SendAll(server.get(), request.data(), request.size(), deadline) ||
        !ReceiveAll(server.get(), header, sizeof header, deadline))
        return Failure(deadline);
    std::vector<std::uint8_t> setup(XSetupReplySize(header));
    std::memcpy(setup.data(), header, sizeof header);
    if (!ReceiveAll(server.get(), setup.data() + sizeof header, setup.size() - sizeof header, deadline))
        return Failure(deadline);
    XScreenFacts facts;
    switch (ParseXSetupReply(setup.data(), setup.size(), name.screen, &facts)) {
        case XSetupResult::kAccepted:
            break;
        case XSetupResult::kRefused:
            return DisplayQuery::kRefused;
        case XSetupResult::kNoSuchScreen:
            return DisplayQuery::kNoSuchScreen;
        case XSetupResult::kMalformed:
            return DisplayQuery::kBroken;
    }
    DisplayMode result = ModeOfScreen(facts);
    if (!api->hasRandr) {
        // Without libxcb-randr the set-up says all there is to say.
        *mode = result;
        return DisplayQuery::kAnswered;
    }

    xcb_connection_t* c = HandOver(*api, &server, setup);
    if (!c) return Failure(deadline);
    bool read = false;
    try {
        // The watchdog goes before the connection closes its socket.
        SocketWatchdog watchdog(api->fileDescriptor(c), deadline);
        Session session(*api, c, deadline);
        read = watchdog.armed() && ReadRandrMode(session, facts.root, &result.width, &result.height);
    } catch (...) {  // out of memory for the replies: the connection closes all the same
        api->disconnect(c);
        throw;
    }
    api->disconnect(c);
    if (!read) return Failure(deadline);
    *mode = result;
    return DisplayQuery::kAnswered;
}

}  // namespace hostcaps::platform
