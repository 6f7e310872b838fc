// A connection to an X server spoken over the project's own socket code,
// every step bounded by the call's deadline: the connection the display
// name gives, the authorization for its address (x_authority.h), the
// set-up, and then requests and their replies framed here (x_wire.h).
//
// Requests are queued and sent together when a reply is awaited, so that a
// batch costs one round trip. Replies come in request order: a reply or
// error of another sequence number than the one awaited, a reply longer
// than kMostReplyBytes, or a connection that closes fails the connection;
// events (none are asked for) are read and dropped. Every read looks at the
// deadline, so a server that keeps sending cannot hold the call past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/monitors.h"
#include "platform/posix/display_libraries.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/x11/x_wire.h"

namespace hostcaps::platform {

constexpr std::size_t kMostReplyBytes = 4 << 20;

// How a call that failed with the deadline as it is now ended.
MonitorStatus FailureOf(const Deadline& deadline);

class XConnection {
public:
    explicit XConnection(const Deadline& deadline) : deadline_(deadline) {}
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Connects to the screen the display name names and reads its set-up.
    // `extension`, when not empty, is queried with the set-up request (its
    // reply is the first one, sequence number 1).
    MonitorStatus Open(const char* displayName, const XauApi* xau, const std::string& extension, XScreenFacts* facts);

    // Queues a request; its sequence number.
    unsigned Queue(const std::vector<std::uint8_t>& request);
    // Sends what is queued and waits for the reply or error of `sequence`
    // (the requests' replies are awaited in the order they were queued).
    // True with *reply filled, or with *error true and *reply empty; false
    // when the connection failed (FailureOf tells how).
    bool Await(unsigned sequence, std::vector<std::uint8_t>* reply, bool* error);

    const Deadline& deadline() const { return deadline_; }

private:
    bool Flush();
    // Makes `bytes` bytes of input available at in_[inAt_...].
    bool Fill(std::size_t bytes);

    const Deadline& deadline_;
    ScopedFd fd_;
    bool failed_ = false;
    unsigned sequence_ = 0;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    std::size_t inAt_ = 0;
};

}  // namespace hostcaps::platform
