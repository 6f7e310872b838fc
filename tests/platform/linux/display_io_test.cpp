// The bound's setting, the watchdog that ends a blocked read at the
// deadline, and SIGPIPE kept from a process that has not ignored it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/display_io.h"

namespace hostcaps::platform {
namespace {

TEST(DisplayTimeout, PositiveSecondsUpToAnHourElseTwo) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {nullptr, 2.0}, {"", 2.0},     {"0.5", 0.5}, {"10", 10.0}, {"3600", 3600.0},
        {" 1.5", 1.5},  {"1.5 ", 1.5}, {"0", 2.0},   {"-1", 2.0},  {"abc", 2.0},
        {"1s", 2.0},    {"3601", 2.0}, {"nan", 2.0}, {"inf", 2.0}, {"1e-3", 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_DOUBLE_EQ(DisplayTimeoutSeconds(c.text), c.seconds);
    }
}

TEST(SocketWatchdog, ShutsABlockedSocketDownAtTheDeadlineAndOnlyThen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto start = std::chrono::steady_clock::now();
    {
        SocketWatchdog watchdog(pair[0], Deadline::After(0.2));
        ASSERT_TRUE(watchdog.armed());
        char byte;
        // A blocking read that nothing answers: the watchdog ends it.
        EXPECT_EQ(recv(pair[0], &byte, 1, 0), 0);
        EXPECT_TRUE(watchdog.fired());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.19);
    EXPECT_LT(seconds, 1.5);
    close(pair[0]);
    close(pair[1]);

    // Disarmed before its deadline, it leaves the socket alone.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    { SocketWatchdog watchdog(pair[0], Deadline::After(0.05)); }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(send(pair[1], "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(recv(pair[0], &byte, 1, 0), 1);
    close(pair[0]);
    close(pair[1]);
}

TEST(SigpipeGuard, AWriteToAClosedSocketLeavesNoSignalBehind) {
    struct sigaction saved, dflt;
    std::memset(&dflt, 0, sizeof dflt);
    dflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dflt, &saved);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    {
        SigpipeGuard guard;
        EXPECT_EQ(write(pair[0], "x", 1), -1);  // raises SIGPIPE, held and then dropped
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    close(pair[0]);
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace hostcaps::platform
