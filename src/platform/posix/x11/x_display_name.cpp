/*
 * Splits a display name from its right end: the last slash ends the protocol, the last colon ends
 * the host, and the display and screen numbers follow. ParseXDisplayName then decides between the
 * local socket and TCP, and writes *out only once the whole name has passed.
 */
#include "platform/posix/x11/x_display_name.h"

#include <climits>
#include <cstddef>

namespace hostcaps::platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number as strtoul reads it in base 10 (white space, an optional '+',
// at least one digit), up to INT_MAX; a '-' is refused. *pos moves past it.
bool ReadNumber(std::string_view text, std::size_t* pos, int* out) {
    std::size_t i = *pos;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t digits = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value stays far below the long long limit however many
        // digits follow.
        if (value > INT_MAX) return false;
        ++i;
    }
    // White space or a '+' alone is not a number.
    if (i == digits) return false;
    *pos = i;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

bool ParseXDisplayName(std::string_view name, XDisplayName* out) {
    if (name.empty()) return false;
    XDisplayName parsed;
    bool hasProtocol = false;
    std::string_view protocol;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) {
        hasProtocol = true;
        protocol = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    // Searching from the right keeps the colons of an IPv6 host: "[::1]:1" splits into "[::1]" and
    // display 1.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view host = name.substr(0, colon);
    std::size_t pos = colon + 1;
    if (!ReadNumber(name, &pos, &parsed.display)) return false;
    if (pos < name.size()) {
        if (name[pos] != '.') return false;
        ++pos;
        // A dot needs a number after it that ends the name, so ":1." and ":1.0x" are refused.
        if (!ReadNumber(name, &pos, &parsed.screen) || pos != name.size()) return false;
    }

    const bool unixProtocol = hasProtocol && protocol == "unix";
    if (unixProtocol || host.empty() || host == "unix") {
        // The local socket; X knows no other protocol for it.
        if (hasProtocol && !unixProtocol) return false;
        parsed.local = true;
        // ":1" may fall back to TCP; "unix:1" and "unix/:1" may not.
        parsed.tcpFallback = !hasProtocol && host.empty();
        parsed.host = "localhost";
    } else {
        if (hasProtocol && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return false;
        std::string_view tcpHost = host;
        // "[]" is too short to count as bracketed and stays a plain host name.
        if (tcpHost.size() > 2 && tcpHost.front() == '[' && tcpHost.back() == ']') {
            tcpHost = tcpHost.substr(1, tcpHost.size() - 2);
            parsed.numericIpv6 = true;
        }
        parsed.host = std::string(tcpHost);
    }
    if (!parsed.local && XTcpPort(parsed.display) == 0) return false;
    *out = parsed;
    return true;
}

// The highest display with a port is 59535, which gives 65535.
int XTcpPort(int display) { return display >= 0 && display <= 65535 - 6000 ? 6000 + display : 0; }

}  // namespace hostcaps::platform
