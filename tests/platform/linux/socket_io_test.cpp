// The bound's setting, waits that end at the deadline whatever the peer
// sends and when an interruption asks them to, and SIGPIPE kept from a
// process that has not ignored it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/time.h>

#include <atomic>
#include <vector>

#include "platform/interrupt.h"
#include "platform/linux/display_linux.h"
#include "platform/posix/socket_io.h"

namespace hostcaps::platform {
namespace {

TEST(DisplayTimeout, PositiveDecimalSecondsUpToAnHourElseTwo) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {nullptr, 2.0},       {"", 2.0},         {"0.5", 0.5},    {"10", 10.0},  {"3600", 3600.0}, {" 1.5", 1.5},
        {"1.5 ", 1.5},        {"0", 2.0},        {"-1", 2.0},     {"abc", 2.0},  {"1s", 2.0},      {"3601", 2.0},
        {"nan", 2.0},         {"inf", 2.0},      {"1e-3", 0.001}, {"0x10", 2.0}, {"0X1p3", 2.0},   {"0.5\n", 0.5},
        {"\t 0.5 \r\n", 0.5}, {"infinity", 2.0}, {"1 2", 2.0},    {"\n", 2.0},   {"+3", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_DOUBLE_EQ(DisplayTimeoutSeconds(c.text), c.seconds);
    }
}

// A SIGALRM whose handler does nothing, installed without SA_RESTART (as
// the interpreter installs its handlers), for the lifetime of the object.
class InterruptingAlarm {
public:
    explicit InterruptingAlarm(int milliseconds) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, &saved_);
        itimerval timer{};
        timer.it_value.tv_usec = milliseconds * 1000;
        timer.it_interval.tv_usec = milliseconds * 1000;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~InterruptingAlarm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

private:
    struct sigaction saved_;
};

std::atomic<int> g_checks{0};
std::atomic<int> g_interruptAfter{0};

bool CountingCheck() { return ++g_checks >= g_interruptAfter.load(); }

TEST(Interrupt, AWaitThatASignalInterruptsEndsWhenTheCheckSaysSoAndOnlyThen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    SetInterruptCheck(&CountingCheck);
    {
        // The check says "go on" to the first three interruptions.
        g_checks = 0;
        g_interruptAfter = 4;
        InterruptingAlarm alarm(20);
        const Deadline deadline = Deadline::After(10.0);
        char byte;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ReceiveAll(pair[0], &byte, 1, deadline));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(deadline.interrupted());
        EXPECT_TRUE(deadline.Expired());
        EXPECT_GE(g_checks.load(), 4);
        EXPECT_LT(seconds, 5.0);                        // long before the deadline
        EXPECT_FALSE(WaitReadable(pair[0], deadline));  // and every later wait of the call ends at once
    }
    {
        // Without a hook an interruption is only a wake-up.
        SetInterruptCheck(nullptr);
        InterruptingAlarm alarm(20);
        const Deadline deadline = Deadline::After(0.2);
        char byte;
        EXPECT_FALSE(ReceiveAll(pair[0], &byte, 1, deadline));
        EXPECT_FALSE(deadline.interrupted());
        EXPECT_TRUE(deadline.Expired());
    }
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
