// Socket work of the display clients, every step bounded by one deadline:
// connecting (unix sockets, TCP with its name lookup), sending and
// receiving exact byte counts. A wait that a signal interrupts asks the
// deadline's interrupt check and ends when the call must end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/deadline.h"

namespace hostcaps::platform {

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
// numeric addresses are looked up as name_lookup.h says.
int ConnectTcp(const std::string& host, int port, bool numericIpv6, const Deadline& deadline);

// False when the deadline passes, the peer goes away or an error occurs.
// The deadline is looked at between reads too: a peer that keeps sending
// cannot hold a call past it.
bool SendAll(int fd, const void* data, std::size_t size, const Deadline& deadline);
bool ReceiveAll(int fd, void* data, std::size_t size, const Deadline& deadline);

// Waits for events on fd (or an error or hang-up) until the deadline;
// false at the deadline, on an interruption that ends the call or a poll
// error. *revents, when not null, gets what poll reported.
bool WaitFor(int fd, short events, const Deadline& deadline, short* revents = nullptr);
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

}  // namespace hostcaps::platform
