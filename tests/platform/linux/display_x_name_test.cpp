// X display names read as X clients read them, and the names they refuse.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/x11/x_display_name.h"

namespace hostcaps::platform {
namespace {

TEST(XDisplayName, ReadsEveryFormXReads) {
    const struct {
        const char* name;
        bool local, tcpFallback;
        const char* host;
        bool ipv6;
        int display, screen;
    } cases[] = {
        {":0", true, true, "localhost", false, 0, 0},
        {":12.3", true, true, "localhost", false, 12, 3},
        {"unix:1", true, false, "localhost", false, 1, 0},
        {"unix:1.2", true, false, "localhost", false, 1, 2},
        {"unix/:4", true, false, "localhost", false, 4, 0},
        {"unix/somehost:4.1", true, false, "localhost", false, 4, 1},  // the protocol wins
        {"somehost:10.0", false, false, "somehost", false, 10, 0},
        {"tcp/somehost:10", false, false, "somehost", false, 10, 0},
        {"inet/127.0.0.1:2", false, false, "127.0.0.1", false, 2, 0},
        {"inet6/somehost:3", false, false, "somehost", false, 3, 0},
        {"127.0.0.1:5", false, false, "127.0.0.1", false, 5, 0},
        {"[::1]:6.1", false, false, "::1", true, 6, 1},
        {"::1:7", false, false, "::1", false, 7, 0},       // the last colon ends the host
        {": 8", true, true, "localhost", false, 8, 0},     // strtoul's white space
        {":+9.+1", true, true, "localhost", false, 9, 1},  // and sign
        {":2147483647", true, true, "localhost", false, 2147483647, 0},
        {"host:59535", false, false, "host", false, 59535, 0},  // port 65535
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XDisplayName parsed;
        ASSERT_TRUE(ParseXDisplayName(c.name, &parsed));
        EXPECT_EQ(parsed.local, c.local);
        EXPECT_EQ(parsed.tcpFallback, c.tcpFallback);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.numericIpv6, c.ipv6);
        EXPECT_EQ(parsed.display, c.display);
        EXPECT_EQ(parsed.screen, c.screen);
    }
}

TEST(XDisplayName, RefusesWhatXRefusesAndNegativeOrOversizedNumbers) {
    const char* const cases[] = {
        "",
        "0",
        ":",
        "unix",
        ":x",
        ":0.",
        ":0.x",
        ":0.0.0",
        ":0 ",
        ":0.1 ",
        "unix:0.1x",
        ":0.-1",  // X reads screen -1 and indexes out of range
        ":0.-2147483648",
        ":-1",
        "host:-3",
        ":2147483648",
        ":0.99999999999",
        "host:59536",     // past port 65535
        "foo/unix:0",     // protocol foo
        "host/unix:0",    // the same: what stands before the slash is the protocol
        "tcp/:0",         // TCP needs a host
        "inet/unix:0",    // the host "unix" is the local socket, which only "unix" reaches
        "/:0",            // an empty protocol
        "decnet/host:0",  // no such protocol
        "x/y/unix:0",
    };
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        XDisplayName parsed;
        EXPECT_FALSE(ParseXDisplayName(name, &parsed));
    }
}

TEST(XDisplayName, TcpPortIs6000PlusTheDisplayWithinThePortRange) {
    EXPECT_EQ(XTcpPort(0), 6000);
    EXPECT_EQ(XTcpPort(59535), 65535);
    EXPECT_EQ(XTcpPort(59536), 0);
    EXPECT_EQ(XTcpPort(-1), 0);
}

}  // namespace
}  // namespace hostcaps::platform
