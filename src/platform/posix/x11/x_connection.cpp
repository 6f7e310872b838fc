/*
 * Opens a stream to an X server and cuts its bytes into whole messages. Open connects, sends the
 * set-up request together with an optional extension query, and parses the set-up reply. After
 * that, Queue gathers requests in out_, and Await sends them and reads on to the matching answer.
 * Both reading paths rest on Fill, which keeps unread input in in_ from inAt_ on. Once failed_ is
 * set, Flush and Fill refuse further work, so a broken stream is not picked up in the middle of a
 * message.
 */
#include "platform/posix/x11/x_connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/posix/x11/x_authority.h"
#include "platform/posix/x11/x_display_name.h"

namespace hostcaps::platform {

namespace {

constexpr std::size_t kReadChunk = 65536;

int ConnectX(const XDisplayName& name, const Deadline& deadline) {
    if (!name.local) return ConnectTcp(name.host, XTcpPort(name.display), name.numericIpv6, deadline);
    // Display 1 gives the path /tmp/.X11-unix/X1. TCP is tried after it only when the name allows
    // the fallback and time is left.
    const int fd = ConnectUnix("/tmp/.X11-unix/X" + std::to_string(name.display), true, deadline);
    if (fd >= 0 || !name.tcpFallback || deadline.Expired()) return fd;
    return ConnectTcp("localhost", XTcpPort(name.display), false, deadline);
}

}  // namespace

MonitorStatus FailureOf(const Deadline& deadline) {
    // Interruption is tested first, so it wins even when the deadline has passed as well.
    if (deadline.interrupted()) return MonitorStatus::kInterrupted;
    return deadline.Expired() ? MonitorStatus::kTimedOut : MonitorStatus::kBroken;
}

MonitorStatus XConnection::Open(const char* displayName, const XauApi* xau, const std::string& extension,
                                XScreenFacts* facts) {
    XDisplayName name;
    if (!displayName || !ParseXDisplayName(displayName, &name)) return MonitorStatus::kNoDisplay;
    fd_.reset(ConnectX(name, deadline_));
    if (fd_.get() < 0) {
        if (deadline_.interrupted()) return MonitorStatus::kInterrupted;
        return deadline_.Expired() ? MonitorStatus::kTimedOut : MonitorStatus::kUnreachable;
    }

    std::string authName, authData;
    FindAuthorization(xau, fd_.get(), name.display, deadline_, &authName, &authData);
    // The set-up request is assigned, not queued, so it takes no sequence number and the extension
    // query after it becomes number 1.
    out_ = XSetupRequest(authName, authData);
    if (!extension.empty()) Queue(XQueryExtensionRequest(extension));
    if (!Flush() || !Fill(8)) return FailureOf(deadline_);
    // The first 8 bytes tell how long the whole set-up reply is, so it is read in two steps.
    const std::size_t size = XSetupReplySize(&in_[inAt_]);
    if (!Fill(size)) return FailureOf(deadline_);
    const XSetupResult result = ParseXSetupReply(&in_[inAt_], size, name.screen, facts);
    // Bytes already received beyond the set-up reply stay in in_ for the first Await.
    inAt_ += size;
    switch (result) {
        case XSetupResult::kAccepted:
            return MonitorStatus::kAnswered;
        case XSetupResult::kRefused:
            return MonitorStatus::kRefused;
        case XSetupResult::kNoSuchScreen:
            return MonitorStatus::kNoSuchScreen;
        case XSetupResult::kMalformed:
            break;
    }
    return MonitorStatus::kBroken;
}

unsigned XConnection::Queue(const std::vector<std::uint8_t>& request) {
    out_.insert(out_.end(), request.begin(), request.end());
    return ++sequence_;
}

bool XConnection::Flush() {
    if (failed_) return false;
    if (!out_.empty() && !SendAll(fd_.get(), out_.data(), out_.size(), deadline_)) failed_ = true;
    out_.clear();
    return !failed_;
}

bool XConnection::Fill(std::size_t bytes) {
    if (failed_) return false;
    // Buffered input is enough: nothing is moved or read, and the deadline is not looked at here.
    if (in_.size() - inAt_ >= bytes) return true;
    // What was read is dropped; what is left moves to the front.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inAt_));
    inAt_ = 0;
    while (in_.size() < bytes) {
        if (deadline_.Expired()) {
            failed_ = true;
            return false;
        }
        const std::size_t have = in_.size();
        // Asks for at least a whole chunk, so several small replies can arrive in one recv; what
        // exceeds the need waits in in_ for later calls.
        const std::size_t want = bytes - have > kReadChunk ? bytes - have : kReadChunk;
        in_.resize(have + want);
        const ssize_t got = recv(fd_.get(), in_.data() + have, want, 0);
        in_.resize(have + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) {
            if (deadline_.CheckInterrupt()) break;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReadable(fd_.get(), deadline_)) continue;
        break;  // closed, an error, or the deadline
    }
    if (in_.size() >= bytes) return true;
    failed_ = true;
    return false;
}

bool XConnection::Await(unsigned sequence, std::vector<std::uint8_t>* reply, bool* error) {
    reply->clear();
    *error = false;
    if (!Flush()) return false;
    for (;;) {
        // The deadline is checked here too because Fill returns early on buffered input, and a run
        // of buffered events would otherwise skip the check.
        if (deadline_.Expired() || !Fill(32)) {
            failed_ = true;
            return false;
        }
        const XMessageHeader header = ReadXMessageHeader(&in_[inAt_]);
        // Checked before the body is read, so a huge claimed length does not grow the buffer.
        if (header.size > kMostReplyBytes) {
            failed_ = true;
            return false;
        }
        const auto size = static_cast<std::size_t>(header.size);
        if (!Fill(size)) return false;
        // Taken after Fill, which may move or reallocate in_. Advancing inAt_ leaves the bytes in
        // place, so the pointer holds until the next Fill.
        const std::uint8_t* message = &in_[inAt_];
        inAt_ += size;
        if (header.kind == XMessageHeader::Kind::kEvent) continue;
        // The wire carries only the low 16 bits of the number: request 65537 is answered as 1.
        if (header.sequence != static_cast<std::uint16_t>(sequence)) {
            // Replies come in order: one of another request means the
            // server answered what was not asked, or passed over this one.
            failed_ = true;
            return false;
        }
        if (header.kind == XMessageHeader::Kind::kError) {
            *error = true;
        } else {
            reply->assign(message, message + size);
        }
        return true;
    }
}

}  // namespace hostcaps::platform
