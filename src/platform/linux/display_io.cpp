/*
 * Opens Unix and TCP stream sockets and moves whole buffers through them, giving up at a caller's
 * deadline. A Deadline is an absolute CLOCK_MONOTONIC time in nanoseconds that is handed down
 * through name lookup, connect, send and receive, so these steps share one time budget. Sockets
 * are made non-blocking and poll does the waiting. For calls that block on a socket by themselves,
 * SocketWatchdog registers the descriptor with one process-wide thread, which shuts the socket
 * down when its time is up; a mutex guards that shared list, also across fork.
 */
#include "platform/linux/display_io.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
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
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace hostcaps::platform {

namespace {

// Nanoseconds on a clock that setting the wall time does not move. Deadlines, sleeps and the
// watchdog's condition variable must all use this same clock, as their absolute values are
// compared and exchanged.
std::int64_t MonotonicNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Splits a non-negative count so that tv_nsec stays below one second: 5250000000 gives 5 s and
// 250000000 ns.
timespec ToTimespec(std::int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Waits for events on fd until the deadline; false at the deadline or on a
// poll error other than an interruption.
bool WaitFor(int fd, short events, const Deadline& deadline, short* revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is computed again on each pass, so interruptions cannot stretch the
        // wait. Past the deadline it is 0, and poll still reports a descriptor that is ready
        // already.
        const int ready = poll(&p, 1, deadline.RemainingMs());
        if (ready > 0) {
            // A positive result may also mean POLLERR or POLLHUP; a caller that cares must look at
            // revents.
            if (revents) *revents = p.revents;
            return true;
        }
        if (ready == 0) {
            if (deadline.Expired()) return false;
            continue;  // poll's rounding: a few microseconds are left
        }
        if (errno != EINTR) return false;
    }
}

int NewSocket(int family) { return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Completes a non-blocking connect; the socket is closed on failure.
int FinishConnect(int fd, const sockaddr* address, socklen_t length, const Deadline& deadline, int* error) {
    *error = 0;
    if (connect(fd, address, length) == 0) return fd;
    // With EINPROGRESS, and after an interruption too, the connect goes on in the background.
    // Calling connect again would not restart it, so its outcome is awaited below.
    if (errno != EINPROGRESS && errno != EINTR) {
        *error = errno;
        close(fd);
        return -1;
    }
    short revents = 0;
    // Stays ETIMEDOUT unless getsockopt overwrites it, so a wait that runs out is reported as a
    // timeout. Writability alone does not prove a connection: SO_ERROR holds the real result, 0
    // for success.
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

void SleepUntilSoonerOf(std::int64_t ns, const Deadline& deadline) {
    // An absolute wake time lets the loop below resume after a signal without sleeping longer in
    // total.
    const timespec at = ToTimespec(std::min(MonotonicNow() + ns, deadline.nanoseconds()));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

int ConnectUnixAddress(const sockaddr_un& address, socklen_t length, const Deadline& deadline, int* error) {
    for (;;) {
        // A new socket for each attempt, because FinishConnect closes the one that failed.
        const int fd = NewSocket(AF_UNIX);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        const int connected = FinishConnect(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline, error);
        if (connected >= 0 || *error != EAGAIN || deadline.Expired()) return connected;
        // The listener's backlog is full: it may drain before the deadline.
        SleepUntilSoonerOf(5000000, deadline);
        if (deadline.Expired()) return -1;
    }
}

struct Address {
    int family;
    sockaddr_storage address;
    socklen_t length;
};

void Collect(const addrinfo* list, std::vector<Address>* out) {
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // An address larger than the storage is skipped, which keeps the copy below within bounds.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address entry;
        entry.family = a->ai_family;
        std::memcpy(&entry.address, a->ai_addr, a->ai_addrlen);
        entry.length = a->ai_addrlen;
        out->push_back(entry);
    }
}

// Name lookup on a helper thread, so that a resolver that does not answer
// costs the caller no more than its deadline. The thread owns its share of
// the state and frees the result when the caller has stopped waiting.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<Address> addresses;
};

// getaddrinfo for stream sockets, its addresses appended to out; the
// resolver's status.
int LookUp(const std::string& host, const std::string& service, int family, int flags, std::vector<Address>* out) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always a port number in decimal, so no service database is consulted.
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* result = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (status != 0) return status;
    Collect(result, out);
    freeaddrinfo(result);
    return 0;
}

bool ResolveNumeric(const std::string& host, const std::string& service, int family, std::vector<Address>* out,
                    int* status) {
    *status = LookUp(host, service, family, AI_NUMERICHOST, out);
    return *status == 0;
}

std::vector<Address> Resolve(const std::string& host, int port, bool numericIpv6, const Deadline& deadline) {
    std::vector<Address> addresses;
    const std::string service = std::to_string(port);
    int status = 0;
    if (host == "localhost") {
        // The loopback addresses, as every resolver gives them for the name,
        // without a lookup (this is what ":N" falls back to).
        ResolveNumeric("::1", service, AF_INET6, &addresses, &status);
        ResolveNumeric("127.0.0.1", service, AF_INET, &addresses, &status);
        return addresses;
    }
    // Address literals are settled here without a thread. Only EAI_NONAME, which says that the
    // text is not a numeric address, leads on to a real lookup; with numericIpv6 there is none at
    // all.
    if (ResolveNumeric(host, service, numericIpv6 ? AF_INET6 : AF_UNSPEC, &addresses, &status) || numericIpv6 ||
        status != EAI_NONAME)
        return addresses;

    std::shared_ptr<Lookup> lookup;
    try {
        lookup = std::make_shared<Lookup>();
        // The lambda copies the shared pointer and both strings, so it can outlive this call. It
        // resolves into a local vector and takes the mutex only to hand over the result, leaving
        // the caller free to time out meanwhile.
        std::thread([lookup, host, service] {
            std::vector<Address> collected;
            LookUp(host, service, AF_UNSPEC, AI_ADDRCONFIG, &collected);
            std::lock_guard<std::mutex> guard(lookup->mutex);
            lookup->addresses = std::move(collected);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (...) {
        return addresses;  // no thread to be had now
    }
    std::unique_lock<std::mutex> guard(lookup->mutex);
    // The flag is tested around the wait, since a condition variable may wake without a
    // notification or be notified before the wait starts.
    while (!lookup->finished) {
        const std::int64_t left = deadline.nanoseconds() - MonotonicNow();
        if (left <= 0) break;
        lookup->done.wait_for(guard, std::chrono::nanoseconds(left));
    }
    // Still under the lock. If time ran out the list stays empty, and the thread's later result is
    // freed with the last share of the state.
    if (lookup->finished) addresses = std::move(lookup->addresses);
    return addresses;
}

}  // namespace

double DisplayTimeoutSeconds(const char* text) {
    if (!text || !*text) return kDefaultDisplayTimeoutSeconds;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Unset, malformed and out-of-range texts all give the default: "2.5 " is 2.5, while "5s", "0"
    // and "3601" are refused. Writing !(value > 0) rather than value <= 0 also refuses NaN.
    if (!end || *end != '\0' || !(value > 0) || value > 3600) return kDefaultDisplayTimeoutSeconds;
    return value;
}

Deadline Deadline::After(double seconds) {
    Deadline d;
    d.at_ = MonotonicNow() + static_cast<std::int64_t>(seconds * 1e9);
    return d;
}

int Deadline::RemainingMs() const {
    const std::int64_t left = at_ - MonotonicNow();
    if (left <= 0) return 0;
    // Rounded up, so 1 ns left becomes 1 ms. Rounding down would give poll a zero timeout and make
    // WaitFor spin through the last millisecond.
    const std::int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Deadline::Expired() const { return MonotonicNow() >= at_; }

// Blocks SIGPIPE for the calling thread and remembers whether it was already pending or blocked,
// so that the destructor undoes only what happened in between. The signal mask belongs to a
// thread, so both must run on the same one.
SigpipeGuard::SigpipeGuard() {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A SIGPIPE raised under the guard is consumed before unblocking, or it would be delivered at
    // that moment and could end the process. One that was pending beforehand is left for its
    // owner.
    if (!wasPending_) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {}
        }
    }
    if (!wasBlocked_) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

int ConnectUnix(const std::string& path, bool abstractFirst, const Deadline& deadline) {
    sockaddr_un address;
    // Leaves room for the abstract form's leading zero byte and for a terminating zero: with
    // Linux's 108-byte sun_path, the longest path is 106 bytes.
    if (path.size() + 2 > sizeof address.sun_path) return -1;
    int error = 0;
    if (abstractFirst) {
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, left by the memset, and is delimited by the
        // address length rather than a terminator. The length must therefore be exact: a 6-byte
        // path gives offsetof + 7.
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        const int fd = ConnectUnixAddress(address, length, deadline, &error);
        // Only "nobody listens there" leads on to the socket file; any other failure, a timeout
        // included, ends the attempt.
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
    for (const Address& a : Resolve(host, port, numericIpv6, deadline)) {
        // Stops at the first address that connected. The deadline covers the whole list, so a slow
        // address leaves less time for those after it.
        if (fd >= 0 || deadline.Expired()) break;
        const int s = NewSocket(a.family);
        if (s < 0) continue;
        int error = 0;
        fd = FinishConnect(s, reinterpret_cast<const sockaddr*>(&a.address), a.length, deadline, &error);
    }
    if (fd >= 0) {
        const int on = 1;
        // Sends small writes at once instead of holding them back to be merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool SendAll(int fd, const void* data, std::size_t size, const Deadline& deadline) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, handled as failure
        // below. A partial send advances the pointer and loops for the rest.
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (!WaitFor(fd, POLLOUT, deadline, &revents) || (revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

// True only once size bytes have arrived; on failure the buffer may be partly filled. The deadline
// is consulted only when recv would block, so it bounds the call for non-blocking sockets.
bool ReceiveAll(int fd, void* data, std::size_t size, const Deadline& deadline) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got > 0) {
            bytes += got;
            size -= static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return false;  // the peer closed
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(fd, POLLIN, deadline, nullptr)) return false;
    }
    return true;
}

bool WaitReadable(int fd, const Deadline& deadline) { return WaitFor(fd, POLLIN, deadline, nullptr); }

ScopedFd::~ScopedFd() { reset(); }

// Takes ownership of fd after closing the descriptor held before; a negative value holds nothing.
void ScopedFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

namespace {

// The watchdog's state, made once and never freed: the thread may still
// wait on it while the process ends.
struct WatchEntry {
    std::uint64_t token;
    int fd;
    std::int64_t deadline;
    bool fired;
};

// The mutex guards every other field. Tokens rather than descriptors identify entries, because
// descriptor numbers are reused.
struct WatchState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake;
    bool running = false;
    std::int64_t sleepingUntil = INT64_MAX;  // when the thread wakes next
    std::uint64_t nextToken = 1;
    std::vector<WatchEntry> entries;
};

void InitWake(pthread_cond_t* wake) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Timed waits get MonotonicNow-based times; the default realtime clock would misread them.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(wake, &attributes);
    pthread_condattr_destroy(&attributes);
}

WatchState* g_watch = nullptr;

// A fork's child has only the forking thread: the watchdog is not there,
// and whatever its parent had armed belongs to threads that are not either.
void WatchBeforeFork() { pthread_mutex_lock(&g_watch->mutex); }
void WatchAfterForkParent() { pthread_mutex_unlock(&g_watch->mutex); }
// Runs with the mutex taken before the fork, so the copied list is whole. The condition variable
// is made anew because its copy may record a waiter that does not exist here. nextToken keeps
// counting, so a watchdog object inherited from the parent cannot match a new entry.
void WatchAfterForkChild() {
    g_watch->running = false;
    g_watch->sleepingUntil = INT64_MAX;
    g_watch->entries.clear();
    InitWake(&g_watch->wake);
    pthread_mutex_unlock(&g_watch->mutex);
}

WatchState& Watch() {
    static WatchState* const state = [] {
        auto* s = new WatchState;
        InitWake(&s->wake);
        // Set before pthread_atfork, since the handlers dereference it.
        g_watch = s;
        pthread_atfork(WatchBeforeFork, WatchAfterForkParent, WatchAfterForkChild);
        return s;
    }();
    return *state;
}

void* WatchLoop(void*) {
    WatchState& w = Watch();
    pthread_mutex_lock(&w.mutex);
    for (;;) {
        const std::int64_t now = MonotonicNow();
        std::int64_t earliest = INT64_MAX;
        for (WatchEntry& e : w.entries) {
            if (e.fired) continue;
            if (e.deadline <= now) {
                // Shutdown wakes a thread blocked on the socket but leaves the descriptor open for
                // its owner to close. It happens under the mutex, so none can follow once the
                // entry has been erased.
                shutdown(e.fd, SHUT_RDWR);
                // The entry stays in the list for fired() to find, and is skipped on later passes.
                e.fired = true;
            } else {
                earliest = std::min(earliest, e.deadline);
            }
        }
        // With deadlines at 10 s and 12 s and the time now 11 s, the first fires and this becomes
        // 12 s. A new watchdog signals only if it is due sooner.
        w.sleepingUntil = earliest;
        if (earliest == INT64_MAX) {
            pthread_cond_wait(&w.wake, &w.mutex);
        } else {
            const timespec at = ToTimespec(earliest);
            pthread_cond_timedwait(&w.wake, &w.mutex, &at);
        }
    }
    return nullptr;
}

bool StartWatchThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    // The thread takes no signals: they stay with the process's own threads.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so signals are blocked around pthread_create and
    // restored after it.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, WatchLoop, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

SocketWatchdog::SocketWatchdog(int fd, const Deadline& deadline) {
    WatchState& w = Watch();
    pthread_mutex_lock(&w.mutex);
    // Started on first use, and again in a forked child. The new thread waits for the mutex held
    // here, so its first scan already sees the entry added below.
    if (!w.running) w.running = StartWatchThread();
    if (w.running) {
        try {
            token_ = w.nextToken++;
            w.entries.push_back(WatchEntry{token_, fd, deadline.nanoseconds(), false});
            // Set only after the entry is stored: if there is no thread or no memory, the object
            // stays unarmed and the socket goes unwatched.
            armed_ = true;
            if (deadline.nanoseconds() < w.sleepingUntil) {
                w.sleepingUntil = deadline.nanoseconds();
                pthread_cond_signal(&w.wake);
            }
        } catch (const std::bad_alloc&) {}
    }
    pthread_mutex_unlock(&w.mutex);
}

// Must run before the descriptor is closed, or the thread could shut down an unrelated socket that
// got the same number. The thread is not woken: at the old deadline it finds nothing due and
// sleeps on.
SocketWatchdog::~SocketWatchdog() {
    if (!armed_) return;
    WatchState& w = Watch();
    pthread_mutex_lock(&w.mutex);
    w.entries.erase(
        std::remove_if(w.entries.begin(), w.entries.end(), [this](const WatchEntry& e) { return e.token == token_; }),
        w.entries.end());
    pthread_mutex_unlock(&w.mutex);
}

// Must be asked while the object lives, since its entry holds the answer. An unarmed watchdog
// answers false.
bool SocketWatchdog::fired() const {
    if (!armed_) return false;
    WatchState& w = Watch();
    pthread_mutex_lock(&w.mutex);
    bool fired = false;
    for (const WatchEntry& e : w.entries)
        if (e.token == token_) fired = e.fired;
    pthread_mutex_unlock(&w.mutex);
    return fired;
}

}  // namespace hostcaps::platform
