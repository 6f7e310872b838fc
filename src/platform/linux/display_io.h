// Socket work of the display stand-ins, every step bounded by one deadline:
// connecting (unix sockets, TCP with its name lookup), sending and receiving
// exact byte counts, and a watchdog that ends a socket's traffic at the
// deadline while a library blocks on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostcaps::platform {

// The variable that sets the bound of a display query, in seconds
// (fractions allowed, at most 3600); unset, empty or not a positive number:
// kDefaultDisplayTimeoutSeconds.
constexpr const char* kDisplayTimeoutVariable = "HOSTCAPS_DISPLAY_TIMEOUT";
constexpr double kDefaultDisplayTimeoutSeconds = 2.0;
double DisplayTimeoutSeconds(const char* text);  // text as the variable gives it (null: unset)

// A point in time on the monotonic clock.
class Deadline {
public:
    static Deadline After(double seconds);
    // Milliseconds left, rounded up, at least 0 (for poll).
    int RemainingMs() const;
    bool Expired() const;
    std::int64_t nanoseconds() const { return at_; }

private:
    std::int64_t at_ = 0;
};

// Blocks SIGPIPE in the calling thread for its lifetime and discards a
// SIGPIPE that a write to a closed socket raised meanwhile, so that a
// server that goes away never ends a process that has not ignored SIGPIPE.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    bool wasPending_ = false;
    bool wasBlocked_ = false;
};

// A connected stream socket (non-blocking, close-on-exec), or -1. Unix
// sockets: the abstract name first when `abstractFirst`, then the file;
// a full backlog is retried until the deadline.
int ConnectUnix(const std::string& path, bool abstractFirst, const Deadline& deadline);
// TCP to host:port (every address the name has, in order), with
// TCP_NODELAY. "localhost" is ::1, then 127.0.0.1; other names that are not
// numeric addresses are looked up on a helper thread that the caller stops
// waiting for at the deadline.
int ConnectTcp(const std::string& host, int port, bool numericIpv6, const Deadline& deadline);

// False when the deadline passes, the peer goes away or an error occurs.
bool SendAll(int fd, const void* data, std::size_t size, const Deadline& deadline);
bool ReceiveAll(int fd, void* data, std::size_t size, const Deadline& deadline);

// Waits until fd is readable (or has an error or hang-up). False at the
// deadline.
bool WaitReadable(int fd, const Deadline& deadline);

// Closes fd on every path.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

// While armed, shuts the socket down (both directions) when the deadline
// passes, which wakes any thread blocked on it. One thread serves the whole
// process; it is started at the first arming and never ended (a fork's
// child starts its own when it first arms). The socket must stay open
// until the guard is gone.
class SocketWatchdog {
public:
    SocketWatchdog(int fd, const Deadline& deadline);
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;
    bool armed() const { return armed_; }
    // Whether the deadline passed and the socket was shut down.
    bool fired() const;

private:
    bool armed_ = false;
    std::uint64_t token_ = 0;
};

}  // namespace hostcaps::platform
