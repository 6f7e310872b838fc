#include "platform/posix/x11/x_authority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/posix/local_file.h"
#include "platform/posix/socket_io.h"

namespace hostcaps::platform {

namespace {

constexpr const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

// The authority file's name as libXau gives it (from XAUTHORITY or HOME).
bool AuthorityFileName(const XauApi& xau, std::string* path) {
    // libXau keeps the name in a buffer of its own that it frees and makes
    // anew on each call: one caller at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const char* name = xau.fileName();
    if (!name || !*name) return false;
    path->assign(name);
    return true;
}

// The address family and bytes the authority file keeps for the socket's
// peer (libxcb's rules): a local socket, or TCP to 127.0.0.1 or ::1, is the
// host's name in the local family; other addresses are themselves.
bool PeerAddress(int fd, std::uint16_t* family, std::string* address) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        length = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_UNIX)
            return false;
    }
    *family = kXauFamilyLocal;
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr_t v4;
            std::memcpy(&v4, bytes + 12, sizeof v4);
            if (v4 != htonl(INADDR_LOOPBACK)) {
                *family = kXauFamilyInternet;
                address->assign(bytes + 12, 4);
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            *family = kXauFamilyInternet6;
            address->assign(bytes, 16);
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (in4->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            *family = kXauFamilyInternet;
            address->assign(reinterpret_cast<const char*>(&in4->sin_addr), 4);
        }
    } else if (peer.ss_family != AF_UNIX) {
        return false;
    }
    if (*family == kXauFamilyLocal) {
        char host[256];
        if (gethostname(host, sizeof host) != 0) return false;
        host[sizeof host - 1] = '\0';
        address->assign(host);
    }
    return true;
}

}  // namespace

bool ReadAuthorityFile(const char* path, const Deadline& deadline, std::string* bytes) {
    // Non-blocking, regular files only, at most the limit (a file larger
    // than that is no authority file).
    FileText file = ReadRegularFile(path, kMostAuthorityBytes);
    if (!file.read() || file.truncated || deadline.Expired()) return false;
    *bytes = std::move(file.text);
    return true;
}

std::vector<XauEntry> ParseAuthorityEntries(const XauApi& xau, const std::string& bytes) {
    std::vector<XauEntry> entries;
    if (bytes.empty()) return entries;
    // libXau reads from a stream: the bytes, already in memory, are one.
    std::string copy = bytes;
    FILE* stream = fmemopen(&copy[0], copy.size(), "r");
    if (!stream) return entries;
    while (Xauth* auth = xau.readAuth(stream)) {
        XauEntry e;
        e.family = auth->family;
        e.address.assign(auth->address ? auth->address : "", auth->address ? auth->address_length : 0);
        e.number.assign(auth->number ? auth->number : "", auth->number ? auth->number_length : 0);
        e.name.assign(auth->name ? auth->name : "", auth->name ? auth->name_length : 0);
        e.data.assign(auth->data ? auth->data : "", auth->data ? auth->data_length : 0);
        xau.disposeAuth(auth);
        entries.push_back(std::move(e));
    }
    std::fclose(stream);
    return entries;
}

const XauEntry* ChooseAuthorization(const std::vector<XauEntry>& entries, std::uint16_t family,
                                    const std::string& address, const std::string& number) {
    for (const XauEntry& e : entries) {
        const bool place = e.family == kXauFamilyWild || (e.family == family && e.address == address);
        const bool display = e.number.empty() || e.number == number;
        if (place && display && e.name == kCookieName) return &e;
    }
    return nullptr;
}

void FindAuthorization(const XauApi* xau, int fd, int display, const Deadline& deadline, std::string* name,
                       std::string* data) {
    name->clear();
    data->clear();
    std::uint16_t family = 0;
    std::string address, path, bytes;
    if (!xau || !PeerAddress(fd, &family, &address) || !AuthorityFileName(*xau, &path) ||
        !ReadAuthorityFile(path.c_str(), deadline, &bytes))
        return;
    const std::vector<XauEntry> entries = ParseAuthorityEntries(*xau, bytes);
    const XauEntry* chosen = ChooseAuthorization(entries, family, address, std::to_string(display));
    if (!chosen) return;
    *name = chosen->name;
    *data = chosen->data;
}

}  // namespace hostcaps::platform
