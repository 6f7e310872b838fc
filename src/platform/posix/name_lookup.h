// Addresses of a TCP host for the display clients, within a deadline.
//
// Numeric addresses are taken as they are and "localhost" is ::1, then
// 127.0.0.1, without a lookup. Other names are looked up on a helper thread
// that the caller stops waiting for at its deadline; the thread goes on
// until the resolver answers. At most one lookup of a name (and port) is in
// flight in the process: a call that finds one waits for that one instead
// of starting another, so a resolver that never answers costs one thread
// and one descriptor, however many calls give up on it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/deadline.h"

namespace hostcaps::platform {

struct SocketAddress {
    int family;
    sockaddr_storage address;
    socklen_t length;
};

// The addresses in the resolver's order; empty when there are none or the
// deadline passed first. numericIpv6: host must be an IPv6 address.
std::vector<SocketAddress> ResolveHost(const std::string& host, int port, bool numericIpv6, const Deadline& deadline);

// Lookups started and not finished yet (tests).
int LookupsInFlight();

}  // namespace hostcaps::platform
