// The bounded call into a vendor library: calls that answer, one that
// never does (until the test lets it go), the ending calls, the caller's
// lock, the worker threads left behind, a fork in the middle of a call.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/caller_lock.h"
#include "platform/posix/vendor_call.h"

namespace hostcaps::platform {
namespace {

// The threads of this process.
int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The threads of this process once `expected` is reached, or after 30 s:
// a joined thread's task may still be listed for a moment after the join
// returns (the kernel clears its thread id before it is reaped, and under
// qemu-user the emulator's own exit of the thread comes after that).
int ThreadCountSettledAt(int expected) {
    int count = ThreadCount();
    for (int i = 0; i < 30000 && count != expected; ++i) {
        usleep(1000);
        count = ThreadCount();
    }
    return count;
}

// A call that blocks until the test opens the gate; shared, so that a
// worker left in it still has it after the test's frame is gone.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int entered = 0;
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        opened.notify_all();
        opened.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return entered > 0; });
    }
};

TEST(VendorCall, AnswersComeBackAndTheWorkerEndsWithTheSession) {
    VendorLibrary library;
    const int before = ThreadCount();
    std::atomic<int> ended{0};
    {
        VendorSession session(library, Deadline::After(30), 30);
        EXPECT_EQ(session.Call([] { return 42; }), 42);
        const std::thread::id caller = std::this_thread::get_id();
        EXPECT_EQ(session.Call([caller] { return std::this_thread::get_id() != caller; }), true);  // on the worker
        session.AtEnd([&ended] { ended.fetch_add(1); });
        EXPECT_TRUE(session.usable());
    }
    EXPECT_EQ(ended.load(), 1);
    EXPECT_FALSE(library.hung());
    EXPECT_EQ(ThreadCountSettledAt(before), before);  // joined
}

TEST(VendorCall, AHungCallIsGivenUpAndTheLibraryNotCalledAgain) {
    VendorLibrary library;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> calls{0};
    auto ended = std::make_shared<std::atomic<int>>(0);
    {
        VendorSession session(library, Deadline::After(0.2), 0.2);
        session.AtEnd([ended] { ended->fetch_add(1); });
        EXPECT_EQ(session.Call([gate] {
            gate->Wait();
            return 1;
        }),
                  std::nullopt);
        EXPECT_TRUE(library.hung());
        EXPECT_FALSE(session.usable());
        EXPECT_EQ(session.Call([&calls] { return ++calls; }), std::nullopt);
    }
    // A later session of the same library calls nothing.
    {
        VendorSession later(library, Deadline::After(30), 30);
        EXPECT_FALSE(later.usable());
        EXPECT_EQ(later.Call([&calls] { return ++calls; }), std::nullopt);
    }
    EXPECT_EQ(calls.load(), 0);
    // The hung call returns at last: its worker ends without the ending calls.
    const int parked = ThreadCount();
    gate->Open();
    EXPECT_EQ(ThreadCountSettledAt(parked - 1), parked - 1);
    EXPECT_EQ(ended->load(), 0);
}

TEST(VendorCall, AnEndingThatHangsMarksTheLibrary) {
    VendorLibrary library;
    auto gate = std::make_shared<Gate>();
    {
        VendorSession session(library, Deadline::After(30), 0.2);
        EXPECT_EQ(session.Call([] { return 1; }), 1);
        session.AtEnd([gate] { gate->Wait(); });
    }
    EXPECT_TRUE(library.hung());
    gate->Open();
}

TEST(VendorCall, ThePassedDeadlineCallsNothingAndMarksNothing) {
    VendorLibrary library;
    bool called = false;
    VendorSession session(library, Deadline::After(-1), 1);
    EXPECT_EQ(session.Call([&called] { return called = true; }), std::nullopt);
    EXPECT_FALSE(called);
    EXPECT_FALSE(library.hung());
}

// Hooks standing for the interpreter lock: whether it is held, as a flag.
std::atomic<int> g_releases{0};
std::atomic<bool> g_held{true};
const CallerLock kFlagLock = {
    []() -> void* {
        g_releases.fetch_add(1);
        g_held = false;
        return &g_held;
    },
    [](void* state) { static_cast<std::atomic<bool>*>(state)->store(true); },
};

TEST(VendorCall, TheCallerGivesUpItsLockWhileItWaits) {
    VendorLibrary library;
    g_releases = 0;
    VendorSession session(library, Deadline::After(30), 30);
    {
        const CallerLockScope held(&kFlagLock);
        EXPECT_EQ(session.Call([] { return g_held.load(); }), false);  // released while the worker runs
        EXPECT_TRUE(g_held.load());                                    // and taken back
        {
            // Given up once only, however deep the waits.
            CallerLockReleased outer;
            EXPECT_EQ(session.Call([] { return 1; }), 1);
        }
        EXPECT_TRUE(g_held.load());
    }
    EXPECT_EQ(g_releases.load(), 2);
    EXPECT_EQ(session.Call([] { return 2; }), 2);  // without a scope: nothing given up
    EXPECT_EQ(g_releases.load(), 2);
}

TEST(VendorCall, AChildForkedDuringACallDoesNotCallTheLibrary) {
    VendorLibrary library;
    auto gate = std::make_shared<Gate>();
    std::thread caller([&] {
        VendorSession session(library, Deadline::After(60), 60);
        EXPECT_EQ(session.Call([gate] {
            gate->Wait();
            return 1;
        }),
                  1);
    });
    gate->WaitEntered();
    const pid_t child = fork();
    if (child == 0) _exit(library.hung() ? 0 : 1);
    gate->Open();
    caller.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(library.hung());  // the parent's call answered
}

}  // namespace
}  // namespace hostcaps::platform
