// X display names as X clients read them (libxcb's rules, which libX11
// follows): [protocol/][host]:display[.screen].
//
//   ":1", ":1.0"          the local socket of display 1, else TCP to localhost
//   "unix:1"              the local socket only
//   "unix/host:1"         the local socket only (the protocol wins; the host is ignored)
//   "host:1", "tcp/host:1", "inet/host:1", "inet6/host:1"
//                         TCP to port 6000 + 1 of host ("[::1]:1" for a
//                         bracketed IPv6 address)
//
// Numbers are read as strtoul reads them (leading white space and a '+'
// allowed), except that a '-' is refused: X reads ":0.-1" as screen -1 and
// indexes its screen array with it. Names X refuses (no colon, no digits,
// anything after the screen number, a protocol other than unix, tcp, inet
// or inet6, a protocol with an empty host or the host "unix" unless it is
// unix) are refused here too.
#pragma once

#include <string>
#include <string_view>

namespace hostcaps::platform {

struct XDisplayName {
    bool local = false;        // the local socket of the display number
    bool tcpFallback = false;  // local first, then TCP to localhost (":N" alone)
    std::string host;          // TCP: the host to connect to (brackets removed)
    bool numericIpv6 = false;  // TCP: the host was bracketed, an IPv6 address
    int display = 0;
    int screen = 0;
};

// False, *out unspecified, when X would not connect with the name (and for
// negative or out-of-range numbers).
bool ParseXDisplayName(std::string_view name, XDisplayName* out);

// The TCP port of a display: 6000 + display; 0 when that is not a port.
int XTcpPort(int display);

}  // namespace hostcaps::platform
