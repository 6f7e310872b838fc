/*
 * Connects stream sockets over Unix paths and TCP, and moves whole buffers through them within a
 * caller's deadline. The sockets made here are non-blocking, so a call that would block returns at
 * once and the waiting is done in poll, through WaitFor, where the deadline and interruptions are
 * looked at. One deadline spans a whole operation, retries and further addresses included. The
 * connect functions return a descriptor that the caller must close, or -1.
 */
#include "platform/posix/socket_io.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/name_lookup.h"

namespace hostcaps::platform {

namespace {

int NewSocket(int family) { return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Completes a non-blocking connect; the socket is closed on failure.
int FinishConnect(int fd, const sockaddr* address, socklen_t length, const Deadline& deadline, int* error) {
    *error = 0;
    if (connect(fd, address, length) == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        *error = errno;
        close(fd);
        return -1;
    }
    short revents = 0;
    // Starts as a timeout so that a wait that fails before SO_ERROR is read still reports an
    // error. A socket turns writable when its connect fails too, so only SO_ERROR tells success
    // from failure.
    int soError = ETIMEDOUT;
    socklen_t soLength = sizeof soError;
    if (!WaitFor(fd, POLLOUT, deadline, &revents) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0 ||
        soError != 0) {
        *error = soError != 0 ? soError : ETIMEDOUT;
        close(fd);
        return -1;
    }
    return fd;
}

// Sleeps ns nanoseconds or until the deadline, whichever comes first; an
// interruption that ends the call ends the sleep.
void SleepUntilSoonerOf(std::int64_t ns, const Deadline& deadline) {
    // Fixed once as an end time, so that a sleep resumed after a signal does not start its full
    // length again.
    const std::int64_t until = std::min(MonotonicNanoseconds() + ns, deadline.nanoseconds());
    for (;;) {
        const std::int64_t left = until - MonotonicNanoseconds();
        if (left <= 0) return;
        const timespec pause{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (nanosleep(&pause, nullptr) == 0) return;
        if (errno != EINTR || deadline.CheckInterrupt()) return;
    }
}

int ConnectUnixAddress(const sockaddr_un& address, socklen_t length, const Deadline& deadline, int* error) {
    for (;;) {
        const int fd = NewSocket(AF_UNIX);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        const int connected = FinishConnect(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline, error);
        // Only EAGAIN is tried again. FinishConnect has closed the failed socket by then, so the
        // next round starts with a new one.
        if (connected >= 0 || *error != EAGAIN || deadline.Expired()) return connected;
        // The listener's backlog is full: it may drain before the deadline.
        SleepUntilSoonerOf(5000000, deadline);
        if (deadline.Expired()) return -1;
    }
}

}  // namespace

// True means that poll reported something, which may be an error or a hang-up rather than the
// events asked for; a caller that must tell them apart passes revents.
bool WaitFor(int fd, short events, const Deadline& deadline, short* revents) {
    for (;;) {
        if (deadline.Expired()) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, deadline.RemainingMs());
        if (ready > 0) {
            if (revents) *revents = p.revents;
            return true;
        }
        if (ready == 0) continue;  // poll's rounding: a few microseconds may be left
        if (errno != EINTR || deadline.CheckInterrupt()) return false;
    }
}

bool WaitReadable(int fd, const Deadline& deadline) { return WaitFor(fd, POLLIN, deadline, nullptr); }

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before the block: a SIGPIPE already pending here was not raised under this guard, and
    // the destructor must leave it for its owner.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!wasPending_) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE raised while the guard stood is taken off with a zero timeout, which never
        // waits. This must come before the unblocking below, which would otherwise deliver it.
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {}
        }
    }
    if (!wasBlocked_) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

int ConnectUnix(const std::string& path, bool abstractFirst, const Deadline& deadline) {
    sockaddr_un address;
    // Room for the path and two more bytes, which covers both the leading null of the abstract
    // form and the closing null of the file form. With Linux's 108-byte sun_path, the longest path
    // taken is 106 bytes.
    if (path.size() + 2 > sizeof address.sun_path) return -1;
    int error = 0;
    if (abstractFirst) {
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        // An abstract name is every byte within the given length, with no terminator, so the
        // length must be exact: a 17-byte path gives 2 + 1 + 17 = 20. Passing the whole structure
        // would name a different socket, padded with nulls.
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        const int fd = ConnectUnixAddress(address, length, deadline, &error);
        // Only an answer that nobody listens under the abstract name leads on to the file path;
        // other failures, a timeout among them, end the attempt.
        if (fd >= 0 || (error != ENOENT && error != ECONNREFUSED)) return fd;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return ConnectUnixAddress(address, sizeof address, deadline, &error);
}

int ConnectTcp(const std::string& host, int port, bool numericIpv6, const Deadline& deadline) {
    if (port <= 0 || port > 65535) return -1;
    int fd = -1;
    // Addresses are tried in order and the first that connects is kept. They share the deadline,
    // so a slow one leaves less time for those after it.
    for (const SocketAddress& a : ResolveHost(host, port, numericIpv6, deadline)) {
        if (fd >= 0 || deadline.Expired()) break;
        const int s = NewSocket(a.family);
        if (s < 0) continue;
        int error = 0;
        fd = FinishConnect(s, reinterpret_cast<const sockaddr*>(&a.address), a.length, deadline, &error);
    }
    if (fd >= 0) {
        const int on = 1;
        // Small requests go out at once instead of being held back to be joined with later ones.
        // The result is not looked at, as the connection works without the option.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool SendAll(int fd, const void* data, std::size_t size, const Deadline& deadline) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        if (deadline.Expired()) return false;
        // A closed peer gives EPIPE here instead of raising SIGPIPE. On a false return part of the
        // data may already have been sent, so the stream cannot be taken up again from the start
        // of the buffer.
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            if (deadline.CheckInterrupt()) return false;
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (!WaitFor(fd, POLLOUT, deadline, &revents) || (revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ReceiveAll(int fd, void* data, std::size_t size, const Deadline& deadline) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        if (deadline.Expired()) return false;
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got > 0) {
            bytes += got;
            size -= static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return false;  // the peer closed
        if (errno == EINTR) {
            if (deadline.CheckInterrupt()) return false;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // A hang-up also ends this wait; the next recv then hands over what is still buffered, or
        // reports the close or the error.
        if (!WaitFor(fd, POLLIN, deadline, nullptr)) return false;
    }
    return true;
}

ScopedFd::~ScopedFd() { reset(); }

void ScopedFd::reset(int fd) {
    // The old descriptor is closed before the new one is taken, so passing the descriptor already
    // held would leave a closed one in fd_.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

}  // namespace hostcaps::platform
